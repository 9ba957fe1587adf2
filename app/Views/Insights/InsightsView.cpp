#include "Views/Insights/InsightsView.h"

#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "Models/CodeAgent.h"
#include "Platform/Qt/ScrollIndicators.h"
#include "Support/Formatting.h"
#include "Support/L10n.h"
#include "Views/Shared/PlainText.h"

namespace tamsel::app {

InsightsView::InsightsView(Arguments arguments, AppLanguage language, QWidget* parent)
    : QWidget(parent),
      arguments_(std::move(arguments)),
      language_(language),
      pages_(new QStackedWidget(this)),
      filteringLabel_(new QLabel),
      scrollArea_(new QScrollArea),
      content_(new QWidget),
      grid_(new QGridLayout(content_)) {
  setObjectName(QStringLiteral("insights-view"));
  filteringLabel_->setAlignment(Qt::AlignCenter);
  scrollArea_->setWidgetResizable(true);
  scrollArea_->setWidget(content_);
  scrollArea_->setFrameShape(QFrame::NoFrame);
  platform::macOSScrollIndicatorsHidden(scrollArea_, true);
  grid_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  grid_->setContentsMargins(20, 16, 20, 16);
  grid_->setHorizontalSpacing(28);
  grid_->setVerticalSpacing(8);
  pages_->addWidget(scrollArea_);
  pages_->addWidget(filteringLabel_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(pages_);
  render();
}

void InsightsView::update(Arguments arguments, AppLanguage language) {
  arguments_ = std::move(arguments);
  language_ = language;
  render();
}

void InsightsView::render() {
  const AppLanguage language = language_;
  const Arguments& a = arguments_;
  filteringLabel_->setText(L10n::text(QStringLiteral("Filtering insights..."), language));
  pages_->setCurrentIndex(a.isFiltering ? 1 : 0);
  if (a.isFiltering) return;

  while (QLayoutItem* item = grid_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  int row = 0;
  const auto heading = [&](const QString& english) {
    auto* label = new QLabel(L10n::text(english, language));
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.2);
    label->setFont(font);
    grid_->addWidget(label, row++, 0, 1, 2);
  };
  const auto figure = [&](const QString& title, const QString& value) {
    grid_->addWidget(plainLabel(title), row, 0);
    auto* v = plainLabel(value);
    v->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid_->addWidget(v, row++, 1);
  };

  heading(QStringLiteral("Insights"));
  qint64 messages = 0;
  for (const AgentSession& s : a.sessions) messages = saturatingAdd(messages, s.messageCount);
  figure(L10n::text(QStringLiteral("Sessions"), language), groupedInteger(a.stats.sessionCount));
  figure(L10n::text(QStringLiteral("Projects"), language), groupedInteger(a.stats.projectCount));
  figure(L10n::text(QStringLiteral("Messages"), language), groupedInteger(messages));
  if (a.showsTokenStats)
    figure(L10n::text(QStringLiteral("Tokens"), language),
           groupedInteger(saturatingAdd(a.stats.inputTokens, a.stats.outputTokens)));
  for (const AgentStats& agent : a.stats.agentBreakdowns)
    figure(QStringLiteral("  ") + displayName(agent.agent), groupedInteger(agent.sessionCount));

  if (a.backendStats) {
    heading(QStringLiteral("Indexed Library"));
    figure(L10n::text(QStringLiteral("Indexed Sessions"), language),
           groupedInteger(a.backendStats->sessionCount));
    figure(L10n::text(QStringLiteral("Indexed Projects"), language),
           groupedInteger(a.backendStats->projectCount));
    figure(L10n::text(QStringLiteral("Indexed Messages"), language),
           groupedInteger(a.backendStats->messageCount));
    if (a.showsTokenStats)
      figure(L10n::text(QStringLiteral("Indexed Tokens"), language),
             groupedInteger(
                 saturatingAdd(a.backendStats->inputTokens, a.backendStats->outputTokens)));
  }

  heading(QStringLiteral("Security Review"));
  if (a.securitySummary) {
    figure(L10n::text(QStringLiteral("Findings"), language),
           groupedInteger(a.securitySummary->findingCount));
    figure(L10n::text(QStringLiteral("Affected Sessions"), language),
           groupedInteger(a.securitySummary->affectedSessionCount));
  } else {
    grid_->addWidget(new QLabel(L10n::text(QStringLiteral("Security scan has not run yet."),
                                           language)),
                     row++, 0, 1, 2);
  }
}

}  // namespace tamsel::app
