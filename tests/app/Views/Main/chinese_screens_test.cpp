// Every main screen shown in Simplified Chinese over a realistic library: no
// interface text may stay English. History content (titles, messages, paths,
// model and agent names) is shown as written and is left out of the check.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSet>
#include <QToolBar>
#include <QToolButton>

#include "Platform/FakePlatform.h"
#include "Support/L10n.h"
#include "Support/L10nTable.h"
#include "Views/Detail/DetailView.h"
#include "Views/GlobalSearch/GlobalSearchPanelWidget.h"
#include "Views/Insights/InsightsView.h"
#include "Views/Main/ContentViewWidget.h"
#include "Views/Main/content_view_test_support.h"
#include "Views/Onboarding/OnboardingView.h"
#include "Views/ProjectContext/ProjectContextDialogs.h"
#include "Views/ProjectContext/ProjectMemorySection.h"
#include "Views/Security/SecurityFindingsSheetView.h"
#include "Views/SessionList/SessionListView.h"
#include "Views/Settings/SettingsView.h"
#include "palette_support.h"
#include "screenshot.h"

namespace tamsel::app::testing {
namespace {

// A library as a Chinese-speaking developer's might look: English and
// Chinese titles, long paths, commands and file references.
QList<AgentSession> library() {
  // Starts from the two-project fixture and gives its sessions mixed Chinese and English titles,
  // paths and messages.
  QList<AgentSession> sessions = twoProjects();
  AgentSession& a1 = sessions[0];
  a1.title = QStringLiteral("修复登录测试偶发失败 flaky login test");
  a1.summary = QStringLiteral("Raised the redirect timeout and pinned the clock in tests.");
  a1.inputTokens = 12400;
  a1.outputTokens = 3100;
  a1.sourcePath = QStringLiteral("/home/ada/.codex/sessions/2024/04/rollout-a1.jsonl");
  // The third message carries the tool name "shell", and messageCount is set to match the three
  // messages.
  a1.messages = {
      message("m0", MessageRole::user,
              "登录测试大约十次失败一次，请看看 src/auth/session_cookie.ts 和 tests/login.spec.ts"),
      message("m1", MessageRole::assistant,
              "The session cookie expires while the test waits for the redirect; I raised the "
              "timeout in src/auth/session_cookie.ts and pinned the clock. Tests pass now."),
      message("m2", MessageRole::tool, "npm test -- tests/login.spec.ts", "shell"),
  };
  a1.messages[0].createdAt = utc(2024, 4, 2, 8);
  a1.messages[1].createdAt = utc(2024, 4, 3, 9, 30);
  a1.messages[2].createdAt = utc(2024, 4, 3, 9, 31);
  a1.messageCount = 3;
  sessions[1].title = QStringLiteral("添加 CSV 导出");
  sessions[2].title = QStringLiteral("Upgrade the build to C++20");
  // The third session moves to Claude Code, and its id and projectID prefixes are changed to match
  // that agent.
  sessions[2].agent = CodeAgent::claudeCode;
  sessions[2].id = QStringLiteral("claudeCode:b1");
  sessions[2].projectID = QStringLiteral("claudeCode:/work/beta");
  return sessions;
}

// Texts from the histories, and the names the app shows as they are.
QSet<QString> historyWords(const QList<AgentSession>& sessions, const SecurityScanSummary& scan) {
  // Product, protocol and agent names the interface shows untranslated, kept as allowed words.
  QStringList texts{"Tamsel", "Token", "Agent",    "MCP",   "Skills", "Profile", "Markdown",
                    "Codex",  "Claude", "Code",    "Cursor", "Amp",   "Factory", "Pi",
                    "OpenCode", "API",  "URL",     "JWT",    "Bearer", "Webhook", "ID",
                    "gpt",    "apply_patch", "update_plan", "CSV",
                    "AI",     "Mac",
                    // The language picker names English in English.
                    "English"};
  // Every word of every history field that the screens show as written becomes allowed, so shown
  // content is not flagged as untranslated.
  for (const AgentSession& s : sessions) {
    texts << s.title << s.summary << s.projectPath() << s.model << s.id << s.rawID
          << s.sourcePath.value_or(QString());
    for (const ConversationMessage& m : s.messages)
      texts << m.text << m.id << m.toolName.value_or(QString());
  }
  for (const SecurityFinding& f : scan.findings)
    texts << f.excerpt << f.projectPath << f.sourcePath.value_or(QString()) << f.messageID
          << f.sessionID;
  QSet<QString> words;
  // A word is a letter followed by letters or underscores; digits and punctuation split words. The
  // pattern is static, so it compiles once.
  static const QRegularExpression word(QStringLiteral("[A-Za-z][A-Za-z_]*"));
  for (const QString& text : texts)
    for (auto it = word.globalMatch(text); it.hasNext();) words.insert(it.next().captured());
  return words;
}

// What a person reads on `root`: labels, button texts and tips, field hints,
// choices, menu entries of visible buttons and the window title.
QStringList visibleTexts(QWidget& root) {
  // The root is added to its own children, so its title, tooltip and texts are checked like any
  // other widget's.
  QStringList out{root.windowTitle()};
  QList<QWidget*> widgets = root.findChildren<QWidget*>();
  widgets.prepend(&root);
  for (QWidget* w : widgets) {
    // Visibility is judged relative to root, so a widget inside a hidden ancestor is skipped even
    // when root is not on screen.
    if (w != &root && !w->isVisibleTo(&root)) continue;
    // Menus are skipped as widgets; their entries are read only through a visible tool button
    // below, so menus of hidden buttons add nothing.
    if (qobject_cast<QMenu*>(w)) continue;
    out << w->toolTip();
    if (auto* label = qobject_cast<QLabel*>(w)) out << label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) out << button->text();
    if (auto* field = qobject_cast<QLineEdit*>(w)) out << field->placeholderText();
    if (auto* box = qobject_cast<QComboBox*>(w))
      for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    if (auto* tool = qobject_cast<QToolButton*>(w); tool && tool->menu())
      for (QAction* action : tool->menu()->actions()) out << action->text();
  }
  // Drops the empty strings from widgets without a tooltip, text or hint.
  out.removeAll(QString());
  return out;
}

class ChineseScreensTest : public ContentViewTest {
 protected:
  // Onboarding is marked done so no welcome sheet covers the window, and the language is Chinese
  // before any widget is built.
  void SetUp() override {
    setPreference(PreferenceKeys::hasCompletedOnboarding, true);
    setPreference(PreferenceKeys::appLanguage, QStringLiteral("simplifiedChinese"));
    service->securityScan = [] { return twoSecurityFindings(); };
    service->search = [](const QString&) -> ServiceResult<QList<AgentSession>> { return library(); };
    // Collects the English side of every table row whose Chinese differs, so any of those strings
    // on screen means a lookup was missed.
    for (std::size_t i = 0; i < kL10nPairCount; ++i) {
      const QString english = QString::fromUtf16(kL10nPairs[i].english);
      // Rows that keep their English (product words) are meant to show so.
      if (english != QString::fromUtf16(kL10nPairs[i].chinese)) englishKeys_.insert(english);
    }
    allowedWords_ = historyWords(library(), twoSecurityFindings());
    // Drains what earlier code recorded, so expectNothingUntranslated sees only this test's
    // lookups.
    L10n::takeUntranslated();
  }

