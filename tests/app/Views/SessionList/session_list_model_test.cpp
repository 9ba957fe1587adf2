/*
 * Drives SessionListModel::setContent with successive session lists and checks what it tells
 * attached views: which insert, remove, move, change or reset signals arrive, that each kept row's
 * persistent index follows its session, and that rowOf agrees with every row. It also checks the
 * duplicate-title flags and the card row. Heard records the signals and rereads the rows after
 * each step, so a step that leaves the model half-updated shows up in unreadable. setContent
 * returns true exactly when the model reset, as the refresh test checks.
 */
#include <gtest/gtest.h>

#include <QPersistentModelIndex>
#include <algorithm>
#include <random>

#include "Services/ProbeWireRecords.h"
#include "Views/SessionList/SessionListModel.h"
#include "app_test_support.h"

namespace tamsel::app {
namespace {

using testing::utc;

// A session whose ids, project and title all derive from rawID: "a" gives id "codex:a", project
// "codex:/work/a" and title "Session a". All share one update time, so only their order and ids
// tell them apart.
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

// Reads the rows back as raw ids: "codex:a" gives "a", the text after the first colon. A row with
// no session id, the card, reads as "card".
QStringList rowIDs(const SessionListModel& model) {
  QStringList out;
  for (int row = 0; row < model.rowCount(); ++row) {
    const QString id = model.index(row).data(SessionListModel::sessionIDRole).toString();
    out.append(id.isEmpty() ? QStringLiteral("card") : id.section(u':', 1));
  }
  return out;
}

// What the model told its views, as "reset", "insert a-b", "remove a-b",
// "move a>b" and "changed a-b". After every step it also reads each row back
// as a view would, and notes a row that does not name one distinct session.
struct Heard {
  // The readRows connections are made before the recording ones, and Qt calls the slots of one
  // signal in connection order, so rows are reread right after each step lands. A reset is only
  // recorded, not reread.
  explicit Heard(SessionListModel& model) {
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
      QObject::connect(&model, signal, &context, [this, &model] { readRows(model); });
    QObject::connect(&model, &QAbstractItemModel::rowsMoved, &context,
                     [this, &model] { readRows(model); });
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
  void readRows(const SessionListModel& model) {
    const QStringList rows = rowIDs(model);
    // Building a set drops repeats, so a smaller set means two rows named the same session at that
    // moment; the whole row list is kept for the failure message.
    if (QSet<QString>(rows.begin(), rows.end()).size() != rows.size()) unreadable.append(rows);
    // Every row but the card must have a presentation with a title, since a view would draw it
    // right away.
    for (int row = 0; row < model.rowCount(); ++row)
      if (!model.index(row).data(SessionListModel::isCardRole).toBool() &&
          (!model.presentation(row) || model.presentation(row)->title.isEmpty()))
        unreadable.append(QStringLiteral("row %1").arg(row));
  }
  QObject context;  // ends the connections with the listener
  QStringList lines;
  QStringList unreadable;
};

TEST(SessionListModel, ANewListIsAppliedAsKeyedStepsAndAMostlyNewOneAsAReset) {
  const QStringList ten{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
  struct Case {
    const char* name;
    QStringList next;
    QStringList heard;
  };
  // Each case starts from the ten rows a to j. Moves are logged as Qt gives them, with the
  // destination counted in the rows before the move: b going from row 1 to just before j is "move
  // 1>9", because j was row 9. In "removed, moved and new at once", i at row 8 is removed, j, now
  // at 8, moves to 0, and x is inserted at 3. With only a and b kept out of eight, the model
  // resets instead.
  const std::vector<Case> cases{
      {"the same list", ten, {}},
      {"two new above", QStringList{"n1", "n2"} + ten, {"insert 0-1"}},
      {"one gone", {"a", "b", "c", "e", "f", "g", "h", "i", "j"}, {"remove 3-3"}},
      {"one moved to the top", {"h", "a", "b", "c", "d", "e", "f", "g", "i", "j"}, {"move 7>0"}},
      {"one moved down", {"a", "c", "d", "e", "f", "g", "h", "i", "b", "j"}, {"move 1>9"}},
      {"removed, moved and new at once",
       {"j", "a", "b", "x", "c", "d", "e", "f", "g", "h"},
       {"remove 8-8", "move 8>0", "insert 3-3"}},
      {"three moved to the top together, one step",
       {"f", "g", "h", "a", "b", "c", "d", "e", "i", "j"},
       {"move 5>0"}},
      {"two moved together around a new one",
       {"f", "x", "g", "a", "b", "c", "d", "e", "h", "i", "j"},
       {"move 5>0", "insert 1-1"}},
      {"a run removed and one inserted, one step each",
       {"a", "d", "e", "f", "g", "h", "i", "j", "x", "y"},
       {"remove 1-2", "insert 8-9"}},
      {"mostly new", {"p", "q", "r", "s", "t", "u", "a", "b"}, {"reset"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionListModel model;
    model.setContent(listOf(ten), {}, false);
    // Taken before the change and before Heard listens, so the check below sees where Qt moved c's
    // index.
    const QPersistentModelIndex c2(model.index(2));
    Heard heard(model);
    model.setContent(listOf(c.next), {}, false);
    EXPECT_EQ(heard.lines, c.heard);
    EXPECT_EQ(heard.unreadable, QStringList{});
    EXPECT_EQ(rowIDs(model), c.next);
    // rowOf and session must agree on every row, so any lookup the model keeps was updated along
    // with the rows.
    for (int row = 0; row < model.rowCount(); ++row)
      EXPECT_EQ(model.rowOf(model.session(row)->id), row);
    // A kept row's index follows it, as the selection does.
    if (c.next.contains("c") && !heard.lines.contains("reset")) {
      EXPECT_EQ(c2.row(), c.next.indexOf("c"));
    }
  }
}

// Shuffles with a few sessions gone and new: the rows end as the new list,
// every kept row's index follows it, and the model never resets.
TEST(SessionListModel, ShuffledListsAreAppliedInPlaceRowForRow) {
  // A fixed seed makes the forty rounds the same on every run.
  std::mt19937 random(7);
  QStringList current;
  for (int i = 0; i < 60; ++i) current.append(QStringLiteral("s%1").arg(i));
  SessionListModel model;
  model.setContent(listOf(current), {}, false);
  int fresh = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    QStringList next = current;
    // A few removals, a few sessions moved anywhere, a few new ones.
    for (int k = int(random() % 4); k > 0; --k) next.removeAt(int(random() % next.size()));
    for (int k = int(random() % 6); k > 0; --k)
      next.move(int(random() % next.size()), int(random() % next.size()));
    // Every fifth round the four rows at positions 10 to 13 are reversed, which takes several
    // moves to express.
    if (round % 5 == 0) std::reverse(next.begin() + 10, next.begin() + 14);
    for (int k = int(random() % 4); k > 0; --k)
      next.insert(int(random() % (next.size() + 1)), QStringLiteral("n%1").arg(fresh++));

    QList<QPersistentModelIndex> kept;
    for (int row = 0; row < model.rowCount(); ++row) kept.append(model.index(row));
    Heard heard(model);
    // false means no reset: each round, however shuffled, must be applied as keyed steps.
    EXPECT_FALSE(model.setContent(listOf(next), {}, false));
    EXPECT_FALSE(heard.lines.contains("reset"));
    EXPECT_EQ(heard.unreadable, QStringList{});
    EXPECT_EQ(rowIDs(model), next);
    // kept[i] was row i of the previous list. A removed session's index becomes invalid and its
    // row() is -1, which is also what indexOf returns for a session no longer listed.
    for (int i = 0; i < current.size(); ++i)
      EXPECT_EQ(kept.at(i).row(), int(next.indexOf(current.at(i)))) << current.at(i).toStdString();
    for (int row = 0; row < model.rowCount(); ++row)
      EXPECT_EQ(model.rowOf(model.session(row)->id), row);
    current = next;
  }
}

// A session whose title comes to repeat another's in its project (or stops
// repeating it) redraws the rows that share the title, and only those.
TEST(SessionListModel, RepeatedTitlesFollowTheList) {
  // A session with another's project and title under new ids, so its title repeats that session's
  // title in the same project.
  const auto copyOf = [](const QString& rawID, const QString& original) {
    AgentSession s = listed(original);
    s.rawID = rawID;
    s.id = QStringLiteral("codex:") + rawID;
    return s;
  };
  const QList<AgentSession> abc = listOf({"a", "b", "c"});
  const QList<AgentSession> withCopy = QList<AgentSession>{copyOf("n", "a")} + abc;
  const QList<AgentSession> bAsC{abc[0], copyOf("b", "c"), abc[2]};
  struct Case {
    const char* name;
    QList<AgentSession> before, next;
    QStringList heard;
    QStringList repeated;
  };
  // A copy put at the top flags itself and shifts a down to row 1, which is redrawn. When b is
  // retitled, both b and c are redrawn as one range, 1-2. A plain move sends no change signal
  // though both flags stay set, and the flagged ids come in row order, c before b.
  const std::vector<Case> cases{
      {"a copy of a's title comes", abc, withCopy, {"insert 0-0", "changed 1-1"}, {"n", "a"}},
      {"and goes again", withCopy, abc, {"remove 0-0", "changed 0-0"}, {}},
      {"b is retitled as c", abc, bAsC, {"changed 1-2"}, {"b", "c"}},
      {"a moved row keeps its flag unredrawn",
       bAsC,
       {abc[0], abc[2], bAsC[1]},
       {"move 1>3"},
       {"c", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionListModel model;
    model.setContent(c.before, {}, false);
    Heard heard(model);
    model.setContent(c.next, {}, false);
    EXPECT_EQ(heard.lines, c.heard);
    QStringList repeated;
    for (int row = 0; row < model.rowCount(); ++row)
      if (model.rowFlags(row).isDuplicateTitle) repeated.append(model.session(row)->rawID);
    EXPECT_EQ(repeated, c.repeated);
  }
}

// A long new list has its title keys made on several threads; its flags are
// still the rule's, row for row.
TEST(SessionListModel, ALongNewListFlagsItsRepeatedTitlesByTheRule) {
  QList<AgentSession> sessions;
  for (int i = 0; i < 3000; ++i) {
    AgentSession s = listed(QStringLiteral("s%1").arg(i));
    s.projectID = QStringLiteral("codex:/work/app");
    // Every third title is unique and the rest come in pairs: rows 1 and 2 are both "Twice 0" and
    // rows 4 and 5 are "Twice 1", so two thirds of the rows are flagged.
    s.title = i % 3 == 0 ? QStringLiteral("Only %1").arg(i) : QStringLiteral("Twice %1").arg(i / 3);
    sessions.append(s);
  }
  // The expected flags come from duplicateTitleKeys computed here in one pass and are compared row
  // by row through duplicateTitleKey.
  const QSet<QString> repeated = duplicateTitleKeys(sessions);
  SessionListModel model;
  model.setContent(sessions, {}, false);
  ASSERT_EQ(model.rowCount(), 3000);
  for (int row = 0; row < model.rowCount(); ++row)
    ASSERT_EQ(model.rowFlags(row).isDuplicateTitle,
              repeated.contains(duplicateTitleKey(*model.session(row))))
        << row;
}

TEST(SessionListModel, AMarkANoteOrOneSessionRedrawsOnlyItsRow) {
  SessionListModel model;
  model.setContent(listOf({"a", "b", "c", "d"}), {}, false);

  struct Case {
    const char* name;
    std::function<void(SessionRowContext&, QList<AgentSession>&)> change;
    QStringList heard;
  };
  // The context and sessions carry over from case to case on one model, so each case changes only
  // its own marks. When favourite and archive are set, the pin on b is unchanged and only rows 2
  // and 3 are redrawn, as one range. A language change touches every row, 0 to 3.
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
  // The last argument puts the card in row 0, ahead of the sessions.
  model.setContent(listOf({"a", "b"}), {}, true);
  const QPersistentModelIndex card(model.index(0));
  Heard heard(model);
  EXPECT_FALSE(model.setContent(listOf({"x", "y", "z"}), {}, true));
  // Though no session is kept, the card is, so the rows under it are removed and inserted rather
  // than reset, and the card's index stays at 0.
  EXPECT_EQ(heard.lines, (QStringList{"remove 1-2", "insert 1-3"}));
  EXPECT_EQ(card.row(), 0);
  EXPECT_EQ(rowIDs(model), (QStringList{"card", "x", "y", "z"}));

  heard.lines.clear();
  model.setContent(listOf({"x", "y", "z"}), {}, false);
  // Dropping the card removes row 0 and moves the sessions up, so x becomes row 0.
  EXPECT_EQ(heard.lines, QStringList{"remove 0-0"});
  EXPECT_EQ(model.rowOf("codex:x"), 0);
}

}  // namespace
}  // namespace tamsel::app

namespace tamsel::app {
namespace {

// A refresh's changes put into the lists the window shows (newest first):
// only the rows they name are told, and a selected row stays on its session.
TEST(SessionListModel, ARefreshsChangesTouchOnlyTheirRows) {
  // a is the newest, j the oldest.
  const QStringList ten{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
  // Each shown session is a day older than the one above it: a is updated on day 20 and j on day
  // 11, matching the newest-first order.
  QList<AgentSession> shown;
  for (int i = 0; i < ten.size(); ++i) {
    AgentSession s = listed(ten[i]);
    s.updatedAt = utc(2026, 3, 20 - i);
    shown.append(s);
  }
  // A changed copy of a session, updated on the given day and with seven messages, so it differs
  // from the shown one even where it stays in place.
  const auto at = [&](const QString& rawID, int day) {
    AgentSession s = listed(rawID);
    s.updatedAt = utc(2026, 3, day);
    s.messageCount = 7;
    return s;
  };
  struct Case {
    const char* name;
    QList<AgentSession> changed;
    QSet<QString> gone;
    QStringList rows, heard;
    QString selectedAfter = u"c"_qs;  // empty: the selected row went with its session
    bool fromEmpty = false;           // the list held nothing before
  };
  const auto retitled = [&](const QString& rawID) {
    AgentSession s = shown[ten.indexOf(rawID)];
    s.title = u"Renamed "_qs + rawID;
    return s;
  };
  // An old session n on day 15 lands at row 5, after e on day 16 and before f, also on day 15. A
  // session that rises to the top is both moved and redrawn, since its content changed as well.
  const std::vector<Case> cases{
      {"nothing", {}, {}, ten, {}},
      {"a line appended to the newest session",
       {at("a", 25)},
       {},
       ten,
       {"changed 0-0"}},
      {"a line appended to an old session, which rises to the top",
       {at("h", 25)},
       {},
       {"h", "a", "b", "c", "d", "e", "f", "g", "i", "j"},
       {"move 7>0", "changed 0-0"}},
      {"a session added",
       {at("n", 26)},
       {},
       QStringList{"n"} + ten,
       {"insert 0-0"}},
      {"an old session added among the others",
       {at("n", 15)},
       {},
       {"a", "b", "c", "d", "e", "n", "f", "g", "h", "i", "j"},
       {"insert 5-5"}},
      {"a session removed",
       {},
       {"codex:d"},
       {"a", "b", "c", "e", "f", "g", "h", "i", "j"},
       {"remove 3-3"}},
      {"a source gone with its sessions",
       {},
       {"codex:f", "codex:g", "codex:h"},
       {"a", "b", "c", "d", "e", "i", "j"},
       {"remove 5-7"}},
      {"the selected session renamed, nothing else", {retitled("c")}, {}, ten, {"changed 2-2"}},
      {"a pinned session changed", {retitled("b")}, {}, ten, {"changed 1-1"}},
      {"an archived session changed", {at("e", 16)}, {}, ten, {"changed 4-4"}},
      {"the selected session removed",
       {},
       {"codex:c"},
       {"a", "b", "d", "e", "f", "g", "h", "i", "j"},
       {"remove 2-2"},
       {}},
      {"the selected session appended to, which rises to the top",
       {at("c", 25)},
       {},
       {"c", "a", "b", "d", "e", "f", "g", "h", "i", "j"},
       {"move 2>0", "changed 0-0"}},
      // Nothing shown to keep: the whole list is taken in.
      {"a session added to an empty list", {at("n", 26)}, {}, {"n"}, {"reset"}, {}, true},
  };
  SessionRowContext context;
  context.pinnedSessionIDs = {u"codex:b"_qs};
  context.archivedSessionIDs = {u"codex:e"_qs};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionListModel model;
    // An empty start has nothing to keep, and its selected index is invalid from the outset, which
    // is why that case expects no selection.
    const QList<AgentSession> before = c.fromEmpty ? QList<AgentSession>{} : shown;
    model.setContent(before, context, false);
    // Row 2 is c in the ten-row list; the persistent index plays the selection a view keeps.
    const QPersistentModelIndex selected(model.index(ten.indexOf("c")));
    Heard heard(model);
    // listedWithChanges merges the changed sessions into the list and drops the gone ids;
    // setContent then reports true only for a reset.
    EXPECT_EQ(model.setContent(listedWithChanges(before, c.changed, c.gone), context, false),
              c.heard == QStringList{"reset"});
    EXPECT_EQ(rowIDs(model), c.rows);
    EXPECT_EQ(heard.lines, c.heard);
    EXPECT_EQ(heard.unreadable, QStringList{});
    ASSERT_EQ(selected.isValid(), !c.selectedAfter.isEmpty());
    if (selected.isValid()) {
      EXPECT_EQ(model.session(selected.row())->rawID, c.selectedAfter);
    }
  }
}

}  // namespace
}  // namespace tamsel::app
