// What a screen reader hears of every screen, in English and Chinese, read
// in-process through Qt's accessibility interfaces (what the AT-SPI bridge
// hands a screen reader): every control Tab reaches has a name that is not
// an identifier and the role of what it is, exactly one object carries the
// focus after each key, and the control with the keyboard shows.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QMetaEnum>
#include <QSet>
#include <QTest>
#include <functional>

#include "Platform/FakePlatform.h"
#include "Services/SourceStatusServing.h"
#include "Support/L10n.h"
#include "Views/GlobalSearch/GlobalSearchPanelWidget.h"
#include "Views/Insights/InsightsView.h"
#include "Views/Main/content_view_on_display_support.h"
#include "Views/Security/SecurityFindingsSheetView.h"
#include "Views/SessionList/SessionListView.h"
#include "Views/Settings/SettingsController.h"
#include "Views/Settings/SettingsView.h"
#include "Views/Sidebar/SidebarView.h"
#include "app_test_support.h"
#include "screenshot.h"

namespace tamsel::app::testing {
namespace {

QString roleName(QAccessible::Role role) {
  return QString::fromLatin1(QMetaEnum::fromType<QAccessible::Role>().valueToKey(role));
}

// The object a screen reader is told about, as a line of a failure.
QString describe(QAccessibleInterface* i) {
  QObject* object = i->object();
  if (!object && i->parent()) object = i->parent()->object();
  return QStringLiteral("%1 \"%2\" in %3")
      .arg(roleName(i->role()), i->text(QAccessible::Name),
           object ? object->objectName() : QStringLiteral("?"));
}

// Every object under `root` a screen reader can reach: invisible ones and
// what lies under them are skipped, as the tools skip them.
void walk(QAccessibleInterface* root, const std::function<void(QAccessibleInterface*)>& visit,
          int depth = 0) {
  if (!root || depth > 40 || root->state().invisible) return;
  visit(root);
  for (int i = 0; i < root->childCount(); ++i) walk(root->child(i), visit, depth + 1);
}

// Whether some of `w` shows, clipped by every widget it lies in (a scroll
// area's viewport among them).
bool inSight(const QWidget* w) {
  if (!w->isVisible()) return false;
  QRect shown = w->rect();
  for (const QWidget* at = w; !at->isWindow(); at = at->parentWidget()) {
    shown.translate(at->pos());
    shown &= at->parentWidget()->rect();
  }
  return !shown.isEmpty();
}

// Roles that say nothing of what a control is.
bool isFiller(QAccessible::Role role) {
  return role == QAccessible::Client || role == QAccessible::Grouping ||
         role == QAccessible::NoRole;
}

// Sixteen sessions in two projects, the first with messages of every kind.
QList<AgentSession> library() {
  QList<AgentSession> sessions;
  const QStringList projects{QStringLiteral("/home/ada/src/payments-service"),
                             QStringLiteral("/home/ada/项目/web")};
  for (int p = 0; p < projects.size(); ++p)
    for (int i = 0; i < 8; ++i) {
      AgentSession s = storedSession(QStringLiteral("p%1s%2").arg(p).arg(i), 2, 3, projects[p]);
      s.updatedAt = utc(2024, 4, 28).addSecs(-3600 * (p * 8 + i));
      s.title = i % 2 ? QStringLiteral("修复登录页超时 %1").arg(i)
                      : QStringLiteral("Rotate the deploy key %1").arg(i);
      s.model = QStringLiteral("gpt-5");
      sessions.append(s);
    }
  AgentSession& first = sessions[0];
  first.messages = {
      message("m0", MessageRole::user, "Why does the login test fail once in ten runs?"),
      message("m1", MessageRole::assistant, "The session cookie expires during the redirect."),
      message("m2", MessageRole::tool, "npm test -- tests/login.spec.ts", "shell"),
  };
  for (int i = 0; i < first.messages.size(); ++i)
    first.messages[i].createdAt = utc(2024, 4, 27, 8).addSecs(60 * i);
  first.messageCount = first.messages.size();
  return sessions;
}

// Two history sources, one found and one not, and an index.
class FixedSources final : public SourceStatusServing {
 public:
  ServiceResult<QList<SourceStatus>> loadSourceStatuses() const override {
    return QList<SourceStatus>{{CodeAgent::claudeCode, "Claude Code", "/home/ada/.claude/projects",
                                true, "9f86d081", "9f86d081", false, std::nullopt},
                               {CodeAgent::cursor, "Cursor", "/home/ada/.cursor/chats", false,
                                std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
  }
  ServiceResult<IndexStatus> loadIndexStatus() const override {
    IndexStatus index;
    index.path = QStringLiteral("/home/ada/.local/share/Tamsel/index.sqlite");
    index.sessionCount = 16;
    return index;
  }
};

class AccessibilityWalkOnDisplay : public ContentViewOnDisplayTest {
 protected:
  void SetUp() override {
    // Two findings of one kind, told apart only by what their rows show.
    service->securityScan = [] {
      SecurityScanSummary scan = twoSecurityFindings();
      SecurityFinding again = scan.findings[0];
      again.id = QStringLiteral("f3");
      again.severity = QStringLiteral("medium");
      scan.findings.append(again);
      scan.findingCount = scan.findings.size();
      return scan;
    };
    if (!showOnDisplay(library(), QSize(1366, 800)))
      GTEST_SKIP() << "needs an X server with a window manager: run it through run_on_display.sh";
  }

  // Opens the main window afresh on `project` and `session` in `language`.
  void open(AppLanguage language, const QString& project, std::optional<QString> session) {
    widget_.reset();
    setPreference(PreferenceKeys::appLanguage, rawValue(language));
    restoreSelection(project, session);
    window_.reset();
    load(library());
    widget_ = std::make_unique<ContentViewWidget>(window(), clock);
    widget_->resize(1366, 800);
    ASSERT_TRUE(showFocused(*widget_));
    settle();
  }

  // What a screen reader is told of the objects in `top`'s window, in
  // failures: focusable ones without a name or with an identifier for one,
  // a combo box named by its choice rather than its label.
  QStringList checkTree(QWidget& top, const QString& screen) {
    QSet<QString> identifiers;
    for (QObject* o : top.findChildren<QObject*>())
      if (!o->objectName().isEmpty()) identifiers.insert(o->objectName());
    QStringList faults;
    walk(QAccessible::queryAccessibleInterface(&top), [&](QAccessibleInterface* i) {
      const QString name = i->text(QAccessible::Name).trimmed();
      if (identifiers.contains(name))
        faults << screen + QStringLiteral(": an identifier for a name: ") + describe(i);
      const QAccessible::State state = i->state();
      if (!state.focusable || state.offscreen || state.disabled) return;
      if (name.isEmpty()) faults << screen + QStringLiteral(": no name: ") + describe(i);
      if (i->role() == QAccessible::ComboBox && name == i->text(QAccessible::Value))
        faults << screen + QStringLiteral(": named by its choice: ") + describe(i);
    });
    return faults;
  }

  // Tabs round `top` once from the control that has the keyboard; after
  // each key exactly one object is focused, the keyboard's, named, with a
  // role, and in sight.
  QStringList tabRound(QWidget& top, const QString& screen) {
    QStringList faults;
    QWidget* first = QApplication::focusWidget();
    if (!first) return {screen + QStringLiteral(": nothing has the keyboard")};
    for (int step = 0; step < 120; ++step) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCoreApplication::processEvents();
      QWidget* keyboard = QApplication::focusWidget();
      if (!keyboard) return faults << screen + QStringLiteral(": Tab lost the keyboard");
      QList<QAccessibleInterface*> focused;
      walk(QAccessible::queryAccessibleInterface(&top), [&](QAccessibleInterface* i) {
        if (i->state().focused) focused.append(i);
      });
      const QString at = screen + QStringLiteral(" at ") + keyboard->objectName() + u':';
      if (focused.size() != 1) {
        QStringList all;
        for (QAccessibleInterface* i : focused) all << describe(i);
        faults << at + QStringLiteral(" %1 focused objects: ").arg(focused.size()) +
                      all.join(QStringLiteral(" | "));
      }
      for (QAccessibleInterface* i : focused) {
        const bool ours = i->object() == keyboard ||
                          (!i->object() && i->parent() && i->parent()->object() == keyboard);
        if (!ours) faults << at + QStringLiteral(" focused without the keyboard: ") + describe(i);
        if (i->text(QAccessible::Name).trimmed().isEmpty())
          faults << at + QStringLiteral(" no name: ") + describe(i);
        if (isFiller(i->role())) faults << at + QStringLiteral(" no role: ") + describe(i);
      }
      if (!inSight(keyboard))
        faults << at + QStringLiteral(" the keyboard's control is out of sight");
      if (keyboard == first) break;
    }
    return faults;
  }

  // The role and state a control must show, whichever language.
  struct RoleCase {
    const char* objectName;
    QAccessible::Role role;
    std::function<bool(const QAccessible::State&)> state;
  };
  QStringList checkRoles(QWidget& top, const QString& screen, const QList<RoleCase>& cases) {
    QStringList faults;
    for (const RoleCase& c : cases) {
      auto* w = top.findChild<QWidget*>(QString::fromLatin1(c.objectName));
      QAccessibleInterface* i = w ? QAccessible::queryAccessibleInterface(w) : nullptr;
      if (!i) {
        faults << screen + QStringLiteral(": missing ") + QString::fromLatin1(c.objectName);
        continue;
      }
      if (i->role() != c.role || (c.state && !c.state(i->state())) ||
          i->text(QAccessible::Name).isEmpty())
        faults << screen + QStringLiteral(": wrong role or state: ") + describe(i);
    }
    return faults;
  }
};

TEST_F(AccessibilityWalkOnDisplay, EveryScreenInEnglishAndChinese) {
  const auto checked = [](const QAccessible::State& s) { return bool(s.checked); };
  const auto unchecked = [](const QAccessible::State& s) { return s.checkable && !s.checked; };
  const auto selected = [](const QAccessible::State& s) { return bool(s.selected); };
  QStringList faults;
  for (const AppLanguage language : {AppLanguage::english, AppLanguage::simplifiedChinese}) {
    const QString lang = rawValue(language);
    open(language, QStringLiteral("/home/ada/src/payments-service"), QStringLiteral("codex:p0s0"));
    ContentViewWidget& main = widget();

    // A session on each of the detail's tabs, walked from the session list.
    for (const char* tab : {"detail-tab-messages", "detail-tab-overview", "detail-tab-files"}) {
      auto* button = main.findChild<QAbstractButton*>(QString::fromLatin1(tab));
      ASSERT_NE(button, nullptr) << tab;
      button->click();
      settle();
      const QString screen = lang + u' ' + QString::fromLatin1(tab);
      main.sessionList()->listView()->setFocus(Qt::TabFocusReason);
      QCoreApplication::processEvents();
      faults << checkTree(main, screen) << tabRound(main, screen);
    }
    main.findChild<QAbstractButton*>(QStringLiteral("detail-tab-messages"))->click();
    settle();
    faults << checkRoles(main, lang,
                         {{"detail-tab-messages", QAccessible::PageTab, selected},
                          {"detail-tab-overview", QAccessible::PageTab, nullptr},
                          {"detail-message-kind-all", QAccessible::CheckBox, checked},
                          {"detail-message-kind-user", QAccessible::CheckBox, unchecked},
                          {"detail-message-list", QAccessible::List, nullptr},
                          {"session-list-rows", QAccessible::List, nullptr},
                          {"sidebar-projects", QAccessible::List, nullptr},
                          {"sidebar-agent-filter", QAccessible::ComboBox, nullptr}});
    EXPECT_FALSE(saveScreenshot(main, "accessibility-walk-" + lang).isEmpty());

    // The search panel over the window, with results.
    window().focusSessionSearch();
    settle();
    if (GlobalSearchPanelWidget* panel = main.globalSearchPanel()) {
      service->search = [](const QString&) -> ServiceResult<QList<AgentSession>> {
        return library().mid(0, 3);
      };
      QTest::keyClicks(panel->searchField(), QStringLiteral("login"));
      clock.advance(std::chrono::seconds(1));
      settle();
      faults << checkTree(*panel, lang + " search") << tabRound(main, lang + " search");
      window().setGlobalSearchPanelPresented(false);
      settle();
    } else {
      ADD_FAILURE() << "the search panel did not open";
    }

    // The dashboard, and the findings sheet over it.
    open(language, QStringLiteral("__tamsel_insights__"), std::nullopt);
    widget().findChild<QWidget*>(QStringLiteral("sidebar-insights"))->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    faults << checkTree(widget(), lang + " insights") << tabRound(widget(), lang + " insights")
           << checkRoles(widget(), lang + " insights",
                         {{"insights-scroll", QAccessible::Pane, nullptr}});
    auto* details =
        widget().findChild<QAbstractButton*>(QStringLiteral("insights-security-view-details"));
    ASSERT_NE(details, nullptr);
    details->click();
    settle();
    SecurityFindingsSheetView* sheet = widget().insights()->findingsSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([sheet] { return sheet->isActiveWindow(); }, 3000));
    settle();
    faults << checkTree(*sheet, lang + " findings") << tabRound(*sheet, lang + " findings")
           << checkRoles(*sheet, lang + " findings",
                         {{"security-findings-list", QAccessible::List, nullptr}});
    // Two findings of a kind are told apart by what their rows show.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(sheet->findingsList());
    ASSERT_NE(list, nullptr);
    QStringList rows;
    for (int r = 0; r < list->childCount(); ++r) rows << list->child(r)->text(QAccessible::Name);
    EXPECT_EQ(rows.size(), QSet<QString>(rows.begin(), rows.end()).size())
        << rows.join(" | ").toStdString();
    sheet->reject();
    settle();

    // Settings, a window of its own.
    platform::FakePlatformServices fakes;
    SettingsView settings(store, {std::make_shared<FixedSources>(), Preferences::standard(),
                                  &executor, &clock, fakes.services()});
    settings.controller().loadSources();
    settle();
    settings.resize(700, 800);
    ASSERT_TRUE(showFocused(settings));
    settle();
    QWidget* firstStop = settings.nextInFocusChain();
    while (firstStop != &settings &&
           !(firstStop->focusPolicy() & Qt::TabFocus && firstStop->isVisible()))
      firstStop = firstStop->nextInFocusChain();
    firstStop->setFocus(Qt::TabFocusReason);
    faults << checkTree(settings, lang + " settings") << tabRound(settings, lang + " settings");
  }
  EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
}

}  // namespace
}  // namespace tamsel::app::testing
