/*
 * Builds and refreshes the insights dashboard: a scroll area holding one column with a header, a
 * loading placeholder and a stack of sections for the library, the security review, the daily
 * activity and five charts. The constructor lays the widgets out once and then renders. update and
 * setCalendar store new inputs and render again. render asks recomputeFiguresIfNeeded for figures,
 * which are computed in line or, after computeFiguresOn, on an executor that calls render again
 * when they land. Once figures are ready, render hands them to renderLibrary, renderSecurity and
 * renderChartSlots. Charts and the heatmap are created on demand and deleted while filtering. The
 * findings sheet is opened by View Details and deleted later through dismissFindingsSheet.
 */
#include "Views/Insights/InsightsView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Models/SameShownSession.h"
#include "Platform/Qt/QtClipboard.h"
#include "Platform/Qt/ScrollIndicators.h"
#include "Platform/Qt/SymbolIcons.h"
#include "Support/Formatting.h"
#include "Support/L10n.h"
#include "Views/Insights/ActivityHeatmapView.h"
#include "Views/Insights/InsightCharts.h"
#include "Views/Insights/InsightStyle.h"
#include "Views/Insights/InsightWidgets.h"
#include "Views/Security/SecurityFindingsSheetView.h"
#include "Views/Shared/Accessibility/Accessibility.h"
#include "Views/Shared/Accessibility/KeyboardFollows.h"
#include "Views/Shared/Layout/FlowLayout.h"
#include "Views/Shared/Widgets/EmptyLibraryNotice.h"
#include "Views/Shared/Widgets/PlainText.h"
#include "Views/Shared/Style/ViewStyle.h"

namespace tamsel::app {

namespace {

// The column's own width limit is this plus 48, the 24-pixel left and right margins of its block
// layout, so the content itself stays at 940 (940 + 24 + 24 = 988).
constexpr int kColumnMaximumWidth = 940;

// Takes items from the front until the layout is empty, deleting each item's widget and then the
// item, so cards and tiles can be rebuilt from scratch on every render.
void clearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
}

}  // namespace

