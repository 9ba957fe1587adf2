// The app's windows at the desktop's scales, fonts and screens (the main
// window's panes, the global search panel over it with results, Settings,
// the welcome sheet, the project memory card and its context editor): once
// shown each settles (no layout asks for another, no widget is built while
// nothing happens), lies on the screen, every control the keyboard reaches
// has room and lies within the window or within a scroll area that brings it
// into view, and no pane lies over another. QT_SCALE_FACTOR is read once, as
// the application starts: each scale runs in a process of its own on the
// same X server (TAMSEL_TEST_SCALES lists them); the screen is the run's
// (TAMSEL_DISPLAY_SIZE, see run_on_display.sh).

#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QAccessible>
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QFileDialog>
#include <QGraphicsEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>

#include "Services/SessionFigures.h"
#include "App/MainWindow.h"
#include "App/TamselApp.h"
#include "Platform/FakePlatform.h"
#include "Platform/Qt/QtFileDialog.h"
#include "Platform/Qt/WindowRoom.h"
#include "Stores/store_test_support.h"
#include "Support/PreferenceKeys.h"
#include "Views/GlobalSearch/GlobalSearchPanelWidget.h"
#include "Views/GlobalSearch/GlobalSearchResultViews.h"
#include "Views/Insights/InsightsView.h"
#include "Views/Main/ContentViewWidget.h"
#include "Views/ProjectContext/ProjectContextDialogs.h"
#include "Views/Security/SecurityFindingsSheetView.h"
#include "Views/Security/security_fixture.h"
#include "Views/Shared/Layout/ScreenRoom.h"
#include "Views/Shared/Style/Motion.h"
#include "on_display.h"
#include "screenshot.h"