  // Builds the widget lazily, so a test can set preferences and selection first; resetting widget_
  // forces a rebuild in the current settings.
  ContentViewWidget& widget() {
    if (!widget_) {
      widget_ = std::make_unique<ContentViewWidget>(window(), clock);
      widget_->resize(1280, 820);
    }
    return *widget_;
  }

  // Three rounds of queued work and events let chained loads finish; rendering and draining once
  // more brings the layout up to date before reading texts.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      executor.runAll();
      QCoreApplication::processEvents();
    }
    widget().render();
    QCoreApplication::processEvents();
  }

  // Saves the screen for a person to look at, and names each text on it that
  // is an English table key or holds an English word no history supplied.
  void expectChinese(QWidget& screen, const QString& name) {
    // A screenshot is saved for a person to look at, and its path must not be empty.
    EXPECT_FALSE(saveScreenshot(screen, name).isEmpty()) << name.toStdString();
    static const QRegularExpression word(QStringLiteral("[A-Za-z][A-Za-z_]*"));
    for (const QString& text : visibleTexts(screen)) {
      // Removes "&" mnemonic markers and outer whitespace, so the text compares equal to its table
      // key.
      const QString shown = QString(text).remove(u'&').trimmed();
      EXPECT_FALSE(englishKeys_.contains(shown))
          << name.toStdString() << ": \"" << shown.toStdString() << "\" is shown in English";
      QStringList english;
      for (auto it = word.globalMatch(shown); it.hasNext();) {
        const QString w = it.next().captured();
        // Single letters are ignored, so only words of two or more letters that no history
        // supplied are reported.
        if (w.size() > 1 && !allowedWords_.contains(w)) english << w;
      }
      EXPECT_TRUE(english.isEmpty()) << name.toStdString() << ": \"" << shown.toStdString()
                                     << "\" holds English: " << english.join(' ').toStdString();
    }
  }

  // Texts the views asked the table for that it lacks; texts that are
  // already Chinese or come from the histories pass through lookups too.
  void expectNothingUntranslated() {
    // Any text with a Han character counts as translated. Other texts pass only when every word is
    // allowed, and a text with no words passes.
    static const QRegularExpression han(QStringLiteral("\\p{Han}"));
    static const QRegularExpression word(QStringLiteral("[A-Za-z][A-Za-z_]*"));
    for (const QString& text : L10n::takeUntranslated()) {
      if (text.contains(han)) continue;
      bool fromHistory = true;
      for (auto it = word.globalMatch(text); it.hasNext();)
        fromHistory = fromHistory && allowedWords_.contains(it.next().captured());
      EXPECT_TRUE(fromHistory) << "no Chinese row for \"" << text.toStdString() << "\"";
    }
  }

  // English sides of translated table rows, filled in SetUp.
  QSet<QString> englishKeys_;
  // Words that may appear in English: product names plus every word from the histories and
  // findings; some tests add more.
  QSet<QString> allowedWords_;
  std::unique_ptr<ContentViewWidget> widget_;
};

