#pragma once

// Everything the settings window decides, below its widgets: the stored
// preferences it shows and writes, its view state, the index actions, the
// status loading over the source-status chain, the custom history locations
// and the copy and open actions. Qt Core only, so a test drives it with fake
// platform services and a manual executor and clock.

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Models/CodeAgent.h"
#include "Models/CustomHistorySource.h"
#include "Models/IndexStatus.h"
#include "Platform/Clock.h"
#include "Platform/Executor.h"
#include "Platform/PlatformServices.h"
#include "Services/SourceStatus.h"
#include "Services/SourceStatusServing.h"
#include "Support/AppLanguage.h"

namespace tamsel::app {

class ConversationStore;
class Preferences;

class SettingsController final : public QObject {
  Q_OBJECT

 public:
  using Completion = std::function<void()>;

  // How long a "copied" confirmation stays.
  static constexpr std::chrono::milliseconds copiedMarkDuration{1000};

  SettingsController(ConversationStore& store, SourceStatusServingPtr sourceService,
                     std::shared_ptr<Preferences> preferences, platform::Executor& executor,
                     platform::Clock& clock, platform::PlatformServices services,
                     QObject* parent = nullptr);
  ~SettingsController() override;

  // The interface language, as the app shell derives it from the stored text.
  AppLanguage appLanguage() const;

  // Stored preferences; a default applies only while the key is absent.
  QString appLanguageRawValue() const;
  void setAppLanguageRawValue(const QString& rawValue);
  bool indexOnLaunch() const;
  void setIndexOnLaunch(bool on);
  bool autoRefreshIndex() const;
  void setAutoRefreshIndex(bool on);
  bool showTokenStats() const;
  void setShowTokenStats(bool on);
  bool hasCompletedOnboarding() const;
  QString ignoredSecurityFindingIDsRawValue() const;
  QString customSourcesRawValue() const;

  // The current wall-clock time, for relative times.
  QDateTime now() const { return clock_.now(); }
  // While on (the window is shown), nowChanged every second, so a relative
  // time shown ("Last refreshed 16 sec ago") keeps counting, and the status
  // loads again after each refresh of the store.
  void setTicking(bool on);

  // View state.
  const QList<SourceStatus>& sourceStatuses() const { return sourceStatuses_; }
  const std::optional<IndexStatus>& indexStatus() const { return indexStatus_; }
  bool isLoadingSources() const { return isLoadingSources_; }
  bool isUpdatingIndex() const { return isUpdatingIndex_; }
  const std::optional<QString>& sourceError() const { return sourceError_; }
  const std::optional<QString>& indexActionMessage() const { return indexActionMessage_; }
  bool copiedIndexPath() const { return copiedIndexPath_; }
  const std::optional<QString>& copiedSourceName() const { return copiedSourceName_; }
  CodeAgent selectedCustomSourceAgent() const { return selectedCustomSourceAgent_; }
  // What form the chosen agent's location takes, with an example, in
  // `language`: the same words as the probe's help and the core's issues.
  QString customSourceHint(AppLanguage language) const;
  void setSelectedCustomSourceAgent(CodeAgent agent);

  // Rebuilds (`refresh`) or reads the index through the store, searches
  // again, reloads the status, then shows the store's error or a
  // confirmation in the language the action started in.
  void runIndexAction(bool refresh, Completion done = {});

  // Loads source and index status at once, off the main thread. Only the
  // newest run writes: an older run that ends later changes nothing, so
  // stale sources never replace fresh ones. `done` runs either way.
  void loadSources(Completion done = {});

  // The number of stored ignored-finding identifiers, duplicates included;
  // 0 when the text is not a JSON array of texts.
  qsizetype ignoredSecurityFindingCount() const;
  void restoreIgnoredFindings();
  void showSetupGuideAgain();

  void copyIndexPath(const QString& path);
  void openIndexLocation(const QString& path);

  // The stored locations, decoded element by element: a damaged element is
  // skipped, so an add or remove keeps the user's other locations. Blank
  // paths are kept (listed as missing).
  QList<CustomHistorySource> customSources() const;
  void saveCustomSources(const QList<CustomHistorySource>& sources);
  // Asks for one file or folder for the selected agent and stores it.
  void addCustomSource();
  void removeCustomSource(const CustomHistorySource& source);
  // Whether something exists at the location's path, "~" expanded.
  static bool customSourceExists(const CustomHistorySource& source);

  // "Changed <relative time>" and "Fingerprint <first 8>", joined by " · ";
  // none when neither is known.
  std::optional<QString> sourceSnapshotDetail(const SourceStatus& status) const;
  void copySourcePath(const SourceStatus& status);
  void openSource(const SourceStatus& status);

 signals:
  void preferencesChanged();
  void sourceStatusesChanged();
  void indexStatusChanged();
  void isLoadingSourcesChanged();
  void isUpdatingIndexChanged();
  void sourceErrorChanged();
  void indexActionMessageChanged();
  void copiedIndexPathChanged();
  void copiedSourceNameChanged();
  void selectedCustomSourceAgentChanged();
  void nowChanged();

 private:
  using SourcesAnswer = ServiceResult<QList<SourceStatus>>;
  using IndexAnswer = ServiceResult<IndexStatus>;
  using LoadAnswer = std::pair<SourcesAnswer, IndexAnswer>;

  template <class T>
  void assign(T& field, T value, void (SettingsController::*changed)());
  void setSourceError(std::optional<QString> error);
  void applyLoad(LoadAnswer answer);
  void startResetTimer(std::function<void()> action);
  void scheduleTick();

  ConversationStore& store_;
  SourceStatusServingPtr sourceService_;
  std::shared_ptr<Preferences> preferences_;
  platform::Executor& executor_;
  platform::Clock& clock_;
  platform::PlatformServices services_;

  QList<SourceStatus> sourceStatuses_;
  std::optional<IndexStatus> indexStatus_;
  bool isLoadingSources_ = false;
  bool isUpdatingIndex_ = false;
  std::optional<QString> sourceError_;
  std::optional<QString> indexActionMessage_;
  bool copiedIndexPath_ = false;
  std::optional<QString> copiedSourceName_;
  CodeAgent selectedCustomSourceAgent_ = CodeAgent::claudeCode;

  // The status loads; only the newest writes.
  platform::LatestResult<LoadAnswer> loads_;
  // The copy resets: kept so they are not cancelled, dropped once they ran.
  struct ResetTimer {
    std::shared_ptr<bool> fired;
    std::unique_ptr<platform::ScheduledAction> handle;
  };
  std::vector<ResetTimer> resetTimers_;
  std::unique_ptr<platform::ScheduledAction> tick_;
};

}  // namespace tamsel::app
