#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <iostream>

#include "Platform/FakePlatform.h"
#include "Stores/store_test_support.h"
#include "Support/Formatting.h"
#include "Support/PreferenceKeys.h"
#include "Views/Settings/SettingsView.h"
#include "Views/Shared/Layout/ScreenRoom.h"
#include "Views/heard_events.h"
#include "app_test_support.h"
#include "on_display.h"
#include "support/test_support.h"

namespace tamsel::app::testing {
namespace {

class ChangingSources final : public SourceStatusServing {
 public:
  ServiceResult<QList<SourceStatus>> loadSourceStatuses() const override { return sources; }
  ServiceResult<IndexStatus> loadIndexStatus() const override { return index; }

  QList<SourceStatus> sources;
  IndexStatus index;
};

SecurityFinding finding(const QString& id, const QString& severity) {
  SecurityFinding f;
  f.id = id;
  f.sessionID = "s-" + id;
  f.agent = CodeAgent::codex;
  f.projectPath = "/home/dev/shop";
  f.label = "API key";
  f.severity = severity;
  f.excerpt = "export TOKEN=[redacted api key]";
  return f;
}

// Settings left open with the keyboard on one of its controls: the minute
// that changes "Last refreshed", a refresh that changes the index status,
// the sources and the findings, and a switch of language each bring the form
// up to date in place. The control keeps the keyboard as the same widget,
// and a reader hears no focus move (it used to land on Show Setup Guide
// Again, where Return opened the guide instead of copying the path).
class SettingsInPlaceOnDisplay : public StoreTest {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
      GTEST_SKIP() << "needs an X server with a window manager: run it through run_on_display.sh";
    service->securityScan = [this] { return summary; };
  }

  // The next refresh's answers: each differs from the last in every
  // section's figures, and an issue and a finding come and go.
  void changeEverything() {
    ++generation;
    const bool odd = generation % 2;
    IndexStatus& index = sources->index;
    index.sessionCount = 100 + generation;
    index.messageCount = 2000 + generation;
    index.lastIndexedAt = clock.now();
    index.isStale = odd;
    index.refreshStrategy = odd ? IndexRefreshStrategy::sourceLevel : IndexRefreshStrategy::reused;
    index.agents = {{CodeAgent::claudeCode, 60 + generation, 900},
                    {CodeAgent::codex, 40, 1100 + generation}};
    index.issues = {{IndexIssueSeverity::warning, "Unreadable line",
                     QString("Line %1 of a session did not decode.").arg(generation),
                     "/home/dev/.codex/sessions/rollout.jsonl"}};
    for (SourceStatus& source : sources->sources) {
      source.isStale = odd;
      source.lastModifiedAt = clock.now();
    }
    summary.findingCount = 4 + generation;
    summary.affectedSessionCount = 2 + generation;
    summary.findings = {finding("a", "high"), finding(QString("new-%1").arg(generation), "medium"),
                        finding("b", odd ? "high" : "medium")};
  }

  QString lastRefreshed(const QWidget& view) const {
    for (QLabel* label : view.findChildren<QLabel*>())
      if (label->isVisibleTo(&view) && label->text().startsWith("Last refreshed"))
        return label->text();
    return {};
  }

