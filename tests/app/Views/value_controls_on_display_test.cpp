// What a screen reader is told of the controls that hold a value and of the
// choices of one, in English and Chinese, through Qt's accessibility
// interfaces and the events Qt hands the AT-SPI bridge: every combo box is
// named by its choice with its label beside, and says a new choice once; the
// arrows in a choice of one check the new choice before it takes the focus.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QMetaEnum>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <functional>

#include "Platform/FakePlatform.h"
#include "Services/SourceStatusServing.h"
#include "Support/L10n.h"
#include "Views/Insights/InsightCharts.h"
#include "Views/Insights/InsightsView.h"
#include "Views/Main/content_view_on_display_support.h"
#include "Views/Settings/SettingsController.h"
#include "Views/Settings/SettingsView.h"
#include "Views/Shared/Accessibility/Accessibility.h"
#include "Views/heard_events.h"
#include "app_test_support.h"
#include "on_display.h"

namespace tamsel::app::testing {
namespace {
namespace value_controls_on_display_test {

// What Qt tells assistive tools of `objects` while this lives, in order,
// with what each read at that moment, as a reader asks as an event arrives.
// Qt hands its events on only while a screen reader listens, so they are
// taken where Qt makes them: it tells a combo box's value right after
// currentIndexChanged, a button's checked state right after toggled, and
// the focus right after the widget's FocusIn.
class ToldEvents final : public QObject {
 public:
  enum class Kind { value, checked, focus };
  struct Told {
    Kind kind;
    QObject* object;
    QString name;
    bool checked;
  };

  explicit ToldEvents(const QList<QWidget*>& objects) {
    for (QWidget* object : objects) {
      object->installEventFilter(this);
      if (auto* combo = qobject_cast<QComboBox*>(object))
        connect(combo, &QComboBox::currentIndexChanged, this,
                [this, combo] { note(Kind::value, combo); });
      if (auto* button = qobject_cast<QAbstractButton*>(object))
        connect(button, &QAbstractButton::toggled, this,
                [this, button] { note(Kind::checked, button); });
    }
  }

  QList<Told> told;

  QList<Told> about(const QObject* object, Kind kind) const {
    QList<Told> found;
    for (const Told& t : told)
      if (t.object == object && t.kind == kind) found << t;
    return found;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::FocusIn) note(Kind::focus, watched);
    return false;
  }

 private:
  void note(Kind kind, QObject* object) {
    QAccessibleInterface* i = QAccessible::queryAccessibleInterface(object);
    told.append(
        {kind, object, i ? i->text(QAccessible::Name) : QString(), i && i->state().checked});
  }
};

QList<AgentSession> library() {
  QList<AgentSession> sessions;
  for (int i = 0; i < 4; ++i) {
    AgentSession s = storedSession(QStringLiteral("p0s%1").arg(i), 2, 3, longProjectPaths()[0]);
    s.updatedAt = utc(2024, 4, 28).addSecs(-3600 * i);
    s.title = QStringLiteral("Rotate the deploy key %1").arg(i);
    s.model = i % 2 ? QStringLiteral("gpt-5") : QStringLiteral("claude-opus-4");
    sessions.append(s);
  }
  return sessions;
}

class NoSources final : public SourceStatusServing {
 public:
  ServiceResult<QList<SourceStatus>> loadSourceStatuses() const override {
    return QList<SourceStatus>{};
  }
  ServiceResult<IndexStatus> loadIndexStatus() const override { return IndexStatus{}; }
};

class ValueControlsOnDisplay : public ContentViewOnDisplayTest {
 protected:
  void SetUp() override {
    if (!showOnDisplay(library(), QSize(1366, 800)))
      GTEST_SKIP() << "needs an X server with a window manager: run it through run_on_display.sh";
  }

  // The main window afresh on `project` (the dashboard's id for Insights).
  void open(AppLanguage language, const QString& project) {
    widget_.reset();
    setPreference(PreferenceKeys::appLanguage, rawValue(language));
    restoreSelection(project, project.startsWith(u'/')
                                  ? std::optional<QString>(QStringLiteral("codex:p0s0"))
                                  : std::nullopt);
    window_.reset();
    load(library());
    widget_ = std::make_unique<ContentViewWidget>(window(), clock);
    widget_->resize(1366, 800);
    ASSERT_TRUE(showFocused(*widget_));
    settle();
  }

  std::unique_ptr<SettingsView> openSettings() {
    auto settings = std::make_unique<SettingsView>(
        store, SettingsView::Environment{std::make_shared<NoSources>(), Preferences::standard(),
                                         &executor, &clock, fakes.services()});
    settings->resize(700, 800);
    EXPECT_TRUE(showFocused(*settings));
    settle();
    return settings;
  }