InsightsView::InsightsView(Arguments arguments, AppLanguage language, QWidget* parent)
    : QWidget(parent),
      arguments_(std::move(arguments)),
      language_(language),
      scrollArea_(new QScrollArea(this)),
      title_(plainLabel()),
      subtitle_(plainLabel()),
      emptyLibrary_(plainLabel()),
      skeleton_(new InsightsSkeletonView(language)),
      sections_(new QWidget) {
  setObjectName(QStringLiteral("insights-view"));
  scrollArea_->setObjectName(QStringLiteral("insights-scroll"));
  scrollArea_->setWidgetResizable(true);
  scrollArea_->setFrameShape(QFrame::NoFrame);
  style::showFocusRing(scrollArea_);
  style::setScrollStep(scrollArea_);
  platform::macOSScrollIndicatorsHidden(scrollArea_, true);
  // Where the pane is narrower than its charts' least width (a large desktop
  // scale on a laptop), the dashboard scrolls sideways rather than cut them.
  scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The outer layout has no margins, so the scroll area fills the whole view.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scrollArea_);

  // One column at most 940 wide, kept at the leading edge of wider windows.
  auto* canvas = new QWidget;
  canvas->setObjectName(QStringLiteral("insights-canvas"));
  auto* canvasRow = new QHBoxLayout(canvas);
  canvasRow->setContentsMargins(0, 0, 0, 0);
  auto* column = new QWidget;
  column->setObjectName(QStringLiteral("insights-column"));
  column->setMaximumWidth(kColumnMaximumWidth + 48);
  // The column takes stretch 1 up to its maximum width, and the trailing stretch absorbs whatever
  // width is left to its right.
  canvasRow->addWidget(column, 1);
  canvasRow->addStretch(0);
  scrollArea_->setWidget(canvas);

  auto* blocks = new QVBoxLayout(column);
  blocks->setContentsMargins(24, 24, 24, 24);
  blocks->setSpacing(22);
  auto* header = new QVBoxLayout;
  header->setSpacing(6);
  title_->setFont(insights::scaledFont(font(), 2.0, QFont::Bold));
  title_->setObjectName(QStringLiteral("insights-title"));
  subtitle_->setWordWrap(true);
  {
    QPalette p = subtitle_->palette();
    p.setColor(QPalette::WindowText, insights::secondaryText(p));
    subtitle_->setPalette(p);
  }
  emptyLibrary_->setObjectName(QStringLiteral("insights-empty-library"));
  emptyLibrary_->setWordWrap(true);
  emptyLibrary_->hide();
  header->addWidget(title_);
  header->addWidget(subtitle_);
  header->addWidget(emptyLibrary_);
  blocks->addLayout(header);
  blocks->addWidget(skeleton_);
  blocks->addWidget(sections_);
  // The final stretch keeps the blocks packed at the top when the window is taller than the
  // content.
  blocks->addStretch(1);

  auto* sectionColumn = new QVBoxLayout(sections_);
  sectionColumn->setContentsMargins(0, 0, 0, 0);
  sectionColumn->setSpacing(22);

  auto* libraryContent = new QWidget;
  libraryContent->setObjectName(QStringLiteral("insights-library-grid"));
  libraryGrid_ = new AdaptiveGridLayout(150, 12, libraryContent);
  // The cards are filled in by renderLibrary; titles are empty until render sets them in the
  // current language.
  librarySection_ = new InsightSection({}, QStringLiteral("externaldrive"), libraryContent);
  librarySection_->setObjectName(QStringLiteral("insights-section-library"));
  sectionColumn->addWidget(librarySection_);

  // The security review: three counters, the way into the findings sheet
  // and, without findings, a line saying so.
  auto* securitySlot = new QWidget;
  securitySlot->setObjectName(QStringLiteral("insights-security-slot"));
  auto* securityColumn = new QVBoxLayout(securitySlot);
  securityColumn->setContentsMargins(0, 0, 0, 0);
  securityColumn->setSpacing(10);
  auto* securityRow = new QHBoxLayout;
  securityRow->setContentsMargins(0, 2, 0, 2);
  securityRow->setSpacing(18);
  // The counters wrap in a narrow column rather than push the dashboard
  // past the window's right edge.
  auto* tiles = new QWidget;
  tiles->setObjectName(QStringLiteral("insights-security-tiles"));
  securityTiles_ = new FlowLayout(tiles, 18);
  securityRow->addWidget(tiles, 1);
  viewDetailsButton_ = new QPushButton;
  viewDetailsButton_->setObjectName(QStringLiteral("insights-security-view-details"));
  viewDetailsButton_->setIcon(platform::symbolIcon(QStringLiteral("info.circle")));
  {
    QFont small = insights::captionFont(viewDetailsButton_->font());
    viewDetailsButton_->setFont(small);
  }
  a11y::pressButtonsWithReturn();
  // presentFindingsSheet checks again that there are findings and no sheet already open, so a
  // stray click does nothing.
  connect(viewDetailsButton_, &QPushButton::clicked, this, [this] { presentFindingsSheet(); });
  securityRow->addWidget(viewDetailsButton_, 0, Qt::AlignTop);
  securityColumn->addLayout(securityRow);
  noFindingsLine_ = new insights::RoundedPanel;
  noFindingsLine_->setObjectName(QStringLiteral("insights-security-no-findings"));
  {
    auto* line = new QHBoxLayout(noFindingsLine_);
    line->setContentsMargins(12, 12, 12, 12);
    line->setSpacing(8);
    auto* seal = new QLabel;
    style::showSymbol(seal, u"checkmark.seal", 16);
    noFindingsText_ = plainLabel();
    noFindingsText_->setWordWrap(true);
    noFindingsText_->setFont(insights::calloutFont(noFindingsText_->font()));
    QPalette p = noFindingsText_->palette();
    p.setColor(QPalette::WindowText, insights::secondaryText(p));
    noFindingsText_->setPalette(p);
    line->addWidget(seal, 0, Qt::AlignTop);
    line->addWidget(noFindingsText_, 1);
  }
  securityColumn->addWidget(noFindingsLine_);
  // With a vertical Maximum policy the slot never grows taller than its size hint, so the section
  // does not stretch into empty space.
  securitySlot->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  securitySection_ = new InsightSection({}, QStringLiteral("lock.shield"), securitySlot);
  securitySection_->setObjectName(QStringLiteral("insights-section-security"));
  sectionColumn->addWidget(securitySection_);

  auto* activitySlot = new QWidget;
  activitySlot->setObjectName(QStringLiteral("insights-activity-slot"));
  // The layout is installed now so that render can later add the heatmap through the section's
  // content.
  new QVBoxLayout(activitySlot);
  activitySlot->layout()->setContentsMargins(0, 0, 0, 0);
  activitySection_ = new InsightSection({}, QStringLiteral("chart.xyaxis.line"), activitySlot);
  activitySection_->setObjectName(QStringLiteral("insights-section-activity"));
  sectionColumn->addWidget(activitySection_);

  agents_ = makeChartSlot("insights-section-agents", "rectangle.3.group");
  models_ = makeChartSlot("insights-section-models", "cpu");
  projects_ = makeChartSlot("insights-section-projects", "folder");
  tools_ = makeChartSlot("insights-section-tools", "wrench.and.screwdriver");
  skills_ = makeChartSlot("insights-section-skills", "sparkles.rectangle.stack");
  // The chart widgets themselves are not created here; showChart makes each one the first time its
  // section has points.
  for (ChartSlot* slot : {&agents_, &models_, &projects_, &tools_, &skills_})
    sectionColumn->addWidget(slot->section);

  // The first render gives every label its text and decides between placeholder and sections.
  render();
}