// Selecting a project and session shows three columns, which the assertion checks before any text
// is read.
TEST_F(ChineseScreensTest, MainWindowDetailTabsMemoryCardAndContextEditor) {
  restoreSelection(QStringLiteral("/work/alpha"), QStringLiteral("codex:a1"));
  widget().show();
  load(library());
  settle();
  ASSERT_EQ(widget().visibleColumnCount(), 3);
  expectChinese(widget(), QStringLiteral("zh-main-window-overview"));

  for (const char* tab : {"detail-tab-files", "detail-tab-messages"}) {
    auto* button = widget().findChild<QAbstractButton*>(QString::fromLatin1(tab));
    ASSERT_NE(button, nullptr) << tab;
    button->click();
    settle();
    // mid(11) drops the "detail-tab-" prefix, so screenshots are named e.g. zh-main-window-files.
    expectChinese(widget(), QStringLiteral("zh-main-window-") + QString::fromLatin1(tab).mid(11));
  }

  auto* card = widget().findChild<views::ProjectMemorySection*>(QStringLiteral("projectMemorySection"));
  ASSERT_NE(card, nullptr);
  auto* context = card->findChild<QPushButton*>(QStringLiteral("projectMemoryContextButton"));
  ASSERT_NE(context, nullptr);
  context->click();
  settle();
  // The context button opens the editor as a child of the memory card, which is where it is looked
  // up; it is resized for a readable screenshot and rejected afterwards.
  auto* editor = card->findChild<views::ProjectContextEditor*>();
  ASSERT_NE(editor, nullptr);
  editor->resize(900, 640);
  expectChinese(*editor, QStringLiteral("zh-project-context-editor"));
  editor->reject();
  expectNothingUntranslated();
}