namespace tamsel::app::testing {
namespace {
namespace scale_on_display_test {

const QString projectPath =
    QStringLiteral("/home/ada/项目/一个名字特别长的单体仓库/apps/payments-service/internal/retry");

// What a session's messages hold: long prose, Chinese, an unbroken token,
// code, and a tool's output.
QList<ConversationMessage> realisticMessages(qint64 offset, qint64 limit, qint64 count) {
  const QStringList texts = {
      QStringLiteral("修复登录页在慢速网络下偶尔超时的问题：请先读一下 retry_policy.go，"
                     "然后告诉我为什么第三次重试之后就放弃了。"),
      QStringLiteral("The retry policy gives up after the third attempt because the backoff "
                     "doubles from 800 ms and the request's own deadline is 5 s, so the fourth "
                     "attempt would start after the deadline has passed. I'll move the deadline "
                     "check before the sleep and cap the backoff at 2 s."),
      QStringLiteral("sha256:9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"
                     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"),
      QStringLiteral("func (p *Policy) Next(attempt int) time.Duration {\n"
                     "\td := p.Base << attempt\n\tif d > p.Cap {\n\t\treturn p.Cap\n\t}\n"
                     "\treturn d\n}"),
  };
  QList<ConversationMessage> out;
  for (qint64 i = offset; i < std::min(offset + limit, count); ++i) {
    const auto role = i % 4 == 0 ? MessageRole::user
                      : i % 4 == 3 ? MessageRole::tool
                                   : MessageRole::assistant;
    out.append(message(QStringLiteral("m%1").arg(i), role, texts[i % texts.size()],
                       role == MessageRole::tool ? std::optional(QStringLiteral("shell"))
                                                 : std::nullopt));
  }
  return out;
}

// The events of a window that has not settled: layouts asking for another
// pass, and widgets made.
class UnsettledEvents final : public QObject {
 public:
  UnsettledEvents() { qApp->installEventFilter(this); }
  ~UnsettledEvents() override { qApp->removeEventFilter(this); }

  int count() const { return count_; }
  void reset() {
    count_ = 0;
    seen_.clear();
  }
  // The widgets that took them, the most frequent first.
  std::string describe() const {
    QList<std::pair<int, QString>> byCount;
    for (auto it = seen_.cbegin(); it != seen_.cend(); ++it) byCount.append({it.value(), it.key()});
    std::sort(byCount.begin(), byCount.end(), std::greater<>());
    QStringList out;
    for (qsizetype i = 0; i < std::min<qsizetype>(byCount.size(), 8); ++i)
      out.append(QStringLiteral("%1× %2").arg(byCount[i].first).arg(byCount[i].second));
    return out.join(QStringLiteral("; ")).toStdString();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const bool made = event->type() == QEvent::ChildAdded &&
                      static_cast<QChildEvent*>(event)->child()->isWidgetType();
    if (event->type() == QEvent::LayoutRequest || made) {
      ++count_;
      const QString what = QStringLiteral("%1 %2 \"%3\"")
                               .arg(made ? QStringLiteral("child added to")
                                         : QStringLiteral("layout request to"),
                                    QString::fromLatin1(watched->metaObject()->className()),
                                    watched->objectName());
      ++seen_[what];
    }
    return false;
  }

 private:
  int count_ = 0;
  QHash<QString, int> seen_;
};

// The paint events a window's widgets take, each as the part of the window
// it paints.
class PaintedAreas final : public QObject {
 public:
  explicit PaintedAreas(QWidget& window) : window_(window) { qApp->installEventFilter(this); }
  ~PaintedAreas() override { qApp->removeEventFilter(this); }

  void reset() { painted_.clear(); }
  // What was painted outside `allowed` (in the window's coordinates), one
  // line per widget.
  QStringList outside(const QRegion& allowed) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(watched);
    if (w->window() != &window_) return false;
    const QPoint at = w->mapTo(&window_, QPoint());
    painted_.append({w, static_cast<QPaintEvent*>(event)->region().translated(at)});
    return false;
  }

 private:
  QWidget& window_;
  QList<std::pair<QPointer<QWidget>, QRegion>> painted_;
};

QString named(const QWidget* w) {
  return QStringLiteral("%1 \"%2\" (%3)")
      .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(), w->accessibleName());
}

QString rectText(const QRect& r) {
  return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The controls the keyboard reaches that have no room, or that lie, whole
// or in part, outside what holds them: the window, or the scroll area that
// scrolls them into view (which must then lie within the window itself).
// `judgeRoom` false: Qt's own dialog, whose box of folders asks for the
// width of its longest path and shows it elided; its place is what counts.
// `judgeWhole`: a sheet's or dialog's control must also fit whole in the
// view of the scroll area that brings it into view; the main window's
// columns keep their least widths and scroll sideways past a small screen.
QStringList controlsOutOfReach(QWidget& window, bool judgeRoom = true, bool judgeWhole = false) {
  QStringList faults;
  for (QWidget* w : window.findChildren<QWidget*>()) {
    if (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisible() || !w->isEnabled() ||
        w->focusProxy() || w->window() != &window)
      continue;
    if (w->width() <= 0 || w->height() <= 0) {
      faults.append(named(w) + QStringLiteral(" has no room: ") + rectText(w->geometry()));
      continue;
    }
    if (const QSize least = w->minimumSizeHint();
        judgeRoom && least.isValid() &&
        (w->height() < least.height() || w->width() < least.width())) {
      faults.append(named(w) + QStringLiteral(" is cut: %1x%2 of %3x%4")
                                   .arg(w->width())
                                   .arg(w->height())
                                   .arg(least.width())
                                   .arg(least.height()));
      continue;
    }
    const QWidget* at = w;
    QRect shown = w->rect();
    while (!at->isWindow()) {
      QWidget* parent = at->parentWidget();
      shown.translate(at->pos());
      auto* area = qobject_cast<QAbstractScrollArea*>(parent->parentWidget());
      if (area && area->viewport() == parent) {
        // Scrolled into view as it takes the keyboard: the area stands for
        // it, where its view has room to show it whole (a detail pane left
        // a strip beside its list showed its buttons a few letters at a
        // time).
        // Whole: what it needs to be read, not the room a layout stretched it to.
        const QSize least = w->minimumSizeHint().isValid()
                                ? w->minimumSizeHint().boundedTo(w->size())
                                : w->size();
        if (const QSize view = area->viewport()->size();
            judgeWhole && (least.width() > view.width() || least.height() > view.height())) {
          faults.append(named(w) + QStringLiteral(" never shows whole in %1: %2x%3 in %4x%5")
                                       .arg(named(area))
                                       .arg(w->width())
                                       .arg(w->height())
                                       .arg(view.width())
                                       .arg(view.height()));
          break;
        }
        at = area;
        shown = area->rect();
        continue;
      }
      if (!parent->rect().contains(shown)) {
        faults.append(named(w) + QStringLiteral(" lies outside %1: %2 in %3")
                                     .arg(named(parent), rectText(shown), rectText(parent->rect())));
        break;
      }
      at = parent;
    }
  }
  return faults;
}

// Widgets shown in part only, cut by the widget holding them (a tile below
// its grid, a picker past its row): everything shown lies within what holds
// it, but for a scroll area's content, which scrolls.
QStringList widgetsCutByWhatHoldsThem(QWidget& window) {
  QStringList faults;
  for (QWidget* w : window.findChildren<QWidget*>()) {
    if (!w->isVisible() || w->isWindow() || w->window() != &window || w->width() <= 0 ||
        w->height() <= 0)
      continue;
    QWidget* parent = w->parentWidget();
    if (auto* area = qobject_cast<QAbstractScrollArea*>(parent->parentWidget());
        area && area->viewport() == parent)
      continue;
    // A scroll area's own parts (its bars, their corner) are its business.
    if (qobject_cast<QAbstractScrollArea*>(parent) && w != static_cast<QWidget*>(parent)) {
      auto* area = static_cast<QAbstractScrollArea*>(parent);
      if (w != area->viewport()) continue;
    }
    // A pixel over is the rounding of a fractional scale, not a cut.
    if (!parent->rect().adjusted(-1, -1, 1, 1).contains(w->geometry()))
      faults.append(named(w) +
                    QStringLiteral(" is cut by %1: %2 in %3")
                        .arg(named(parent), rectText(w->geometry()), rectText(parent->rect())));
  }
  return faults;
}

// The texts the keys never bring into view: a text cut by a scroll area
// that is itself no stop of the keyboard, where no control the keyboard
// reaches in that area lies near enough that bringing it into view shows the
// text as well (Settings' form scrolled sideways to the buttons at its right
// and left its labels cut at the left, and a line below its last control was
// never shown).
QStringList textsOutOfReach(QWidget& window) {
  QList<QWidget*> controls;
  for (QWidget* w : window.findChildren<QWidget*>())
    if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled() &&
        w->window() == &window)
      controls << w;
  QStringList faults;
  for (QLabel* label : window.findChildren<QLabel*>()) {
    if (!label->isVisible() || label->window() != &window || label->text().trimmed().isEmpty())
      continue;
    for (QWidget* at = label->parentWidget(); at && !at->isWindow(); at = at->parentWidget()) {
      auto* area = qobject_cast<QAbstractScrollArea*>(at->parentWidget());
      if (!area || area->viewport() != at || (area->focusPolicy() & Qt::TabFocus)) continue;
      QWidget* viewport = area->viewport();
      const QRect text(label->mapTo(viewport, QPoint()), label->size());
      if (viewport->rect().contains(text)) continue;
      const bool reached = std::any_of(controls.cbegin(), controls.cend(), [&](QWidget* c) {
        if (!viewport->isAncestorOf(c)) return false;
        const QRect both = text.united(QRect(c->mapTo(viewport, QPoint()), c->size()));
        return both.width() <= viewport->width() && both.height() <= viewport->height();
      });
      if (!reached)
        faults.append(QStringLiteral("the text \"%1\" is cut by %2 and no key brings it into view")
                          .arg(label->text().left(40), named(area)));
    }
  }
  return faults;
}

QStringList PaintedAreas::outside(const QRegion& allowed) const {
  QStringList faults;
  for (const auto& [w, region] : painted_)
    if (const QRegion beyond = region.subtracted(allowed); !beyond.isEmpty())
      faults.append(QStringLiteral("%1 painted %2 beyond what changed")
                        .arg(w ? named(w) : QStringLiteral("a widget since gone"),
                             rectText(beyond.boundingRect())));
  return faults;
}

// A window whose whole content scrolls (Settings' form, the welcome sheet's
// texts, the context editor) while the screen has room for the window to
// grow: a window takes the room its content needs where the screen has it,
// the room less a frame's worth, as the windows reckon it.
QStringList scrolledWithRoomToSpare(QWidget& window) {
  QStringList faults;
  const QSize room = windowRoom(&window);
  for (QScrollArea* area : window.findChildren<QScrollArea*>()) {
    if (!area->isVisible() || area->window() != &window ||
        !(qobject_cast<ScreenBoundScroll*>(area) ||
          area->objectName() == QLatin1String("settings-scroll")))
      continue;
    const int hidden = area->verticalScrollBar()->maximum();
    // A pixel over is the rounding of a fractional scale.
    if (hidden > 1 && window.height() + hidden <= room.height())
      faults.append(named(area) + QStringLiteral(" scrolls %1 px in a window %2 px tall, room %3")
                                      .arg(hidden)
                                      .arg(window.height())
                                      .arg(room.height()));
  }
  return faults;
}

// Panes side by side that overlap, or run past the splitter holding them.
QStringList overlappingPanes(QWidget& window) {
  QStringList faults;
  for (QSplitter* splitter : window.findChildren<QSplitter*>()) {
    if (!splitter->isVisible()) continue;
    QList<QWidget*> panes;
    for (int i = 0; i < splitter->count(); ++i)
      if (splitter->widget(i)->isVisible()) panes.append(splitter->widget(i));
    for (qsizetype i = 0; i < panes.size(); ++i) {
      if (!splitter->rect().contains(panes[i]->geometry()))
        faults.append(named(panes[i]) + QStringLiteral(" runs past its splitter: ") +
                      rectText(panes[i]->geometry()) + QStringLiteral(" in ") +
                      rectText(splitter->rect()));
      for (qsizetype j = i + 1; j < panes.size(); ++j)
        if (panes[i]->geometry().intersects(panes[j]->geometry()))
          faults.append(named(panes[i]) + QStringLiteral(" overlaps ") + named(panes[j]));
    }
  }
  return faults;
}

class ScaleOnDisplay : public OnDisplayTest {
 public:
  void SetUp() override {
    OnDisplayTest::SetUp();
    if (IsSkipped()) return;
    QList<AgentSession> sessions;
    for (int i = 0; i < 6; ++i) {
      AgentSession s = storedSession(QStringLiteral("s%1").arg(i), 0, 60 + i, projectPath);
      s.messages = realisticMessages(0, 40, s.messageCount);
      // What the index stored for it when the core read it.
      s.mentions = wholeConversationFigures(s.messages, s.projectPath()).mentions;
      s.title = QStringLiteral("修复登录页在慢速网络下偶尔超时的问题 and move the retry policy %1")
                    .arg(i);
      s.model = QStringLiteral("claude-4-sonnet-thinking-2025-05-14");
      s.inputTokens = 1234567 + i;
      s.outputTokens = 78901;
      sessions.append(s);
    }
    service->snapshot = [sessions] { return snapshotOf(sessions); };
    service->search = [sessions](const QString&) -> ServiceResult<QList<AgentSession>> {
      return sessions;
    };
    service->page = [](const AgentSession& s, qint64 offset,
                       qint64 limit) -> ServiceResult<QList<ConversationMessage>> {
      return realisticMessages(offset, limit, s.messageCount);
    };
    service->securityScan = [] {
      SecurityScanSummary summary;
      summary.findings = threeFindings();
      summary.findingCount = 3;
      summary.highRiskCount = 2;
      summary.affectedSessionCount = 3;
      for (const SecurityFinding& f : summary.findings)
        summary.affectedSessionIDs.append(f.sessionID);
      return summary;
    };
    sessionID = sessions[0].id;
    Preferences::standard()->setValue(PreferenceKeys::hasCompletedOnboarding, true);
  }

