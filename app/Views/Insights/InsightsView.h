#pragma once

// The insights dashboard: a header, then the library cards, the security
// review, the daily activity and the agent, model, project, tool and skill
// sections, all computed from the sessions that pass the window's filters.
// While the window filters it shows a placeholder in place of the sections
// and computes nothing; given an executor, it computes the figures there and
// shows the same placeholder until they arrive. It changes no data: following or ignoring a finding
// goes to the window through the two callbacks.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QWidget>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "Models/AgentSession.h"
#include "Models/ConversationStats.h"
#include "Models/SecurityReview.h"
#include "Platform/Executor.h"
#include "Support/AppLanguage.h"
#include "Views/Insights/Heatmap.h"
#include "Views/Insights/InsightsFigures.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tamsel::app {

namespace platform {
class Clipboard;
}

class ActivityHeatmapView;
class SecurityFindingsSheetView;
class AdaptiveGridLayout;
class EmptyInsightView;
class InsightSection;
class InsightsSkeletonView;

class InsightsView final : public QWidget {
  Q_OBJECT

 public:
  struct Arguments {
    QList<AgentSession> sessions;
    ConversationStats stats;
    std::optional<SecurityScanSummary> securitySummary;
    QHash<QString, AgentProject> projectsByID;
    bool showsTokenStats = true;
    bool isFiltering = false;
    // Where the histories were looked for, when the library is empty.
    QStringList searchedLocations;
    // No index has been built or read yet (not an empty library).
    bool noIndexYet = false;
    std::function<void(QList<SecurityNavigationTarget>)> onShowAffectedSessions;
    std::function<void(QString)> onIgnoreSecurityFinding;
    // Where the findings sheet copies a finding's redacted record; the
    // desktop clipboard when not given.
    std::shared_ptr<platform::Clipboard> clipboard;
  };

  InsightsView(Arguments arguments, AppLanguage language, QWidget* parent = nullptr);

  void update(Arguments arguments, AppLanguage language);

  // From now on the figures are computed on `executor` (they read every
  // message) rather than in line; the newest inputs win.
  void computeFiguresOn(platform::Executor& executor);
  // The figures for the current inputs are still being computed.
  bool isComputingFigures() const { return figuresTask_ && figuresTask_->isPending(); }

  bool isFindingsSheetPresented() const { return isFindingsSheetPresented_; }
  // The findings sheet while it is presented.
  SecurityFindingsSheetView* findingsSheet() const;
  // What "View Details" does.
  void presentFindingsSheet();

  // The figures of the last evaluation that was not filtering.
  const InsightsFigures& figures() const { return figures_; }
  // The calendar whose days the activity counts and the heatmap shows, and
  // its today; the system's by default.
  void setCalendar(const HeatmapCalendar& calendar, const QDate& today);

 private:
  struct ChartSlot {
    InsightSection* section = nullptr;
    EmptyInsightView* empty = nullptr;
    QWidget* chart = nullptr;  // present while the section has points
  };

  void render();
  // False while the figures for the current inputs are being computed.
  bool recomputeFiguresIfNeeded();
  void renderLibrary();
  void renderSecurity();
  void dismissFindingsSheet();
  void renderChartSlots();
  ChartSlot makeChartSlot(const char* objectName, const char* systemImage);
  void showChart(ChartSlot& slot, bool hasPoints, const QString& emptyText,
                 const std::function<QWidget*()>& make,
                 const std::function<void(QWidget*)>& refresh);

  Arguments arguments_;
  AppLanguage language_;
  bool isFindingsSheetPresented_ = false;
  HeatmapCalendar calendar_ = HeatmapCalendar::current();
  std::optional<QDate> fixedToday_;

  InsightsFigures figures_;
  // Whether the sections show figures: new ones replace them in place when
  // they land, and only the placeholder of a filtering waits with nothing.
  bool figuresOnShow_ = false;
  std::optional<QList<AgentSession>> figuresSessions_;
  QHash<QString, AgentProject> figuresProjects_;
  QTimeZone figuresTimeZone_;
  std::unique_ptr<platform::LatestResult<InsightsFigures>> figuresTask_;

  QScrollArea* scrollArea_;
  QLabel* title_;
  QLabel* subtitle_;
  QLabel* emptyLibrary_;
  InsightsSkeletonView* skeleton_;
  QWidget* sections_;
  InsightSection* librarySection_;
  AdaptiveGridLayout* libraryGrid_;
  InsightSection* securitySection_;
  QLayout* securityTiles_;
  QPushButton* viewDetailsButton_;
  QWidget* noFindingsLine_;
  QLabel* noFindingsText_;
  QPointer<SecurityFindingsSheetView> findingsSheet_;
  InsightSection* activitySection_;
  ActivityHeatmapView* heatmap_ = nullptr;  // present while the sections are
  ChartSlot agents_;
  ChartSlot models_;
  ChartSlot projects_;
  ChartSlot tools_;
  ChartSlot skills_;
};

}  // namespace tamsel::app