  ScratchPreferences preferences;
  tamsel::testing::TempDir dir;
  platform::FakePlatformServices fakes;
  std::shared_ptr<ChangingSources> sources = std::make_shared<ChangingSources>();
  SecurityScanSummary summary;
  int generation = 0;
};

TEST_F(SettingsInPlaceOnDisplay, EveryControlKeepsTheKeyboardThroughTicksRefreshesAndLanguage) {
  const QString extra = QString::fromStdString(dir.mkdir("claude-extra").string());
  CustomHistorySourceStore::save({{QUuid::createUuid(), CodeAgent::claudeCode, extra},
                                  {QUuid::createUuid(), CodeAgent::codex, "/Volumes/Gone/codex"}},
                                 *preferences);
  preferences->setString(PreferenceKeys::ignoredSecurityFindingIDs, "[\"zz\"]");
  sources->index.path = "/home/dev/.local/share/tamsel/index.sqlite";
  sources->sources = {{CodeAgent::claudeCode, "Claude Code", "/home/dev/.claude/projects", true,
                       "1", "1", false, std::nullopt},
                      {CodeAgent::codex, "Codex", "/home/dev/.codex/sessions", true, "2", "2",
                       false, std::nullopt}};
  changeEverything();
  store.refresh(false);
  executor.runAll();

  SettingsView view(store, {sources, Preferences::standard(), &executor, &clock, fakes.services()});
  view.resize(700, 700);
  ASSERT_TRUE(QTest::qWaitFor([&] {
    view.show();
    view.activateWindow();
    return view.isActiveWindow();
  }));
  executor.runAll();
  QApplication::processEvents();

  const auto settle = [this] {
    executor.runAll();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  };
  struct Step {
    const char* name;
    std::function<void()> happen;
  };
  const Step steps[] = {
      {"a minute passes",
       [&] {
         const QString before = lastRefreshed(view);
         clock.advance(std::chrono::minutes(1));
         settle();
         EXPECT_NE(lastRefreshed(view), before) << "the time did not read anew";
       }},
      {"a refresh changes every section",
       [&] {
         changeEverything();
         store.refresh(false);
         settle();
         EXPECT_EQ(lastRefreshed(view), "Last refreshed " + relativeTime(clock.now(), clock.now(),
                                                                         AppLanguage::english));
       }},
      {"the sources are loaded again", [&] { view.controller().loadSources(); }},
      {"the language switches to Chinese",
       [&] { view.controller().setAppLanguageRawValue("chinese"); }},
      {"and back", [&] { view.controller().setAppLanguageRawValue("english"); }},
  };

  // Every control of the form that can hold the keyboard.
  QList<QWidget*> controls;
  for (QWidget* w : view.findChildren<QWidget*>())
    if (w->focusPolicy() != Qt::NoFocus && w->isVisibleTo(&view) && w->isEnabled() &&
        !w->objectName().isEmpty())
      controls.append(w);
  QStringList names;
  for (QWidget* w : controls) names.append(w->objectName());
  // The ones in the sections a refresh, a tick or a language redraws.
  for (const char* name :
       {"settings-copy-index-path", "settings-open-index-folder", "settings-restore-ignored",
        "settings-show-setup-guide", "settings-remove-location", "settings-copy-source",
        "settings-open-source", "settings-rebuild", "settings-add-location",
        "settings-refresh-sources", "settings-language-english"})
    EXPECT_TRUE(names.contains(name)) << name << " is not in the table";

  for (QWidget* w : controls) {
    SCOPED_TRACE(w->objectName().toStdString() + " " +
                 QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name).toStdString());
    QPointer<QWidget> control = w;
    control->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == control; }));
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      HeardEvents heard(true);
      step.happen();
      settle();
      ASSERT_TRUE(control) << "the control was built again";
      EXPECT_EQ(QApplication::focusWidget(), control.data())
          << "the keyboard moved to "
          << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                          : "nothing");
      EXPECT_TRUE(control->isVisible());
      EXPECT_EQ(heard.focusMoves(), QStringList()) << "a focus move was heard";
    }
  }
}

// The control holding the keyboard goes with its row or part: the keyboard
// lands on the lasting control of its own section, in view, not on the
// first control of the window or nowhere.
TEST_F(SettingsInPlaceOnDisplay, AControlThatGoesHandsTheKeyboardToItsSectionInView) {
  const QString kept = QString::fromStdString(dir.mkdir("claude-kept").string());
  const QString gone = QString::fromStdString(dir.mkdir("claude-gone").string());
  sources->index.path = "/home/dev/.local/share/tamsel/index.sqlite";
  const QList<SourceStatus> twoSources = {
      {CodeAgent::claudeCode, "Claude Code", "/home/dev/.claude/projects", true, "1", "1", false,
       std::nullopt},
      {CodeAgent::codex, "Codex", "/home/dev/.codex/sessions", true, "2", "2", false,
       std::nullopt}};
  changeEverything();
  store.refresh(false);
  executor.runAll();

  const auto settle = [this] {
    executor.runAll();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  };
  // The control the keyboard is on, and what makes it go.
  struct Case {
    const char* name;
    std::function<QWidget*(SettingsView&)> holder;
    std::function<void(SettingsView&, QWidget*)> remove;
    const char* landing;
  };
  const Case cases[] = {
      {"a custom location removed by its own button",
       [](SettingsView& view) -> QWidget* {
         return view.findChildren<QWidget*>("settings-remove-location").value(1);
       },
       [](SettingsView&, QWidget* holder) { QTest::keyClick(holder, Qt::Key_Space); },
       "settings-add-location"},
      {"a custom location removed elsewhere",
       [](SettingsView& view) -> QWidget* {
         return view.findChildren<QWidget*>("settings-remove-location").value(1);
       },
       [&](SettingsView& view, QWidget*) {
         view.controller().removeCustomSource(view.controller().customSources().value(1));
       },
       "settings-add-location"},
      {"a source no longer listed",
       [](SettingsView& view) -> QWidget* {
         return view.findChildren<QWidget*>("settings-copy-source").value(1);
       },
       [&](SettingsView& view, QWidget*) {
         sources->sources = twoSources.mid(0, 1);
         view.controller().loadSources();
       },
       "settings-refresh-sources"},
      {"the ignored findings restored",
       [](SettingsView& view) -> QWidget* {
         return view.findChild<QWidget*>("settings-restore-ignored");
       },
       [](SettingsView&, QWidget* holder) { QTest::keyClick(holder, Qt::Key_Space); },
       "settings-show-setup-guide"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CustomHistorySourceStore::save({{QUuid::createUuid(), CodeAgent::claudeCode, kept},
                                    {QUuid::createUuid(), CodeAgent::claudeCode, gone}},
                                   *preferences);
    preferences->setString(PreferenceKeys::ignoredSecurityFindingIDs, "[\"zz\"]");
    sources->sources = twoSources;
    SettingsView view(store,
                      {sources, Preferences::standard(), &executor, &clock, fakes.services()});
    // Short, so most of the form lies out of view and must be scrolled to.
    view.resize(view.minimumSizeHint().width(), 300);
    ASSERT_TRUE(QTest::qWaitFor([&] {
      view.show();
      view.activateWindow();
      return view.isActiveWindow();
    }));
    settle();
    QWidget* holder = c.holder(view);
    ASSERT_NE(holder, nullptr);
    holder->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == holder; }));
    c.remove(view, holder);
    settle();
    QWidget* landed = QApplication::focusWidget();
    ASSERT_NE(landed, nullptr) << "the keyboard went nowhere";
    EXPECT_EQ(landed->objectName().toStdString(), c.landing);
    auto* area = view.findChild<QScrollArea*>("settings-scroll");
    ASSERT_NE(area, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] {
      return area->viewport()->rect().contains(
          QRect(landed->mapTo(area->viewport(), QPoint()), landed->size()));
    })) << "the control it landed on lies out of view";
  }
}