TEST_F(ChineseScreensTest, InsightsAndTheFindingsSheet) {
  // The insights selection has no session, so two columns show.
  restoreSelection(QStringLiteral("__tamsel_insights__"), std::nullopt);
  widget().show();
  load(library());
  settle();
  ASSERT_EQ(widget().visibleColumnCount(), 2);
  expectChinese(widget(), QStringLiteral("zh-main-window-insights"));

  auto* details = widget().findChild<QPushButton*>(QStringLiteral("insights-security-view-details"));
  ASSERT_NE(details, nullptr);
  details->click();
  settle();
  // Clicking "view details" creates the findings sheet, which insights() then exposes for the
  // check.
  SecurityFindingsSheetView* sheet = widget().insights()->findingsSheet();
  ASSERT_NE(sheet, nullptr);
  expectChinese(*sheet, QStringLiteral("zh-findings-sheet"));
  expectNothingUntranslated();
}

TEST_F(ChineseScreensTest, GlobalSearchWithResults) {
  restoreSelection(QStringLiteral("__tamsel_all_sessions__"), std::nullopt);
  widget().show();
  load(library());
  settle();
  window().setGlobalSearchPanelPresented(true);
  settle();
  GlobalSearchPanelWidget* panel = widget().globalSearchPanel();
  ASSERT_NE(panel, nullptr);
  expectChinese(*panel, QStringLiteral("zh-global-search-empty"));
  // Typing starts a search that waits for a pause; advancing the fake clock by one second lets it
  // run before settle.
  panel->searchField()->setText(QStringLiteral("login"));
  clock.advance(std::chrono::seconds(1));  // past the typing pause
  settle();
  expectChinese(widget(), QStringLiteral("zh-global-search"));
  expectNothingUntranslated();
}

TEST_F(ChineseScreensTest, WelcomeSheet) {
  // Turning onboarding back off makes the freshly built widget present its welcome sheet.
  setPreference(PreferenceKeys::hasCompletedOnboarding, false);
  widget().show();
  settle();
  QDialog* sheet = widget().welcomeSheet();
  ASSERT_NE(sheet, nullptr);
  expectChinese(*sheet, QStringLiteral("zh-welcome-sheet"));
  expectNothingUntranslated();
}

// Returns the statuses and index filled in below, so Settings shows fixed data without touching
// the machine.
class FixedSources final : public SourceStatusServing {
 public:
  ServiceResult<QList<SourceStatus>> loadSourceStatuses() const override { return sources; }
  ServiceResult<IndexStatus> loadIndexStatus() const override { return index; }
  QList<SourceStatus> sources;
  IndexStatus index;
};

