#pragma once

// The insights dashboard: figures over the filtered sessions, the whole
// index's totals and the security review's count. While the window filters
// it shows "Filtering insights..." instead.

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "Models/AgentSession.h"
#include "Models/ConversationStats.h"
#include "Models/SecurityReview.h"
#include "Support/AppLanguage.h"

class QGridLayout;
class QLabel;
class QScrollArea;
class QStackedWidget;

namespace tamsel::app {

class InsightsView final : public QWidget {
  Q_OBJECT

 public:
  struct Arguments {
    QList<AgentSession> sessions;
    ConversationStats stats;
    std::optional<BackendConversationStats> backendStats;
    std::optional<SecurityScanSummary> securitySummary;
    QHash<QString, AgentProject> projectsByID;
    bool showsTokenStats = true;
    bool isFiltering = false;
    std::function<void(QList<SecurityNavigationTarget>)> onShowAffectedSessions;
    std::function<void(QString)> onIgnoreSecurityFinding;
  };

  InsightsView(Arguments arguments, AppLanguage language, QWidget* parent = nullptr);

  void update(Arguments arguments, AppLanguage language);

  bool isFindingsSheetPresented() const { return isFindingsSheetPresented_; }

 private:
  void render();

  Arguments arguments_;
  AppLanguage language_;
  bool isFindingsSheetPresented_ = false;

  QStackedWidget* pages_;
  QLabel* filteringLabel_;
  QScrollArea* scrollArea_;
  QWidget* content_;
  QGridLayout* grid_;
};

}  // namespace tamsel::app