  // Every combo box of `top` that shows, read as a reader reads it, then
  // moved one choice by key and back.
  QStringList checkComboBoxes(QWidget& top, const QString& screen) {
    QStringList faults;
    int seen = 0;
    for (QComboBox* combo : top.findChildren<QComboBox*>()) {
      if (!combo->isVisible()) continue;
      ++seen;
      const QString at = screen + u' ' + combo->objectName() + QStringLiteral(": ");
      QAccessibleInterface* i = QAccessible::queryAccessibleInterface(combo);
      const QString shown = combo->currentText();
      if (i->role() != QAccessible::ComboBox) faults << at + QStringLiteral("not a combo box");
      if (shown.isEmpty() || i->text(QAccessible::Name) != shown ||
          i->text(QAccessible::Value) != shown)
        faults << at + QStringLiteral("shows \"%1\", named \"%2\", value \"%3\"")
                           .arg(shown, i->text(QAccessible::Name), i->text(QAccessible::Value));
      // Its label: a label shown beside it, or else its description.
      QString label;
      for (const auto& [other, relation] : i->relations(QAccessible::Label))
        if (auto* shownLabel = qobject_cast<QLabel*>(other->object())) label = shownLabel->text();
      if (label.isEmpty()) label = i->text(QAccessible::Description);
      if (label.isEmpty() || label == shown)
        faults << at + QStringLiteral("its label is \"%1\"").arg(label);
      // Its list of choices is its child.
      QAccessibleInterface* list = i->childCount() == 1 ? i->child(0) : nullptr;
      if (!list || list->object() != combo->view() || list->parent() != i ||
          i->indexOfChild(list) != 0 || list->childCount() < combo->count())
        faults << at + QStringLiteral("its list of choices is not its child");

      // A key that changes the choice tells the new one, once (one with a
      // single choice has none to move to).
      if (combo->count() < 2) continue;
      combo->setFocus(Qt::TabFocusReason);
      settle();
      const Qt::Key toward = combo->currentIndex() + 1 < combo->count() ? Qt::Key_Down : Qt::Key_Up;
      QStringList heard;
      {
        ToldEvents told({combo});
        QTest::keyClick(combo, toward);
        settle();
        for (const ToldEvents::Told& t : told.about(combo, ToldEvents::Kind::value))
          heard << t.name;
      }
      if (heard != QStringList{combo->currentText()} || combo->currentText() == shown)
        faults << at + QStringLiteral("moved from \"%1\" to \"%2\", heard as: %3")
                           .arg(shown, combo->currentText(), heard.join(QStringLiteral(" | ")));
      QTest::keyClick(combo, toward == Qt::Key_Down ? Qt::Key_Up : Qt::Key_Down);
      settle();
      if (combo->currentText() != shown) faults << at + QStringLiteral("did not move back");
    }
    if (seen == 0) faults << screen + QStringLiteral(": no combo box shows");
    return faults;
  }

  // Every choice of one in `top` (segments, radio buttons, page tabs),
  // walked by the arrows to its end and back: at each key the new choice
  // is told checked before it is told focused, and reads checked then.
  QStringList checkChoices(QWidget& top, const QString& screen) {
    QStringList faults;
    int seen = 0;
    for (QButtonGroup* group : top.findChildren<QButtonGroup*>()) {
      const QList<QAbstractButton*> buttons = group->buttons();
      if (buttons.size() < 2 || !group->checkedButton() ||
          !(buttons.first()->property("tamselChoiceItem").toBool() ||
            buttons.first()->property("tamselPageTab").toBool()) ||
          !buttons.first()->isVisible())
        continue;
      ++seen;
      const QPointer<QAbstractButton> start = group->checkedButton();
      start->setFocus(Qt::TabFocusReason);
      settle();
      for (const Qt::Key key : {Qt::Key_Right, Qt::Key_Left}) {
        for (int step = 0; step < buttons.size(); ++step) {
          QAbstractButton* from = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
          if (!from) {
            faults << screen + QStringLiteral(": the arrows lost the keyboard");
            return faults;
          }
          ToldEvents told({buttons.begin(), buttons.end()});
          QTest::keyClick(from, key);
          settle();
          auto* to = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
          if (to == from) break;  // an end
          const QString at =
              screen + u' ' + (to ? to->objectName() : QStringLiteral("?")) + QStringLiteral(": ");
          qsizetype checkedAt = -1, focusedAt = -1;
          for (qsizetype e = 0; e < told.told.size(); ++e) {
            const ToldEvents::Told& t = told.told[e];
            if (t.object != to) continue;
            if (t.kind == ToldEvents::Kind::checked && checkedAt < 0) {
              checkedAt = e;
              if (!t.checked) faults << at + QStringLiteral("told unchecked as it was chosen");
            }
            if (t.kind == ToldEvents::Kind::focus && focusedAt < 0) {
              focusedAt = e;
              if (!t.checked) faults << at + QStringLiteral("read unchecked at its focus");
            }
          }
          if (!to || !to->isChecked() || checkedAt < 0 || focusedAt < 0 || checkedAt > focusedAt)
            faults << at + QStringLiteral("checked told at %1, focus at %2")
                               .arg(checkedAt)
                               .arg(focusedAt);
          if (from->isChecked()) faults << at + QStringLiteral("the old choice stays checked");
          for (const ToldEvents::Told& t : told.about(from, ToldEvents::Kind::checked))
            if (t.checked) faults << at + QStringLiteral("the old choice told checked");
        }
      }
      if (start && !start->isChecked()) start->click();
      settle();
    }
    if (seen == 0) faults << screen + QStringLiteral(": no choice of one shows");
    return faults;
  }