TEST_F(ChineseScreensTest, Settings) {
  load(library());
  auto sources = std::make_shared<FixedSources>();
  sources->index.path = QStringLiteral("/home/ada/.local/share/tamsel/index.sqlite");
  sources->index.lastIndexedAt = clock.now().addSecs(-2 * 3600);
  sources->index.refreshStrategy = IndexRefreshStrategy::sourceLevel;
  sources->index.isStale = true;
  sources->index.sessionCount = 12840;
  sources->index.messageCount = 913204;
  sources->index.agents = {{CodeAgent::claudeCode, 9000, 700000}, {CodeAgent::codex, 3839, 213000}};
  sources->sources = {
      {CodeAgent::claudeCode, "Claude Code", "/home/ada/.claude/projects", true, "9f86d081",
       "9f86d081", false, clock.now().addSecs(-300)},
      {CodeAgent::codex, "Codex", "/home/ada/.codex/sessions", true, "60303ae2", std::nullopt,
       true, std::nullopt},
      {CodeAgent::cursor, "Cursor", "/home/ada/.cursor/chats", false, std::nullopt, std::nullopt,
       std::nullopt, std::nullopt}};
  // Paths and fingerprints come from the machine, as the histories do.
  static const QRegularExpression word(QStringLiteral("[A-Za-z][A-Za-z_]*"));
  // Paths and fingerprints from the fake machine are shown as written, so their words become
  // allowed too.
  for (const QString& text : {sources->index.path, QStringLiteral("/home/ada/.claude/projects"),
                              QStringLiteral("/home/ada/.codex/sessions 60303ae2 9f86d081"),
                              QStringLiteral("/home/ada/.cursor/chats")})
    for (auto it = word.globalMatch(text); it.hasNext();) allowedWords_.insert(it.next().captured());
  platform::FakePlatformServices fakes;
  // The view is built on its own and its sources loaded; running the executor delivers the results
  // before texts are read.
  SettingsView view(store, {sources, Preferences::standard(), &executor,
                            &clock, fakes.services()});
  view.controller().loadSources();
  executor.runAll();
  QWidget* form = view.findChild<QScrollArea*>(QStringLiteral("settings-scroll"))->widget();
  // The height follows the form's size hint, so the screenshot and the text check cover the whole
  // form.
  view.resize(SettingsView::formWidth + 20, form->sizeHint().height());
  expectChinese(view, QStringLiteral("zh-settings"));
  expectNothingUntranslated();
}

// A switch made in Settings while the window is open: every screen is in the
// new language at once, and back again, with nothing left from the other.
TEST_F(ChineseScreensTest, ALiveSwitchReachesEveryScreenInBothDirections) {
  // Starts in English, then switches to Chinese and back while shown, checking every detail tab
  // after each switch.
  setPreference(PreferenceKeys::appLanguage, QStringLiteral("english"));
  restoreSelection(QStringLiteral("/work/alpha"), QStringLiteral("codex:a1"));
  widget().show();
  load(library());
  settle();
  ASSERT_EQ(widget().visibleColumnCount(), 3);
  static const QRegularExpression han(QStringLiteral("\\p{Han}"));
  // History texts may contain Chinese in the English phase, since they are shown as written.
  QStringList historyTexts;
  for (const AgentSession& s : library()) {
    historyTexts << s.title << s.summary;
    for (const ConversationMessage& m : s.messages) historyTexts << m.text;
  }
  // The summary's reusable notes are written in English, as the context is.
  allowedWords_.insert(QStringLiteral("Command"));
  for (const QString& language : {QStringLiteral("simplifiedChinese"), QStringLiteral("english")}) {
    setPreference(PreferenceKeys::appLanguage, language);
    settle();
    const bool chinese = language == u"simplifiedChinese";
    for (const char* tab : {"detail-tab-overview", "detail-tab-files", "detail-tab-messages"}) {
      auto* button = widget().findChild<QAbstractButton*>(QString::fromLatin1(tab));
      ASSERT_NE(button, nullptr) << tab;
      button->click();
      settle();
      const QString name = QStringLiteral("live-switch-") + (chinese ? "zh-" : "en-") +
                           QString::fromLatin1(tab).mid(11);
      if (chinese) {
        expectChinese(widget(), name);
        continue;
      }
      EXPECT_FALSE(saveScreenshot(widget(), name).isEmpty());
      for (const QString& text : visibleTexts(widget())) {
        bool fromHistory = false;
        // A shown text counts as history when it contains a history text or a history text
        // contains it, which covers elided or partial display.
        for (const QString& t : historyTexts)
          fromHistory = fromHistory || t.contains(text) || text.contains(t);
        EXPECT_TRUE(fromHistory || !text.contains(han))
            << name.toStdString() << ": \"" << text.toStdString() << "\" stayed Chinese";
      }
    }
  }
  // The Overview of Insights after a switch: its metric boxes side by side,
  // none drawn over another.
  restoreSelection(QStringLiteral("__tamsel_insights__"), std::nullopt);
  // The widget is rebuilt in Chinese and then switched to English, so the Insights overview is
  // captured after a live switch; only the screenshot is checked.
  setPreference(PreferenceKeys::appLanguage, QStringLiteral("simplifiedChinese"));
  widget_.reset();
  widget().show();
  load(library());
  settle();
  setPreference(PreferenceKeys::appLanguage, QStringLiteral("english"));
  settle();
  EXPECT_FALSE(saveScreenshot(widget(), QStringLiteral("live-switch-en-insights")).isEmpty());
}