// Replacing the arguments does not by itself recompute anything: render reuses the figures when
// the sessions, projects and time zone are unchanged.
void InsightsView::update(Arguments arguments, AppLanguage language) {
  arguments_ = std::move(arguments);
  language_ = language;
  render();
}

// An existing heatmap takes the calendar at once; one created later gets it in render. The
// calendar's time zone is part of the figures' cache key, so changing it causes a recomputation.
void InsightsView::setCalendar(const HeatmapCalendar& calendar, const QDate& today) {
  calendar_ = calendar;
  fixedToday_ = today;
  if (heatmap_) heatmap_->setCalendar(calendar_, today);
  render();
}

InsightsView::ChartSlot InsightsView::makeChartSlot(const char* objectName,
                                                    const char* systemImage) {
  ChartSlot slot;
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  slot.empty = new EmptyInsightView({});
  layout->addWidget(slot.empty);
  slot.section = new InsightSection({}, QString::fromUtf8(systemImage), content);
  slot.section->setObjectName(QString::fromUtf8(objectName));
  return slot;
}

// After this call each change of inputs is sent to the executor instead of being computed on the
// calling thread.
void InsightsView::computeFiguresOn(platform::Executor& executor) {
  figuresTask_ = std::make_unique<platform::LatestResult<InsightsFigures>>(executor);
}

// The cache key is the sessions (compared with sameShownSessions), the projects and the calendar's
// time zone. On a hit it returns true unless a computation is still pending. On a miss it stores
// the new key, then computes in line and returns true, or requests the work on the executor and
// returns false.
bool InsightsView::recomputeFiguresIfNeeded() {
  // A new evaluation with the same sessions (the window redraws for many
  // reasons) reuses the figures: the tool and skill scans read every message.
  if (figuresSessions_ && sameShownSessions(*figuresSessions_, arguments_.sessions) &&
      figuresProjects_ == arguments_.projectsByID && figuresTimeZone_ == calendar_.timeZone)
    return !isComputingFigures();
  // The key is stored before the result exists, so a render with the same inputs while the work is
  // pending hits the cache and waits instead of requesting it again.
  figuresSessions_ = arguments_.sessions;
  figuresProjects_ = arguments_.projectsByID;
  figuresTimeZone_ = calendar_.timeZone;
  if (!figuresTask_) {
    figures_ = InsightsFigures::compute(*figuresSessions_, figuresProjects_, figuresTimeZone_);
    return true;
  }
  QPointer<InsightsView> self(this);
  figuresTask_->request(
      [sessions = *figuresSessions_, projects = figuresProjects_, zone = figuresTimeZone_] {
        return InsightsFigures::compute(sessions, projects, zone);
      },
      [self](InsightsFigures figures) {
        // The QPointer becomes null if the view was destroyed before the figures arrived; the
        // result is then dropped.
        if (!self) return;
        self->figures_ = std::move(figures);
        // This render finds the same key; once the task no longer reports pending, the figures are
        // ready and the sections are drawn.
        self->render();
      });
  return false;
}