 protected:
  void TearDown() override {
    if (executor) executor->runAll();
    app.reset();
  }

 public:
  void openApp() {
    if (executor) executor->runAll();
    app.reset();
    auto manual = std::make_unique<platform::ManualExecutor>();
    executor = manual.get();
    Preferences::standard()->setValue(PreferenceKeys::appLanguage, QStringLiteral("english"));
    auto manualClock = std::make_unique<platform::ManualClock>(utc(2024, 5, 1));
    clock = manualClock.get();
    app = std::make_unique<TamselApp>(Preferences::standard(), service, std::move(manual),
                                      std::move(manualClock));
  }

  void settle() {
    for (int turn = 0; turn < 6; ++turn) {
      executor->runAll();
      QCoreApplication::processEvents();
    }
  }

  // Whether the window settles: passes of the event loop in a row that
  // deliver no layout request and make no widget, within a bound far above
  // what any view here needs. A view that relays itself out without end
  // never gets there.
  static bool settlesQuietly(UnsettledEvents& events, int mostPasses = 4000) {
    constexpr int quietPasses = 40;
    int quiet = 0;
    for (int pass = 0; pass < mostPasses && quiet < quietPasses; ++pass) {
      events.reset();
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents();
      quiet = events.count() == 0 ? quiet + 1 : 0;
    }
    return quiet >= quietPasses;
  }