// The window under a dark palette, set before it is built and switched to
// while it shows: text stays light on dark, and the symbols are drawn again
// in the palette's light text colour.
TEST_F(ChineseScreensTest, UnderADarkPaletteTextAndSymbolsStayReadable) {
  setPreference(PreferenceKeys::appLanguage, QStringLiteral("english"));
  restoreSelection(QStringLiteral("/work/alpha"), QStringLiteral("codex:a1"));
  // The first pass sets the dark palette before the widget is built, the second after it is shown,
  // so both paths are covered.
  for (const bool switched : {false, true}) {
    SCOPED_TRACE(switched ? "switched while shown" : "dark at start");
    std::optional<ScopedApplicationPalette> dark;
    if (!switched) dark.emplace(darkPalette());
    widget_.reset();
    widget().show();
    load(library());
    settle();
    if (switched) dark.emplace(darkPalette());
    settle();
    const QPalette palette = QApplication::palette();
    // The toolbar's symbols: their ink is the light text colour.
    auto* toolbar = widget().findChild<QToolBar*>(QStringLiteral("sidebar-toolbar"));
    ASSERT_NE(toolbar, nullptr);
    for (const char* name : {"sidebar-refresh", "sidebar-search"}) {
      auto* action = toolbar->findChild<QAction*>(QString::fromLatin1(name));
      ASSERT_NE(action, nullptr) << name;
      // The ink colour of each 32×32 toolbar icon must be light, showing the symbols were redrawn
      // for the dark palette.
      const QColor ink = inkOf(action->icon().pixmap(QSize(32, 32)));
      ASSERT_TRUE(ink.isValid()) << name;
      EXPECT_GT(ink.lightness(), 150) << name;
    }
    // Field hints and the time of a message read against their background.
    for (const char* tab : {"detail-tab-overview", "detail-tab-files", "detail-tab-messages"}) {
      auto* button = widget().findChild<QAbstractButton*>(QString::fromLatin1(tab));
      ASSERT_NE(button, nullptr) << tab;
      button->click();
      settle();
      EXPECT_FALSE(saveScreenshot(widget(), QStringLiteral("dark-") +
                                                (switched ? "switched-" : "") +
                                                QString::fromLatin1(tab).mid(11))
                       .isEmpty());
    }
    // Each visible, non-empty label's foreground must be light enough to read on dark.
    for (auto* label : widget().findChildren<QLabel*>()) {
      if (!label->isVisibleTo(&widget()) || label->text().isEmpty()) continue;
      const QColor text = label->palette().color(label->foregroundRole());
      EXPECT_GT(text.lightness(), 110)
          << label->objectName().toStdString() << " \"" << label->text().left(40).toStdString()
          << "\" is dark on dark";
    }
    // Rows a delegate paints take their colours from their list's palette.
    for (auto* view : widget().findChildren<QAbstractItemView*>()) {
      if (!view->isVisibleTo(&widget())) continue;
      for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::Highlight})
        EXPECT_EQ(view->palette().color(role), palette.color(role))
            << view->objectName().toStdString() << " keeps an old colour for role " << int(role);
    }
    auto* search = widget().findChild<QLineEdit*>(QStringLiteral("detail-message-search-field"));
    ASSERT_NE(search, nullptr);
    // The placeholder must read as light, and the base must be dark, which confirms the dark
    // palette is in effect.
    EXPECT_GT(search->palette().color(QPalette::PlaceholderText).lightness(), 110);
    EXPECT_LT(palette.color(QPalette::Base).lightness(), 80);
  }
}

}  // namespace
}  // namespace tamsel::app::testing
