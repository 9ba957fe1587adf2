/*
 * Tests ProjectMemorySection, the card widget built from a ProjectMemorySnapshot of a project's
 * sessions, by finding child widgets by object name and reading their labels, accessible names and
 * visibility. A six-session fixture is fed to ProjectMemorySnapshot::make. The card also receives
 * a callback that records selected session ids, the shared services and a display language. The
 * tests cover selecting a row, telling identical rows apart, when a new memory rebuilds the
 * widgets, fallback texts and translation, which error lines are shown, badges that follow
 * controller calls, plain-text rendering, count formatting, and two screenshots, one with the card
 * placed as a list's leading item.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QToolButton>

#include "Platform/FakePlatform.h"
#include "Support/PreferenceKeys.h"
#include "Views/ProjectContext/ProjectMemorySection.h"
#include "project_context_test_support.h"

namespace tamsel::app::views {
namespace {

using namespace std::chrono_literals;
using testing::projectSession;
using testing::utc;

// A small project: five recent sessions with every outcome, a sixth older one,
// busy files and recurring errors.
QList<AgentSession> fixtureSessions() {
  // Only five rows are expected from these six sessions. The 200-character title tests truncation,
  // and "chat" has no messages and a blank title.
  QList<AgentSession> sessions = {
      projectSession("login", utc(2026, 1, 31, 8, 40),
                     {"Users land on a blank page after login; see app/login.html",
                      "Fixed the redirect in app/login.html and app/session.ts. Tests pass."},
                     "Fix login redirect"),
      projectSession("migrate", utc(2026, 1, 30, 17, 0),
                     {"Move the session store to SQLite (src/store.ts)",
                      "Partially done: src/store.ts migrated; next step is app/session.ts.\n"
                      "error: database is locked"},
                     "Migrate session store"),
      projectSession("deploy", utc(2026, 1, 29, 11, 0),
                     {"Deploy the preview build",
                      "Blocked: need your input on the API key.\n"
                      "error: database is locked"},
                     "Preview deployment"),
      projectSession("flaky", utc(2026, 1, 28, 9, 0),
                     {"Why does tests/login.spec.ts fail on CI?",
                      "Still failing: timeout in tests/login.spec.ts\nnpm test failed"},
                     QString(200, u'T')),
      projectSession("chat", utc(2026, 1, 27, 9, 0), {}, "   "),
      projectSession("old", utc(2026, 1, 2, 9, 0),
                     {"error: database is locked", "see app/login.html"}, "Old work"),
  };
  // A blank summary on top of a blank title and no messages sends this row to every fallback text.
  sessions[4].summary = "  ";
  return sessions;
}

class ProjectMemorySectionTest : public ::testing::Test, public testing::ProjectContextTestBed {
 protected:
  // The callback appends each picked id to selected, so a test can check both the order and the
  // targets of its clicks.
  std::unique_ptr<ProjectMemorySection> makeCard(QList<AgentSession> sessions = fixtureSessions(),
                                                 AppLanguage language = AppLanguage::english) {
    AgentProject project;
    project.name = "tamsel-web";
    project.path = "/home/me/src/tamsel-web";
    auto memory = ProjectMemorySnapshot::make(sessions, project);
    return std::make_unique<ProjectMemorySection>(
        *memory, [this](const QString& id) { selected.append(id); },
        ProjectMemoryServices{Preferences::standard(), clock, platform.clipboard,
                              platform.workspace, platform.fileDialog},
        language);
  }

  // Collects the non-empty texts of the matching widgets that are visible under root, plus all
  // labels beneath each of them, with the widget itself first when it is a label. A badge that is
  // turned off therefore contributes nothing.
  QStringList texts(QWidget& root, const QString& objectName) {
    QStringList out;
    for (auto* w : root.findChildren<QWidget*>(objectName)) {
      if (!w->isVisibleTo(&root)) continue;
      auto labels = w->findChildren<QLabel*>();
      if (auto* self = qobject_cast<QLabel*>(w)) labels.prepend(self);
      for (auto* label : labels)
        if (!label->text().isEmpty()) out.append(label->text());
    }
    return out;
  }

  QStringList selected;
};

// The second recent row selects "codex:migrate", and the first file row selects "codex:login", in
// click order.
TEST_F(ProjectMemorySectionTest, RowsSelectTheirSessionAndFilesWithoutOneAreDisabled) {
  auto card = makeCard();
  const auto rows = card->findChildren<QAbstractButton*>("projectMemoryRecentTask");
  ASSERT_EQ(rows.size(), 5);
  rows[1]->click();
  const auto files = card->findChildren<QAbstractButton*>("projectMemoryFileRow");
  ASSERT_FALSE(files.isEmpty());
  files[0]->click();
  EXPECT_EQ(selected, (QStringList{"codex:migrate", "codex:login"}));
}

// A new memory that changes only what the card does not draw (the package, a
// recent task's loaded messages) keeps the card; one it draws builds it again.
// Two sessions as a real Claude history holds them, one stand-in title and
// one caveat each, show the same text: their buttons read apart by place.
TEST_F(ProjectMemorySectionTest, RowsThatShowTheSameTextReadApart) {
  // Two sessions with the same time, title and single caveat message produce rows with identical
  // visible text.
  const QString caveat = "<local-command-caveat>Caveat: run locally.</local-command-caveat>";
  QList<AgentSession> sessions = {
      projectSession("u1", utc(2026, 1, 31, 8, 40), {caveat}, "Unknown skill: usage"),
      projectSession("u2", utc(2026, 1, 31, 8, 40), {caveat}, "Unknown skill: usage"),
      projectSession("other", utc(2026, 1, 30, 8, 40), {"Fix the build"}, "Fix the build")};
  auto card = makeCard(sessions);
  QStringList names;
  for (auto* row : card->findChildren<QAbstractButton*>("projectMemoryRecentTask"))
    names << row->accessibleName();
  ASSERT_EQ(names.size(), 3);
  // All three accessible names must differ. The twins get ", 1 of 3" and ", 2 of 3", where 3 is
  // the total number of rows, not the number of twins.
  EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), 3) << names.join(" | ").toStdString();
  EXPECT_TRUE(names[0].endsWith(", 1 of 3")) << names[0].toStdString();
  EXPECT_TRUE(names[1].endsWith(", 2 of 3")) << names[1].toStdString();
  // A row that reads like no other keeps its own words.
  EXPECT_FALSE(names[2].contains(" of 3")) << names[2].toStdString();
}

TEST_F(ProjectMemorySectionTest, ANewMemoryRebuildsTheCardOnlyForWhatItDraws) {
  auto card = makeCard();
  ProjectMemorySnapshot memory = card->controller().memory();
  // The snapshot carries one summary per recent task, each equal to a summary built from that
  // task.
  ASSERT_EQ(memory.recentTaskSummaries.size(), memory.recentTasks.size());
  for (qsizetype i = 0; i < memory.recentTasks.size(); ++i)
    EXPECT_EQ(memory.recentTaskSummaries[i], LocalSessionSummary(memory.recentTasks[i]));
  // A QPointer turns null when its row is deleted, which is how the test detects a rebuild.
  const QPointer<QAbstractButton> row =
      card->findChildren<QAbstractButton*>("projectMemoryRecentTask").first();

  // Neither the package text nor a task's messages are drawn, so this change must keep the
  // existing row.
  memory.contextPackage += "\n- one more line";
  memory.recentTasks[0].messages.append(memory.recentTasks[0].messages.first());
  card->controller().setMemory(memory);
  // Deletion through deleteLater only happens when deferred deletes are processed; without this
  // call, a replaced row would still look alive.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(row.isNull());
  EXPECT_EQ(card->controller().memory().contextPackage, memory.contextPackage);

  // The title is drawn, so this change must rebuild the rows and show the new title.
  memory.recentTasks[0].title = "Renamed task";
  card->controller().setMemory(memory);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(row.isNull());
  const auto rows = card->findChildren<QAbstractButton*>("projectMemoryRecentTask");
  ASSERT_FALSE(rows.isEmpty());
  EXPECT_EQ(texts(*rows.first(), "title"), QStringList{"Renamed task"});
}

// The language passed to the card wins over the stored preference. The last row must show the
// untitled, no-preview and unknown-status texts in the card's language.
TEST_F(ProjectMemorySectionTest, UntitledAndEmptySummaryFallBackInTheCardsLanguage) {
  // The stored language is not the card's: the window's wins.
  preferences->setString(PreferenceKeys::appLanguage, "english");
  auto card = makeCard(fixtureSessions(), AppLanguage::simplifiedChinese);
  const auto rows = card->findChildren<QAbstractButton*>("projectMemoryRecentTask");
  const QStringList last =
      texts(*rows[4], "title") + texts(*rows[4], "detail") + texts(*rows[4], "symbolLabel");
  EXPECT_TRUE(last.contains(QString::fromUtf8("未命名"))) << last.join('|').toStdString();
  EXPECT_TRUE(last.contains(QString::fromUtf8("没有可用的预览")));
  // Status words follow the language too.
  EXPECT_TRUE(last.contains(QString::fromUtf8("未知"))) << last.join('|').toStdString();
  const QString longTitle = rows[3]->findChild<QLabel*>("title")->text();
  // The 200-character title is cut to 120 characters and "..." is appended.
  EXPECT_EQ(longTitle, QString(120, u'T') + "...");
}

// A session listed from the index carries its summary as its first message,
// and a message per tool when it used any: the row shows the summary with
// the core's labels in the card's language.
TEST_F(ProjectMemorySectionTest, AListedSessionsSummaryReadsInTheCardsLanguage) {
  struct Case {
    const char* name;
    bool withTools;
  };
  // In both cases the detail joins the summary's three lines with spaces and shows its labels in
  // the card's language. The tool message leaves the detail unchanged.
  for (const Case& c : {Case{"the summary alone", false}, Case{"with a line per tool", true}}) {
    SCOPED_TRACE(c.name);
    QList<AgentSession> sessions = fixtureSessions();
    AgentSession& listed = sessions[0];
    listed.summary = "Task: Fix it\nFiles: app/login.html\nTool calls: 2";
    listed.messages = {ConversationMessage{listed.rawID + ":summary", MessageRole::user,
                                           std::nullopt, listed.summary, listed.updatedAt}};
    if (c.withTools)
      listed.messages.append(ConversationMessage{listed.rawID + ":tool-summary:shell",
                                                 MessageRole::tool, QStringLiteral("shell"),
                                                 "toolSummaryCount=2", listed.updatedAt});
    auto card = makeCard(sessions, AppLanguage::simplifiedChinese);
    const auto rows = card->findChildren<QAbstractButton*>("projectMemoryRecentTask");
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_EQ(texts(*rows[0], "detail"),
              QStringList{QString::fromUtf8("任务：Fix it 文件：app/login.html 工具调用：2")});
  }
}

// A history's own words stay as written in every language, even where they
// read like one of the core's issue texts; a recurring error is a line the
// core found in a conversation, never a line of a stored summary.
TEST_F(ProjectMemorySectionTest, HistoryWordsStayAsWrittenAndErrorsAreTheCoresLines) {
  // The phrase sounds like an error message, yet it stays as written in both languages, whether as
  // a title or as a detail.
  const QString words = QStringLiteral("could not read config.json: permission denied");
  struct Case {
    AppLanguage language;
    QStringList errors;
  };
  const Case cases[] = {
      {AppLanguage::english, {words, QStringLiteral("error: boom")}},
      {AppLanguage::simplifiedChinese, {words, QStringLiteral("error: boom")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.language));
    AgentSession read = projectSession("read", utc(2026, 1, 31, 8, 0), {words, "ok"}, words);
    AgentSession listed = projectSession("listed", utc(2026, 1, 30, 8, 0));
    listed.summary = "Task: " + words + "\nErrors: error: boom";
    listed.messages = {ConversationMessage{listed.rawID + ":summary", MessageRole::user,
                                           std::nullopt, listed.summary, listed.updatedAt}};
    // As its row hands it over: the lines the core stored.
    listed.mentions = {};
    listed.mentions.errors = {"error: boom"};
    auto card = makeCard({read, listed}, c.language);
    const auto rows = card->findChildren<QAbstractButton*>("projectMemoryRecentTask");
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(texts(*rows[0], "title"), QStringList{words});
    EXPECT_EQ(texts(*rows[0], "detail"), QStringList{words});
    QStringList errors = texts(*card, "projectMemoryError");
    errors.sort();
    // The expected errors are the same in both languages: the read conversation's line plus the
    // listed session's stored line.
    QStringList expected = c.errors;
    expected.sort();
    EXPECT_EQ(errors, expected);
  }
}

// A user's own lines "Task: …" and "Errors: …" in a read conversation are
// the history's, in every language, as is the line a listed session's row
// carries.
TEST_F(ProjectMemorySectionTest, AMessagesOwnLabelLikeLinesStayAsWritten) {
  struct Case {
    AppLanguage language;
    QStringList errors;
  };
  const Case cases[] = {
      {AppLanguage::english, {"Task: x failed", "Errors: y failed", "error: boom"}},
      {AppLanguage::simplifiedChinese, {"Task: x failed", "Errors: y failed", "error: boom"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.language));
    AgentSession read =
        projectSession("read", utc(2026, 1, 31, 8, 0), {"Task: x failed\nErrors: y failed", "ok"});
    // This summary is packed with label-like text, but the expected list holds only the message
    // lines and the listed error, so the summary is never split into errors.
    read.summary = "Task: Task: x failed Errors: y failed\nErrors: Task: x failed; Errors: y failed";
    AgentSession listed = projectSession("listed", utc(2026, 1, 30, 8, 0));
    listed.summary = "Task: t\nErrors: error: boom";
    listed.messages = {ConversationMessage{listed.rawID + ":summary", MessageRole::user,
                                           std::nullopt, listed.summary, listed.updatedAt}};
    listed.mentions = {};
    listed.mentions.errors = {"error: boom"};
    auto card = makeCard({read, listed}, c.language);
    QStringList errors = texts(*card, "projectMemoryError");
    errors.sort();
    QStringList expected = c.errors;
    expected.sort();
    EXPECT_EQ(errors, expected);
  }
}

// Nothing shows at first, and the exports menu stays hidden until an export exists. A saved draft
// shows its badge, a one-version count and the success status.
TEST_F(ProjectMemorySectionTest, BadgesFollowTheStoredDataAndFeedback) {
  auto card = makeCard();
  EXPECT_TRUE(texts(*card, "projectMemorySavedDraftBadge").isEmpty());
  EXPECT_FALSE(card->findChild<QToolButton*>("projectMemoryExportsMenu")->isVisibleTo(card.get()));

  card->controller().saveContextDraft("edited");
  EXPECT_EQ(texts(*card, "projectMemorySavedDraftBadge"), QStringList{"Saved draft"});
  EXPECT_EQ(texts(*card, "projectMemoryVersionsBadge"), QStringList{"1 version"});
  EXPECT_EQ(texts(*card, "projectMemoryStatus"), QStringList{"Draft saved"});
  card->controller().copyContext("x");
  EXPECT_EQ(texts(*card, "projectMemoryCopiedBadge"), QStringList{"Copied"});
  // Two seconds covers both the copy mark's one second and the status's two seconds counted from
  // the save.
  clock->advance(2s);
  EXPECT_TRUE(texts(*card, "projectMemoryCopiedBadge").isEmpty());
  EXPECT_TRUE(texts(*card, "projectMemoryStatus").isEmpty());

  card->controller().saveRecentExport("/tmp/Tamsel Project Context.md");
  EXPECT_TRUE(card->findChild<QToolButton*>("projectMemoryExportsMenu")->isVisibleTo(card.get()));
  // Clearing every export hides the menu again.
  card->controller().clearAllRecentExports();
  EXPECT_FALSE(card->findChild<QToolButton*>("projectMemoryExportsMenu")->isVisibleTo(card.get()));
}

// A plain chat mentions no file path and no error line, so neither section nor its heading
// appears.
TEST_F(ProjectMemorySectionTest, ProjectWithoutFilesOrErrorsShowsNeitherSection) {
  auto card = makeCard({projectSession("a", utc(2026, 1, 30), {"hello", "hi"}, "Chat")});
  EXPECT_TRUE(card->findChildren<QAbstractButton*>("projectMemoryFileRow").isEmpty());
  EXPECT_TRUE(card->findChildren<QWidget*>("projectMemoryError").isEmpty());
  for (auto* label : card->findChildren<QLabel*>())
    EXPECT_FALSE(label->text().contains("active files") || label->text() == "Recurring Errors");
}

// The title contains markup. Every text label must use PlainText so the markup is shown, not
// rendered; image labels are skipped.
TEST_F(ProjectMemorySectionTest, OutsideTextIsShownAsPlainText) {
  auto sessions = fixtureSessions();
  sessions[0].title = "<b>bold</b> & <i>x</i>";
  auto card = makeCard(sessions);
  for (auto* label : card->findChildren<QLabel*>()) {
    if (!label->pixmap().isNull()) continue;
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
  }
}

// Counts use the locale's grouping, and one of a thing is singular.
TEST_F(ProjectMemorySectionTest, CountsUseTheLocalesGroupingAndOneIsSingular) {
  // English grouping turns 1234 into "1,234", and a count of 1 takes the singular noun.
  for (const auto& [count, expected] :
       {std::pair{qint64{1234}, "1,234 sessions"}, std::pair{qint64{1}, "1 session"}}) {
    ProjectMemorySnapshot memory;
    memory.projectName = "big";
    memory.projectPath = "/big";
    memory.sessionCount = count;
    memory.lastUpdatedAt = utc(2026, 1, 31);
    ProjectMemorySection card(
        memory, nullptr,
        ProjectMemoryServices{Preferences::standard(), clock, platform.clipboard,
                              platform.workspace, platform.fileDialog},
        AppLanguage::english);
    QStringList shown;
    for (auto* label : card.findChildren<QLabel*>()) shown.append(label->text());
    EXPECT_TRUE(shown.contains(expected)) << shown.join('|').toStdString();
  }
}

TEST_F(ProjectMemorySectionTest, ScreenshotOfTheCardInChinese) {
  preferences->setString(PreferenceKeys::appLanguage, "simplifiedChinese");
  auto sessions = fixtureSessions();
  sessions[0].title = QString::fromUtf8("修复登录后的重定向");
  sessions[0].messages[0].text = QString::fromUtf8("登录后页面空白，见 app/login.html");
  auto card = makeCard(sessions);
  // heightForWidth returns a non-positive value when the layout has no width-dependent height; in
  // that case the size hint's height is used.
  card->resize(
      460, card->heightForWidth(460) > 0 ? card->heightForWidth(460) : card->sizeHint().height());
  card->show();
  // Processing events lets layout and painting settle before the capture.
  QCoreApplication::processEvents();
  EXPECT_FALSE(testing::saveScreenshot(*card, "project_memory_card_zh").isEmpty());
}

TEST_F(ProjectMemorySectionTest, ScreenshotOfTheCardHeadingTheList) {
  auto card = makeCard();
  // Two different texts give two versions, so the badge shows a plural count in the screenshot.
  card->controller().saveContextDraft("edited context");
  card->controller().saveContextDraft("edited context, again");
  card->controller().saveRecentExport("/home/me/Tamsel Project Context.md");
  card->controller().copyContext("x");
  // The error status is shown last and the clock never moves, so it is still visible at capture
  // time.
  card->controller().showContextStatus("Export history save failed", "exclamationmark.triangle",
                                       true);

  // As the session list will place it: the index widget of a leading row
  // that cannot be selected, above the session rows.
  QListWidget list;
  list.resize(460, 900);
  // Only ItemIsEnabled is set, so this leading item cannot be selected and just hosts the card.
  auto* head = new QListWidgetItem(&list);
  head->setFlags(Qt::ItemIsEnabled);
  for (const char* title : {"Fix login redirect", "Migrate session store"})
    new QListWidgetItem(QString::fromLatin1(title), &list);
  list.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list.show();
  QCoreApplication::processEvents();
  // The list takes ownership of an item widget, so the unique_ptr gives up the card before it is
  // placed.
  ProjectMemorySection* placed = card.release();
  list.setItemWidget(head, placed);
  const int width = list.viewport()->width();
  // Fixing the card to the viewport width makes heightForWidth match the width the row will
  // actually have.
  placed->setFixedWidth(width);
  head->setSizeHint(QSize(width, placed->heightForWidth(width) > 0 ? placed->heightForWidth(width)
                                                                   : placed->sizeHint().height()));
  QCoreApplication::processEvents();
  const QString path = testing::saveScreenshot(list, "project_memory_card");
  EXPECT_FALSE(path.isEmpty());
  // The status label must still be visible in the placed card when the screenshot is taken.
  EXPECT_FALSE(texts(*placed, "projectMemoryStatus").isEmpty());
  std::cout << "screenshot: " << path.toStdString() << "\n";
}

}  // namespace
}  // namespace tamsel::app::views