  ScratchPreferences preferences;
  std::shared_ptr<ScriptedService> service = std::make_shared<ScriptedService>();
  platform::ManualExecutor* executor = nullptr;
  platform::ManualClock* clock = nullptr;
  std::unique_ptr<TamselApp> app;
  QString sessionID;
};

// Where a window lies off the screen it shows on.
QStringList offScreen(QWidget& window) {
  // Judged by the window manager's frame around it once Qt knows it; Qt may
  // measure it while openbox is still building it (an empty frame, kept
  // until the next configure), and then by the window's own area.
  const auto known = [&window] {
    const QRect frame = window.frameGeometry();
    return !frame.isEmpty() && frame.contains(window.geometry()) && frame != window.geometry();
  };
  // The window manager's answers to a window's moves arrive late on a busy
  // machine, and may first put it back where an earlier request had it.
  const QRect room = window.screen()->availableGeometry();
  (void)QTest::qWaitFor([&] { return known() && room.contains(window.frameGeometry()); },
                        windowSystemPatience);
  const QRect judged = known() ? window.frameGeometry() : window.geometry();
  if (room.contains(judged)) return {};
  return {named(&window) + QStringLiteral(" lies off the screen: ") + rectText(judged) +
          QStringLiteral(" on ") + rectText(room)};
}

// The search panel with results once it has settled: every result the
// keyboard reaches, by Tab or by the arrows, is scrolled wholly into view;
// no effect or animation is left on; with nothing happening nothing is
// painted but the field's cursor; and a change to one result repaints that
// result alone.
void checkSearchPanelAtRest(QWidget& window, GlobalSearchPanelWidget& panel) {
  QScrollArea* results = panel.resultsArea();
  ASSERT_NE(results, nullptr) << "no results show";
  const auto rows = results->widget()->findChildren<GlobalSearchResultRow*>();
  ASSERT_FALSE(rows.isEmpty());
  const auto wholeInView = [results](QWidget* row) {
    return results->viewport()->rect().contains(
        QRect(row->mapTo(results->viewport(), QPoint()), row->size()));
  };
  const auto walk = [&](int key, const char* how) {
    for (qsizetype step = 0; step < rows.size(); ++step) {
      QWidget* focused = QApplication::focusWidget();
      ASSERT_NE(focused, nullptr) << "nothing has the keyboard";
      QTest::keyClick(focused, Qt::Key(key));
      QCoreApplication::processEvents();
      auto* row = qobject_cast<GlobalSearchResultRow*>(QApplication::focusWidget());
      if (!row) continue;
      EXPECT_TRUE(wholeInView(row))
          << named(row).toStdString() << " reached by " << how << " lies out of view";
    }
  };
  panel.searchField()->setFocus(Qt::TabFocusReason);
  walk(Qt::Key_Tab, "Tab");
  rows.first()->setFocus(Qt::TabFocusReason);
  walk(Qt::Key_Down, "Down");
  panel.searchField()->setFocus(Qt::TabFocusReason);
  QCoreApplication::processEvents();

  for (QWidget* w : window.findChildren<QWidget*>())
    EXPECT_EQ(w->graphicsEffect(), nullptr) << named(w).toStdString() << " keeps an effect on";
  for (QAbstractAnimation* animation : window.findChildren<QAbstractAnimation*>())
    EXPECT_NE(animation->state(), QAbstractAnimation::Running)
        << QString::fromLatin1(animation->metaObject()->className()).toStdString() << " of "
        << animation->parent()->objectName().toStdString() << " keeps running";

  PaintedAreas painted(window);
  const auto fieldArea = [&] {
    return QRegion(
        QRect(panel.searchField()->mapTo(&window, QPoint()), panel.searchField()->size()));
  };
  for (int pass = 0; pass < 40; ++pass) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
  }
  for (const QString& fault : painted.outside(fieldArea()))
    ADD_FAILURE() << "at rest: " << fault.toStdString();