  platform::FakePlatformServices fakes;
};

TEST_F(ValueControlsOnDisplay, EveryComboBoxIsNamedByItsChoiceWithItsLabelBeside) {
  QStringList faults;
  for (const AppLanguage language : {AppLanguage::english, AppLanguage::simplifiedChinese}) {
    const QString lang = rawValue(language);
    open(language, longProjectPaths()[0]);
    faults << checkComboBoxes(widget(), lang + QStringLiteral(" main"));
    open(language, QStringLiteral("__tamsel_insights__"));
    faults << checkComboBoxes(widget(), lang + QStringLiteral(" insights"));
    std::unique_ptr<SettingsView> settings = openSettings();
    faults << checkComboBoxes(*settings, lang + QStringLiteral(" settings"));
  }
  EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
}

TEST_F(ValueControlsOnDisplay, TheArrowsCheckAChoiceBeforeItTakesTheFocus) {
  QStringList faults;
  for (const AppLanguage language : {AppLanguage::english, AppLanguage::simplifiedChinese}) {
    const QString lang = rawValue(language);
    open(language, longProjectPaths()[0]);
    faults << checkChoices(widget(), lang + QStringLiteral(" main"));
    {
      // The dashboard's chart metric pickers, each over its chart.
      QWidget charts;
      auto* layout = new QVBoxLayout(&charts);
      auto* agents = new AgentChartSection;
      agents->setPoints({AgentChartPoint{CodeAgent::codex, 3, 12, 4000, 5}}, language);
      auto* models = new ModelChartSection;
      models->setPoints({ModelChartPoint{QStringLiteral("gpt-5"), 3, 12, 4000, 10, 20}}, language);
      layout->addWidget(agents);
      layout->addWidget(models);
      charts.resize(900, 700);
      EXPECT_TRUE(showFocused(charts));
      settle();
      faults << checkChoices(charts, lang + QStringLiteral(" charts"));
    }
    std::unique_ptr<SettingsView> settings = openSettings();
    faults << checkChoices(*settings, lang + QStringLiteral(" settings"));
    setPreference(PreferenceKeys::appLanguage, rawValue(language));
  }
  EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
}

// A reader keeps what it read of a widget until it is told of a change: a
// description that follows the language (a tooltip, a field's placeholder, a
// combo box's label) is told again when the language changes, on every
// screen, or Chinese controls went on being described in English.
TEST_F(ValueControlsOnDisplay, ADescriptionTheLanguageChangesIsToldAgain) {
  using Descriptions = QList<std::pair<QPointer<QWidget>, QString>>;
  const auto describe = [](QWidget& top) {
    Descriptions described;
    for (QWidget* w : top.findChildren<QWidget*>()) {
      // One set by the app is told by Qt itself.
      if (!w->isVisible() || !w->accessibleDescription().isEmpty()) continue;
      if (QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w))
        described.append({w, i->text(QAccessible::Description)});
    }
    return described;
  };
  // Settings describes its controls in words of its own, told as they change.
  const auto untold = [](const Descriptions& before, const HeardEvents& heard,
                         const QString& screen, bool someFollow = true) {
    QStringList faults;
    int changed = 0;
    for (const auto& [w, was] : before) {
      if (!w) continue;
      QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w);
      const QString now = i ? i->text(QAccessible::Description) : QString();
      if (now == was) continue;
      ++changed;
      bool told = false;
      for (const HeardEvents::Event& e : heard.events)
        told = told || (e.type == QAccessible::DescriptionChanged && e.object == w);
      if (!told)
        faults << screen + u' ' + w->objectName() +
                      QStringLiteral(" (%1): \"%2\" became \"%3\" untold")
                          .arg(QString::fromLatin1(w->metaObject()->className()), was, now);
    }
    if (someFollow && changed == 0)
      faults << screen + QStringLiteral(": no description follows the language");
    return faults;
  };
  QStringList faults;
  for (const QString& screen : {longProjectPaths()[0], QStringLiteral("__tamsel_insights__")}) {
    open(AppLanguage::english, screen);
    const Descriptions before = describe(widget());
    HeardEvents heard(true);
    setPreference(PreferenceKeys::appLanguage, rawValue(AppLanguage::simplifiedChinese));
    settle();
    faults << untold(before, heard, screen);
  }
  setPreference(PreferenceKeys::appLanguage, rawValue(AppLanguage::english));
  std::unique_ptr<SettingsView> settings = openSettings();
  const Descriptions before = describe(*settings);
  {
    HeardEvents heard(true);
    setPreference(PreferenceKeys::appLanguage, rawValue(AppLanguage::simplifiedChinese));
    settle();
    faults << untold(before, heard, QStringLiteral("settings"), false);
  }
  EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
}

