// Every window, sheet and dialog checked for text that reads too faintly on
// what it sits on (saveScreenshot measures every text's pixels), for a
// selection that does not show and for a field whose edge does not:
// offscreen in a plain light, a dark and a high-contrast palette, and on a
// real X server in the palette the desktop hands over — Qt's light default,
// and Breeze Dark and a high-contrast scheme when run_on_display.sh runs
// the display suites again as a KDE user has them.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QHash>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <functional>
#include <optional>
#include <vector>

#include "Platform/FakePlatform.h"
#include "Platform/Qt/QtAlert.h"
#include "Support/L10n.h"
#include "Support/PreferenceKeys.h"
#include "Views/GlobalSearch/GlobalSearchPanelWidget.h"
#include "Views/Insights/ActivityHeatmapView.h"
#include "Views/Insights/InsightStyle.h"
#include "Views/Insights/InsightsView.h"
#include "Views/Main/ContentViewWidget.h"
#include "Views/Main/content_view_test_support.h"
#include "Views/Onboarding/OnboardingView.h"
#include "Views/ProjectContext/ProjectContextDialogs.h"
#include "Views/ProjectContext/ProjectMemorySection.h"
#include "Views/Security/SecurityFindingsSheetView.h"
#include "Views/Settings/SettingsView.h"
#include "Views/Shared/Style/ViewStyle.h"
#include "on_display.h"
#include "palette_support.h"
#include "screenshot.h"

