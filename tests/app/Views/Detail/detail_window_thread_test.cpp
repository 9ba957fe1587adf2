// The pane of a long session does on the window's thread only what its view
// shows: the summary, the document a copy takes, a suggested search and the
// rows' estimates are made elsewhere. Here the texts of the messages the view
// never shows lie in memory readable only while the executor's work runs,
// the window's thread waiting for it: a read of one on the window's thread
// ends the program.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QTimeZone>

#include "Platform/Clock.h"
#include "Platform/Executor.h"
#include "Platform/FakePlatform.h"
#include "Views/Detail/DetailView.h"
#include "Views/Detail/MessageBubbleView.h"
#include "Views/Detail/MessageListView.h"
#include "Views/Detail/SessionOverviewViews.h"
#include "detail_test_support.h"
#include "unreadable_texts.h"

namespace tamsel::app {
namespace {

using testing::UnreadableTexts;
using testing::WhileTextsOpenExecutor;

// 3,000 messages of which only the first 100 can be read here: the summary
// reads the last ones.
constexpr int windowThreadCount = 3000;
constexpr int windowThreadReadable = 100;

bool readableHere(int i) { return i < windowThreadReadable; }

QStringList middleTexts() {
  QStringList texts;
  for (int i = 0; i < windowThreadCount; ++i)
    if (!readableHere(i))
      texts << QStringLiteral(
                   "Decision: the parser retries %1 times.\n- [ ] follow up on "
                   "retry %1\nerror: missing src/f%1.rs")
                   .arg(i);
  return texts;
}

AgentSession windowThreadSession(const UnreadableTexts& unreadable) {
  AgentSession s;
  s.id = QStringLiteral("claudeCode:long");
  s.rawID = QStringLiteral("long");
  s.agent = CodeAgent::claudeCode;
  s.projectID = QStringLiteral("/work/parser");
  s.title = QStringLiteral("A long refactor");
  s.model = QStringLiteral("claude");
  s.updatedAt = testing::utc(2025, 1, 30);
  qsizetype middle = 0;
  for (int i = 0; i < windowThreadCount; ++i) {
    const MessageRole role = i % 3 == 0   ? MessageRole::user
                             : i % 3 == 1 ? MessageRole::assistant
                                          : MessageRole::tool;
    const QString text = readableHere(i) ? QStringLiteral("Step %1 of the parser's retries").arg(i)
                                         : unreadable.texts()[middle++];
    s.messages.append(testing::timedMessage(
        QStringLiteral("m%1").arg(i), role, text, testing::utc(2025, 1, 30).addSecs(i * 7),
        role == MessageRole::tool ? std::optional<QString>(QStringLiteral("Bash")) : std::nullopt));
  }
  s.messageCount = s.messages.size();
  s.toolCallCount = windowThreadCount / 3;
  s.mentions.fileCount = 1;
  s.mentions.files = {{QStringLiteral("src/parser/retry.rs"), 4}};
  s.mentions.errors = {QStringLiteral("error: missing src/f1500.rs")};
  return s;
}

QStringList summaryTitles(DetailView& view) {
  QStringList titles;
  for (const SummaryLine& line : view.header()->summaryCard()->lines()) titles << line.title;
  return titles;
}

TEST(DetailViewWindowThread, ALongSessionsOverviewResizeAndScrollReadNoMessageItDoesNotShow) {
  const UnreadableTexts unreadable(middleTexts());
  // The same texts again elsewhere: the conversation as a refresh reads it anew.
  const UnreadableTexts reread(middleTexts());
  ASSERT_TRUE(unreadable.ok() && reread.ok());
  WhileTextsOpenExecutor executor({&unreadable, &reread});
  platform::FakePlatformServices fakes;
  platform::ManualClock clock(testing::utc(2025, 2, 1));
  {
    DetailView view(DetailView::Arguments{}, AppLanguage::english,
                    DetailView::Environment{fakes.services(), &clock, QTimeZone("UTC")});
    view.prepareOn(executor);
    view.resize(1000, 800);
    view.show();
    DetailView::Arguments arguments;
    arguments.session = windowThreadSession(unreadable);
    view.update(arguments, AppLanguage::english);
    view.selectTab(DetailTab::overview);
    QApplication::processEvents();

    // Until the summary is made, the card shows what the core stored.
    EXPECT_EQ(summaryTitles(view), (QStringList{"Status", "Files", "Errors", "Tool Calls"}));
    EXPECT_GE(executor.drain(), 1);
    QApplication::processEvents();
    // Made elsewhere from the last messages, which cannot be read here.
    const QList<SummaryLine> made = view.header()->summaryCard()->lines();
    const auto conclusion = std::find_if(made.begin(), made.end(), [](const SummaryLine& line) {
      return line.title == "Latest Conclusion";
    });
    ASSERT_NE(conclusion, made.end());
    EXPECT_TRUE(conclusion->value.contains("retries 2998")) << conclusion->value.toStdString();

    // A refresh hands the same conversation over, read anew: the pane tells
    // it from the one it shows without comparing their texts.
    DetailView::Arguments again = arguments;
    again.session = windowThreadSession(reread);
    ASSERT_EQ(again.session->messages.size(), arguments.session->messages.size());
    view.update(again, AppLanguage::english);
    executor.drain();
    QApplication::processEvents();
    arguments = again;

    // The header's copy takes every loaded message, on the executor.
    QPushButton* copy = view.header()->button("detail-header-copy-markdown");
    ASSERT_NE(copy, nullptr);
    copy->click();
    EXPECT_TRUE(fakes.clipboard->text().isEmpty());
    EXPECT_EQ(executor.drain(), 1);
    EXPECT_TRUE(fakes.clipboard->text().contains("retry 1500"));

    // A word typed in the window's search, and taken back: whether the
    // messages hold it, and which do, is asked on the executor.
    DetailView::Arguments suggested = arguments;
    suggested.suggestedMessageSearchQuery = QStringLiteral("tokenizer");
    view.update(suggested, AppLanguage::english);
    EXPECT_GE(executor.drain(), 1);
    QApplication::processEvents();
    EXPECT_EQ(view.messageSearchText(), "tokenizer");
    view.update(arguments, AppLanguage::english);
    executor.drain();
    QApplication::processEvents();
    EXPECT_EQ(view.messageSearchText(), QString());

    for (const DetailTab tab : {DetailTab::overview, DetailTab::messages}) {
      view.selectTab(tab);
      for (const int width : {900, 700, 1100}) {
        view.resize(width, 800);
        QApplication::processEvents();
      }
    }
    MessageListView* list = view.messageList();
    ASSERT_GT(list->rowCount(), windowThreadCount);
    QScrollBar* bar = list->verticalScrollBar();
    for (int step = 0; step < 6; ++step) {
      bar->setValue(bar->value() + 120);
      QApplication::processEvents();
    }
    EXPECT_NE(list->bubble("m10"), nullptr);
    view.resize(800, 800);
    QApplication::processEvents();
    executor.drain();
  }
  // The pane's letting go runs on other threads; none reads a text.
  executor.drain();
}

}  // namespace
}  // namespace tamsel::app