// The keyboard on Add History Location, in view at the foot of a short
// window: a refresh that brings the index issues, a section above it, grows
// the form and pushed Add out of view while a reader still heard it focused.
// It stays in view; a control the user scrolled out of view is left there.
TEST_F(SettingsInPlaceOnDisplay, AControlInViewStaysInViewAsASectionAboveItGrows) {
  sources->index.path = "/home/dev/.local/share/tamsel/index.sqlite";
  sources->sources = {{CodeAgent::claudeCode, "Claude Code", "/home/dev/.claude/projects", true,
                       "1", "1", false, std::nullopt}};
  SettingsView view(store, {sources, Preferences::standard(), &executor, &clock, fakes.services()});
  view.resize(view.minimumSizeHint().width(), 300);
  ASSERT_TRUE(QTest::qWaitFor([&] {
    view.show();
    view.activateWindow();
    return view.isActiveWindow();
  }));
  const auto settle = [this] {
    executor.runAll();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  };
  settle();
  auto* area = view.findChild<QScrollArea*>("settings-scroll");
  ASSERT_NE(area, nullptr);
  QWidget* add = view.findChild<QWidget*>("settings-add-location");
  ASSERT_NE(add, nullptr);
  const auto inView = [&] {
    return area->viewport()->rect().contains(
        QRect(add->mapTo(area->viewport(), QPoint()), add->size()));
  };
  add->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(QTest::qWaitFor([&] { return add->hasFocus() && inView(); }))
      << "Add was not brought into view as it took the keyboard";
  for (int i = 0; i < 4; ++i)
    sources->index.issues.append({IndexIssueSeverity::warning, "Parser issue",
                                  QString("Claude Code source at /home/dev/history-%1: no Claude "
                                          "Code history found here.")
                                      .arg(i),
                                  QString("/home/dev/history-%1").arg(i)});
  view.controller().loadSources();
  settle();
  EXPECT_EQ(QApplication::focusWidget(), add);
  EXPECT_TRUE(QTest::qWaitFor([&] {
    settle();
    return inView();
  })) << "Add lies out of view after the issues came";

  // Scrolled away by the user, it is not pulled back by the next change.
  area->verticalScrollBar()->setValue(0);
  ASSERT_FALSE(inView());
  sources->index.issues.removeLast();
  view.controller().loadSources();
  // The queued bringing into view, had there been one, runs in these.
  settle();
  settle();
  EXPECT_EQ(area->verticalScrollBar()->value(), 0);
}