namespace tamsel::app::testing {
namespace {
namespace readable_screens_test {

// Long titles, paths and figures, Chinese, times and file references: every
// kind of secondary text the screens show.
QList<AgentSession> library() {
  QList<AgentSession> sessions = twoProjects();
  AgentSession& a1 = sessions[0];
  a1.title = QStringLiteral("修复登录测试偶发失败 flaky login test on the redirect timeout");
  a1.summary = QStringLiteral("Raised the redirect timeout and pinned the clock in tests.");
  // A figure as long as a heavy user's: it is shown whole.
  a1.inputTokens = 10253512400;
  a1.outputTokens = 3100;
  a1.sourcePath = QStringLiteral("/home/ada/.codex/sessions/2024/04/rollout-a1.jsonl");
  a1.messages = {
      message("m0", MessageRole::user,
              "The login test fails about once in ten runs: look at "
              "src/auth/session_cookie.ts and tests/login.spec.ts"),
      message("m1", MessageRole::assistant,
              "The session cookie expires while the test waits for the redirect; I raised the "
              "timeout in src/auth/session_cookie.ts and pinned the clock."),
      message("m2", MessageRole::tool, "npm test -- tests/login.spec.ts", "shell"),
  };
  a1.messages[0].createdAt = utc(2024, 4, 2, 8);
  a1.messages[1].createdAt = utc(2024, 4, 3, 9, 30);
  a1.messages[2].createdAt = utc(2024, 4, 3, 9, 31);
  a1.messageCount = 3;
  sessions[1].title = QStringLiteral("添加 CSV 导出");
  return sessions;
}

class FixedSources final : public SourceStatusServing {
 public:
  ServiceResult<QList<SourceStatus>> loadSourceStatuses() const override { return sources; }
  ServiceResult<IndexStatus> loadIndexStatus() const override { return index; }
  QList<SourceStatus> sources;
  IndexStatus index;
};

// A selected item and an unselected one of the same control: named buttons,
// the checked and an unchecked one of a group of buttons named alike, or two
// rows of a list ("name#row").
struct Selection {
  QString selected;
  QString unselected;
};

// The rectangle `name` covers in `root`, in `root`'s coordinates; a list's
// row when `name` ends in "#row". Empty when there is no such widget.
QRect areaOf(QWidget& root, const QString& name) {
  const qsizetype hash = name.indexOf(u'#');
  auto* widget = root.findChild<QWidget*>(hash < 0 ? name : name.left(hash));
  if (!widget || !widget->isVisible()) return {};
  if (hash < 0) return widget->rect().translated(widget->mapTo(&root, QPoint(0, 0)));
  auto* list = qobject_cast<QAbstractItemView*>(widget);
  if (!list) return {};
  const QModelIndex row = list->model()->index(name.mid(hash + 1).toInt(), 0);
  QWidget* viewport = list->viewport();
  return list->visualRect(row).translated(viewport->mapTo(&root, QPoint(0, 0)));
}

// The checked and an unchecked button of one group (one parent) among those
// whose names start with `prefix`, both in view, as areas of `root`.
std::pair<QRect, QRect> checkedAndUnchecked(QWidget& root, const QString& prefix) {
  QHash<QWidget*, std::pair<QRect, QRect>> groups;
  for (QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
    if (!button->objectName().startsWith(prefix) || button->visibleRegion().isEmpty()) continue;
    auto& [checked, unchecked] = groups[button->parentWidget()];
    (button->isChecked() ? checked : unchecked) =
        button->rect().translated(button->mapTo(&root, QPoint(0, 0)));
    if (!checked.isEmpty() && !unchecked.isEmpty()) return {checked, unchecked};
  }
  return {};
}

// The selected item's indicator stands at least 3:1 apart from the
// unselected one's: the colour each is filled with, measured from the
// picture.
void expectSelectionShows(QWidget& root, const QImage& picture, const QString& screen,
                          const Selection& selection) {
  const auto [selected, unselected] =
      selection.unselected.isEmpty()
          ? checkedAndUnchecked(root, selection.selected)
          : std::pair{areaOf(root, selection.selected), areaOf(root, selection.unselected)};
  ASSERT_FALSE(selected.isEmpty() || unselected.isEmpty())
      << screen.toStdString() << ": no selected and unselected " << selection.selected.toStdString()
      << " in view";
  const qreal ratio = picture.devicePixelRatio();
  const auto fill = [&](const QRect& area) {
    const QRect scaled =
        QRectF(QPointF(area.topLeft()) * ratio, QSizeF(area.size()) * ratio).toAlignedRect();
    // Inside the rounded corners, where the window shows through.
    return measureInk(picture, scaled.adjusted(3, 3, -3, -3)).background;
  };
  const QColor on = fill(selected), off = fill(unselected);
  EXPECT_GE(style::contrast(on, off), style::indicatorContrast - 0.05)
      << screen.toStdString() << ": selected " << selection.selected.toStdString() << " "
      << on.name().toStdString() << " against unselected " << off.name().toStdString();
}

// A control that takes the keyboard shows it, and the mark stands out from
// what is next to it: a ring's worth of pixels (a quarter of the control's
// outline) stand 3:1 or more apart from how they looked without the focus,
// and most pixels around the mark (within 2 pixels outside it) stand 3:1
// apart from the mark's commonest colour. A ring at a fill's edge in the
// colour of the window next to it fails the second.
void expectFocusShows(QWidget* control, const QString& screen) {
  ASSERT_NE(control, nullptr) << screen.toStdString();
  SCOPED_TRACE(control->objectName().toStdString());
  QWidget* window = control->window();
  // The keyboard brings what it reaches into view, scrolling what holds it:
  // reached once first, the control is judged where it then stands, the
  // same before and after the focus. A scroll may lay out anew what it
  // brought in (a scroll bar shown or gone rewraps the texts): it is reached
  // until reaching it moves nothing.
  const auto reach = [&] {
    window->activateWindow();
    for (int tries = 0; tries < 4; ++tries) {
      const QPoint was = control->mapTo(window, QPoint(0, 0));
      window->setFocus(Qt::OtherFocusReason);
      control->setFocus(Qt::TabFocusReason);
      if (!QTest::qWaitFor([control] { return control->hasFocus(); })) return false;
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
      if (tries > 0 && control->mapTo(window, QPoint(0, 0)) == was) break;
    }
    return true;
  };
  ASSERT_TRUE(reach()) << screen.toStdString() << ": the focus never arrived";
  // As the window paints it, over what shows through it, with a margin of
  // what surrounds it.
  const QRect area =
      QRect(control->mapTo(window, QPoint(0, 0)), control->size()).adjusted(-3, -3, 3, 3) &
      window->rect();
  const auto picture = [window, area] {
    return window->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
  };
  // The window itself takes the focus meanwhile: a dialog left without one
  // may hand it straight back to its first button.
  window->setFocus(Qt::OtherFocusReason);
  control->clearFocus();
  QCoreApplication::processEvents();
  ASSERT_FALSE(control->hasFocus()) << screen.toStdString() << ": the focus never left";
  const QImage before = picture();
  ASSERT_TRUE(reach()) << screen.toStdString() << ": the focus never arrived";
  const QImage after = picture();
  control->clearFocus();
  ASSERT_EQ(before.size(), after.size());
  // For a person to see the mark: the control with the focus, enlarged.
  QDir dir(QCoreApplication::applicationDirPath() + QStringLiteral("/../test-screenshots"));
  after.scaled(after.size() * 3)
      .save(dir.absoluteFilePath(screen + u'-' + control->objectName() +
                                 QStringLiteral("-focus.png")));
  const int width = after.width(), height = after.height();
  std::vector<bool> mark(size_t(width) * size_t(height));
  QHash<QRgb, int> markColours;
  qsizetype shown = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (style::contrast(QColor(after.pixel(x, y)), QColor(before.pixel(x, y))) >=
          style::indicatorContrast - 0.05) {
        mark[size_t(y) * size_t(width) + size_t(x)] = true;
        ++markColours[after.pixel(x, y)];
        ++shown;
      }
  // A check box's extent is its box and label, however wide its row.
  QSize extent = control->size();
  if (auto* box = qobject_cast<QCheckBox*>(control))
    extent = QSize(box->fontMetrics().horizontalAdvance(box->text()) + box->iconSize().width(),
                   box->height());
  EXPECT_GE(shown, qsizetype(extent.width() + extent.height()))
      << screen.toStdString() << ": the focus changes " << shown << " pixels by 3:1";
  if (shown == 0) return;
  QRgb ring = markColours.begin().key();
  for (auto it = markColours.begin(); it != markColours.end(); ++it)
    if (it.value() > markColours.value(ring)) ring = it.key();
  const auto isMark = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < width && y < height &&
           mark[size_t(y) * size_t(width) + size_t(x)];
  };
  // What the focus left as it was around the mark, up to two steps out
  // from it (past its anti-aliased edge) and outside the box it spans: the
  // window or face it is seen against, not the text it encloses. A style's
  // own faint tint beside the mark is part of the mark.
  QRect span;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (isMark(x, y)) span |= QRect(x, y, 1, 1);
  qsizetype bordering = 0, apart = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (span.contains(x, y) ||
          style::contrast(QColor(after.pixel(x, y)), QColor(before.pixel(x, y))) > 1.1)
        continue;
      bool nearMark = false;
      for (int dy = -2; dy <= 2 && !nearMark; ++dy)
        for (int dx = -2; dx <= 2 && !nearMark; ++dx) nearMark = isMark(x + dx, y + dy);
      if (!nearMark) continue;
      ++bordering;
      if (style::contrast(QColor(after.pixel(x, y)), QColor(ring)) >=
          style::indicatorContrast - 0.05)
        ++apart;
    }
  EXPECT_GE(apart, bordering * 8 / 10)
      << screen.toStdString() << ": the mark " << QColor(ring).name().toStdString()
      << " stands 3:1 apart from " << apart << " of the " << bordering << " pixels next to it";
}

// The checked button among those whose names start with `prefix`.
QAbstractButton* checkedButton(QWidget& root, const QString& prefix) {
  for (QAbstractButton* button : root.findChildren<QAbstractButton*>())
    if (button->objectName().startsWith(prefix) && button->isChecked() &&
        !button->visibleRegion().isEmpty())
      return button;
  return nullptr;
}

// The room a window has on its screen, less a window frame's worth; the
// offscreen platform's screen is a stand-in of no particular size.
QSize roomOnScreen(const QWidget& window) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return {100000, 100000};
  return window.screen()->availableGeometry().size() - QSize(24, 48);
}

