// What a screen reader hears of every screen, in English and Chinese, read
// in-process through Qt's accessibility interfaces (what the AT-SPI bridge
// hands a screen reader): every control Tab reaches has a name that is not
// an identifier and the role of what it is, exactly one object carries the
// focus after each key, and the control with the keyboard shows.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMetaEnum>
#include <QPaintEngine>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <climits>
#include <functional>
#include <iostream>
#include <string_view>

#include "Platform/FakePlatform.h"
#include "Services/SourceStatusServing.h"
#include "Support/L10n.h"
#include "Support/SettingsFile.h"
#include "Views/Detail/DetailMessageFilterBar.h"
#include "Views/Detail/MessageBubbleView.h"
#include "Views/GlobalSearch/GlobalSearchPanelWidget.h"
#include "Views/GlobalSearch/GlobalSearchResultViews.h"
#include "Views/Insights/InsightsView.h"
#include "Views/Main/content_view_on_display_support.h"
#include "Views/Onboarding/OnboardingView.h"
#include "Views/ProjectContext/ProjectContextWidgets.h"
#include "Views/Security/SecurityFindingsSheetView.h"
#include "Views/SessionList/SessionListView.h"
#include "Views/Settings/SettingsController.h"
#include "Views/Settings/SettingsView.h"
#include "Views/Shared/Accessibility/Accessibility.h"
#include "Views/Shared/Accessibility/AccessibleInterfaces.h"
#include "Views/Shared/Accessibility/AccessibleEventGate.h"
#include "Views/Shared/Accessibility/ReadingOrder.h"
#include "Views/Shared/Style/SegmentButton.h"
#include "Views/Shared/Widgets/SettingsNoticeLabel.h"
#include "Views/Sidebar/SidebarView.h"
#include "Views/heard_events.h"
#include "app_test_support.h"
#include "on_display.h"
#include "screenshot.h"

namespace tamsel::app::testing {
namespace {
namespace accessibility_walk_on_display_test {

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

// Roles that say nothing of what a control is.
bool isFiller(QAccessible::Role role) {
  return role == QAccessible::Client || role == QAccessible::Grouping ||
         role == QAccessible::NoRole;
}

// The texts a delegate paints, as its painter hands them to the device.
class PaintedTexts final : public QPaintDevice {
 public:
  explicit PaintedTexts(QSize size) : size_(size) {}
  QPaintEngine* paintEngine() const override { return &engine_; }
  const QStringList& texts() const { return engine_.texts; }

 protected:
  int metric(PaintDeviceMetric metric) const override {
    switch (metric) {
      case PdmWidth: return size_.width();
      case PdmHeight: return size_.height();
      case PdmWidthMM: return size_.width() * 254 / 960;
      case PdmHeightMM: return size_.height() * 254 / 960;
      case PdmNumColors: return INT_MAX;
      case PdmDepth: return 32;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY: return 96;
      case PdmDevicePixelRatio: return 1;
      case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
    }
    return 0;
  }

