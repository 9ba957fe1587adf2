// The session list's rows are measured and painted on the window's thread:
// what they show is what the core worked out when it read the session,
// never its messages. Here the messages' texts lie in memory that cannot be
// read at all, so a row that touched one would end the program.

#include <gtest/gtest.h>

#include <QApplication>
#include <QListView>

#include "Views/SessionList/SessionListModel.h"
#include "Views/SessionList/SessionRowDelegate.h"
#include "app_test_support.h"
#include "unreadable_texts.h"

namespace tamsel::app {
namespace {

using testing::UnreadableTexts;

QStringList conversationTexts() {
  QStringList texts;
  for (int i = 0; i < 200; ++i)
    texts << QStringLiteral("$ npm run build%1\nerror: missing src/f%1.rs in other/g%1.rs").arg(i);
  return texts;
}

TEST(SessionRowDelegateDeathTest, AnUnreadableTextFaultsWhenRead) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const UnreadableTexts unreadable(conversationTexts());
  ASSERT_TRUE(unreadable.ok());
  EXPECT_DEATH((void)unreadable.texts().first().toUtf8(), "");
}

// Sized and painted plain, searched in the list and searched globally, each
// row shows the file count the core stored, and no message text is read.
TEST(SessionRowDelegate, SizeHintAndPaintNeverReadAMessage) {
  const UnreadableTexts unreadable(conversationTexts());
  ASSERT_TRUE(unreadable.ok());
  QList<AgentSession> sessions;
  for (int s = 0; s < 3; ++s) {
    AgentSession session = testing::session();
    session.id = QStringLiteral("codex:s%1").arg(s);
    session.rawID = QStringLiteral("s%1").arg(s);
    session.projectID = QStringLiteral("codex:/work/p%1").arg(s);
    session.messages.clear();
    for (qsizetype i = 0; i < unreadable.texts().size(); ++i)
      session.messages.append(ConversationMessage{QString::number(i), MessageRole::tool,
                                                  QStringLiteral("bash"), unreadable.texts()[i],
                                                  testing::utc(2024, 1, 1)});
    session.messageCount = session.messages.size();
    session.mentions.fileCount = 7 + s;
    session.mentions.files = {{QStringLiteral("src/f3.rs"), 2}};
    session.mentions.commands = {QStringLiteral("npm run build3")};
    session.mentions.errors = {QStringLiteral("error: missing src/f3.rs")};
    sessions.append(session);
  }

  SessionListModel model;
  QListView view;
  view.setModel(&model);
  SessionRowDelegate delegate(&view);
  view.setItemDelegate(&delegate);
  view.resize(420, 700);
  view.show();

  struct Search {
    const char* query;
    bool globally;
  };
  for (const Search& search :
       {Search{"", false}, Search{"f3.rs", false}, Search{"npm", true}, Search{"missing", true}}) {
    SCOPED_TRACE(search.query);
    SessionRowContext context;
    context.appLanguage = AppLanguage::english;
    context.activeSearchQuery = QString::fromUtf8(search.query);
    context.isSearchingGlobally = search.globally;
    context.now = testing::utc(2024, 1, 2);
    model.setContent(sessions, context, false);
    view.doItemsLayout();
    (void)view.viewport()->grab();  // paints every row in view
    for (int row = 0; row < model.rowCount(); ++row) {
      EXPECT_GT(view.visualRect(model.index(row)).height(), 0);
      const SessionRowPresentation* shown = model.presentation(row);
      ASSERT_NE(shown, nullptr);
      QStringList counts;
      for (const RowLabel& label : shown->metadata)
        if (label.symbol == u"doc.text.magnifyingglass") counts << label.text;
      EXPECT_EQ(counts, QStringList{QString::number(7 + row)});
    }
  }
  // Gone before the texts' memory is.
  model.setContent({}, {}, false);
  sessions.clear();
}

}  // namespace
}  // namespace tamsel::app