// Every text reads and every selection shows on `widget`, pictured as
// `name`; a sheet or dialog fits its screen (what it cannot show scrolls),
// unless shown `taller` on purpose.
enum class Fit { screen, taller };
void checkScreen(QWidget& widget, const QString& name, const QList<Selection>& selections = {},
                 Fit fit = Fit::screen) {
  SCOPED_TRACE(name.toStdString());
  // On X a dialog's layout reaches its window only once the window manager
  // has answered, and an answer to an earlier size may still be on its way:
  // a loaded machine may look before that.
  QWidget* top = widget.window();
  (void)QTest::qWaitFor(
      [top] {
        settleLayouts();
        return top->size() == top->size().expandedTo(top->minimumSizeHint()) &&
               windowSystemHoldsSize(*top);
      },
      windowSystemPatience);
  const QSize room = roomOnScreen(*top) + QSize(24, 48);
  EXPECT_LE(top->width(), room.width()) << name.toStdString() << " is wider than its screen";
  if (fit == Fit::screen) {
    EXPECT_LE(top->height(), room.height()) << name.toStdString() << " is taller than its screen";
  }
  EXPECT_FALSE(saveScreenshot(widget, name).isEmpty());
  const QImage picture = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
  for (const QString& fault : fadedFieldBorders(widget, picture))
    ADD_FAILURE() << name.toStdString() << ": " << fault.toStdString();
  for (const Selection& selection : selections)
    expectSelectionShows(widget, picture, name, selection);
}