 private:
  class Engine final : public QPaintEngine {
   public:
    Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
    void drawTextItem(const QPointF&, const QTextItem& item) override { texts << item.text(); }
    Type type() const override { return QPaintEngine::User; }
    QStringList texts;
  };
  QSize size_;
  mutable Engine engine_;
};

// What `view`'s delegate paints for `index` on a row wide enough to cut nothing.
QStringList paintedRow(QListView* view, const QModelIndex& index) {
  QStyleOptionViewItem option;
  option.initFrom(view->viewport());
  option.font = view->font();
  option.widget = view;
  option.rect = QRect(0, 0, 4000, 0);
  option.rect.setHeight(std::max(1, view->itemDelegateForIndex(index)->sizeHint(option, index).height()));
  PaintedTexts device(option.rect.size());
  QPainter painter(&device);
  view->itemDelegateForIndex(index)->paint(&painter, option, index);
  painter.end();
  return device.texts();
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
  // Two sessions as a real Claude history holds them: a command's stand-in
  // title, no status, and one caveat for a preview; every list that shows
  // them shows the same text twice.
  for (const int alike : {1, 2}) {
    AgentSession& s = sessions[alike];
    s.title = QStringLiteral("Unknown skill: usage");
    s.summary = QStringLiteral(
        "<local-command-caveat>Caveat: The messages below were generated by the user while "
        "running local commands.</local-command-caveat>");
    s.updatedAt = sessions[1].updatedAt;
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
                                std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                               // An agent's own history and a custom location of it.
                               {CodeAgent::codex, "Codex", "/home/ada/.codex/sessions", true,
                                std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                               {CodeAgent::codex, "Codex", "/mnt/backup/codex", true, std::nullopt,
                                std::nullopt, std::nullopt, std::nullopt}};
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
  // a combo box named other than by its choice.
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
      if (i->role() == QAccessible::ComboBox && name != i->text(QAccessible::Value))
        faults << screen + QStringLiteral(": not named by its choice: ") + describe(i);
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
    // Tab goes the way the window reads: once round, it steps back once only.
    const QList<QWidget*> reading = readingOrder(top.window());
    const auto place = [&reading](QWidget* w) {
      for (; w; w = w->parentWidget())
        if (const qsizetype at = reading.indexOf(w); at >= 0) return at;
      return qsizetype(-1);
    };
    QStringList backSteps;
    for (int step = 0; step < 120; ++step) {
      QWidget* from = QApplication::focusWidget();
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCoreApplication::processEvents();
      QWidget* keyboard = QApplication::focusWidget();
      if (!keyboard) return faults << screen + QStringLiteral(": Tab lost the keyboard");
      if (place(keyboard) < place(from))
        backSteps << from->objectName() + QStringLiteral(" -> ") + keyboard->objectName();
      if (backSteps.size() > 1) {
        faults << screen + QStringLiteral(": Tab goes against reading order: ") +
                      backSteps.join(QStringLiteral(", "));
        backSteps.clear();
      }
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

  // Each row of `list` read as it shows: its title first, then every text
  // its delegate paints.
  QStringList rowNames(QListView* list, const QString& screen) {
    QStringList faults;
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(list);
    for (int r = 0; r < list->model()->rowCount(list->rootIndex()) && r < 6; ++r) {
      const QModelIndex index = list->model()->index(r, 0, list->rootIndex());
      if (list->indexWidget(index)) continue;  // a card heading the list, read as its own
      const QString name = reader->child(r)->text(QAccessible::Name);
      const QString title = index.data(Qt::DisplayRole).toString();
      const QString at = screen + u' ' + list->objectName() + QStringLiteral(" row \"") + name +
                         QStringLiteral("\": ");
      if (!name.startsWith(title)) faults << at + QStringLiteral("does not start with ") + title;
      // Each arrow says the row once: its description adds, never repeats.
      if (const QString description = reader->child(r)->text(QAccessible::Description);
          !description.isEmpty() && name.contains(description))
        faults << at + QStringLiteral("described again as ") + description;
      // A painted line of parts ("Codex · 8 sessions") is read part by part.
      static const QRegularExpression between(QStringLiteral("\\s+\u00B7\\s+"));
      for (const QString& painted : paintedRow(list, index))
        for (const QString& part : painted.split(between)) {
          const QString text = a11y::spokenLine({part});
          if (!text.isEmpty() && !name.contains(text))
            faults << at + QStringLiteral("leaves out the painted ") + text;
        }
    }
    return faults;
  }

  // Every choice of one drawn as segments: a radio button checked as drawn
  // (or a page tab selected as drawn), in a named group, one chosen, and
  // Tab reaching only the chosen one.
  QStringList choices(QWidget& top, const QString& screen) {
    QStringList faults;
    for (QButtonGroup* group : top.findChildren<QButtonGroup*>()) {
      const QList<QAbstractButton*> buttons = group->buttons();
      if (buttons.isEmpty() || !dynamic_cast<SegmentButton*>(buttons.first())) continue;
      const QString at = screen + u' ' + buttons.first()->objectName() + u':';
      int tabStops = 0;
      for (QAbstractButton* button : buttons) {
        QAccessibleInterface* i = QAccessible::queryAccessibleInterface(button);
        const QAccessible::State state = i->state();
        const bool drawn = button->isChecked();
        const bool read = i->role() == QAccessible::PageTab ? bool(state.selected)
                                                             : bool(state.checked);
        if (i->role() != QAccessible::RadioButton && i->role() != QAccessible::PageTab)
          faults << at + QStringLiteral(" not a radio button: ") + describe(i);
        if (read != drawn) faults << at + QStringLiteral(" read unlike drawn: ") + describe(i);
        if (i->text(QAccessible::Name) != button->text())
          faults << at + QStringLiteral(" named unlike shown: ") + describe(i);
        if (button->focusPolicy() & Qt::TabFocus) {
          ++tabStops;
          if (!drawn) faults << at + QStringLiteral(" Tab reaches the unchosen ") + describe(i);
        }
      }
      if (tabStops != 1) faults << at + QStringLiteral(" %1 Tab stops").arg(tabStops);
      QAccessibleInterface* holder =
          QAccessible::queryAccessibleInterface(buttons.first())->parent();
      if (buttons.first()->property("tamselPageTab").toBool()) continue;
      if (!holder || holder->text(QAccessible::Name).isEmpty())
        faults << at + QStringLiteral(" the group has no name");
    }
    return faults;
  }

  // Names a reader can reach twice in one window: among what takes the
  // keyboard, whatever its role, and the lists and panes that a control of
  // the same name opens. A text is named by what it says, and outside texts
  // may say the same.
  QStringList uniqueNames(QWidget& top, const QString& screen) {
    QHash<QString, QStringList> seen;
    walk(QAccessible::queryAccessibleInterface(&top), [&](QAccessibleInterface* i) {
      const QAccessible::State state = i->state();
      const bool container = i->role() == QAccessible::List || i->role() == QAccessible::Pane ||
                             i->role() == QAccessible::PropertyPage;
      if (state.offscreen || state.disabled || i->role() == QAccessible::StaticText ||
          (!state.focusable && !container))
        return;
      const QString name = i->text(QAccessible::Name).trimmed();
      if (!name.isEmpty()) seen[name] << roleName(i->role());
    });
    QStringList faults;
    for (auto it = seen.cbegin(); it != seen.cend(); ++it)
      if (it.value().size() > 1)
        faults << screen + QStringLiteral(": %1 objects named \"%2\": %3")
                               .arg(it.value().size())
                               .arg(it.key(), it.value().join(u','));
    return faults;
  }

  // Each row drawn as widgets (a search result, a source, a message) read
  // as it shows: a list item whose name holds every text shown in it, each
  // a button's aside.
  QStringList widgetRowNames(QWidget& top, const QString& screen) {
    QStringList faults;
    QList<QWidget*> rows;
    for (QWidget* w : top.findChildren<QWidget*>()) {
      const QString id = w->objectName();
      if (w->isVisible() &&
          (qobject_cast<GlobalSearchResultRow*>(w) || qobject_cast<MessageBubbleView*>(w) ||
           id == QLatin1String("settings-source") ||
           id == QLatin1String("settings-custom-location") ||
           id == QLatin1String("settings-finding")))
        rows << w;
    }
    for (QWidget* row : rows) {
      QAccessibleInterface* i = QAccessible::queryAccessibleInterface(row);
      const QString name = i->text(QAccessible::Name);
      const QString at =
          screen + u' ' + row->objectName() + QStringLiteral(" \"") + name + QStringLiteral("\": ");
      if (i->role() != QAccessible::ListItem) faults << at + QStringLiteral("not a list item");
      // A message reads its kind, its time, then its place, whichever side
      // its header is drawn on.
      if (auto* message = qobject_cast<MessageBubbleView*>(row)) {
        auto* time = message->findChild<QLabel*>(QStringLiteral("detail-message-time"));
        const QString place = message->property(a11y::rowPlaceProperty).toString();
        if (!time || name.indexOf(time->text()) < 1 || !name.endsWith(place))
          faults << at + QStringLiteral("not kind, time and place");
      }
      for (QLabel* label : row->findChildren<QLabel*>()) {
        bool inButton = false;
        for (QWidget* up = label; up != row; up = up->parentWidget())
          inButton = inButton || qobject_cast<QAbstractButton*>(up);
        const QString text = a11y::spokenLine({label->text()});
        if (!inButton && label->isVisibleTo(row) && !text.isEmpty() && !name.contains(text))
          faults << at + QStringLiteral("leaves out the shown ") + text;
      }
    }
    return faults;
  }

  // Every control with a value reads it: a combo box its current text and
  // its choices as its children, a spin box, slider or progress bar its
  // number.
  QStringList values(QWidget& top, const QString& screen) {
    QStringList faults;
    walk(QAccessible::queryAccessibleInterface(&top), [&](QAccessibleInterface* i) {
      const QAccessible::Role role = i->role();
      if (i->state().offscreen) return;
      if (role == QAccessible::ComboBox) {
        auto* combo = qobject_cast<QComboBox*>(i->object());
        const QString shown = combo ? combo->currentText() : QString();
        if (!i->text(QAccessible::Value).contains(shown) &&
            !i->text(QAccessible::Name).contains(shown))
          faults << screen + QStringLiteral(": its value unread: ") + describe(i);
        if (combo && combo->count() > 0 && i->childCount() == 0)
          faults << screen + QStringLiteral(": its choices unread: ") + describe(i);
      } else if (role == QAccessible::SpinBox || role == QAccessible::Slider ||
                 role == QAccessible::ProgressBar) {
        QAccessibleValueInterface* value = i->valueInterface();
        if (!value || !value->currentValue().isValid())
          faults << screen + QStringLiteral(": its value unread: ") + describe(i);
      }
    });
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
  QStringList valueFaults;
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
      // The first Tab from the list into the tabs lands on the one shown.
      main.sessionList()->listView()->setFocus(Qt::TabFocusReason);
      QCoreApplication::processEvents();
      for (int step = 0; step < 40; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCoreApplication::processEvents();
        QWidget* at = QApplication::focusWidget();
        if (!at || !at->objectName().startsWith(QLatin1String("detail-tab-"))) continue;
        if (at != button)
          faults << screen + QStringLiteral(": Tab entered the tabs at ") + at->objectName();
        break;
      }
      main.sessionList()->listView()->setFocus(Qt::TabFocusReason);
      QCoreApplication::processEvents();
      faults << checkTree(main, screen) << tabRound(main, screen) << choices(main, screen)
             << uniqueNames(main, screen) << widgetRowNames(main, screen);
      valueFaults << values(main, screen);
    }
    // The sidebar's Refresh and Search are stops of the round (named, as
    // each stop of the round above is), not left to the mouse.
    {
      QSet<QString> reached;
      QWidget* list = main.sessionList()->listView();
      list->setFocus(Qt::TabFocusReason);
      QCoreApplication::processEvents();
      for (int step = 0; step < 120; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCoreApplication::processEvents();
        QWidget* at = QApplication::focusWidget();
        if (!at || at == list) break;
        reached << at->objectName();
      }
      for (const char* name : {"sidebar-refresh-button", "sidebar-search-button"})
        if (!reached.contains(QLatin1String(name)))
          faults << lang + QStringLiteral(": Tab never reaches ") + QLatin1String(name);
    }
    faults << rowNames(main.sessionList()->listView(), lang)
           << rowNames(main.findChild<QListView*>(QStringLiteral("sidebar-projects")), lang);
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
      faults << checkTree(*panel, lang + " search") << tabRound(main, lang + " search")
             << uniqueNames(*panel, lang + " search") << widgetRowNames(*panel, lang + " search");
      // Return on a result: the list takes the keyboard once, already on the
      // opened row (not first on its card, then on the row).
      QWidget* result = nullptr;
      for (int step = 0; step < 10 && !result; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCoreApplication::processEvents();
        QWidget* at = QApplication::focusWidget();
        if (at && at->objectName().startsWith(QLatin1String("global-search-result-"))) result = at;
      }
      ASSERT_NE(result, nullptr) << "Tab never reached a result";
      const QString opened = result->objectName().mid(int(strlen("global-search-result-")));
      QListView* rows = main.sessionList()->listView();
      QStringList rowsAtFocus;
      struct Watch : QObject {
        QListView* list;
        QStringList* seen;
        Watch(QListView* l, QStringList* s) : list(l), seen(s) {}
        bool eventFilter(QObject*, QEvent* e) override {
          if (e->type() == QEvent::FocusIn)
            *seen << list->currentIndex().data(SessionListModel::sessionIDRole).toString();
          return false;
        }
      } watch(rows, &rowsAtFocus);
      rows->installEventFilter(&watch);
      QTest::keyClick(result, Qt::Key_Return);
      settle();
      rows->removeEventFilter(&watch);
      if (rowsAtFocus != QStringList{opened})
        faults << lang + QStringLiteral(" the list took the keyboard on ") +
                      rowsAtFocus.join(u',') + QStringLiteral(", not ") + opened;
      if (QApplication::focusWidget() != rows)
        faults << lang + QStringLiteral(" Return on a result left the keyboard elsewhere");
    } else {
      ADD_FAILURE() << "the search panel did not open";
    }

    // The dashboard, and the findings sheet over it.
    open(language, QStringLiteral("__tamsel_insights__"), std::nullopt);
    widget().findChild<QWidget*>(QStringLiteral("sidebar-insights"))->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    faults << checkTree(widget(), lang + " insights") << tabRound(widget(), lang + " insights")
           << checkRoles(widget(), lang + " insights",
                         {{"insights-scroll", QAccessible::Pane, nullptr}})
           << choices(widget(), lang + " insights") << uniqueNames(widget(), lang + " insights");
    valueFaults << values(widget(), lang + " insights");
    auto* details =
        widget().findChild<QAbstractButton*>(QStringLiteral("insights-security-view-details"));
    ASSERT_NE(details, nullptr);
    details->click();
    settle();
    SecurityFindingsSheetView* sheet = widget().insights()->findingsSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([sheet] { return sheet->isActiveWindow(); }, windowSystemPatience));
    settle();
    faults << checkTree(*sheet, lang + " findings") << tabRound(*sheet, lang + " findings")
           << checkRoles(*sheet, lang + " findings",
                         {{"security-findings-list", QAccessible::List, nullptr}})
           << uniqueNames(*sheet, lang + " findings")
           << rowNames(sheet->findingsList(), lang + " findings");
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
    // A custom location of Codex beside Codex's own: two rows of one agent.
    setPreference(PreferenceKeys::customHistorySources,
                  QStringLiteral(R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF",)"
                                 R"("agent":"codex","path":"/mnt/backup/codex"}])"));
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
    // Tab enters the language choice at the chosen language.
    for (int step = 0; step < 10; ++step) {
      QWidget* at = QApplication::focusWidget();
      if (at && at->objectName().startsWith(QLatin1String("settings-language-"))) {
        if (at->objectName() != QStringLiteral("settings-language-") + lang)
          faults << lang + QStringLiteral(" settings: Tab entered at ") + at->objectName();
        break;
      }
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCoreApplication::processEvents();
    }
    firstStop->setFocus(Qt::TabFocusReason);
    faults << checkTree(settings, lang + " settings") << tabRound(settings, lang + " settings")
           << choices(settings, lang + " settings") << uniqueNames(settings, lang + " settings")
           << widgetRowNames(settings, lang + " settings")
           << checkRoles(settings, lang + " settings",
                         {{"settings-language-system", QAccessible::RadioButton,
                           [](const QAccessible::State& s) { return s.checkable && !s.checked; }},
                          {language == AppLanguage::english ? "settings-language-english"
                                                            : "settings-language-simplifiedChinese",
                           QAccessible::RadioButton, checked},
                          {"settings-language", QAccessible::Grouping, nullptr}});
    valueFaults << values(settings, lang + " settings");
    settings.close();

    // The welcome sheet.
    OnboardingView welcome([] {}, [] {}, language);
    ASSERT_TRUE(showFocused(welcome));
    settle();
    faults << checkTree(welcome, lang + " welcome") << tabRound(welcome, lang + " welcome")
           << uniqueNames(welcome, lang + " welcome");
  }
  EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
  EXPECT_TRUE(valueFaults.isEmpty()) << valueFaults.join(u'\n').toStdString();
}

// One key, one thing heard: typing in the search panel says the count once
// the search has answered, and Return on a result goes straight to its row
// in the session list, read once.
TEST_F(AccessibilityWalkOnDisplay, EachKeyIsHeardOnce) {
  QStringList faults;
  for (const AppLanguage language : {AppLanguage::english, AppLanguage::simplifiedChinese}) {
    const QString lang = rawValue(language);
    const auto text = [language](const char* english) {
      return L10n::text(QString::fromUtf8(english), language);
    };
    open(language, QStringLiteral("/home/ada/src/payments-service"), QStringLiteral("codex:p0s0"));
    ContentViewWidget& main = widget();
    window().focusSessionSearch();
    settle();
    GlobalSearchPanelWidget* panel = main.globalSearchPanel();
    ASSERT_NE(panel, nullptr);
    service->search = [](const QString& query) -> ServiceResult<QList<AgentSession>> {
      if (query.contains(QLatin1String("zz"))) return QList<AgentSession>{};
      return library().mid(0, 3);
    };

    // A word typed letter by letter, quicker than the search waits, then
    // one with nothing found: each answer said once, nothing before it.
    const struct {
      const char* typed;
      QString said;
    } searches[] = {{"login", QStringLiteral("polite: ") + text("%1 results").arg(3)},
                    {"zz", QStringLiteral("polite: ") + text("No Search Results")}};
    for (const auto& search : searches) {
      panel->searchField()->clear();
      settle();
      clock.advance(std::chrono::seconds(1));
      settle();
      HeardEvents heard(true);
      for (const char letter : std::string_view(search.typed)) {
        QTest::keyClick(panel->searchField(), letter);
        settle();
        if (!heard.announcements().isEmpty())
          faults << lang + QStringLiteral(" typing \"%1\" said %2 before the search answered")
                               .arg(QString::fromLatin1(search.typed),
                                    heard.announcements().join(u'|'));
      }
      clock.advance(std::chrono::seconds(1));
      settle();
      if (heard.announcements() != QStringList{search.said})
        faults << lang +
                      QStringLiteral(" the answer to \"%1\" was heard as: ")
                          .arg(QString::fromLatin1(search.typed)) +
                      heard.announcements().join(u'|');
    }

    // Return on a result: the opened row, and only it.
    panel->searchField()->clear();
    QTest::keyClicks(panel->searchField(), QStringLiteral("login"));
    clock.advance(std::chrono::seconds(1));
    settle();
    QWidget* result = nullptr;
    for (int step = 0; step < 10 && !result; ++step) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCoreApplication::processEvents();
      QWidget* at = QApplication::focusWidget();
      if (at && at->objectName().startsWith(QLatin1String("global-search-result-"))) result = at;
    }
    ASSERT_NE(result, nullptr) << "Tab never reached a result";
    const QString opened = result->objectName().mid(int(strlen("global-search-result-")));
    QString title;
    for (const AgentSession& s : library())
      if (s.id == opened) title = s.title;
    QStringList moves;
    {
      HeardEvents heard(true);
      QTest::keyClick(result, Qt::Key_Return);
      settle();
      moves = heard.focusMoves();
    }
    if (moves.size() != 1 || !moves[0].startsWith(QStringLiteral("ListItem ") + title))
      faults << lang + QStringLiteral(" Return on a result was heard as: ") +
                    moves.join(QStringLiteral(" | "));

    // A letter on a closed combo box searches its choices, and Qt tells of
    // the row its hidden list moves to: the box keeps the keyboard, and
    // nothing is heard from the list that does not show.
    for (QWidget* shown : QApplication::allWidgets()) {
      auto* box = qobject_cast<QComboBox*>(shown);
      if (!box || !box->isVisible() || !box->isEnabled() || box->isEditable()) continue;
      box->setFocus(Qt::TabFocusReason);
      settle();
      HeardEvents heard(true);
      QTest::keyClick(box, Qt::Key_Q);
      QAccessibleEvent rowTold(box->view(), QAccessible::Focus);
      rowTold.setChild(std::max(0, box->view()->currentIndex().row()));
      a11y::tell(&rowTold);
      settle();
      if (!heard.focusMoves().isEmpty())
        faults << lang + u' ' + box->objectName() +
                      QStringLiteral(" heard a letter typed on it as: ") +
                      heard.focusMoves().join(QStringLiteral(" | "));
    }
  }
  EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
}

// What an action changes is heard as a status, without the keyboard moving:
// a copy, an export, a refused save and a refresh renaming the keyboard's
// row; and a row a reader holds reads nothing once its item is gone.
TEST_F(AccessibilityWalkOnDisplay, WhatChangesIsHeard) {
  QStringList faults;
  for (const AppLanguage language : {AppLanguage::english, AppLanguage::simplifiedChinese}) {
    const QString lang = rawValue(language);
    const auto text = [language](const char* english) {
      return L10n::text(QString::fromUtf8(english), language);
    };
    // The window as first loaded: opened afresh, it would show no library.
    setPreference(PreferenceKeys::appLanguage, rawValue(language));
    window().setSelectedProjectID(QStringLiteral("/home/ada/src/payments-service"));
    if (!widget().isVisible()) {
      ASSERT_TRUE(showFocused(widget()));
    }
    settle();
    ContentViewWidget& main = widget();

    // A refresh that renames the keyboard's row says the new name once;
    // one that leaves it alike says nothing.
    QListView* rows = main.sessionList()->listView();
    rows->setFocus(Qt::TabFocusReason);
    settle();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(rows);
    for (int r = 0; r < rows->model()->rowCount(); ++r)
      if (rows->model()->index(r, 0).data(SessionListModel::sessionIDRole) == library()[0].id)
        rows->setCurrentIndex(rows->model()->index(r, 0));
    settle();
    QStringList ids;
    for (int r = 0; r < rows->model()->rowCount(); ++r)
      ids << rows->model()->index(r, 0).data(SessionListModel::sessionIDRole).toString();
    // Each row read as it shows, in a list that holds the library.
    faults << rowNames(rows, lang)
           << rowNames(main.findChild<QListView*>(QStringLiteral("sidebar-projects")), lang);
    // The two sessions that read alike, in the list and on the project's
    // memory card heading it, are still told apart.
    faults << uniqueNames(main, lang + QStringLiteral(" library"));
    ASSERT_TRUE(rows->currentIndex().isValid())
        << ids.join(',').toStdString() << " want " << library()[0].id.toStdString() << " projects "
        << main.findChild<QListView*>(QStringLiteral("sidebar-projects"))->model()->rowCount()
        << " visible " << rows->isVisible() << " sel "
        << window().selectedProjectID().value_or("none").toStdString();
    const int current = rows->currentIndex().row();
    list->child(current)->text(QAccessible::Name);  // as a reader reads the focused row
    QList<AgentSession> renamed = library();
    renamed[0].title = QStringLiteral("Rotate the signing key ") + lang;
    for (const bool rename : {true, false}) {
      HeardEvents heard;
      load(renamed);
      settle();
      // A refresh that changes nothing renames nothing, the row or any control.
      QStringList names;
      for (const HeardEvents::Event& e : heard.events)
        if (e.type == QAccessible::NameChanged && (!rename || e.role == QAccessible::ListItem))
          names << roleName(e.role) + u' ' + e.name;
      const bool heardOnce =
          names.size() == 1 && names[0].startsWith(QStringLiteral("ListItem ") + renamed[0].title);
      if (rename ? !heardOnce : !names.isEmpty())
        faults << lang + QStringLiteral(" a refresh %1 the row was heard as: ")
                             .arg(rename ? "renaming" : "not renaming") +
                      names.join(QStringLiteral(" | "));
    }

    // A new list under a row a reader holds: the row reads nothing after.
    QAccessibleInterface* held = list->child(current + 1);
    ASSERT_NE(held, nullptr);
    const QAccessible::Id heldID = QAccessible::uniqueId(held);
    window().setSelectedProjectID(QStringLiteral("/home/ada/项目/web"));
    settle();
    if (QAccessibleInterface* after = QAccessible::accessibleInterface(heldID);
        after && after->isValid())
      faults << lang + QStringLiteral(" a held row now reads ") + after->text(QAccessible::Name);

    // Copy and export from the message bar.
    {
      platform::FakePlatformServices fakes;
      tamsel::testing::TempDir dir;
      fakes.fileDialog->answers = {QString::fromStdString((dir.path() / "messages.md").string())};
      QWidget holder;
      auto* layout = new QVBoxLayout(&holder);
      auto* bar = new DetailMessageFilterBar(*fakes.clipboard, *fakes.fileDialog, clock);
      layout->addWidget(bar);
      DetailMessageFilterBar::Inputs inputs;
      inputs.sessionTitle = QStringLiteral("Rotate the deploy key");
      inputs.fileName = QStringLiteral("rotate");
      inputs.allMessages = library()[0].messages;
      inputs.messages = inputs.allMessages;
      inputs.visibleCount = inputs.totalCount = inputs.messages.size();
      inputs.language = language;
      bar->setInputs(inputs);
      ASSERT_TRUE(showFocused(holder));
      HeardEvents heard;
      bar->copyButton()->click();
      bar->exportButton()->click();
      settle();
      const QStringList want{QStringLiteral("polite: ") + text("Visible messages copied"),
                             QStringLiteral("polite: ") + text("Visible messages exported")};
      if (heard.announcements() != want)
        faults << lang + QStringLiteral(" copy and export were heard as: ") +
                      heard.announcements().join(QStringLiteral(" | "));
    }

    // A refused save interrupts with its red line, and a window opened while
    // it shows reads it at once.
    {
      tamsel::testing::TempDir dir;
      struct FullDisk : SettingsFileSystem {
        ssize_t write(int, const void*, size_t) override {
          errno = ENOSPC;
          return -1;
        }
      };
      Preferences refusing(QString::fromStdString((dir.path() / "Tamsel.conf").string()),
                           std::make_shared<FullDisk>());
      QWidget window;
      auto* layout = new QVBoxLayout(&window);
      layout->addWidget(new QLabel(QStringLiteral("Settings")));
      auto* notice = new SettingsNoticeLabel(refusing, &window);
      layout->addWidget(notice);
      ASSERT_TRUE(showFocused(window));
      QStringList said;
      {
        HeardEvents heard;
        refusing.setValue(PreferenceKeys::showTokenStats, false);
        refusing.sync();
        settle();
        said = heard.announcements();
      }
      if (said != QStringList{QStringLiteral("assertive: ") + notice->text()} ||
          notice->text().isEmpty())
        faults << lang + QStringLiteral(" a refused save was heard as: ") + said.join(u'|');
      // Said once the window is active, where a reader's speech of the
      // window opening would not cut it.
      window.hide();
      bool heardWhileActive = true;
      {
        HeardEvents heard;
        window.show();
        window.activateWindow();
        (void)QTest::qWaitFor([&] { return window.isActiveWindow(); }, 3000);
        settle();
        said = heard.announcements();
        for (const HeardEvents::Event& e : heard.events)
          if (e.type == QAccessible::ObjectShow && e.role == QAccessible::AlertMessage)
            heardWhileActive = heardWhileActive && e.windowActive;
      }
      if (said != QStringList{QStringLiteral("assertive: ") + notice->text()} || !heardWhileActive)
        faults << lang + QStringLiteral(" a window opened over a refused save read: ") +
                      said.join(u'|') + (heardWhileActive ? "" : " before it was active");
    }

    // The findings sheet's copy.
    open(language, QStringLiteral("__tamsel_insights__"), std::nullopt);
    auto* details =
        widget().findChild<QAbstractButton*>(QStringLiteral("insights-security-view-details"));
    ASSERT_NE(details, nullptr);
    details->click();
    settle();
    SecurityFindingsSheetView* sheet = widget().insights()->findingsSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([sheet] { return sheet->isActiveWindow(); }, windowSystemPatience));
    {
      HeardEvents heard;
      sheet->findChild<QAbstractButton*>(QStringLiteral("security-copy-details"))->click();
      settle();
      if (heard.announcements() !=
          QStringList{QStringLiteral("polite: ") + text("Redacted details copied")})
        faults << lang + QStringLiteral(" the findings copy was heard as: ") +
                      heard.announcements().join(u'|');
    }
    sheet->reject();
    settle();
  }
  EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
}