void InsightsView::render() {
  const AppLanguage language = language_;
  title_->setText(L10n::text(QStringLiteral("Insights"), language));
  // The dashboard is read by a name of its own, not as a nameless filler,
  // nor as "Insights", the sidebar's button that opens it.
  const QString dashboard = L10n::text(QStringLiteral("Insights Dashboard"), language);
  a11y::setName(scrollArea_, dashboard);
  a11y::setName(scrollArea_->widget(), dashboard);
  subtitle_->setText(L10n::text(
      QStringLiteral("A quick read on the current filters and the indexed local library."),
      language));
  // The notice shows before any index exists or when histories were searched for without result.
  // The no-index text takes precedence when both apply.
  emptyLibrary_->setVisible(arguments_.noIndexYet || !arguments_.searchedLocations.isEmpty());
  if (arguments_.noIndexYet)
    emptyLibrary_->setText(noIndexTitle(language) + u'\n' + noIndexNotice(language));
  else if (!arguments_.searchedLocations.isEmpty())
    emptyLibrary_->setText(emptyLibraryTitle(language) + u'\n' +
                           emptyLibraryNotice(arguments_.searchedLocations, language));
  skeleton_->setLanguage(language);
  if (findingsSheet_) {
    // An open sheet follows the scan and the ignored set, also while filtering.
    findingsSheet_->setLanguage(language);
    findingsSheet_->setContentShown(arguments_.securitySummary.has_value());
    if (arguments_.securitySummary)
      findingsSheet_->setFindings(arguments_.securitySummary->findings,
                                  arguments_.securitySummary->findingCount);
  }
  // Figures still being computed keep the sections that show the last ones,
  // charts, pickers' choices and the reader's place included: a refresh
  // that took in new lines updates them when its figures land. With none
  // on show (the first, or after filtering) the placeholder stands in.
  const bool figuresReady = arguments_.isFiltering || recomputeFiguresIfNeeded();
  const bool placeholder = arguments_.isFiltering || (!figuresReady && !figuresOnShow_);
  skeleton_->setVisible(placeholder);
  sections_->setVisible(!placeholder);
  // Returning here leaves the sections exactly as they were, charts included.
  if (!figuresReady) return;
  if (arguments_.isFiltering) {
    // Cleared so that, once filtering ends, the placeholder shows until fresh figures arrive
    // instead of stale sections.
    figuresOnShow_ = false;
    // The sections go away while filtering, and with them their pickers' choices.
    for (ChartSlot* slot : {&agents_, &models_, &projects_, &tools_, &skills_}) {
      // Deleting a chart widget removes it from its section's layout. showChart creates a new one
      // the next time there are points.
      delete slot->chart;
      slot->chart = nullptr;
    }
    delete heatmap_;
    heatmap_ = nullptr;
    return;
  }

  librarySection_->setTitle(L10n::text(QStringLiteral("Indexed Library"), language));
  securitySection_->setTitle(L10n::text(QStringLiteral("Security Review"), language));
  // Without a scan summary the whole security section is hidden, and renderSecurity draws nothing.
  securitySection_->setVisible(arguments_.securitySummary.has_value());
  activitySection_->setTitle(L10n::text(QStringLiteral("Indexed Activity"), language));
  if (!heatmap_) {
    heatmap_ = new ActivityHeatmapView(HeatmapSizes{6, 12, 2, 4, 34});
    // fixedToday_ is set only by setCalendar; otherwise the new heatmap keeps whatever calendar it
    // starts with.
    if (fixedToday_) heatmap_->setCalendar(calendar_, *fixedToday_);
    activitySection_->content()->layout()->addWidget(heatmap_);
  }
  heatmap_->setActivity(figures_.currentDailyActivity, language);
  renderLibrary();
  renderSecurity();
  renderChartSlots();
  figuresOnShow_ = true;
}