class ReadableScreens : public ContentViewTest {
 protected:
  void SetUp() override {
    setPreference(PreferenceKeys::hasCompletedOnboarding, true);
    service->search = [](const QString&) -> ServiceResult<QList<AgentSession>> {
      return library();
    };
    // A source file and session named as a real rollout is: long, with few
    // places to wrap.
    service->securityScan = [] {
      SecurityScanSummary scan = twoSecurityFindings();
      for (SecurityFinding& finding : scan.findings) {
        finding.sourcePath = QStringLiteral(
            "/home/ada/.codex/sessions/2024/04/02/"
            "rollout-2024-04-02T08-15-42-5f3c2a9e-0b1d-4e62-9a7f-2c8d1e4b6a53.jsonl");
        finding.sessionID = QStringLiteral("codex:5f3c2a9e-0b1d-4e62-9a7f-2c8d1e4b6a53");
      }
      return scan;
    };
  }

  ContentViewWidget& widget() {
    if (!widget_) {
      widget_ = std::make_unique<ContentViewWidget>(window(), clock);
      // As a main window opens: roomy, larger at a large font, within the screen.
      widget_->resize(
          QSize(1280, 820).expandedTo(widget_->sizeHint()).boundedTo(roomOnScreen(*widget_)));
    }
    return *widget_;
  }

  void settle() {
    for (int i = 0; i < 3; ++i) {
      executor.runAll();
      QCoreApplication::processEvents();
    }
  }

  // The main window afresh on `route`, loaded.
  ContentViewWidget& openMainWindow(const QString& project, std::optional<QString> session) {
    widget_.reset();
    restoreSelection(project, session);
    widget().show();
    load(library());
    settle();
    return widget();
  }

  void checkSessionScreens(const QString& prefix) {
    ContentViewWidget& main =
        openMainWindow(QStringLiteral("/work/alpha"), QStringLiteral("codex:a1"));
    expectFocusShows(main.findChild<QWidget*>(QStringLiteral("projectMemoryRecentTask")),
                     prefix + "memory-card");
    for (const char* tab : {"detail-tab-overview", "detail-tab-files", "detail-tab-messages"}) {
      auto* button = main.findChild<QAbstractButton*>(QString::fromLatin1(tab));
      ASSERT_NE(button, nullptr) << tab;
      button->click();
      settle();
      QList<Selection> selections{{QStringLiteral("detail-tab-"), {}}};
      if (QString::fromLatin1(tab).endsWith(u"messages"))
        selections.append({QStringLiteral("detail-message-kind-all"),
                           QStringLiteral("detail-message-kind-assistant")});
      checkScreen(main, prefix + QString::fromLatin1(tab).mid(11), selections);
    }
    // On the messages tab: the chosen tab and chip, each message's copy
    // button (on a user's accent fill too) and the statistics' icon buttons.
    expectFocusShows(checkedButton(main, QStringLiteral("detail-tab-")), prefix + "tab");
    expectFocusShows(main.findChild<QWidget*>(QStringLiteral("detail-message-kind-all")),
                     prefix + "chip");
    const QList<QWidget*> copyButtons =
        main.findChildren<QWidget*>(QStringLiteral("detail-message-copy"));
    EXPECT_FALSE(copyButtons.isEmpty());
    for (qsizetype i = 0; i < copyButtons.size(); ++i)
      if (!copyButtons[i]->visibleRegion().isEmpty())
        expectFocusShows(copyButtons[i], prefix + QStringLiteral("message-copy-%1").arg(i));
    expectFocusShows(main.findChild<QWidget*>(QStringLiteral("session-stats-copy-summary")),
                     prefix + "stats-bar");

    window().setGlobalSearchPanelPresented(true);
    settle();
    GlobalSearchPanelWidget* panel = main.globalSearchPanel();
    ASSERT_NE(panel, nullptr);
    checkScreen(*panel, prefix + "global-search-empty");
    panel->searchField()->setText(QStringLiteral("login"));
    clock.advance(std::chrono::seconds(1));  // past the typing pause
    settle();
    checkScreen(main, prefix + "global-search");
    QAbstractButton* result = nullptr;
    for (QAbstractButton* button : panel->findChildren<QAbstractButton*>())
      if (!result && button->objectName().startsWith(u"global-search-result-")) result = button;
    expectFocusShows(result, prefix + "global-search");
    expectFocusShows(panel->findChild<QWidget*>(QStringLiteral("global-search-close-button")),
                     prefix + "global-search");
    window().setGlobalSearchPanelPresented(false);
    settle();
  }