// Return and Enter press a focused button as Space does, whatever kind it is.
TEST_F(AccessibilityWalkOnDisplay, ReturnAndSpacePressEveryButton) {
  a11y::installInterfaces();
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* push = new QPushButton(QStringLiteral("Push"));
  auto* tool = new QToolButton;
  tool->setText(QStringLiteral("Tool"));
  auto* row = new views::RowButton;
  auto* rowLines = new QVBoxLayout(row);
  rowLines->addWidget(new QLabel(QStringLiteral("Recent task")));
  row->finishChildren();
  QList<QAbstractButton*> buttons{push, tool, row};
  for (QAbstractButton* button : buttons) {
    button->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(button);
  }
  ASSERT_TRUE(showFocused(window));
  QStringList faults;
  for (QAbstractButton* button : buttons)
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
      int presses = 0;
      const auto counted = QObject::connect(button, &QAbstractButton::clicked, [&] { ++presses; });
      button->setFocus(Qt::TabFocusReason);
      QTest::keyClick(button, key);
      // Pressed, and up again: a press still held down may click once more.
      (void)QTest::qWaitFor([&] { return presses > 0 && !button->isDown(); }, 5000);
      QObject::disconnect(counted);
      if (presses != 1)
        faults << button->text() + button->accessibleName() +
                      QStringLiteral(": key %1 pressed it %2 times").arg(key).arg(presses);
    }
  EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
}

}  // namespace accessibility_walk_on_display_test
}  // namespace
}  // namespace tamsel::app::testing