// Rebuilds the three counters on each call. The View Details button and the no-findings line
// depend on the same test, so exactly one of them is visible.
void InsightsView::renderSecurity() {
  clearLayout(securityTiles_);
  if (!arguments_.securitySummary) return;
  const SecurityScanSummary& summary = *arguments_.securitySummary;
  const auto tile = [&](const char* title, qint64 value, const char* systemImage) {
    auto* metric = new SecurityCompactMetric(L10n::text(QString::fromUtf8(title), language_),
                                             groupedInteger(value),
                                             QString::fromUtf8(systemImage));
    securityTiles_->addWidget(metric);
  };
  tile("Risks", summary.findingCount, "exclamationmark.triangle");
  tile("Affected Sessions", summary.affectedSessionCount,
       "bubble.left.and.exclamationmark.bubble.right");
  tile("High Risk", summary.highRiskCount, "flame");
  const bool hasFindings = summary.findingCount >= 1;
  viewDetailsButton_->setText(L10n::text(QStringLiteral("View Details"), language_));
  viewDetailsButton_->setToolTip(L10n::text(QStringLiteral("Risk Details"), language_));
  viewDetailsButton_->setVisible(hasFindings);
  noFindingsText_->setText(L10n::text(
      QStringLiteral("No obvious sensitive values were found in indexed messages."), language_));
  noFindingsLine_->setVisible(!hasFindings);
}

SecurityFindingsSheetView* InsightsView::findingsSheet() const { return findingsSheet_.data(); }

void InsightsView::presentFindingsSheet() {
  // Does nothing when a sheet is already open, when there is no scan, or when it has no findings,
  // which matches when the button is visible.
  if (findingsSheet_ || !arguments_.securitySummary || arguments_.securitySummary->findingCount < 1)
    return;
  isFindingsSheetPresented_ = true;
  // The default clipboard is stored in the arguments, so later sheets reuse it until update
  // replaces the arguments.
  if (!arguments_.clipboard) arguments_.clipboard = std::make_shared<platform::QtClipboard>();
  SecurityFindingsSheetView::Arguments sheet;
  sheet.findings = arguments_.securitySummary->findings;
  sheet.totalCount = arguments_.securitySummary->findingCount;
  sheet.onShowAffectedSession = [this](SecurityFinding finding) {
    // The sheet goes first; the window is told afterwards, at once, so its
    // keyboard is on the session's row before it is active again.
    dismissFindingsSheet();
    // Copying the callback into a local keeps the callable alive for the whole call, even if that
    // call replaces arguments_ through update.
    const auto show = arguments_.onShowAffectedSessions;
    if (show) show({finding.navigationTarget()});
  };
  sheet.onIgnore = [this](SecurityFinding finding) {
    const auto ignore = arguments_.onIgnoreSecurityFinding;
    if (ignore) ignore(finding.id);
  };
  findingsSheet_ = new SecurityFindingsSheetView(std::move(sheet), language_,
                                                 arguments_.clipboard, this);
  // dismissFindingsSheet disconnects this signal first, so closing the sheet from code does not
  // dismiss it a second time.
  connect(findingsSheet_, &QDialog::finished, this, [this] { dismissFindingsSheet(); });
  findingsSheet_->open();
}

// The flag and pointer are cleared before anything else, so render and presentFindingsSheet see no
// sheet at once. A second call finds a null sheet and returns.
void InsightsView::dismissFindingsSheet() {
  isFindingsSheetPresented_ = false;
  SecurityFindingsSheetView* sheet = findingsSheet_;
  findingsSheet_ = nullptr;
  if (!sheet) return;
  // The sheet may be the one whose button is being handled: it goes later.
  disconnect(sheet, &QDialog::finished, this, nullptr);
  sheet->hide();
  // deleteLater defers destruction to the event loop, after the handler that triggered the
  // dismissal has returned.
  sheet->deleteLater();
}