  void checkProjectContextDialogs(const QString& prefix) {
    ContentViewWidget& main =
        openMainWindow(QStringLiteral("/work/alpha"), QStringLiteral("codex:a1"));
    auto* card =
        main.findChild<views::ProjectMemorySection*>(QStringLiteral("projectMemorySection"));
    ASSERT_NE(card, nullptr);
    card->findChild<QPushButton*>(QStringLiteral("projectMemoryContextButton"))->click();
    settle();
    auto* editor = card->findChild<views::ProjectContextEditor*>();
    ASSERT_NE(editor, nullptr);
    editor->resize(QSize(900, 640).boundedTo(roomOnScreen(*editor)));
    checkScreen(*editor, prefix + "project-context-editor");
    editor->openSectionComposer();
    settle();
    auto* composer = editor->findChild<views::ProjectContextSectionComposer*>();
    ASSERT_NE(composer, nullptr);
    checkScreen(*composer, prefix + "project-context-composer");
    composer->reject();
    editor->reject();
    views::ProjectContextExportNoteEditor note(
        {"i", 1, "/home/ada/exports/Tamsel Project Context.md", QStringLiteral("handoff")},
        [](const QString&) {}, language_);
    note.show();
    settle();
    checkScreen(note, prefix + "project-context-export-note");
  }

  void checkInsightsAndFindings(const QString& prefix) {
    ContentViewWidget& main = openMainWindow(QStringLiteral("__tamsel_insights__"), std::nullopt);
    checkScreen(main, prefix + "insights");
    // The metric pickers lie further down the dashboard.
    auto* segment = main.findChild<QAbstractButton*>(QStringLiteral("segment-0"));
    ASSERT_NE(segment, nullptr);
    for (QWidget* up = segment->parentWidget(); up; up = up->parentWidget())
      if (auto* area = qobject_cast<QScrollArea*>(up)) {
        area->ensureWidgetVisible(segment, 0, 300);
        break;
      }
    settle();
    checkScreen(main, prefix + "insights-charts", {{QStringLiteral("segment-"), {}}});
    QAbstractButton* chosen = checkedButton(main, QStringLiteral("segment-"));
    expectFocusShows(chosen, prefix + "insights-charts");
    for (QAbstractButton* other : chosen->parentWidget()->findChildren<QAbstractButton*>())
      if (!other->isChecked()) {
        expectFocusShows(other, prefix + "insights-charts");
        break;
      }

    auto* details = main.findChild<QPushButton*>(QStringLiteral("insights-security-view-details"));
    ASSERT_NE(details, nullptr);
    details->click();
    settle();
    SecurityFindingsSheetView* sheet = main.insights()->findingsSheet();
    ASSERT_NE(sheet, nullptr);
    const QString list = sheet->findingsList()->objectName();
    ASSERT_FALSE(list.isEmpty());
    // The high finding chosen, then the medium one: the badge on either row.
    for (const int row : {0, 1}) {
      sheet->chooseRow(row);
      settle();
      checkScreen(*sheet, prefix + QStringLiteral("findings-sheet-%1").arg(row),
                  {{list + u'#' + QString::number(row), list + u'#' + QString::number(1 - row)}});
    }
    for (const char* name : {"security-findings-list", "security-open-session",
                             "security-ignore-finding", "security-sheet-close"})
      expectFocusShows(sheet->findChild<QWidget*>(QString::fromLatin1(name)),
                       prefix + "findings-sheet");
    sheet->reject();
  }

