#pragma once

// The main window's content: the sidebar, session list and detail columns in
// a splitter, or the sidebar and the insights when the insights route shows;
// the welcome sheet over the window while onboarding is not complete; and
// the slot the global search panel is laid into. It presents a ContentView:
// after a change it updates, in place, the columns that show what changed.

#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "Platform/Clock.h"
#include "Views/Insights/InsightsView.h"
#include "Views/Main/ContentView.h"

class QSplitter;

class QTimer;

namespace tamsel::app {

class DetailView;
class GlobalSearchPanelWidget;
class InsightsView;
class OnboardingView;
class SessionListView;
class SidebarView;

// A window-modal sheet that neither Escape nor the close button closes; its
// owner closes it with dismiss().
class WelcomeSheet final : public QDialog {
  Q_OBJECT

 public:
  // The sheet stays centred over `parent`'s window, wherever the window
  // manager or the user puts that window and whatever size the sheet takes.
  explicit WelcomeSheet(QWidget* parent = nullptr);
  void dismiss();
  void reject() override {}

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void placeOverWindow();

  bool dismissing_ = false;
  // The frames the window manager reports arrive after the moves they
  // belong to, and Qt may measure one half built: the place is reckoned
  // again a few times after each placement, with the frames known by then.
  QTimer* settle_ = nullptr;
  int settleTurns_ = 0;
};

class ContentViewWidget final : public QWidget {
  Q_OBJECT

 public:
  // Column widths: minimum, ideal and maximum, at a desktop font of up to
  // ten points; the ideal and maximum grow with a larger font.
  static constexpr int sidebarMinimumWidth = 220;
  static constexpr int sidebarIdealWidth = 260;
  static constexpr int sidebarMaximumWidth = 320;
  static constexpr int sessionListMinimumWidth = 320;
  static constexpr int sessionListIdealWidth = 380;
  static constexpr int sessionListMaximumWidth = 460;

  ContentViewWidget(ContentView& view, platform::Clock& clock, QWidget* parent = nullptr);
  ~ContentViewWidget() override;

  ContentView& contentView() const { return view_; }

  // Brings every column up to the view now (normally coalesced after each
  // change, and only the columns that show what changed).
  void render();

  SidebarView* sidebar() const { return sidebar_; }
  SessionListView* sessionList() const { return sessionList_; }
  DetailView* detail() const { return detail_; }
  InsightsView* insights() const { return insights_; }
  WelcomeSheet* welcomeSheet() const { return welcomeSheet_; }
  OnboardingView* onboarding() const { return onboarding_; }
  // Where the global search panel goes: over the whole window while shown.
  QWidget* globalSearchSlot() const { return globalSearchSlot_; }
  // The panel on screen; null while it is closed.
  GlobalSearchPanelWidget* globalSearchPanel() const;
  // Two columns on the insights route, three otherwise.
  int visibleColumnCount() const;

  // How much larger than ten points the font is (at least 1): the columns
  // and the window it asks for grow by as much.
  double fontScale() const;
  // The window's roomy size, 1280×800 at a usual font, grown with it.
  QSize sizeHint() const override;

 protected:
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void limitColumnWidths();

  // The window's parts a change may reach; windowParts are the global
  // search panel and the welcome sheet.
  enum Column {
    sidebarColumn = 1,
    listColumn = 2,
    detailColumn = 4,
    insightsColumn = 8,
    windowParts = 16
  };
  static constexpr int everyColumn = sidebarColumn | listColumn | detailColumn | insightsColumn;
  void scheduleRender(int columns);
  void renderColumns(int columns);
  void updateWelcomeSheet();
  void updateGlobalSearchPanel();
  void restoreFocusAfterSearch();
  // Gives the keyboard to the session list's current row, the session just
  // opened from elsewhere (a search result, a finding), in sight.
  void focusOpenedRow();
  InsightsView::Arguments insightsWithLanding(InsightsView::Arguments arguments);

  ContentView& view_;
  platform::Clock& clock_;
  int pendingColumns_ = 0;  // what the scheduled redraw brings up to date

  QSplitter* splitter_;         // the sidebar, then the columns' scroll
  QSplitter* columnsSplitter_;  // the session list, the detail, the insights
  SidebarView* sidebar_ = nullptr;
  SessionListView* sessionList_ = nullptr;
  DetailView* detail_;
  InsightsView* insights_;
  QWidget* globalSearchSlot_;
  QPointer<GlobalSearchPanelWidget> globalSearchPanel_;
  // Where the keyboard was when the panel opened; it goes back there.
  QPointer<QWidget> focusBeforeSearch_;
  // A result was opened from the panel: the keyboard goes to it, not back.
  bool resultOpened_ = false;
  // A finding's session was opened: the keyboard goes to it once listed.
  bool affectedSessionOpened_ = false;
  QString openedResult_;  // the session a search result opened
  QPointer<WelcomeSheet> welcomeSheet_;
  // The welcome sheet waits for its window to be shown, this long at most.
  static constexpr int welcomeSheetWaitMs = 1500;
  QTimer* sheetWait_ = nullptr;
  bool sheetWaitOver_ = false;
  OnboardingView* onboarding_ = nullptr;
};

}  // namespace tamsel::app
