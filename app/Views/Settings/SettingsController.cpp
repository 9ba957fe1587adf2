#include "Views/Settings/SettingsController.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QUuid>
#include <algorithm>

#include "Platform/Join.h"
#include "Platform/Paths.h"
#include "Stores/ConversationStore.h"
#include "Support/Formatting.h"
#include "Support/L10n.h"
#include "Support/PreferenceKeys.h"
#include "Support/Preferences.h"
#include "sources/location_form.h"

namespace tamsel::app {

namespace {

bool storedBool(const Preferences& preferences, QStringView key, bool defaultValue) {
  const QVariant stored = preferences.value(key);
  return stored.isValid() ? stored.toBool() : defaultValue;
}

QString storedText(const Preferences& preferences, QStringView key, const QString& defaultValue) {
  return preferences.string(key).value_or(defaultValue);
}

// The services pass custom locations on as "slug<TAB>path" lines, so a path
// holding a tab, a line break or NUL would read as another location.
bool breaksSourceLines(const QString& path) {
  for (QChar c : path)
    if (c == u'\t' || c == u'\n' || c == u'\r' || c == QChar(0)) return true;
  return false;
}

// Paths compare as texts, canonically equivalent forms counting as equal.
QString comparablePath(const QString& path) {
  return platform::expandingTildeInPath(path).normalized(QString::NormalizationForm_C);
}

// The folder that holds `path`: its last component dropped, as a file URL
// would do it (a trailing separator does not count as a component).
QString containingFolder(const QString& path) {
  QString trimmed = path;
  while (trimmed.size() > 1 && trimmed.endsWith(u'/')) trimmed.chop(1);
  return QFileInfo(trimmed).absolutePath();
}

}  // namespace

SettingsController::SettingsController(ConversationStore& store,
                                       SourceStatusServingPtr sourceService,
                                       std::shared_ptr<Preferences> preferences,
                                       platform::Executor& executor, platform::Clock& clock,
                                       platform::PlatformServices services, QObject* parent)
    : QObject(parent),
      store_(store),
      sourceService_(std::move(sourceService)),
      preferences_(std::move(preferences)),
      executor_(executor),
      clock_(clock),
      services_(std::move(services)) {
  // Only the keys the settings show; the main windows write others often.
  connect(preferences_.get(), &Preferences::changed, this, [this](const QString& key) {
    for (QStringView shown :
         {PreferenceKeys::appLanguage, PreferenceKeys::indexOnLaunch,
          PreferenceKeys::autoRefreshIndex, PreferenceKeys::showTokenStats,
          PreferenceKeys::hasCompletedOnboarding, PreferenceKeys::ignoredSecurityFindingIDs,
          PreferenceKeys::customHistorySources})
      if (key == shown) return emit preferencesChanged();
  });
  // A shown status follows every refresh, whoever ran it (a window, its
  // auto-refresh): an issue it cleared and its time are not left on show.
  // An index action here loads it itself once its search is done too; a
  // hidden window loads afresh when it shows again.
  connect(&store_, &ConversationStore::isRefreshingChanged, this, [this] {
    if (!store_.isRefreshing() && !isUpdatingIndex_ && tick_) loadSources();
  });
}

void SettingsController::setTicking(bool on) {
  if (on == (tick_ != nullptr)) return;
  if (on)
    scheduleTick();
  else
    tick_.reset();
}

void SettingsController::scheduleTick() {
  QPointer<SettingsController> self(this);
  tick_ = clock_.schedule(std::chrono::seconds(1), [self] {
    if (!self) return;
    self->scheduleTick();
    emit self->nowChanged();
  });
}

SettingsController::~SettingsController() = default;

template <class T>
void SettingsController::assign(T& field, T value, void (SettingsController::*changed)()) {
  if (field == value) return;
  field = std::move(value);
  emit(this->*changed)();
}

void SettingsController::setSourceError(std::optional<QString> error) {
  assign(sourceError_, std::move(error), &SettingsController::sourceErrorChanged);
}

AppLanguage SettingsController::appLanguage() const { return storedAppLanguage(*preferences_); }

QString SettingsController::appLanguageRawValue() const {
  return storedText(*preferences_, PreferenceKeys::appLanguage, QStringLiteral("system"));
}

void SettingsController::setAppLanguageRawValue(const QString& rawValue) {
  preferences_->setString(PreferenceKeys::appLanguage, rawValue);
}

bool SettingsController::indexOnLaunch() const {
  return storedBool(*preferences_, PreferenceKeys::indexOnLaunch, true);
}

void SettingsController::setIndexOnLaunch(bool on) {
  preferences_->setValue(PreferenceKeys::indexOnLaunch, on);
}

bool SettingsController::autoRefreshIndex() const {
  return storedBool(*preferences_, PreferenceKeys::autoRefreshIndex, true);
}

void SettingsController::setAutoRefreshIndex(bool on) {
  preferences_->setValue(PreferenceKeys::autoRefreshIndex, on);
}

bool SettingsController::showTokenStats() const {
  return storedBool(*preferences_, PreferenceKeys::showTokenStats, true);
}

void SettingsController::setShowTokenStats(bool on) {
  preferences_->setValue(PreferenceKeys::showTokenStats, on);
}

bool SettingsController::hasCompletedOnboarding() const {
  return storedBool(*preferences_, PreferenceKeys::hasCompletedOnboarding, false);
}

QString SettingsController::ignoredSecurityFindingIDsRawValue() const {
  return storedText(*preferences_, PreferenceKeys::ignoredSecurityFindingIDs, QStringLiteral("[]"));
}

QString SettingsController::customSourcesRawValue() const {
  return storedText(*preferences_, PreferenceKeys::customHistorySources, QStringLiteral("[]"));
}

void SettingsController::setSelectedCustomSourceAgent(CodeAgent agent) {
  assign(selectedCustomSourceAgent_, agent, &SettingsController::selectedCustomSourceAgentChanged);
}

void SettingsController::runIndexAction(bool refresh, Completion done) {
  // The confirmation keeps the language the action was started in.
  const AppLanguage language = appLanguage();
  assign(isUpdatingIndex_, true, &SettingsController::isUpdatingIndexChanged);
  setSourceError(std::nullopt);
  assign(indexActionMessage_, std::optional<QString>{},
         &SettingsController::indexActionMessageChanged);
  QPointer<SettingsController> self(this);
  store_.refresh(refresh, [self, refresh, language, done = std::move(done)]() mutable {
    if (!self) return;
    self->store_.search([self, refresh, language, done = std::move(done)]() mutable {
      if (!self) return;
      self->loadSources([self, refresh, language, done = std::move(done)] {
        if (!self) return;
        // Read after the search and the status load, so the store's error
        // is written last.
        if (const auto& error = self->store_.refreshError()) {
          self->setSourceError(*error);
        } else {
          self->assign(self->indexActionMessage_,
                       std::optional(L10n::text(refresh ? QStringLiteral("Index rebuilt")
                                                        : QStringLiteral("Existing index loaded"),
                                                language)),
                       &SettingsController::indexActionMessageChanged);
        }
        self->assign(self->isUpdatingIndex_, false, &SettingsController::isUpdatingIndexChanged);
        if (done) done();
      });
    });
  });
}

void SettingsController::loadSources(Completion done) {
  assign(isLoadingSources_, true, &SettingsController::isLoadingSourcesChanged);
  setSourceError(std::nullopt);
  const SourceStatusServingPtr service = sourceService_;
  // Both calls are under way before either result is applied. The source
  // list shows as soon as it is in; the index status, or the first failure,
  // once both are. A superseded load still ends for whoever waits on it.
  loads_.start(
      [this, service](const platform::SupersededFlag& superseded, auto deliver) {
        platform::runJoined(
            executor_,
            std::tuple([service] { return service->loadSourceStatuses(); },
                       [service] { return service->loadIndexStatus(); }),
            [this, superseded](const std::optional<SourcesAnswer>& sources, const auto&) {
              if (superseded.isRaised() || !sources || !sources->hasValue()) return;
              assign(sourceStatuses_, sources->value(), &SettingsController::sourceStatusesChanged);
            },
            [deliver](SourcesAnswer sources, IndexAnswer index) mutable {
              deliver(LoadAnswer{std::move(sources), std::move(index)});
            });
      },
      [this, done](LoadAnswer answer) {
        applyLoad(std::move(answer));
        if (done) done();
      },
      [done] {
        if (done) done();
      });
}

// A failed source call ends the load with its error, the index status dropped.
void SettingsController::applyLoad(LoadAnswer answer) {
  std::optional<QString> error;
  if (!answer.first.hasValue()) {
    error = answer.first.error().description;
  } else if (answer.second.hasValue()) {
    assign(indexStatus_, std::optional(std::move(answer.second.value())),
           &SettingsController::indexStatusChanged);
  } else {
    error = answer.second.error().description;
  }
  if (error) setSourceError(error);
  assign(isLoadingSources_, false, &SettingsController::isLoadingSourcesChanged);
}

qsizetype SettingsController::ignoredSecurityFindingCount() const {
  const QJsonDocument document =
      QJsonDocument::fromJson(ignoredSecurityFindingIDsRawValue().toUtf8());
  if (!document.isArray()) return 0;
  // The entries that read; one of another type does not hide the rest.
  const QJsonArray array = document.array();
  return std::count_if(array.begin(), array.end(),
                       [](const QJsonValue& element) { return element.isString(); });
}

void SettingsController::restoreIgnoredFindings() {
  preferences_->setString(PreferenceKeys::ignoredSecurityFindingIDs, QStringLiteral("[]"));
}

void SettingsController::showSetupGuideAgain() {
  preferences_->setValue(PreferenceKeys::hasCompletedOnboarding, false);
}

void SettingsController::startResetTimer(std::function<void()> action) {
  std::erase_if(resetTimers_, [](const ResetTimer& timer) { return *timer.fired; });
  auto fired = std::make_shared<bool>(false);
  auto handle = clock_.schedule(copiedMarkDuration, [fired, action = std::move(action)] {
    *fired = true;
    action();
  });
  resetTimers_.push_back({std::move(fired), std::move(handle)});
}

void SettingsController::copyIndexPath(const QString& path) {
  services_.clipboard->setText(path);
  assign(copiedIndexPath_, true, &SettingsController::copiedIndexPathChanged);
  // Each copy has its own reset; a second copy does not extend the first.
  startResetTimer(
      [this] { assign(copiedIndexPath_, false, &SettingsController::copiedIndexPathChanged); });
}

void SettingsController::openIndexLocation(const QString& path) {
  setSourceError(std::nullopt);
  const QString folder = containingFolder(path);
  if (!QFileInfo::exists(folder)) {
    setSourceError(L10n::text(QStringLiteral("Index folder is not available."), appLanguage()));
    return;
  }
  if (!services_.workspace->open(folder))
    setSourceError(L10n::text(QStringLiteral("Could not open index folder."), appLanguage()));
}

QList<CustomHistorySource> SettingsController::customSources() const {
  const QJsonDocument document = QJsonDocument::fromJson(customSourcesRawValue().toUtf8());
  if (!document.isArray()) return {};
  QList<CustomHistorySource> sources;
  for (const QJsonValue& element : document.array()) {
    if (!element.isObject()) continue;
    if (auto source = CustomHistorySource::fromJson(element.toObject()))
      sources.append(std::move(*source));
  }
  return sources;
}

void SettingsController::saveCustomSources(const QList<CustomHistorySource>& sources) {
  CustomHistorySourceStore::save(sources, *preferences_);
}

QString SettingsController::customSourceHint(AppLanguage language) const {
  // The core says what form each agent's location takes; the same words
  // stand in the probe's help and in the issues about a wrong form.
  AgentKind agent = AgentKind::ClaudeCode;
  switch (selectedCustomSourceAgent_) {
    case CodeAgent::claudeCode: agent = AgentKind::ClaudeCode; break;
    case CodeAgent::codex: agent = AgentKind::Codex; break;
    case CodeAgent::cursor: agent = AgentKind::Cursor; break;
    case CodeAgent::openCode: agent = AgentKind::OpenCode; break;
    case CodeAgent::amp: agent = AgentKind::Amp; break;
    case CodeAgent::factory: agent = AgentKind::Factory; break;
    case CodeAgent::piAgent: agent = AgentKind::PiAgent; break;
  }
  const std::string_view hint = sources::location_form_hint(agent);
  return L10n::text(QString::fromUtf8(hint.data(), qsizetype(hint.size())), language);
}

void SettingsController::addCustomSource() {
  setSourceError(std::nullopt);
  const AppLanguage language = appLanguage();
  const QString add = L10n::text(QStringLiteral("Add"), language);
  const QString title = QStringLiteral("%1 %2 %3")
                            .arg(add, displayName(selectedCustomSourceAgent_),
                                 L10n::text(QStringLiteral("History Location"), language));
  const std::optional<QString> chosen = services_.fileDialog->chooseFileOrFolder(title, add);
  if (!chosen || chosen->isEmpty()) return;
  if (breaksSourceLines(*chosen)) {
    setSourceError(L10n::text(
        QStringLiteral("This location cannot be added: its path holds a tab or a line break."),
        appLanguage()));
    return;
  }
  // The agent as it is once the dialog has closed.
  const CustomHistorySource added{QUuid::createUuid(), selectedCustomSourceAgent_, *chosen};
  const QString addedPath = comparablePath(added.path);
  QList<CustomHistorySource> sources = customSources();
  sources.removeIf([&](const CustomHistorySource& s) {
    return s.agent == added.agent && comparablePath(s.path) == addedPath;
  });
  sources.append(added);
  saveCustomSources(sources);
  loadSources();
}

void SettingsController::removeCustomSource(const CustomHistorySource& source) {
  QList<CustomHistorySource> sources = customSources();
  sources.removeIf([&](const CustomHistorySource& s) { return s.id == source.id; });
  saveCustomSources(sources);
  loadSources();
}

bool SettingsController::customSourceExists(const CustomHistorySource& source) {
  if (source.path.isEmpty()) return false;
  return QFileInfo::exists(platform::expandingTildeInPath(source.path));
}

std::optional<QString> SettingsController::sourceSnapshotDetail(const SourceStatus& status) const {
  const AppLanguage language = appLanguage();
  QStringList parts;
  // The relative time follows the chosen language, as every other text here.
  if (status.lastModifiedAt)
    parts.append(L10n::text(QStringLiteral("Changed"), language) + u' ' +
                 relativeTime(*status.lastModifiedAt, clock_.now(), language));
  if (status.fingerprint && !status.fingerprint->isEmpty())
    parts.append(L10n::text(QStringLiteral("Fingerprint"), language) + u' ' +
                 status.fingerprint->left(8));
  if (parts.isEmpty()) return std::nullopt;
  return parts.join(QStringLiteral(" \u00B7 "));
}

void SettingsController::copySourcePath(const SourceStatus& status) {
  services_.clipboard->setText(status.path);
  assign(copiedSourceName_, std::optional(status.name),
         &SettingsController::copiedSourceNameChanged);
  // A later copy of another source replaces the name, so this reset leaves
  // the confirmation to that copy's own second.
  startResetTimer([this, name = status.name] {
    if (copiedSourceName_ == name)
      assign(copiedSourceName_, std::optional<QString>{},
             &SettingsController::copiedSourceNameChanged);
  });
}

void SettingsController::openSource(const SourceStatus& status) {
  setSourceError(std::nullopt);
  const AppLanguage language = appLanguage();
  if (status.path.isEmpty() || !QFileInfo::exists(status.path)) {
    setSourceError(status.name + u' ' +
                   L10n::text(QStringLiteral("history folder is not available."), language));
    return;
  }
  // A folder opens; a file is only revealed, never launched.
  if (!services_.workspace->open(status.path))
    setSourceError(QStringLiteral("%1 %2 %3")
                       .arg(L10n::text(QStringLiteral("Could not open"), language), status.name,
                            L10n::text(QStringLiteral("history folder."), language)));
}

}  // namespace tamsel::app
