/*
 * Tests for the settings form: each case fills a fixed source-status service, the preferences and
 * the conversation store's scan result, builds a SettingsView over them, and then finds child
 * widgets by object name to check their text, visibility, enabled state, focus and scroll
 * position. The usual order is to construct the view, call controller().loadSources(), then drain
 * the manual executor with runAll() so queued loads land before anything is inspected. The store,
 * scripted service, executor and clock are shared through the fixture, so scan results must be
 * refreshed into the store before a view is built. The last test checks settingsFrameOver, the
 * pure placement helper, with worked rectangles.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <cerrno>
#include <filesystem>
#include <cstdlib>

#include "Platform/FakePlatform.h"
#include "Stores/store_test_support.h"
#include "Support/Formatting.h"
#include "Support/L10n.h"
#include "Support/PreferenceKeys.h"
#include "Views/Settings/SettingsView.h"
#include "Views/Settings/SettingsWindowPlacement.h"
#include "parsers/parsers.h"
#include "screenshot.h"
#include "support/io_error.h"

namespace tamsel::app::testing {
namespace {

// Hands back exactly what a test stored in its public fields, so each case controls the source
// list, index status and source failure directly.
class FixedSourceService final : public SourceStatusServing {
 public:
  ServiceResult<QList<SourceStatus>> loadSourceStatuses() const override {
    // A set error wins over any stored list, which lets a test make the source load fail without
    // clearing sources.
    if (sourcesError) return serviceError(*sourcesError);
    return sources;
  }
  // The index status is returned as is on every call, so editing the field and refreshing is
  // enough to change what an open form shows.
  ServiceResult<IndexStatus> loadIndexStatus() const override { return index; }

  QList<SourceStatus> sources;
  IndexStatus index;
  std::optional<QString> sourcesError;
};

// Builds one finding with a session ID of "s-" plus the given ID and a fixed agent and project.
// The excerpt holds a literal "<b>" tag so the screenshot test can check that outside text is
// never rendered as markup.
SecurityFinding finding(const QString& id, const QString& severity, const QString& label) {
  SecurityFinding f;
  f.id = id;
  f.sessionID = "s-" + id;
  f.agent = CodeAgent::claudeCode;
  f.projectPath = "/home/dev/shop";
  f.label = label;
  f.severity = severity;
  f.excerpt = "export TOKEN=[redacted api key] <b>not bold</b>";
  return f;
}

class SettingsViewTest : public StoreTest {
 protected:
  // Seeds the store with a scan before any view exists: refresh and runAll must both run, or views
  // built later would see no summary.
  SettingsViewTest() {
    SecurityScanSummary summary;
    // The counts are set directly and do not come from the list; the counting test reads them back
    // as 4 findings, 2 affected sessions and 1 high-risk finding.
    summary.findingCount = 4;
    summary.affectedSessionCount = 2;
    summary.highRiskCount = 1;
    // Severities are mixed in case ("Medium" and "medium"), and finding "a" is the one other tests
    // mark as ignored.
    summary.findings = {finding("a", "high", "API key"), finding("b", "Medium", "Password"),
                        finding("c", "medium", "Private key"), finding("d", "high", "Token")};
    // The lambda captures its own copy of the summary, so it outlives this constructor's local.
    service->securityScan = [summary] { return summary; };
    store.refresh(false);
    executor.runAll();
  }

  // Gathers the view's dependencies in the order the Environment expects: the fixed source
  // service, preferences, executor, clock and fake platform services.
  SettingsView::Environment environment() {
    return {sourceService, Preferences::standard(), &executor, &clock, fakes.services()};
  }

  // Qt's findChildren searches recursively by default, so this returns every descendant with the
  // name, however deep in the form it sits.
  template <class T = QWidget>
  QList<T*> named(const QWidget& root, const QString& name) const {
    return root.findChildren<T*>(name);
  }

  // Asks whether the widget would show if the root were shown, so visibility can be checked
  // without showing the window.
  static bool visibleIn(const QWidget* w, const QWidget& root) { return w->isVisibleTo(&root); }

  // Gives tests real directories, so a custom location can exist on disk while another path is
  // left absent.
  tamsel::testing::TempDir dir;
  ScratchPreferences preferences;
  // Shared so the view and the test see the same object: fields changed after construction show on
  // the next load.
  std::shared_ptr<FixedSourceService> sourceService = std::make_shared<FixedSourceService>();
  platform::FakePlatformServices fakes;
};

TEST_F(SettingsViewTest, ScreenshotOfAFullWindow) {
  EnglishLocale english;
  const QString existing = QString::fromStdString(dir.mkdir("claude-extra").string());
  // Ignoring finding "a" leaves three of the four seeded findings to show, as the finding count
  // check below expects.
  preferences->setString(PreferenceKeys::ignoredSecurityFindingIDs, "[\"a\"]");
  // Two custom locations: one a real directory, one a path that is never created.
  CustomHistorySourceStore::save({{QUuid::createUuid(), CodeAgent::claudeCode, existing},
                                  {QUuid::createUuid(), CodeAgent::codex, "/Volumes/Backup/codex"}},
                                 *preferences);
  IndexStatus& index = sourceService->index;
  index.path = "/home/dev/.local/share/tamsel/index.sqlite";
  // Two hours before the manual clock, so the relative time on the form is fixed.
  index.lastIndexedAt = clock.now().addSecs(-2 * 3600);
  index.refreshStrategy = IndexRefreshStrategy::sourceLevel;
  index.isStale = true;
  index.sessionCount = 12840;
  index.messageCount = 913204;
  // Three agents, including one with a single session, give three agent rows.
  index.agents = {{CodeAgent::claudeCode, 9000, 700000},
                  {CodeAgent::codex, 3839, 213000},
                  {CodeAgent::cursor, 1, 204}};
  // One issue of each severity; the warning carries a file path and the error an empty one, so
  // both path forms are laid out.
  index.issues = {
      {IndexIssueSeverity::info, "Profile folder found", "Claude profiles are indexed too.", {}},
      {IndexIssueSeverity::warning, "Unreadable line", "One line of a session did not decode.",
       "/home/dev/.codex/sessions/2026/01/rollout.jsonl"},
      {IndexIssueSeverity::error, "Database locked", "Cursor's state database was busy.", ""}};
  // Present and indexed, not stale, scanned five minutes ago.
  SourceStatus claude{
      CodeAgent::claudeCode, "Claude Code", "/home/dev/.claude/projects", true, "9f86d081884c7d65",
      "9f86d081884c7d65",    false,         clock.now().addSecs(-300)};
  // Present but not indexed, marked stale, with no scan time.
  SourceStatus codex{
      CodeAgent::codex, "Codex", "/home/dev/.codex/sessions", true, "60303ae2", std::nullopt, true,
      std::nullopt};
  // The exists flag is false, which makes this the missing source whose open button is disabled.
  SourceStatus custom{
      CodeAgent::codex, "Codex Custom", "/Volumes/Backup/codex", false, std::nullopt, std::nullopt,
      std::nullopt,     std::nullopt};
  sourceService->sources = {claude, codex, custom};

  SettingsView view(store, environment());
  view.controller().loadSources();
  executor.runAll();
  // Copying and opening go through the controller after sources are loaded; opening the missing
  // source produces the single error label checked below.
  view.controller().copySourcePath(codex);
  view.controller().openSource(custom);  // vanished: the error line
  // Form width plus 20 leaves room for the scroll bar; the height is a first guess replaced before
  // the screenshot.
  view.resize(SettingsView::formWidth + 20, 2100);

  EXPECT_EQ(named(view, "settings-index-issue").size(), 3);
  EXPECT_EQ(named(view, "settings-index-agent").size(), 3);
  EXPECT_EQ(named(view, "settings-index-stale").size(), 1);
  EXPECT_EQ(named(view, "settings-finding").size(), 3);
  EXPECT_EQ(named(view, "settings-source").size(), 3);
  EXPECT_EQ(named(view, "settings-custom-location").size(), 2);
  ASSERT_EQ(named<QLabel>(view, "settings-source-error-text").size(), 1);
  EXPECT_EQ(named<QLabel>(view, "settings-source-error-text")[0]->text(),
            "Codex Custom history folder is not available.");
  // Outside text is never rendered as markup.
  for (QLabel* label : view.findChildren<QLabel*>())
    if (label->text().contains("<b>")) {
      EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
  // A missing source can be copied but not opened.
  const auto openButtons = named<QToolButton>(view, "settings-open-source");
  // Buttons come in source order, so the third belongs to the missing custom source.
  ASSERT_EQ(openButtons.size(), 3);
  EXPECT_FALSE(openButtons[2]->isEnabled());
  EXPECT_EQ(openButtons[2]->toolTip(), "History folder is missing");

  // The form is taller than any screen: lay the whole form out for the picture.
  QWidget* form = view.findChild<QScrollArea*>("settings-scroll")->widget();
  // Growing the window to the form's hinted height lays the whole form out, so the picture needs
  // no scrolling.
  view.resize(SettingsView::formWidth + 20, form->sizeHint().height());
  // A non-empty result shows the picture was written.
  EXPECT_FALSE(saveScreenshot(view, "settings-window").isEmpty());
}

// With no stored language the system choice is checked; clicking a language stores its raw name
// and relabels the form at once.
TEST_F(SettingsViewTest, LanguageButtonsFollowTheStoredText) {
  SettingsView view(store, environment());
  const auto checkedName = [&]() -> QString {
    for (QAbstractButton* b : view.findChildren<QAbstractButton*>())
      if (b->objectName().startsWith("settings-language-") && b->isChecked())
        return b->objectName();
    return {};
  };
  EXPECT_EQ(checkedName(), "settings-language-system");
  // Stores "simplifiedChinese" through the preference, not through a view method.
  view.findChild<QAbstractButton*>("settings-language-simplifiedChinese")->click();
  EXPECT_EQ(preferences->string(PreferenceKeys::appLanguage), "simplifiedChinese");
  EXPECT_EQ(view.findChild<QAbstractButton*>("settings-rebuild")->text(),
            L10n::text("Rebuild Now", AppLanguage::simplifiedChinese));
  // The English button reads "English" whatever the window language is.
  EXPECT_EQ(view.findChild<QAbstractButton*>("settings-language-english")->text(), "English");
  // An unknown stored value matches no button, so none stays checked, and the view follows a
  // preference written behind its back.
  preferences->setString(PreferenceKeys::appLanguage, "klingon");
  EXPECT_EQ(checkedName(), "");
}

// Both index buttons stay disabled from the click until the whole queued action has run, so a
// second action cannot start midway.
TEST_F(SettingsViewTest, IndexButtonsWaitForTheWholeAction) {
  SettingsView view(store, environment());
  auto* rebuild = view.findChild<QAbstractButton*>("settings-rebuild");
  rebuild->click();
  EXPECT_FALSE(rebuild->isEnabled());
  EXPECT_FALSE(view.findChild<QAbstractButton*>("settings-read-existing")->isEnabled());
  // Draining the executor finishes the rebuild, enables the buttons again and shows one result
  // message.
  executor.runAll();
  EXPECT_TRUE(rebuild->isEnabled());
  const auto message = view.findChildren<QLabel*>("settings-index-message-text");
  ASSERT_EQ(message.size(), 1);
  EXPECT_EQ(message[0]->text(), "Index rebuilt");
}

// The restore button is shown only while the stored ignored list holds entries, and it updates as
// the preference changes.
TEST_F(SettingsViewTest, RestoreButtonShowsOnlyWithIgnoredFindings) {
  SettingsView view(store, environment());
  const auto restoreButtons = [&] {
    QList<QAbstractButton*> shown;
    for (QAbstractButton* b : view.findChildren<QAbstractButton*>("settings-restore-ignored"))
      if (b->isVisibleTo(&view)) shown.append(b);
    return shown;
  };
  EXPECT_TRUE(restoreButtons().isEmpty());
  // A duplicated ID still gives one button, not one per entry.
  preferences->setString(PreferenceKeys::ignoredSecurityFindingIDs, "[\"a\",\"a\"]");
  ASSERT_EQ(restoreButtons().size(), 1);
  restoreButtons()[0]->click();
  // Restoring writes an empty JSON array rather than removing the key.
  EXPECT_EQ(preferences->string(PreferenceKeys::ignoredSecurityFindingIDs), "[]");
  EXPECT_TRUE(restoreButtons().isEmpty());
}

// Each figure shows and reads with what it counts, one of a thing singular,
// in both languages: three bare "2"s beside images said nothing.
TEST_F(SettingsViewTest, EveryCountSaysWhatItCounts) {
  // Forces English number formatting, so the grouping separator reads "25,196" in both languages.
  EnglishLocale english;
  sourceService->index.path = "/home/dev/.local/share/tamsel/index.sqlite";
  sourceService->index.sessionCount = 1;
  sourceService->index.messageCount = 25196;
  // Each case pairs a language with the labels expected for the index counts and the security
  // counts, in the order they appear.
  const struct {
    AppLanguage language;
    QStringList index;
    QStringList security;
  } cases[] = {
      {AppLanguage::english,
       {"1 session", "25,196 messages"},
       {"4 findings", "2 affected sessions", "1 high-risk finding"}},
      {AppLanguage::simplifiedChinese,
       {QString::fromUtf8("1 个会话"), QString::fromUtf8("25,196 条消息")},
       {QString::fromUtf8("4 条风险"), QString::fromUtf8("2 个受影响的会话"),
        QString::fromUtf8("1 条高风险")}},
  };
  for (const auto& c : cases) {
    // Tags each failure with the language being checked.
    SCOPED_TRACE(rawValue(c.language).toStdString());
    preferences->setString(PreferenceKeys::appLanguage, rawValue(c.language));
    // A fresh view per language, since the stored language is read when the view is built.
    SettingsView view(store, environment());
    view.controller().loadSources();
    executor.runAll();
    const auto texts = [&](const char* name) {
      QStringList out;
      for (QLabel* label : named<QLabel>(view, QString::fromLatin1(name))) out << label->text();
      return out;
    };
    EXPECT_EQ(texts("settings-index-count-text"), c.index);
    EXPECT_EQ(texts("settings-security-count-text"), c.security);
  }
}

// One ignored ID ("x") is stored that matches no finding, so the restore button depends only on
// whether a scan ran.
TEST_F(SettingsViewTest, SecuritySectionStates) {
  preferences->setString(PreferenceKeys::ignoredSecurityFindingIDs, "[\"x\"]");
  SecurityScanSummary none;
  SecurityScanSummary five;
  five.findingCount = 5;
  for (const char* id : {"f1", "f2", "f3", "f4", "f5"})
    five.findings.append(finding(id, "medium", "Password"));
  SecurityScanSummary countedButEmpty;
  countedButEmpty.findingCount = 2;
  // Each case gives a scan result, or none for a failed scan, and the parts of the security
  // section that must then show.
  struct Case {
    const char* name;
    std::optional<SecurityScanSummary> summary;
    bool notRun;
    bool allClear;
    QStringList excerptsOf;  // finding ids shown, in order
    bool restore;
  };
  // A failed scan shows only the notice; an empty scan shows the all-clear line; five findings
  // show three rows; a count of 2 with an empty list shows neither rows nor the all-clear line.
  const Case cases[] = {
      {"no scan: only the notice, even with ignored findings",
       std::nullopt,
       true,
       false,
       {},
       false},
      {"no findings", none, false, true, {}, true},
      {"five findings: the first three", five, false, false, {"f1", "f2", "f3"}, true},
      {"a count without findings", countedButEmpty, false, false, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Captures the case by reference; this is safe because the refresh below calls it within the
    // same iteration.
    service->securityScan = [&c]() -> ServiceResult<SecurityScanSummary> {
      if (!c.summary) return serviceError("scan failed");
      return *c.summary;
    };
    // The store must hold the new scan before the view is built, as the view reads it at
    // construction.
    store.refresh(false);
    executor.runAll();
    SettingsView view(store, environment());
    // What shows: a part out of use is hidden, not gone.
    const auto shown = [&view](const QString& name) {
      qsizetype count = 0;
      // A bool adds 0 or 1, so this counts only the named widgets that would show.
      for (QWidget* w : view.findChildren<QWidget*>(name)) count += visibleIn(w, view);
      return count;
    };
    EXPECT_EQ(shown("settings-security-not-run"), c.notRun ? 1 : 0);
    // Searches all labels for the exact all-clear sentence, since that line has no object name of
    // its own.
    bool allClear = false;
    for (QLabel* label : view.findChildren<QLabel*>())
      allClear = allClear ||
                 (visibleIn(label, view) &&
                  label->text() == "No obvious sensitive values were found in indexed messages.");
    EXPECT_EQ(allClear, c.allClear);
    EXPECT_EQ(shown("settings-finding"), c.excerptsOf.size());
    EXPECT_EQ(shown("settings-restore-ignored"), c.restore ? 1 : 0);
  }
}

TEST_F(SettingsViewTest, IndexStateAndFoundWordsFollowTheLanguage) {
  // Chinese is stored before the view is built, so every label starts out translated.
  preferences->setString(PreferenceKeys::appLanguage, "simplifiedChinese");
  // A missing, never-indexed source.
  SourceStatus source{CodeAgent::amp, "Amp",        "/amp",       false,
                      std::nullopt,   std::nullopt, std::nullopt, std::nullopt};
  sourceService->sources = {source};
  // A default status has no time, strategy or freshness, so each gets its "not available" wording.
  sourceService->index = IndexStatus{};
  SettingsView view(store, environment());
  view.controller().loadSources();
  executor.runAll();
  QStringList texts;
  for (QLabel* label : view.findChildren<QLabel*>()) texts.append(label->text());
  EXPECT_TRUE(texts.contains(L10n::text("Not indexed yet", AppLanguage::simplifiedChinese)));
  // The English wording must not appear anywhere.
  EXPECT_FALSE(texts.contains("Not indexed yet"));
  EXPECT_TRUE(texts.contains(L10n::text("Missing", AppLanguage::simplifiedChinese)));
  // Proves the translation differs from the English, so the checks above mean something.
  EXPECT_NE(L10n::text("Missing", AppLanguage::simplifiedChinese), "Missing");
  // A status without time, strategy or freshness.
  EXPECT_TRUE(texts.contains(
      L10n::text("Last refresh time is not available", AppLanguage::simplifiedChinese)));
  EXPECT_TRUE(texts.contains(
      L10n::text("Index freshness is not available", AppLanguage::simplifiedChinese)));
}

// The readers' issues are stored in English; Settings shows them in the
// window's language, each made by the core itself, and names a file left
// out of a source as that one file, not as the source failing.
TEST_F(SettingsViewTest, TheCoresIssuesReadInTheWindowsLanguage) {
  using parsers::ParseError;
  preferences->setString(PreferenceKeys::appLanguage, "simplifiedChinese");
  // A skipped file whose reason is the system message for EINVAL.
  const files::SkippedFile fifo{"/h/.claude/projects/-w/s.jsonl",
                                IoError::from_errno(EINVAL).message()};
  // The third argument names the store the file belongs to, which the expected text shows in
  // brackets after the file.
  const files::SkippedFile storeFile{"/h/.cursor/chats/g/c/store.db",
                                     "database disk image is malformed",
                                     std::filesystem::path("/h/.cursor")};
  struct Case {
    std::string english;
    const char* chinese;
  };
  const Case cases[] = {
      {parsers::skipped_file_notice(AgentKind::ClaudeCode, "/h/.claude/projects", fifo),
       "Claude Code 来源（/h/.claude/projects）：已跳过 /h/.claude/projects/-w/s.jsonl：Invalid "
       "argument (os error 22)"},
      {parsers::skipped_file_notice(AgentKind::Cursor, "/h/ws", storeFile),
       "Cursor 来源（/h/ws）：已跳过 /h/.cursor/chats/g/c/store.db（属于存储 /h/.cursor）："
       "database disk image is malformed"},
      {parsers::source_failure_notice(AgentKind::Amp, "/h/amp",
                                      ParseError::io(IoError::from_errno(ENOENT))),
       "Amp 来源读取失败（/h/amp）：无法读取历史文件：No such file or directory (os error 2)"},
      {parsers::source_failure_notice(AgentKind::Factory, "/h/f", ParseError::unsupported()),
       "Factory 来源读取失败（/h/f）：暂不支持此历史文件格式"},
      {parsers::source_failure_notice(
           AgentKind::PiAgent, "/h/pi",
           ParseError::message("cannot be reached: the link at /h/pi leads nowhere")),
       "Pi Agent 来源读取失败（/h/pi）：无法访问：/h/pi 处的链接指向不存在的位置"},
  };
  IndexStatus& index = sourceService->index;
  // Starts from an empty status so the only issues are these parser notices.
  index = IndexStatus{};
  for (const Case& c : cases)
    index.issues.append({IndexIssueSeverity::warning, "Parser issue",
                         QString::fromStdString(c.english), std::nullopt});
  SettingsView view(store, environment());
  view.controller().loadSources();
  executor.runAll();
  QStringList texts;
  for (QWidget* card : named(view, "settings-index-issue"))
    for (QLabel* label : card->findChildren<QLabel*>()) texts.append(label->text());
  // The translated title must appear once for each case, so no notice is dropped or merged.
  EXPECT_EQ(texts.count(QString::fromUtf8("解析问题")), static_cast<qsizetype>(std::size(cases)));
  for (const Case& c : cases)
    EXPECT_TRUE(texts.contains(QString::fromUtf8(c.chinese)))
        << c.chinese << "\n in " << texts.join(u'\n').toStdString();
}

// Left open, the status follows each refresh, whoever ran it, and its
// relative time keeps counting.
TEST_F(SettingsViewTest, AnOpenWindowsIndexStatusFollowsEachRefreshAndItsTime) {
  IndexStatus& index = sourceService->index;
  // Sixteen seconds ago, so the first "Last refreshed" text is a short relative time.
  index.lastIndexedAt = clock.now().addSecs(-16);
  index.issues = {
      {IndexIssueSeverity::error, "Database locked", "Cursor's state database was busy.", ""}};
  SettingsView view(store, environment());
  view.show();
  executor.runAll();
  const auto shown = [&view](const QString& text) {
    // Rows laid in show, and rows replaced go, on the next turn of the loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    for (QLabel* label : view.findChildren<QLabel*>())
      if (label->isVisibleTo(&view) && label->text() == text) return true;
    return false;
  };
  // Builds the expected label from the same relative-time helper and the current clock, so it
  // changes as the clock advances.
  const auto refreshed = [this, &index] {
    return "Last refreshed " +
           relativeTime(*index.lastIndexedAt, clock.now(), AppLanguage::english);
  };
  EXPECT_TRUE(shown("Database locked"));
  EXPECT_TRUE(shown(refreshed()));

  // A main window's refresh clears the issue.
  index.issues.clear();
  index.lastIndexedAt = clock.now();
  // Only the store is refreshed here; the view gets no loadSources call, yet the issue must go.
  store.refresh(false);
  executor.runAll();
  EXPECT_FALSE(shown("Database locked"));
  EXPECT_TRUE(shown(refreshed()));

  const QString justNow = refreshed();
  // Moving the clock two minutes must change the text, and the shown label must follow without
  // another refresh.
  clock.advance(std::chrono::minutes(2));
  EXPECT_NE(refreshed(), justNow);
  EXPECT_TRUE(shown(refreshed()));
}

// Each source row says whether it is there and what the index holds of it;
// one indexed before and away now keeps its sessions in the index, and is
// neither "Missing" nor "Not indexed yet".
TEST_F(SettingsViewTest, ASourceRowSaysWhatTheIndexHoldsOfIt) {
  // Each case sets one source's presence, index flags and away flag, then gives the two words its
  // row must show.
  const struct {
    const char* name;
    bool exists;
    std::optional<QString> indexed;
    std::optional<bool> isStale;
    const char* availability;
    const char* indexState;
    // Defaults to false, so only the last two cases set it.
    bool away = false;  // as the core tells it
  } cases[] = {
      {"indexed and unchanged", true, "1", false, "Found", "Indexed"},
      {"indexed and changed", true, "1", true, "Found", "Needs refresh"},
      {"there, never indexed", true, std::nullopt, std::nullopt, "Found", "Not indexed yet"},
      {"never installed", false, std::nullopt, std::nullopt, "Missing", "Not indexed yet"},
      {"indexed as never installed", false, "1", false, "Missing", "Indexed"},
      {"indexed, away now", false, "1", true, "Not reachable", "Indexed, not up to date", true},
      // A refresh stored it away: up to date as far as it can be, still away.
      {"indexed, away, stored so", false, "1", false, "Not reachable", "Indexed, not up to date",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fields in order: agent, name, path, presence, a value fixed at "2", the index value, the
    // stale flag, no time, and the away flag.
    sourceService->sources = {SourceStatus{CodeAgent::codex, "Codex", "/media/disk/.codex",
                                           c.exists, "2", c.indexed, c.isStale, std::nullopt,
                                           c.away}};
    SettingsView view(store, environment());
    view.controller().loadSources();
    executor.runAll();
    // Exactly one label of each kind, as there is one source.
    const auto availability = named<QLabel>(view, "settings-source-availability");
    const auto state = named<QLabel>(view, "settings-source-index-state");
    ASSERT_EQ(availability.size(), 1);
    ASSERT_EQ(state.size(), 1);
    EXPECT_EQ(availability[0]->text(), c.availability);
    EXPECT_EQ(state[0]->text(), c.indexState);
  }
}

// The form over the application's own chain: creating it asks nothing.
// Restoring findings or adding and removing a location changes one section;
// the form stays where the user scrolled it and the focus stays in it,
// moving only as far as shows the control the focus was handed to.
TEST_F(SettingsViewTest, TheFormKeepsItsPlaceAndFocusThroughRestoreAndLocationChanges) {
  EnglishLocale english;
  const QString existing = QString::fromStdString(dir.mkdir("claude-extra").string());
  const QString another = QString::fromStdString(dir.mkdir("codex-extra").string());
  CustomHistorySourceStore::save({{QUuid::createUuid(), CodeAgent::claudeCode, existing},
                                  {QUuid::createUuid(), CodeAgent::codex, another}},
                                 *preferences);
  // Six extra sources make the form much taller than the 420-pixel window, so the controls sit
  // below the first screen.
  for (int i = 0; i < 6; ++i)
    sourceService->sources.append({CodeAgent::claudeCode, QString("Claude %1").arg(i),
                                   QString("/home/dev/.claude-%1/projects").arg(i), true,
                                   std::nullopt, std::nullopt, false, std::nullopt});
  struct Case {
    const char* name;
    const char* button;        // the control the user presses
    const char* focusedAfter;  // where the focus is once the section changed
  };
  // After restoring, the restore button hides, so focus passes to the setup-guide button; removing
  // hands it to the add button; adding keeps it there.
  const Case cases[] = {
      {"restore ignored findings", "settings-restore-ignored", "settings-show-setup-guide"},
      {"remove a location", "settings-remove-location", "settings-add-location"},
      {"add a location", "settings-add-location", "settings-add-location"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again each round so the restore button exists in every case.
    preferences->setString(PreferenceKeys::ignoredSecurityFindingIDs, "[\"a\"]");
    // The fake dialog answers the add button with a new real directory.
    fakes.fileDialog->answers = {QString::fromStdString(dir.mkdir("added").string())};
    SettingsView view(store, environment());
    view.controller().loadSources();
    executor.runAll();
    view.resize(SettingsView::formWidth + 20, 420);
    view.show();
    QApplication::processEvents();
    auto* scroll = view.findChild<QScrollArea*>("settings-scroll");
    auto* button = view.findChild<QAbstractButton*>(c.button);
    ASSERT_TRUE(button);
    // Scrolls to the button and focuses it, as a user would before pressing it.
    scroll->ensureWidgetVisible(button);
    button->setFocus();
    QApplication::processEvents();
    const int scrolled = scroll->verticalScrollBar()->value();
    // A non-zero start proves the form was scrolled, so the check that it stays put means
    // something.
    ASSERT_GT(scrolled, 0);

    button->click();
    QApplication::processEvents();
    // Events before and after the executor let the changed section rebuild and lay out before
    // focus is read.
    executor.runAll();
    QApplication::processEvents();
    ASSERT_TRUE(view.focusWidget());
    EXPECT_EQ(view.focusWidget()->objectName(), c.focusedAfter);
    const QRect room = scroll->viewport()->rect();
    // mapTo gives the focused control's top-left in viewport coordinates, so it can be tested
    // against the viewport's own rectangle.
    const QRect focused(view.focusWidget()->mapTo(scroll->viewport(), QPoint()),
                        view.focusWidget()->size());
    EXPECT_TRUE(room.contains(focused)) << "the focused control is out of sight";
    // Shown by the least move: the place the user scrolled to stays in view.
    EXPECT_LT(std::abs(scroll->verticalScrollBar()->value() - scrolled), room.height() / 2)
        << "the form moved from " << scrolled << " to " << scroll->verticalScrollBar()->value();
  }
}

// A long path in each row that shows one (a source, an added location, an
// index issue) at 16 pt on the narrowest window a small laptop's screen
// leaves at twice the scale: it wraps over as many lines as it needs and
// shows whole, never cut to the lines a shorter path takes.
TEST_F(SettingsViewTest, LongPathsShowWholeAt16PointsInANarrowWindow) {
  EnglishLocale english;
  const QFont desktopFont = QApplication::font();
  // The destructor puts the desktop font back even when an assertion ends the test early.
  struct Restore {
    QFont font;
    ~Restore() { QApplication::setFont(font); }
  } restore{desktopFont};
  QFont large = desktopFont;
  large.setPointSize(16);
  QApplication::setFont(large);
  const QString deep = QString::fromStdString(
      dir.mkdir("home/developer/work/clients/northwind-trading/archive/agent-histories/claude")
          .string());
  // One location is a real deep directory, the other a long path never created.
  CustomHistorySourceStore::save({{QUuid::createUuid(), CodeAgent::claudeCode, deep},
                                  {QUuid::createUuid(), CodeAgent::codex,
                                   "/media/developer/Backup-2026/home/developer/.codex/sessions"}},
                                 *preferences);
  sourceService->index.path =
      "/home/developer/.local/share/tamsel/indexes/workstation-main/index.sqlite";
  sourceService->index.issues = {
      {IndexIssueSeverity::warning, "Unreadable line", "One line of a session did not decode.",
       "/home/developer/.codex/sessions/2026/01/17/rollout-2026-01-17T09-12-44-0193.jsonl"}};
  sourceService->sources = {
      {CodeAgent::claudeCode, "Claude Code",
       "/home/developer/.config/claude-profiles/work-account/projects", true, "1", "1", false,
       std::nullopt},
      {CodeAgent::codex, "Codex Custom", "/media/developer/Backup-2026/home/developer/.codex/sessions",
       false, std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
  SettingsView view(store, environment());
  view.controller().loadSources();
  executor.runAll();
  QWidget* form = view.findChild<QScrollArea*>("settings-scroll")->widget();
  // 1024x768 at twice the scale is 512 points wide, less the window's frame.
  for (const int width : {view.minimumSizeHint().width(), 500}) {
    SCOPED_TRACE(width);
    view.resize(width, 600);
    view.show();
    QApplication::processEvents();
    // Asks the form for its height at this width, falling back to its hinted height when it has
    // none, so the whole form is laid out and nothing is cut by the window.
    view.resize(view.width(), form->heightForWidth(form->width()) > 0
                                  ? form->heightForWidth(form->width())
                                  : form->sizeHint().height());
    QApplication::processEvents();
    // The helper returns the texts drawn clipped; every one is printed on failure.
    const QStringList cut = clippedText(view);
    EXPECT_TRUE(cut.isEmpty()) << cut.join(u'\n').toStdString();
  }
}

// Built over a scripted service, manual executor and fixed clock, with only the store passed to
// the view.
TEST(SettingsViewOverTheAppChain, IgnoredFindingsAreCountedAsStoredAndRestoredAtOnce) {
  ScratchPreferences preferences;
  auto service = std::make_shared<ScriptedService>();
  platform::ManualExecutor executor;
  platform::ManualClock clock(utc(2024, 5, 1));
  ConversationStore store(service, executor, clock, QLocale(QLocale::English));
  SettingsView view(store);
  // Constructing the form must neither call the service nor queue work.
  EXPECT_TRUE(service->calls.isEmpty()) << "creating the form asks nothing";
  EXPECT_FALSE(executor.hasPending());

  // Only JSON arrays count, one per string entry: a number entry is skipped, and text that is not
  // JSON or is an object counts as zero.
  const std::pair<const char*, qsizetype> cases[] = {
      {"[\"f1\",\"f2\"]", 2}, {"[]", 0}, {"not json", 0}, {"[\"f1\",3]", 1}, {"{\"a\":1}", 0}};
  for (const auto& [stored, count] : cases) {
    preferences->setString(PreferenceKeys::ignoredSecurityFindingIDs, QString::fromUtf8(stored));
    EXPECT_EQ(view.ignoredFindingCount(), count) << stored;
  }
  preferences->setString(PreferenceKeys::ignoredSecurityFindingIDs, QStringLiteral("[\"f1\"]"));
  // Restoring at once writes an empty array; no executor run is needed.
  view.restoreIgnoredFindings();
  EXPECT_EQ(preferences->string(PreferenceKeys::ignoredSecurityFindingIDs), QStringLiteral("[]"));
}

// Each index action reloads the snapshot first and then runs the store's current search again.
TEST_F(SettingsViewTest, IndexActionsRefreshThenSearch) {
  store.setSearchQuery(QStringLiteral("needle"));
  // English is set because the buttons are found by their English text.
  preferences->setString(PreferenceKeys::appLanguage, QStringLiteral("english"));
  SettingsView view(store, environment());
  // Rebuild maps to loadSnapshot(1) and read-existing to loadSnapshot(0).
  for (const auto& [label, call] : {std::pair{"Rebuild Now", "loadSnapshot(1)"},
                                    std::pair{"Read Existing", "loadSnapshot(0)"}}) {
    // Calls are cleared per action so the first recorded call belongs to this click.
    service->calls.clear();
    for (QPushButton* button : view.findChildren<QPushButton*>())
      if (button->text() == QLatin1String(label)) button->click();
    executor.runAll();
    ASSERT_FALSE(service->calls.isEmpty()) << label;
    EXPECT_EQ(service->calls.first(), QString::fromLatin1(call));
    EXPECT_TRUE(service->calls.contains(QStringLiteral("searchSessions(needle)"))) << label;
  }
}

// Centred on the main window where the screen has room; otherwise moved, and
// shrunk if it must be, until the whole frame is on the screen.
TEST(SettingsWindowPlacement, CentredOnTheMainWindowAndWhollyOnTheScreen) {
  // Worked case: the main window's centre is (741, 472.5); taking half the frame off gives (452,
  // 230). Past the bottom-right it is pulled back to 1600 − 578 = 1022 and 1000 − 485 = 515. Past
  // the top-left x goes to 0 while y stays 130. A 1400-tall frame is cut to the screen's 1000 at y
  // 0.
  const QRect screen(0, 0, 1600, 1000);
  struct Case {
    const char* name;
    QRect mainWindow;
    QSize frame;
    QRect expected;
  };
  const Case cases[] = {
      {"room all round", {100, 60, 1282, 825}, {578, 485}, {452, 230, 578, 485}},
      {"main window past the bottom-right",
       {1100, 700, 1282, 825},
       {578, 485},
       {1022, 515, 578, 485}},
      {"main window past the top-left", {-600, -40, 1282, 825}, {578, 485}, {0, 130, 578, 485}},
      {"taller than the screen", {100, 60, 1282, 825}, {578, 1400}, {452, 0, 578, 1000}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(settingsFrameOver(c.mainWindow, c.frame, screen), c.expected) << c.name;
}

}  // namespace
}  // namespace tamsel::app::testing