// Cards are recreated on each render from the stats and the current figures.
void InsightsView::renderLibrary() {
  clearLayout(libraryGrid_);
  for (const InsightMetricCardModel& card :
       libraryCards(arguments_.stats, figures_, arguments_.showsTokenStats, language_))
    libraryGrid_->addWidget(
        new InsightMetricCard(card.title, card.value, card.systemImage, card.footnote));
}

// Shows the empty text when there are no points and deletes any chart. Otherwise it creates the
// chart once with make and updates it with refresh. Keeping an existing chart keeps its pickers'
// choices and position across refreshes.
void InsightsView::showChart(ChartSlot& slot, bool hasPoints, const QString& emptyText,
                             const std::function<QWidget*()>& make,
                             const std::function<void(QWidget*)>& refresh) {
  // Before any index exists nothing was filtered out: "No projects match
  // the current filters" would send the user to the filters, not to Refresh.
  slot.empty->setText(arguments_.noIndexYet ? noIndexTitle(language_)
                                            : L10n::text(emptyText, language_));
  slot.empty->setVisible(!hasPoints);
  if (!hasPoints) {
    delete slot.chart;
    slot.chart = nullptr;
    return;
  }
  if (!slot.chart && make) {
    slot.chart = make();
    if (slot.chart) slot.section->content()->layout()->addWidget(slot.chart);
  }
  if (slot.chart && refresh) refresh(slot.chart);
}

void InsightsView::renderChartSlots() {
  auto slotTitle = [&](ChartSlot& slot, const char* english) {
    slot.section->setTitle(L10n::text(QString::fromUtf8(english), language_));
  };
  slotTitle(agents_, "Agents");
  slotTitle(models_, "Models");
  slotTitle(projects_, "Top Projects");
  slotTitle(tools_, "Popular Tools");
  slotTitle(skills_, "Agent Skills");

  // The refresh lambdas capture by reference; showChart calls them before returning, so the
  // references stay valid.
  const AppLanguage language = language_;
  showChart(
      agents_, !figures_.agentChartPoints.isEmpty(),
      QStringLiteral("No agent activity in the current filters."),
      [] { return new AgentChartSection; },
      [&](QWidget* w) {
        static_cast<AgentChartSection*>(w)->setPoints(figures_.agentChartPoints, language);
      });
  showChart(
      models_, !figures_.modelChartPoints.isEmpty(),
      QStringLiteral("No model names are available in the current filters."),
      [] { return new ModelChartSection; },
      [&](QWidget* w) {
        static_cast<ModelChartSection*>(w)->setPoints(figures_.modelChartPoints, language);
      });
  showChart(
      projects_, !figures_.projectChartPoints.isEmpty(),
      QStringLiteral("No projects match the current filters."),
      [] { return new ProjectChartSection; },
      [&](QWidget* w) {
        static_cast<ProjectChartSection*>(w)->setPoints(figures_.projectChartPoints, language);
      });
  // Tools and skills show ranked rows rather than charts; the object names tell the two ranking
  // cards apart.
  showChart(
      tools_, !figures_.toolUsagePoints.isEmpty(),
      QStringLiteral("No tool calls are available in the current filters."),
      [] {
        auto* card = new RankingCard;
        card->setObjectName(QStringLiteral("tool-usage-ranking"));
        return card;
      },
      [&](QWidget* w) {
        static_cast<RankingCard*>(w)->setRows(
            toolUsageRows(rankingCut(figures_.toolUsagePoints), language));
      });
  showChart(
      skills_, !figures_.skillUsagePoints.isEmpty(),
      QStringLiteral("No explicit skill usage was found in the current filters."),
      [] {
        auto* card = new RankingCard;
        card->setObjectName(QStringLiteral("skill-usage-ranking"));
        return card;
      },
      [&](QWidget* w) {
        static_cast<RankingCard*>(w)->setRows(
            skillUsageRows(rankingCut(figures_.skillUsagePoints), language));
      });
}

}  // namespace tamsel::app