  // The heatmap's days as painted: the least active stands 3:1 apart from
  // an empty day and from the card, and an empty day's edge from the card.
  void checkHeatmap(const QString& prefix) {
    ActivityHeatmapView heatmap;
    const QDate today(2024, 4, 26);
    heatmap.setCalendar(HeatmapCalendar{QTimeZone::utc(), Qt::Sunday}, today);
    // One day of a hundred sessions makes a day of one the least shade.
    heatmap.setActivity({{QDateTime(today.addDays(-10), QTime(0, 0), QTimeZone::utc()), 1, 3},
                         {QDateTime(today.addDays(-3), QTime(0, 0), QTimeZone::utc()), 100, 900}},
                        language_);
    heatmap.resize(900, heatmap.sizeHint().height());
    heatmap.show();
    settle();
    EXPECT_FALSE(saveScreenshot(heatmap, prefix + "heatmap").isEmpty());
    const QImage picture = heatmap.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal ratio = picture.devicePixelRatio();
    HeatmapGrid* grid = heatmap.grid();
    const auto cellPixels = [&](const QDate& day) {
      QList<QColor> pixels;
      for (int column = 0; column < grid->columnCount(); ++column)
        for (int row = 0; row < 7; ++row) {
          if (grid->weeks()[column].days[row].date != day) continue;
          const QRectF cell =
              grid->cellRect(column, row).translated(grid->mapTo(&heatmap, QPoint()));
          const QRect scaled = QRectF(cell.topLeft() * ratio, cell.size() * ratio).toAlignedRect();
          for (int y = scaled.top(); y <= scaled.bottom(); ++y)
            for (int x = scaled.left(); x <= scaled.right(); ++x)
              pixels << QColor(picture.pixel(x, y));
        }
      return pixels;
    };
    const QList<QColor> least = cellPixels(today.addDays(-10));
    const QList<QColor> empty = cellPixels(today.addDays(-1));
    ASSERT_FALSE(least.isEmpty() || empty.isEmpty());
    const QColor card =
        picture.pixel(QPointF(QPointF(4, heatmap.height() / 2.0) * ratio).toPoint());
    // The sample is the card itself.
    EXPECT_LT(style::contrast(card, insights::cardBackground(heatmap.palette())), 1.05)
        << card.name().toStdString();
    // Inside its rounded corners a cell shows its own colour.
    const QColor lightDay = least[least.size() / 2];
    const QColor emptyDay = empty[empty.size() / 2];
    const double margin = style::indicatorContrast - 0.05;
    EXPECT_GE(style::contrast(lightDay, emptyDay), margin)
        << prefix.toStdString() << ": a day of one session " << lightDay.name().toStdString()
        << " against an empty day " << emptyDay.name().toStdString();
    EXPECT_GE(style::contrast(lightDay, card), margin)
        << prefix.toStdString() << ": a day of one session " << lightDay.name().toStdString()
        << " against the card " << card.name().toStdString();
    double edge = 1;
    for (const QColor& pixel : empty) edge = std::max(edge, style::contrast(pixel, card));
    EXPECT_GE(edge, margin) << prefix.toStdString() << ": an empty day's edge against the card "
                            << card.name().toStdString();
  }