// Down on Agent in Settings' custom locations moves the agent that Add History
// Location adds for: each agent in turn, as the menu shows it.
TEST_F(ValueControlsOnDisplay, AddHistoryLocationIsForTheAgentTheMenuShows) {
  for (const AppLanguage language : {AppLanguage::english, AppLanguage::simplifiedChinese}) {
    setPreference(PreferenceKeys::appLanguage, rawValue(language));
    std::unique_ptr<SettingsView> settings = openSettings();
    auto* agent = settings->findChild<QComboBox*>(QStringLiteral("settings-custom-agent"));
    auto* add = settings->findChild<QPushButton*>(QStringLiteral("settings-add-location"));
    ASSERT_NE(agent, nullptr);
    ASSERT_NE(add, nullptr);
    agent->setFocus(Qt::TabFocusReason);
    QTest::keyClick(agent, Qt::Key_Home);
    settle();
    tamsel::testing::TempDir dir;
    for (int shown = 0; shown < agent->count(); ++shown) {
      if (shown > 0) QTest::keyClick(agent, Qt::Key_Down);
      settle();
      ASSERT_EQ(agent->currentIndex(), shown);
      const QString name = agent->currentText();
      const QString folder =
          QString::fromStdString(dir.mkdir("history-" + std::to_string(shown)).string());
      fakes.fileDialog->answers = {folder};
      fakes.fileDialog->requests.clear();
      add->click();
      settle();
      ASSERT_EQ(fakes.fileDialog->requests.size(), 1);
      EXPECT_TRUE(fakes.fileDialog->requests[0].title.contains(name))
          << fakes.fileDialog->requests[0].title.toStdString() << " for " << name.toStdString();
      const QList<CustomHistorySource> stored = settings->controller().customSources();
      ASSERT_FALSE(stored.isEmpty());
      EXPECT_EQ(displayName(stored.last().agent), name);
      EXPECT_EQ(stored.last().path, folder);
    }
  }
}

// A progress bar reads its value as its text shows it; a busy one, with no
// value, reads as busy while it shows and gives no number.
TEST(ProgressBarAccessible, ReadsItsShownValueOrBusy) {
  a11y::installInterfaces();
  struct Case {
    int minimum, maximum, value;
    bool shown;
    QString value_read;
    bool busy;
  };
  const QList<Case> cases{{0, 100, 40, true, QStringLiteral("40%"), false},
                          {0, 8, 2, true, QStringLiteral("25%"), false},
                          {0, 0, 0, true, QString(), true},
                          {0, 0, 0, false, QString(), false}};
  for (const Case& c : cases) {
    QWidget window;
    auto* bar = new QProgressBar(&window);
    bar->setRange(c.minimum, c.maximum);
    bar->setValue(c.value);
    bar->setVisible(c.shown);
    window.show();
    QAccessibleInterface* i = QAccessible::queryAccessibleInterface(bar);
    SCOPED_TRACE(c.maximum);
    EXPECT_EQ(i->role(), QAccessible::ProgressBar);
    EXPECT_EQ(i->text(QAccessible::Value), c.value_read);
    EXPECT_EQ(bool(i->state().busy), c.busy);
    if (c.maximum > c.minimum) {
      ASSERT_NE(i->valueInterface(), nullptr);
      EXPECT_EQ(i->valueInterface()->currentValue().toInt(), c.value);
    } else {
      EXPECT_EQ(i->valueInterface(), nullptr);
    }
  }
}

}  // namespace value_controls_on_display_test
}  // namespace
}  // namespace tamsel::app::testing
