#include <gtest/gtest.h>

#include <QPersistentModelIndex>

#include "Views/SessionList/SessionListModel.h"
#include "app_test_support.h"

namespace tamsel::app {
namespace {

using testing::utc;

AgentSession listed(const QString& rawID) {
  AgentSession s;
  s.rawID = rawID;
  s.id = QStringLiteral("codex:") + rawID;
  s.projectID = QStringLiteral("codex:/work/") + rawID;
  s.title = QStringLiteral("Session ") + rawID;
  s.updatedAt = utc(2026, 3, 1);
  return s;
}

QList<AgentSession> listOf(const QStringList& rawIDs) {
  QList<AgentSession> out;
  for (const QString& id : rawIDs) out.append(listed(id));
  return out;
}

QStringList rowIDs(const SessionListModel& model) {
  QStringList out;
  for (int row = 0; row < model.rowCount(); ++row) {
    const QString id = model.index(row).data(SessionListModel::sessionIDRole).toString();
    out.append(id.isEmpty() ? QStringLiteral("card") : id.section(u':', 1));
  }
  return out;
}

// What the model told its views, as "reset", "insert a-b", "remove a-b",
// "move a>b" and "changed a-b".
struct Heard {
  explicit Heard(SessionListModel& model) {
    QObject::connect(&model, &QAbstractItemModel::modelReset, &context,
                     [this] { lines.append("reset"); });
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, &context,
                     [this](const QModelIndex&, int a, int b) {
                       lines.append(QStringLiteral("insert %1-%2").arg(a).arg(b));
                     });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &context,
                     [this](const QModelIndex&, int a, int b) {
                       lines.append(QStringLiteral("remove %1-%2").arg(a).arg(b));
                     });
    QObject::connect(&model, &QAbstractItemModel::rowsMoved, &context,
                     [this](const QModelIndex&, int a, int, const QModelIndex&, int to) {
                       lines.append(QStringLiteral("move %1>%2").arg(a).arg(to));
                     });
    QObject::connect(&model, &QAbstractItemModel::dataChanged, &context,
                     [this](const QModelIndex& a, const QModelIndex& b) {
                       lines.append(QStringLiteral("changed %1-%2").arg(a.row()).arg(b.row()));
                     });
  }
  QObject context;  // ends the connections with the listener
  QStringList lines;
};

TEST(SessionListModel, ANewListIsAppliedAsKeyedStepsAndAMostlyNewOneAsAReset) {
  const QStringList ten{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
  struct Case {
    const char* name;
    QStringList next;
    QStringList heard;
  };
  const std::vector<Case> cases{
      {"the same list", ten, {}},
      {"two new above", QStringList{"n1", "n2"} + ten, {"insert 0-1"}},
      {"one gone", {"a", "b", "c", "e", "f", "g", "h", "i", "j"}, {"remove 3-3"}},
      {"one moved to the top", {"h", "a", "b", "c", "d", "e", "f", "g", "i", "j"}, {"move 7>0"}},
      {"one moved down", {"a", "c", "d", "e", "f", "g", "h", "i", "b", "j"}, {"move 1>9"}},
      {"removed, moved and new at once",
       {"j", "a", "b", "x", "c", "d", "e", "f", "g", "h"},
       {"remove 8-8", "move 8>0", "insert 3-3"}},
      {"mostly new", {"p", "q", "r", "s", "t", "u", "a", "b"}, {"reset"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionListModel model;
    model.setContent(listOf(ten), {}, false);
    const QPersistentModelIndex c2(model.index(2));
    Heard heard(model);
    model.setContent(listOf(c.next), {}, false);
    EXPECT_EQ(heard.lines, c.heard);
    EXPECT_EQ(rowIDs(model), c.next);
    for (int row = 0; row < model.rowCount(); ++row)
      EXPECT_EQ(model.rowOf(model.session(row)->id), row);
    // A kept row's index follows it, as the selection does.
    if (c.next.contains("c") && !heard.lines.contains("reset")) {
      EXPECT_EQ(c2.row(), c.next.indexOf("c"));
    }
  }
}

TEST(SessionListModel, AMarkANoteOrOneSessionRedrawsOnlyItsRow) {
  SessionListModel model;
  model.setContent(listOf({"a", "b", "c", "d"}), {}, false);

  struct Case {
    const char* name;
    std::function<void(SessionRowContext&, QList<AgentSession>&)> change;
    QStringList heard;
  };
  const std::vector<Case> cases{
      {"pinned",
       [](SessionRowContext& c, auto&) { c.pinnedSessionIDs = {"codex:b"}; },
       {"changed 1-1"}},
      {"favourite and archived",
       [](SessionRowContext& c, auto&) {
         c.favoriteSessionIDs = {"codex:c"};
         c.archivedSessionIDs = {"codex:d"};
       },
       {"changed 2-3"}},
      {"a note",
       [](SessionRowContext& c, auto&) {
         c.sessionNotes = {{"codex:c", "later"}};
       },
       {"changed 2-2"}},
      {"one session's messages",
       [](SessionRowContext&, QList<AgentSession>& s) { s[3].messageCount = 9; },
       {"changed 3-3"}},
      {"the language, on every row",
       [](SessionRowContext& c, auto&) { c.appLanguage = AppLanguage::simplifiedChinese; },
       {"changed 0-3"}},
  };
  SessionRowContext context;
  QList<AgentSession> sessions = listOf({"a", "b", "c", "d"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Heard heard(model);
    c.change(context, sessions);
    EXPECT_FALSE(model.setContent(sessions, context, false));
    EXPECT_EQ(heard.lines, c.heard);
  }
}

TEST(SessionListModel, TheCardRowStaysWhenTheListUnderItIsReplaced) {
  SessionListModel model;
  model.setContent(listOf({"a", "b"}), {}, true);
  const QPersistentModelIndex card(model.index(0));
  Heard heard(model);
  EXPECT_FALSE(model.setContent(listOf({"x", "y", "z"}), {}, true));
  EXPECT_EQ(heard.lines, (QStringList{"remove 1-2", "insert 1-3"}));
  EXPECT_EQ(card.row(), 0);
  EXPECT_EQ(rowIDs(model), (QStringList{"card", "x", "y", "z"}));

  heard.lines.clear();
  model.setContent(listOf({"x", "y", "z"}), {}, false);
  EXPECT_EQ(heard.lines, QStringList{"remove 0-0"});
  EXPECT_EQ(model.rowOf("codex:x"), 0);
}

}  // namespace
}  // namespace tamsel::app