  void checkWelcomeSheet(const QString& prefix) {
    widget_.reset();
    setPreference(PreferenceKeys::hasCompletedOnboarding, false);
    widget().show();
    // The sheet opens over the window once the window is active.
    widget().activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([this] {
      settle();
      return widget().welcomeSheet() && widget().welcomeSheet()->isVisible();
    }));
    checkScreen(*widget().welcomeSheet(), prefix + "welcome-sheet");
    for (const char* name : {"onboarding-start", "onboarding-open-settings"})
      expectFocusShows(widget().welcomeSheet()->findChild<QWidget*>(QString::fromLatin1(name)),
                       prefix + "welcome-sheet");
    widget_.reset();
    setPreference(PreferenceKeys::hasCompletedOnboarding, true);
  }

  void checkSettings(const QString& prefix) {
    auto sources = std::make_shared<FixedSources>();
    sources->index.path = QStringLiteral("/home/ada/.local/share/tamsel/index.sqlite");
    sources->index.lastIndexedAt = clock.now().addSecs(-2 * 3600);
    sources->index.isStale = true;
    sources->index.sessionCount = 12840;
    sources->index.messageCount = 913204;
    sources->sources = {{CodeAgent::claudeCode, "Claude Code", "/home/ada/.claude/projects", true,
                         "9f86d081", "9f86d081", false, clock.now().addSecs(-300)},
                        {CodeAgent::cursor, "Cursor", "/home/ada/.cursor/chats", false,
                         std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
    platform::FakePlatformServices fakes;
    SettingsView settings(store,
                          {sources, Preferences::standard(), &executor, &clock, fakes.services()});
    settings.controller().loadSources();
    executor.runAll();
    QWidget* form = settings.findChild<QScrollArea*>(QStringLiteral("settings-scroll"))->widget();
    // The whole form at once, taller than a screen, so every row is measured,
    // at the least width the window takes: the settings window's own fit is
    // checked where it opens.
    settings.resize(settings.minimumSizeHint().width(), form->sizeHint().height());
    settings.show();
    settle();
    checkScreen(settings, prefix + "settings", {{QStringLiteral("settings-language-"), {}}},
                Fit::taller);
    expectFocusShows(checkedButton(settings, QStringLiteral("settings-language-")),
                     prefix + "settings");
    expectFocusShows(settings.findChild<QWidget*>(QStringLiteral("settings-index-on-launch")),
                     prefix + "settings");
  }

  void checkUpdateDialog(const QString& prefix) {
    const std::unique_ptr<QMessageBox> box = platform::QtAlert::makeMessageBox(
        nullptr, L10n::text(QStringLiteral("Update Check Not Configured"), language_),
        L10n::text(QStringLiteral("Tamsel does not have an update feed configured yet."),
                   language_),
        {L10n::text(QStringLiteral("OK"), language_)});
    box->show();
    settle();
    checkScreen(*box, prefix + "update-dialog");
  }

  // Every screen in the palette the application has now and in `language`,
  // each picture named after `palette` (and "zh" for Chinese).
  void checkEveryScreen(const QString& palette, AppLanguage language = AppLanguage::english) {
    language_ = language;
    setPreference(PreferenceKeys::appLanguage, language == AppLanguage::simplifiedChinese
                                                   ? QStringLiteral("simplifiedChinese")
                                                   : QStringLiteral("english"));
    const QString prefix =
        QStringLiteral("readable-") + palette + desktopFontName() +
        (language == AppLanguage::simplifiedChinese ? QStringLiteral("-zh-") : QStringLiteral("-"));
    const std::pair<const char*, void (ReadableScreens::*)(const QString&)> screens[] = {
        {"session", &ReadableScreens::checkSessionScreens},
        {"project context", &ReadableScreens::checkProjectContextDialogs},
        {"insights", &ReadableScreens::checkInsightsAndFindings},
        {"heatmap", &ReadableScreens::checkHeatmap},
        {"welcome", &ReadableScreens::checkWelcomeSheet},
        {"settings", &ReadableScreens::checkSettings},
        {"update", &ReadableScreens::checkUpdateDialog},
    };
    for (const auto& [name, check] : screens) {
      SCOPED_TRACE(name);
      (this->*check)(prefix);
    }
    widget_.reset();
  }

  // The desktop font a run stands in for, as run_on_display.sh hands it
  // over ("DejaVu Sans,13"); empty for the platform's own.
  static QString desktopFont() { return qEnvironmentVariable("TAMSEL_TEST_DESKTOP_FONT"); }
  static QString desktopFontName() {
    const QStringList parts = desktopFont().split(u',');
    return parts.size() < 2 ? QString() : QStringLiteral("-%1pt").arg(parts[1].trimmed());
  }

  std::unique_ptr<ContentViewWidget> widget_;
  AppLanguage language_ = AppLanguage::english;
};

TEST_F(ReadableScreens, InAPlainLightADarkAndAHighContrastPalette) {
  for (const auto& [name, palette] :
       {std::pair{"light", lightPalette()}, std::pair{"dark", darkPalette()},
        std::pair{"plain-high-contrast", highContrastPalette()}}) {
    SCOPED_TRACE(name);
    ScopedApplicationPalette scoped(palette);
    checkEveryScreen(QString::fromLatin1(name));
  }
}

class ReadableScreensOnDisplay : public ReadableScreens {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
      GTEST_SKIP() << "needs an X server: run it through run_on_display.sh";
    // The KDE theme reads the desktop font from kdeglobals; without a theme
    // that reads one, the test hands it over as the theme would.
    if (const QStringList font = desktopFont().split(u',');
        font.size() >= 2 && kdeScheme().isEmpty()) {
      previousFont_ = QApplication::font();
      QApplication::setFont(QFont(font[0], font[1].toInt()));
    }
    ReadableScreens::SetUp();
  }

  void TearDown() override {
    if (previousFont_) QApplication::setFont(*previousFont_);
    ReadableScreens::TearDown();
  }

  // The KDE colour scheme run_on_display.sh handed over, by its folder's
  // name; empty outside the KDE runs.
  static QString kdeScheme() {
    if (qgetenv("QT_QPA_PLATFORMTHEME") != "kde") return {};
    return qEnvironmentVariable("TAMSEL_TEST_KDE_SCHEME", QStringLiteral("breeze-dark"));
  }

  std::optional<QFont> previousFont_;
};

