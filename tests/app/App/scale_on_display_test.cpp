// The main window at the desktop's scales, fonts and screens: once shown it
// settles (no layout asks for another, no widget is built while nothing
// happens), every control the keyboard reaches has room and lies within the
// window or within a scroll area that brings it into view, and no pane lies
// over another. QT_SCALE_FACTOR is read once, as the application starts:
// each scale runs in a process of its own on the same X server
// (TAMSEL_TEST_SCALES lists them); the screen is the run's
// (TAMSEL_DISPLAY_SIZE, see run_on_display.sh).

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <QSplitter>
#include <QTest>

#include "App/MainWindow.h"
#include "App/TamselApp.h"
#include "Platform/FakePlatform.h"
#include "Stores/store_test_support.h"
#include "Support/PreferenceKeys.h"
#include "Views/Main/ContentViewWidget.h"
#include "Views/Security/security_fixture.h"
#include "on_display.h"
#include "screenshot.h"

namespace tamsel::app::testing {
namespace {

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
QStringList controlsOutOfReach(QWidget& window) {
  QStringList faults;
  for (QWidget* w : window.findChildren<QWidget*>()) {
    if (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisible() || !w->isEnabled() ||
        w->focusProxy() || w->window() != &window)
      continue;
    if (w->width() <= 0 || w->height() <= 0) {
      faults.append(named(w) + QStringLiteral(" has no room: ") + rectText(w->geometry()));
      continue;
    }
    if (const QSize least = w->minimumSizeHint(); least.isValid() && w->height() < least.height()) {
      faults.append(named(w) + QStringLiteral(" is cut: %1 high of %2")
                                   .arg(w->height())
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
        // Scrolled into view as it takes the keyboard: the area stands for it.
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
 protected:
  void SetUp() override {
    OnDisplayTest::SetUp();
    if (IsSkipped()) return;
    QList<AgentSession> sessions;
    for (int i = 0; i < 6; ++i) {
      AgentSession s = storedSession(QStringLiteral("s%1").arg(i), 0, 60 + i, projectPath);
      s.messages = realisticMessages(0, 40, s.messageCount);
      s.title = QStringLiteral("修复登录页在慢速网络下偶尔超时的问题 and move the retry policy %1")
                    .arg(i);
      s.model = QStringLiteral("claude-4-sonnet-thinking-2025-05-14");
      s.inputTokens = 1234567 + i;
      s.outputTokens = 78901;
      sessions.append(s);
    }
    service->snapshot = [sessions] { return snapshotOf(sessions); };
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

  void TearDown() override {
    if (executor) executor->runAll();
    app.reset();
  }

  void openApp() {
    if (executor) executor->runAll();
    app.reset();
    auto manual = std::make_unique<platform::ManualExecutor>();
    executor = manual.get();
    Preferences::standard()->setValue(PreferenceKeys::appLanguage, QStringLiteral("english"));
    app = std::make_unique<TamselApp>(Preferences::standard(), service, std::move(manual),
                                      std::make_unique<platform::ManualClock>(utc(2024, 5, 1)));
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
  std::unique_ptr<TamselApp> app;
  QString sessionID;
};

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
  struct Screen {
    const char* name;
    std::function<void(ContentView&, ContentViewWidget&)> show;
  };
  const Screen screens[] = {
      {"messages",
       [this](ContentView& view, ContentViewWidget& content) {
         view.setSidebarSelection(projectPath);
         view.setSelectedSessionID(sessionID);
         settle();
         if (auto* tab = content.findChild<QAbstractButton*>(QStringLiteral("detail-tab-messages")))
           tab->click();
       }},
      {"overview",
       [](ContentView&, ContentViewWidget& content) {
         if (auto* tab = content.findChild<QAbstractButton*>(QStringLiteral("detail-tab-overview")))
           tab->click();
       }},
      {"insights",
       [](ContentView& view, ContentViewWidget&) {
         view.setSidebarSelection(ContentRoute::insightsSelectionID.toString());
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
    ContentView& view = window->contentView();
    ContentViewWidget& content = *window->contentWidget();
    for (const AppLanguage language : {AppLanguage::english, AppLanguage::simplifiedChinese}) {
      const bool chinese = language == AppLanguage::simplifiedChinese;
      SCOPED_TRACE(chinese ? "Chinese" : "English");
      Preferences::standard()->setValue(
          PreferenceKeys::appLanguage,
          chinese ? QStringLiteral("simplifiedChinese") : QStringLiteral("english"));
      for (const Screen& shown : screens) {
        SCOPED_TRACE(shown.name);
        shown.show(view, content);
        settle();
        EXPECT_TRUE(settlesQuietly(events)) << "the window never settles: " << events.describe();
        // Settled, it stays so: a window-system event arriving late (a busy
        // machine delivers them late) may ask for one layout, which settles
        // at once; a layout that asks again on every pass never goes quiet.
        UnsettledEvents later;
        EXPECT_TRUE(settlesQuietly(later, 100)) << "asked again: " << later.describe();
        for (const QString& fault : controlsOutOfReach(*window))
          ADD_FAILURE() << fault.toStdString();
        for (const QString& fault : overlappingPanes(*window)) ADD_FAILURE() << fault.toStdString();
        if (font == desktopFont || chinese)
          saveScreenshot(*window, QStringLiteral("scale-%1-%2%3-%4")
                                      .arg(where, font == desktopFont ? "" : "16pt-",
                                           chinese ? "zh" : "en", shown.name));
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

}  // namespace
}  // namespace tamsel::app::testing