// Every text of Settings comes wholly into view by keys, at whatever scale
// and font the run has (it runs at twice the scale with 16 pt on a small
// laptop's screen too): by Tab round its stops, or by the page keys on its
// form where the form is cut. A row that would not give way made the form
// wider than its view, and its wrapped footers never showed whole.
TEST_F(SettingsInPlaceOnDisplay, EveryTextComesIntoViewByKeys) {
  const QString extra = QString::fromStdString(dir.mkdir("claude-extra").string());
  CustomHistorySourceStore::save({{QUuid::createUuid(), CodeAgent::claudeCode, extra}},
                                 *preferences);
  sources->index.path = "/home/dev/.local/share/tamsel/index.sqlite";
  sources->sources = {{CodeAgent::claudeCode, "Claude Code", "/home/dev/.claude/projects", true,
                       "1", "1", false, std::nullopt}};
  const QFont desktopFont = QApplication::font();
  QFont large = desktopFont;
  large.setPointSize(16);
  struct Restore {
    QFont font;
    ~Restore() { QApplication::setFont(font); }
  } restore{desktopFont};
  for (const bool found : {false, true})
    for (const QFont& font : {desktopFont, large}) {
      SCOPED_TRACE(QString("%1 pt, %2").arg(font.pointSize()).arg(found ? "findings" : "none")
                       .toStdString());
      QApplication::setFont(font);
      changeEverything();
      if (!found) {
        summary.findingCount = 0;
        summary.highRiskCount = 0;
        summary.findings.clear();
      } else {
        summary.highRiskCount = 2;
      }
      store.refresh(false);
      executor.runAll();
      SettingsView view(store,
                        {sources, Preferences::standard(), &executor, &clock, fakes.services()});
      // As the app opens it: what the form asks, within the screen's room.
      view.resize(view.sizeHint().boundedTo(windowRoom(&view)));
      ASSERT_TRUE(showFocused(view)) << "Settings never took the keyboard";
      ASSERT_TRUE(waitForFrame(view));
      executor.runAll();
      QApplication::processEvents();
      auto* area = view.findChild<QScrollArea*>(QStringLiteral("settings-scroll"));
      ASSERT_NE(area, nullptr);
      QWidget* viewport = area->viewport();
      QSet<const QLabel*> seen;
      const auto look = [&] {
        QApplication::processEvents();
        for (QLabel* label : area->widget()->findChildren<QLabel*>()) {
          if (!label->isVisible() || label->text().trimmed().isEmpty()) continue;
          const QRect text(label->mapToGlobal(QPoint()), label->size());
          if (QRect(viewport->mapToGlobal(QPoint()), viewport->size()).contains(text) &&
              view.screen()->geometry().contains(text))
            seen.insert(label);
        }
      };
      look();
      // Round the stops each way and back to the first: a text above a
      // control shows as the keyboard comes down to it, one below as it
      // comes back up.
      QWidget* first = QApplication::focusWidget();
      ASSERT_NE(first, nullptr);
      for (const Qt::KeyboardModifiers way : {Qt::NoModifier, Qt::ShiftModifier})
        for (int i = 0; i < 200; ++i) {
          QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, way);
          look();
          if (QApplication::focusWidget() == first) break;
        }
      // The form itself, where it is a stop (while cut and holding a text
      // no control lies near), scrolled with the keys.
      if (area->focusPolicy() & Qt::TabFocus) {
        area->setFocus(Qt::TabFocusReason);
        for (const auto& [key, modifiers] :
             {std::pair{Qt::Key_Home, Qt::ControlModifier}, {Qt::Key_Home, Qt::NoModifier}}) {
          QTest::keyClick(area, key, modifiers);
          look();
        }
        for (const Qt::Key key : {Qt::Key_Down, Qt::Key_PageDown})
          for (int i = 0; i < 100 && area->verticalScrollBar()->value() <
                                       area->verticalScrollBar()->maximum();
               ++i) {
            QTest::keyClick(area, key);
            look();
          }
        QTest::keyClick(area, Qt::Key_End, Qt::ControlModifier);
        look();
      }
      for (QLabel* label : area->widget()->findChildren<QLabel*>())
        if (label->isVisible() && !label->text().trimmed().isEmpty() && !seen.contains(label))
          ADD_FAILURE() << "\"" << label->text().left(60).toStdString()
                        << "\" never comes wholly into view: " << label->width() << "x"
                        << label->height() << " in a view of " << viewport->width() << "x"
                        << viewport->height();
      if (HasFailure()) {
        // The rows that will not give way.
        for (QWidget* part : area->widget()->findChildren<QWidget*>())
          if (part->isVisible() && part->minimumSizeHint().width() > viewport->width())
            std::cerr << part->metaObject()->className() << " \""
                      << part->objectName().toStdString() << "\" needs "
                      << part->minimumSizeHint().width() << "\n";
      }
      view.close();
    }
}

}  // namespace
}  // namespace tamsel::app::testing