// Without this a KDE run would pass on Qt's own light palette unseen.
TEST_F(ReadableScreensOnDisplay, TheKdeThemeHandsOverTheSchemesColours) {
  const QString scheme = kdeScheme();
  if (scheme.isEmpty()) GTEST_SKIP() << "runs under the KDE platform theme";
  const QPalette palette = QApplication::palette();
  struct Expected {
    QColor window, base, text;
  };
  const Expected expected =
      scheme == u"high-contrast"
          ? Expected{Qt::black, Qt::black, QColor(255, 255, 0)}
          : Expected{QColor(42, 46, 50), QColor(27, 30, 32), QColor(252, 252, 252)};
  EXPECT_EQ(palette.color(QPalette::Window), expected.window);
  EXPECT_EQ(palette.color(QPalette::Base), expected.base);
  EXPECT_EQ(palette.color(QPalette::WindowText), expected.text);
  // And the desktop font it was given, when the run gives one.
  if (const QStringList font = desktopFont().split(u','); font.size() >= 2) {
    EXPECT_EQ(QApplication::font().family(), font[0]);
    EXPECT_EQ(QApplication::font().pointSize(), font[1].toInt());
  }
}

// A disabled button ("Clear Filters" with no filter on), framed and flat, as
// the desktop's scheme paints it: its text reads 3:1 on what it is painted
// on, and fainter than the same button enabled.
TEST_F(ReadableScreensOnDisplay, ADisabledButtonsTextReadsYetStandsFainter) {
  QWidget window;
  auto* layout = new QHBoxLayout(&window);
  QPushButton* buttons[2][2];
  for (int flat = 0; flat < 2; ++flat)
    for (int enabled = 0; enabled < 2; ++enabled) {
      auto* button = new QPushButton(QStringLiteral("Clear Filters"));
      button->setFlat(flat);
      button->setEnabled(enabled);
      layout->addWidget(button);
      buttons[flat][enabled] = button;
    }
  window.adjustSize();
  const QImage picture = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const qreal ratio = picture.devicePixelRatio();
  const auto inkOf = [&](QPushButton* button) {
    const QRect area = button->geometry().adjusted(6, 6, -6, -6);
    return measureInk(
        picture,
        QRectF(QPointF(area.topLeft()) * ratio, QSizeF(area.size()) * ratio).toAlignedRect());
  };
  for (int flat = 0; flat < 2; ++flat) {
    SCOPED_TRACE(flat ? "flat" : "framed");
    const InkOnBackground disabled = inkOf(buttons[flat][0]);
    const InkOnBackground enabled = inkOf(buttons[flat][1]);
    ASSERT_TRUE(disabled.ink.isValid()) << "the disabled text does not show";
    EXPECT_GE(disabled.contrast, style::indicatorContrast)
        << disabled.ink.name().toStdString() << " on " << disabled.background.name().toStdString();
    EXPECT_LT(disabled.contrast, enabled.contrast / 1.5)
        << disabled.ink.name().toStdString() << " against " << enabled.ink.name().toStdString();
  }
  saveScreenshot(window, QStringLiteral("disabled-button-") +
                             (kdeScheme().isEmpty() ? QStringLiteral("x11") : kdeScheme()));
}

TEST_F(ReadableScreensOnDisplay, InTheDesktopsOwnPaletteInEnglishAndChinese) {
  const QString scheme = kdeScheme();
  for (const AppLanguage language : {AppLanguage::english, AppLanguage::simplifiedChinese}) {
    SCOPED_TRACE(int(language));
    checkEveryScreen(scheme.isEmpty() ? QStringLiteral("x11") : scheme, language);
  }
}

}  // namespace readable_screens_test
}  // namespace
}  // namespace tamsel::app::testing