  GlobalSearchResultRow* row = rows.first();
  const QRegion rowArea(QRect(row->mapTo(&window, QPoint()), row->size()));
  painted.reset();
  row->update();
  for (int pass = 0; pass < 4; ++pass) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
  }
  for (const QString& fault : painted.outside(rowArea + fieldArea()))
    ADD_FAILURE() << "after one result changed: " << fault.toStdString();
}

TEST_F(ScaleOnDisplay, TheWindowSettlesWithEveryControlInReachAndNoPaneOverAnother) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
  const QString where = QStringLiteral("%1x%2@%3")
                            .arg(qRound(screen->geometry().width() * screen->devicePixelRatio()))
                            .arg(qRound(screen->geometry().height() * screen->devicePixelRatio()))
                            .arg(scale);
  SCOPED_TRACE(where.toStdString());
  const QFont desktopFont = QApplication::font();
  QFont large = desktopFont;
  large.setPointSize(16);
  // A screen shows itself and answers the window it shows in; `leave` takes
  // it away again before the next.
  struct Screen {
    const char* name;
    std::function<QWidget*(ScaleOnDisplay&, MainWindow&)> show;
    std::function<void(ScaleOnDisplay&, MainWindow&)> leave = {};
    // Qt's own dialog, laid out by Qt: judged by what the user must reach,
    // on the screen with its controls and texts in reach, not by the rules of
    // the app's own layouts.
    bool qtsOwn = false;
  };
  // A file dialog as the app runs it, shown without its modal loop.
  const auto fileDialog = [](MainWindow& window, bool save) -> QWidget* {
    auto* dialog = new QFileDialog(&window);
    dialog->setObjectName(QStringLiteral("file-dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (save)
      platform::QtFileDialog::configureMarkdownSave(*dialog, QStringLiteral("Export Summary"),
                                                    QStringLiteral("sessions.md"));
    else
      platform::QtFileDialog::configureFileOrFolderChoice(
          *dialog, QStringLiteral("Add Claude Code History Location"), QStringLiteral("Choose"));
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    fitDialogToScreen(*dialog, &window);
    dialog->show();
    EXPECT_TRUE(waitForFrame(*dialog));
    return dialog;
  };
  const auto closeFileDialog = [](ScaleOnDisplay& t, MainWindow& window) {
    for (auto* dialog : window.findChildren<QFileDialog*>()) dialog->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    t.settle();
  };
  const auto clickTab = [](MainWindow& window, const QString& name) {
    if (auto* tab = window.contentWidget()->findChild<QAbstractButton*>(name)) tab->click();
  };
  const Screen screens[] = {
      {"messages",
       [clickTab](ScaleOnDisplay& t, MainWindow& window) -> QWidget* {
         window.contentView().setSidebarSelection(projectPath);
         window.contentView().setSelectedSessionID(t.sessionID);
         t.settle();
         clickTab(window, QStringLiteral("detail-tab-messages"));
         return &window;
       }},
      {"overview",
       [clickTab](ScaleOnDisplay&, MainWindow& window) -> QWidget* {
         clickTab(window, QStringLiteral("detail-tab-overview"));
         return &window;
       }},
      {"files",
       [clickTab](ScaleOnDisplay& t, MainWindow& window) -> QWidget* {
         clickTab(window, QStringLiteral("detail-tab-files"));
         t.settle();
         return &window;
       }},
      // The project's memory card heads its session list.
      {"project memory card",
       [](ScaleOnDisplay& t, MainWindow& window) -> QWidget* {
         EXPECT_TRUE(QTest::qWaitFor([&] {
           t.settle();
           return window.findChild<QWidget*>(QStringLiteral("projectMemoryContextButton"));
         })) << "the card never showed";
         return &window;
       }},
      {"context editor",
       [](ScaleOnDisplay& t, MainWindow& window) -> QWidget* {
         auto* button =
             window.findChild<QAbstractButton*>(QStringLiteral("projectMemoryContextButton"));
         if (!button) return nullptr;
         button->click();
         views::ProjectContextEditor* editor = nullptr;
         EXPECT_TRUE(QTest::qWaitFor([&] {
           t.settle();
           // The one open now, not one closed before that waits to go.
           for (auto* open : window.findChildren<views::ProjectContextEditor*>())
             if (open->isVisible()) editor = open;
           return editor != nullptr;
         })) << "the editor never showed";
         if (editor) {
           EXPECT_TRUE(waitForFrame(*editor));
         }
         return editor;
       },
       [](ScaleOnDisplay& t, MainWindow& window) {
         if (auto* editor = window.findChild<views::ProjectContextEditor*>()) editor->close();
         // Gone before the next language opens another.
         QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
         t.settle();
       }},
      {"search panel",
       [](ScaleOnDisplay& t, MainWindow& window) -> QWidget* {
         {
           // The panel fades in as a desktop shows it: what the fade leaves
           // behind is part of what is checked.
           motion::Override moving(true);
           window.contentView().setGlobalSearchPanelPresented(true);
           t.settle();
         }
         GlobalSearchPanelWidget* panel = window.contentWidget()->globalSearchPanel();
         if (!panel) return nullptr;
         panel->searchField()->setText(QStringLiteral("retry 重试"));
         t.clock->advance(std::chrono::seconds(1));
         t.settle();
         EXPECT_TRUE(QTest::qWaitFor([panel] { return !panel->entranceProgress(); }))
             << "the fade never ended";
         return &window;
       },
       [](ScaleOnDisplay& t, MainWindow& window) {
         window.contentView().setGlobalSearchPanelPresented(false);
         t.settle();
       }},
      {"insights",
       [](ScaleOnDisplay&, MainWindow& window) -> QWidget* {
         window.contentView().setSidebarSelection(ContentRoute::insightsSelectionID.toString());
         return &window;
       }},
      {"findings sheet",
       [](ScaleOnDisplay& t, MainWindow& window) -> QWidget* {
         QAbstractButton* details = nullptr;
         EXPECT_TRUE(QTest::qWaitFor([&] {
           t.settle();
           details =
               window.findChild<QAbstractButton*>(QStringLiteral("insights-security-view-details"));
           return details && details->isVisible();
         })) << "the security card never showed its findings";
         if (!details) return nullptr;
         details->click();
         SecurityFindingsSheetView* sheet = nullptr;
         EXPECT_TRUE(QTest::qWaitFor([&] {
           t.settle();
           sheet = window.contentWidget()->insights()->findingsSheet();
           return sheet && sheet->isVisible();
         })) << "the sheet never showed";
         if (sheet) {
           EXPECT_TRUE(waitForFrame(*sheet));
         }
         return sheet;
       },
       [](ScaleOnDisplay& t, MainWindow& window) {
         if (QWidget* sheet = window.contentWidget()->insights()->findingsSheet()) sheet->close();
         QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
         t.settle();
       }},
      {"settings",
       [](ScaleOnDisplay& t, MainWindow&) -> QWidget* {
         t.app->showSettings();
         QWidget* settings = t.app->settingsWindow();
         if (!settings) return nullptr;
         EXPECT_TRUE(QTest::qWaitFor([settings] { return settings->isVisible(); }));
         EXPECT_TRUE(waitForFrame(*settings));
         return settings;
       },
       [](ScaleOnDisplay& t, MainWindow&) {
         if (QWidget* settings = t.app->settingsWindow()) settings->close();
         QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
         t.settle();
       }},
      {"file dialog to add a location",
       [fileDialog](ScaleOnDisplay&, MainWindow& window) { return fileDialog(window, false); },
       closeFileDialog, true},
      {"file dialog to export",
       [fileDialog](ScaleOnDisplay&, MainWindow& window) { return fileDialog(window, true); },
       closeFileDialog, true},
      {"welcome sheet",
       [](ScaleOnDisplay& t, MainWindow& window) -> QWidget* {
         Preferences::standard()->setValue(PreferenceKeys::hasCompletedOnboarding, false);
         window.activateWindow();
         WelcomeSheet* sheet = nullptr;
         EXPECT_TRUE(QTest::qWaitFor([&] {
           t.settle();
           sheet = window.contentWidget()->welcomeSheet();
           return sheet && sheet->isVisible();
         })) << "the sheet never showed";
         if (sheet) {
           EXPECT_TRUE(waitForFrame(*sheet));
         }
         return sheet;
       },
       [](ScaleOnDisplay& t, MainWindow&) {
         Preferences::standard()->setValue(PreferenceKeys::hasCompletedOnboarding, true);
         t.settle();
       }},
  };
  for (const auto& [fontName, font] : {std::pair{"desktop font", desktopFont}, {"16 pt", large}}) {
    SCOPED_TRACE(fontName);
    QApplication::setFont(font);
    openApp();
    UnsettledEvents events;
    MainWindow* window = app->openWindow();
    settle();
    ASSERT_TRUE(showFocused(*window)) << "the main window never took the focus";
    ASSERT_TRUE(waitForFrame(*window));
    for (const AppLanguage language : {AppLanguage::english, AppLanguage::simplifiedChinese}) {
      const bool chinese = language == AppLanguage::simplifiedChinese;
      SCOPED_TRACE(chinese ? "Chinese" : "English");
      Preferences::standard()->setValue(
          PreferenceKeys::appLanguage,
          chinese ? QStringLiteral("simplifiedChinese") : QStringLiteral("english"));
      for (const Screen& shown : screens) {
        SCOPED_TRACE(shown.name);
        QWidget* checked = shown.show(*this, *window);
        ASSERT_NE(checked, nullptr) << "the screen never showed";
        settle();
        for (const QString& fault : offScreen(*checked)) ADD_FAILURE() << fault.toStdString();
        for (const QString& fault :
             controlsOutOfReach(*checked, !shown.qtsOwn, checked != window && !shown.qtsOwn))
          ADD_FAILURE() << fault.toStdString();
        // A window or sheet opens with the keyboard on a control of its
        // own, never on the frame its content scrolls in (heard as
        // "Scrolling Text" before anything could be chosen).
        if (checked != window && !shown.qtsOwn) {
          const auto keyboardIn = [checked] {
            QWidget* focused = QApplication::focusWidget();
            return focused && checked->isAncestorOf(focused);
          };
          EXPECT_TRUE(QTest::qWaitFor(keyboardIn, windowSystemPatience))
              << "the keyboard never came to it";
          if (QWidget* focused = QApplication::focusWidget(); focused && keyboardIn()) {
            QStringList stops;
            for (QWidget* next = checked->nextInFocusChain(); next != checked && stops.size() < 4;
                 next = next->nextInFocusChain())
              if ((next->focusPolicy() & Qt::TabFocus) && next->isVisible()) stops << named(next);
            EXPECT_FALSE(qobject_cast<QAbstractScrollArea*>(focused) &&
                         focused->property("tamselStopWhileCut").toBool())
                << "it opens on its scrolling frame " << named(focused).toStdString()
                << "; its first stops: " << stops.join(QStringLiteral(", ")).toStdString();
          }
        }
        // The sheets, Settings and the dialogs; the main window's panes keep
        // their texts in the lists and panes the keyboard enters.
        if (checked != window)
          for (const QString& fault : textsOutOfReach(*checked))
            ADD_FAILURE() << fault.toStdString();
        // A scrolling frame the keyboard stops on is read as a named pane,
        // whatever class of scroll area it is.
        for (QAbstractScrollArea* area : checked->findChildren<QAbstractScrollArea*>())
          if (area->isVisible() && area->focusPolicy() != Qt::NoFocus &&
              area->property("tamselStopWhileCut").toBool()) {
            QAccessibleInterface* read = QAccessible::queryAccessibleInterface(area);
            EXPECT_TRUE(read && read->role() == QAccessible::Pane &&
                        !read->text(QAccessible::Name).isEmpty())
                << named(area).toStdString() << " is a stop read as role "
                << (read ? int(read->role()) : -1);
          }
        if (shown.qtsOwn) {
          shown.leave(*this, *window);
          continue;
        }
        EXPECT_TRUE(settlesQuietly(events)) << "the window never settles: " << events.describe();
        // Settled, it stays so: a window-system event arriving late (a busy
        // machine delivers them late) may ask for one layout, which settles
        // at once; a layout that asks again on every pass never goes quiet.
        UnsettledEvents later;
        EXPECT_TRUE(settlesQuietly(later, 100)) << "asked again: " << later.describe();
        for (const QString& fault : overlappingPanes(*checked))
          ADD_FAILURE() << fault.toStdString();
        for (const QString& fault : widgetsCutByWhatHoldsThem(*checked))
          ADD_FAILURE() << fault.toStdString();
        // A window grown to its content (a status Settings loads in the
        // background lengthens its form) is its size once the window
        // manager has answered, late on a busy machine.
        (void)QTest::qWaitFor([&] { return scrolledWithRoomToSpare(*checked).isEmpty(); },
                              windowSystemPatience);
        for (const QString& fault : scrolledWithRoomToSpare(*checked))
          ADD_FAILURE() << fault.toStdString();
        if (auto* panel = window->contentWidget()->globalSearchPanel(); panel && checked == window)
          checkSearchPanelAtRest(*window, *panel);
        // The main window at 16 pt in English too: its sidebar's menus and
        // its card's title were cut there, Chinese being the shorter.
        if (font == desktopFont || chinese || checked == window)
          saveScreenshot(*checked,
                         QStringLiteral("scale-%1-%2%3-%4")
                             .arg(where, font == desktopFont ? "" : "16pt-", chinese ? "zh" : "en",
                                  QString::fromLatin1(shown.name).replace(u' ', u'-')));
        if (shown.leave) shown.leave(*this, *window);
      }
    }
    window->close();
    settle();
  }
  QApplication::setFont(desktopFont);
}

// Each scale the run names, in a process of its own running the test above.
TEST_F(ScaleOnDisplay, AtEveryScale) {
  const QStringList scales =
      qEnvironmentVariable("TAMSEL_TEST_SCALES").split(u',', Qt::SkipEmptyParts);
  if (scales.isEmpty()) GTEST_SKIP() << "TAMSEL_TEST_SCALES names no scales";
  for (const QString& scale : scales) {
    SCOPED_TRACE(scale.toStdString());
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_SCALE_FACTOR"), scale.trimmed());
    environment.remove(QStringLiteral("TAMSEL_TEST_SCALES"));
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    run.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=ScaleOnDisplay."
                              "TheWindowSettlesWithEveryControlInReachAndNoPaneOverAnother")});
    ASSERT_TRUE(run.waitForStarted());
    ASSERT_TRUE(run.waitForFinished(-1));
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), 0) << "at scale " << scale.toStdString();
  }
}

}  // namespace scale_on_display_test
}  // namespace
}  // namespace tamsel::app::testing
