/*
 * Implements the memory card's controller. Each read decodes one whole all-projects map from
 * preferences through the codec. Each write first checks that the stored text still decodes, then
 * merges only this project's entry into the stored value inside `Preferences::update`. Outcomes
 * reach the view through `setStatus`, which emits `feedbackChanged`, and timed clearing runs
 * through `FireAndForgetTimers` on the injected clock. Preference changes under the four
 * project-context keys are re-emitted as `storedDataChanged`.
 */
#include "Views/ProjectContext/ProjectMemoryController.h"

#include <QFileInfo>

#include "Support/Preferences.h"

namespace tamsel::app {

namespace {

using namespace std::chrono_literals;
namespace Keys = ProjectContextKeys;

// Versions and exports kept per project. A new item is prepended and the list is cut back, so the
// sixth save drops the oldest item.
constexpr qsizetype kKeptVersions = 5;
constexpr qsizetype kKeptExports = 5;

const QString kWarningSymbol = QStringLiteral("exclamationmark.triangle");
const QString kCheckmark = QStringLiteral("checkmark.circle");
const QString kCleared = QStringLiteral("xmark.circle");

// Stores the project's entry of `map` (or its absence) into the map as the
// file holds it when written, so the entries another running Tamsel saved for
// other projects stay. A stored text that cannot be read is left as it is.
template <typename Map, typename Decode>
void storeProjectEntry(Preferences& preferences, QStringView key, const QString& projectPath,
                       const Map& map, Decode decode) {
  // The entry, or nullopt for its absence, is copied into the lambda, so the update does not
  // depend on the caller's map.
  const auto found = map.constFind(projectPath);
  std::optional<typename Map::mapped_type> entry;
  if (found != map.cend()) entry = *found;
  preferences.update(key, [projectPath, entry, decode](const QVariant& stored) {
    // A stored value that is not a string is handled like an undecodable text: the empty Update
    // leaves it as it is.
    if (stored.isValid() && stored.typeId() != QMetaType::QString) return Preferences::Update{};
    // An unset key decodes as an empty object, so the first save creates a map holding only this
    // project.
    auto decoded = decode(stored.isValid() ? stored.toString() : QStringLiteral("{}"));
    if (!decoded) return Preferences::Update{};
    // Only this project's key is touched: inserted or replaced when present, removed when absent.
    // Every other project's entry is kept as decoded.
    if (entry)
      decoded->insert(projectPath, *entry);
    else
      decoded->remove(projectPath);
    return Preferences::Update{QVariant(ProjectContextCodec::encode(*decoded)), false};
  });
}

// Changes under any other preference key are ignored by the `changed` connection.
bool isProjectContextKey(QStringView key) {
  return key == Keys::drafts || key == Keys::draftHistory || key == Keys::exportPaths ||
         key == Keys::exportHistory;
}

}  // namespace

void FireAndForgetTimers::start(std::chrono::milliseconds delay, std::function<void()> action) {
  // Fired entries are pruned here, so the list holds only the still unfired actions plus the one
  // being added.
  pending_.remove_if([](const Pending& p) { return *p.fired; });
  // The flag is shared between the scheduled lambda and the list entry, so later calls can tell
  // which entries are done.
  auto fired = std::make_shared<bool>(false);
  auto handle = clock_->schedule(delay, [fired, action = std::move(action)] {
    *fired = true;
    action();
  });
  pending_.push_back({std::move(fired), std::move(handle)});
}

ProjectMemoryController::ProjectMemoryController(ProjectMemorySnapshot memory,
                                                 SelectSession onSelectSession,
                                                 ProjectMemoryServices services, QObject* parent)
    : QObject(parent),
      memory_(std::move(memory)),
      onSelectSession_(std::move(onSelectSession)),
      services_(std::move(services)),
      timers_(services_.clock) {
  connect(services_.preferences.get(), &Preferences::changed, this, [this](const QString& key) {
    if (isProjectContextKey(key)) emit storedDataChanged();
  });
}

void ProjectMemoryController::setMemory(ProjectMemorySnapshot memory) {
  // An identical snapshot emits nothing.
  if (memory == memory_) return;
  memory_ = std::move(memory);
  emit memoryChanged();
}

ProjectMemoryController::~ProjectMemoryController() = default;

void ProjectMemoryController::selectSession(const QString& sessionID) const {
  // With no callback set, selecting a session does nothing.
  if (onSelectSession_) onSelectSession_(sessionID);
}

ProjectContextDrafts ProjectMemoryController::contextDrafts() const {
  const auto text = storedProjectContextText(*services_.preferences, Keys::drafts);
  if (!text) return {};
  // An undecodable text reads as an empty map, just like an unset one.
  return ProjectContextCodec::decodeStringMap(*text).value_or(ProjectContextDrafts{});
}

ProjectContextDraftHistory ProjectMemoryController::contextDraftHistory() const {
  const auto text = storedProjectContextText(*services_.preferences, Keys::draftHistory);
  if (!text) return {};
  return ProjectContextCodec::decodeDraftHistory(*text).value_or(ProjectContextDraftHistory{});
}

ProjectContextExportPaths ProjectMemoryController::contextExportPaths() const {
  const auto text = storedProjectContextText(*services_.preferences, Keys::exportPaths);
  if (!text) return {};
  return ProjectContextCodec::decodeStringMap(*text).value_or(ProjectContextExportPaths{});
}

ProjectContextExportHistory ProjectMemoryController::contextExportHistory() const {
  const auto text = storedProjectContextText(*services_.preferences, Keys::exportHistory);
  if (!text) return {};
  return ProjectContextCodec::decodeExportHistory(*text).value_or(ProjectContextExportHistory{});
}

std::optional<QString> ProjectMemoryController::savedContextDraft() const {
  const auto drafts = contextDrafts();
  const auto found = drafts.constFind(memory_.projectPath);
  // A stored empty string counts as no draft.
  if (found == drafts.cend() || found->isEmpty()) return std::nullopt;
  return *found;
}

QList<ProjectContextDraftVersion> ProjectMemoryController::savedVersions() const {
  return contextDraftHistory().value(memory_.projectPath);
}

QList<ProjectContextExportRecord> ProjectMemoryController::recentExports() const {
  const auto history = contextExportHistory().value(memory_.projectPath);
  if (!history.isEmpty()) return history;
  const QString path = contextExportPaths().value(memory_.projectPath);
  if (path.isEmpty()) return {};
  // The fallback record uses the path as its id, 0 as its time and no note; `clearRecentExport`
  // and `saveExportNote` also match records by path, so this record can be cleared or annotated.
  return {ProjectContextExportRecord{path, 0, path, std::nullopt}};
}

bool ProjectMemoryController::storedTextDecodes(QStringView key) const {
  const auto text = storedProjectContextText(*services_.preferences, key);
  if (!text) return false;
  // Picks the decoder that matches the key; drafts and export paths are both plain string maps.
  if (key == Keys::draftHistory) return ProjectContextCodec::decodeDraftHistory(*text).has_value();
  if (key == Keys::exportHistory)
    return ProjectContextCodec::decodeExportHistory(*text).has_value();
  return ProjectContextCodec::decodeStringMap(*text).has_value();
}

bool ProjectMemoryController::persistContextDrafts(const ProjectContextDrafts& map) {
  // Checking first turns an unreadable stored text into a visible failure. `storeProjectEntry`
  // would skip the write silently, and the caller would then report success.
  if (!storedTextDecodes(Keys::drafts)) {
    setFailure(QStringLiteral("Save failed"));
    return false;
  }
  storeProjectEntry(*services_.preferences, Keys::drafts, memory_.projectPath, map,
                    ProjectContextCodec::decodeStringMap);
  return true;
}

bool ProjectMemoryController::persistContextDraftHistory(const ProjectContextDraftHistory& map) {
  if (!storedTextDecodes(Keys::draftHistory)) {
    setFailure(QStringLiteral("Version save failed"));
    return false;
  }
  storeProjectEntry(*services_.preferences, Keys::draftHistory, memory_.projectPath, map,
                    ProjectContextCodec::decodeDraftHistory);
  return true;
}

bool ProjectMemoryController::persistContextExportHistory(const ProjectContextExportHistory& map) {
  if (!storedTextDecodes(Keys::exportHistory)) {
    setFailure(QStringLiteral("Export history save failed"));
    return false;
  }
  storeProjectEntry(*services_.preferences, Keys::exportHistory, memory_.projectPath, map,
                    ProjectContextCodec::decodeExportHistory);
  return true;
}

bool ProjectMemoryController::storeContextExportPaths(const ProjectContextExportPaths& map) {
  if (!storedTextDecodes(Keys::exportPaths)) return false;
  storeProjectEntry(*services_.preferences, Keys::exportPaths, memory_.projectPath, map,
                    ProjectContextCodec::decodeStringMap);
  return true;
}

std::optional<ProjectContextStatus> ProjectMemoryController::saveContextDraft(const QString& text) {
  // Whitespace-only text removes the project's draft rather than storing it, and records no
  // version.
  const bool blank = text.trimmed().isEmpty();
  ProjectContextDrafts drafts = contextDrafts();
  if (blank) {
    drafts.remove(memory_.projectPath);
  } else {
    drafts.insert(memory_.projectPath, text);
  }
  bool stored = persistContextDrafts(drafts);
  // The call comes before `&& stored` so it runs even when the draft write failed. A failure
  // leaves in `contextStatus_` the status set by the last failing write.
  if (!blank) stored = appendContextDraftVersion(text) && stored;
  if (!stored) return contextStatus_;
  showContextStatus(QStringLiteral("Draft saved"), kCheckmark, false);
  return std::nullopt;
}

bool ProjectMemoryController::appendContextDraftVersion(const QString& text) {
  ProjectContextDraftHistory history = contextDraftHistory();
  QList<ProjectContextDraftVersion> versions = history.value(memory_.projectPath);
  // Saving the same text as the newest version adds no duplicate and counts as success.
  if (!versions.isEmpty() && versions.first().text == text) return true;
  versions.prepend({newRecordID(), millisecondsSinceEpoch(services_.clock->now()), text});
  if (versions.size() > kKeptVersions) versions.resize(kKeptVersions);
  history.insert(memory_.projectPath, versions);
  return persistContextDraftHistory(history);
}

std::optional<ProjectContextStatus> ProjectMemoryController::restoreGeneratedContext() {
  ProjectContextDrafts drafts = contextDrafts();
  // Only the draft is removed; the project's saved versions stay.
  drafts.remove(memory_.projectPath);
  if (!persistContextDrafts(drafts)) return contextStatus_;
  showContextStatus(QStringLiteral("Generated context restored"),
                    QStringLiteral("arrow.counterclockwise"), false);
  return std::nullopt;
}

void ProjectMemoryController::saveRecentExport(const QString& filePath) {
  ProjectContextExportPaths paths = contextExportPaths();
  paths.insert(memory_.projectPath, filePath);
  // The path write and the history write are independent: the history is appended even when the
  // path store failed. A history failure replaces "Export saved" with its own failure status.
  if (storeContextExportPaths(paths)) {
    showContextStatus(QStringLiteral("Export saved"), kCheckmark, false);
  } else {
    setFailure(QStringLiteral("Export path save failed"));
  }
  appendRecentExport(filePath);
}

// Re-exporting to a known path moves that record to the front with a new id and time and keeps its
// note. Example: [A, B, C] exported to B's path becomes [B', A, C], capped at five.
bool ProjectMemoryController::appendRecentExport(const QString& filePath) {
  ProjectContextExportHistory history = contextExportHistory();
  const QList<ProjectContextExportRecord> old = history.value(memory_.projectPath);
  std::optional<QString> note;
  for (const auto& record : old) {
    if (record.path == filePath) {
      note = record.note;
      break;
    }
  }
  QList<ProjectContextExportRecord> records = {
      {newRecordID(), millisecondsSinceEpoch(services_.clock->now()), filePath, note}};
  for (const auto& record : old)
    if (record.path != filePath) records.append(record);
  if (records.size() > kKeptExports) records.resize(kKeptExports);
  history.insert(memory_.projectPath, records);
  return persistContextExportHistory(history);
}

void ProjectMemoryController::copyContext(const QString& text) {
  // The clipboard is written before the mark is set, and the mark then clears after one second.
  services_.clipboard->setText(text);
  copiedContext_ = true;
  emit feedbackChanged();
  timers_.start(1s, [this] {
    copiedContext_ = false;
    emit feedbackChanged();
  });
}

void ProjectMemoryController::openRecentExport(const ProjectContextExportRecord& record) {
  // A file that no longer exists is dropped from both lists, and the error status then shows and
  // clears after 2 s.
  if (QFileInfo::exists(record.path)) {
    services_.workspace->openMarkdownFile(record.path);
    return;
  }
  clearRecentExport(record);
  showContextStatus(QStringLiteral("Export file missing"), kWarningSymbol, true);
}

void ProjectMemoryController::clearRecentExport(const ProjectContextExportRecord& record) {
  ProjectContextExportPaths paths = contextExportPaths();
  // `contains` tells an absent entry apart from a stored empty path, since `value` returns an
  // empty string for both.
  if (paths.value(memory_.projectPath) == record.path && paths.contains(memory_.projectPath))
    paths.remove(memory_.projectPath);
  ProjectContextExportHistory history = contextExportHistory();
  QList<ProjectContextExportRecord> kept;
  for (const auto& r : history.value(memory_.projectPath))
    if (r.id != record.id && r.path != record.path) kept.append(r);
  history.insert(memory_.projectPath, kept);
  // The export paths are written first; when that fails, the history is left untouched.
  if (!storeContextExportPaths(paths)) {
    setFailure(QStringLiteral("Clear failed"));
    return;
  }
  if (persistContextExportHistory(history))
    showContextStatus(QStringLiteral("Export cleared"), kCleared, false);
}

void ProjectMemoryController::clearAllRecentExports() {
  ProjectContextExportPaths paths = contextExportPaths();
  // Both maps lose the project's entry entirely, rather than keeping an empty list.
  paths.remove(memory_.projectPath);
  ProjectContextExportHistory history = contextExportHistory();
  history.remove(memory_.projectPath);
  if (!storeContextExportPaths(paths)) {
    setFailure(QStringLiteral("Clear failed"));
    return;
  }
  if (persistContextExportHistory(history))
    showContextStatus(QStringLiteral("Exports cleared"), kCleared, false);
}

void ProjectMemoryController::saveExportNote(const QString& note,
                                             const ProjectContextExportRecord& record) {
  const QString trimmed = note.trimmed();
  // A blank or whitespace-only note clears the note rather than storing empty text.
  const std::optional<QString> newNote =
      trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
  ProjectContextExportHistory history = contextExportHistory();
  QList<ProjectContextExportRecord> records = history.value(memory_.projectPath);
  // With no history stored, the fallback record from the stored path is used, so a note can still
  // be attached; saving then creates the history entry.
  if (records.isEmpty()) records = recentExports();
  for (auto& r : records)
    if (r.id == record.id || r.path == record.path) r.note = newNote;
  history.insert(memory_.projectPath, records);
  if (!persistContextExportHistory(history)) return;
  if (newNote) {
    showContextStatus(QStringLiteral("Export renamed"), kCheckmark, false);
  } else {
    showContextStatus(QStringLiteral("Export name cleared"), kCleared, false);
  }
}

void ProjectMemoryController::showContextStatus(const QString& message, const QString& systemImage,
                                                bool isError) {
  // Every status set here clears itself after 2 s, unlike those from `setFailure`.
  setStatus(ProjectContextStatus{message, systemImage, isError, {}, {}});
  timers_.start(2s, [this] { setStatus(std::nullopt); });
}

void ProjectMemoryController::setFailure(const QString& message) {
  setStatus(ProjectContextStatus{message, kWarningSymbol, true, {}, {}});
}

void ProjectMemoryController::setStatus(std::optional<ProjectContextStatus> status) {
  // The one place where a status change emits `feedbackChanged`.
  contextStatus_ = std::move(status);
  emit feedbackChanged();
}

}  // namespace tamsel::app
