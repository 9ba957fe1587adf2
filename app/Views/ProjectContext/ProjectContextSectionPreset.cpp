/*
 * Keeps named combinations of sections as one JSON array under the sectionPresets key and holds
 * the composer's current selection. Reading forgives damage by yielding no presets, but saving
 * refuses when the stored array cannot be decoded, and the write itself decodes again inside
 * preferences.update so it merges with what is stored at that moment. Presets hold section names
 * as strings; resolvedSections and the selection turn them back into sections, dropping unknown
 * ones. The selection is a set, so its order always comes from allCases rather than from clicks or
 * from a preset.
 */
#include "Views/ProjectContext/ProjectContextSectionPreset.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

#include "Support/Preferences.h"
#include "Views/ProjectContext/ProjectContextRecords.h"
#include "Support/L10n.h"

namespace tamsel::app {

namespace {

// Applied after the new preset is prepended, so the oldest entries fall off.
constexpr qsizetype kKeptPresets = 8;

// A non-string section rejects this preset and, through decode, the whole array; unknown section
// names are kept here and only filtered out by resolvedSections.
std::optional<ProjectContextSectionPreset> decodePreset(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject object = value.toObject();
  const QJsonValue id = object.value(u"id");
  const QJsonValue name = object.value(u"name");
  const QJsonValue sections = object.value(u"sections");
  const auto savedAtMs = ProjectContextCodec::wholeInteger(object.value(u"savedAtMs"));
  if (!id.isString() || !name.isString() || !sections.isArray() || !savedAtMs) return std::nullopt;
  ProjectContextSectionPreset preset{id.toString(), name.toString(), {}, *savedAtMs};
  for (const QJsonValue& section : sections.toArray()) {
    if (!section.isString()) return std::nullopt;
    preset.sections.append(section.toString());
  }
  return preset;
}

// An unset key reads as "[]"; none means a non-text value or an array that does not decode.
std::optional<QList<ProjectContextSectionPreset>> storedPresets(const Preferences& preferences) {
  const auto text = storedProjectContextText(preferences, ProjectContextKeys::sectionPresets,
                                             QStringLiteral("[]"));
  if (!text) return std::nullopt;
  return ProjectContextPresetCodec::decode(*text);
}

}  // namespace

// Unknown names are skipped silently; order and duplicates stay as stored.
QList<ProjectContextSectionExport> ProjectContextSectionPreset::resolvedSections() const {
  QList<ProjectContextSectionExport> resolved;
  for (const QString& raw : sections)
    if (auto section = ProjectContextSections::fromRawValue(raw)) resolved.append(*section);
  return resolved;
}

namespace ProjectContextPresetCodec {

std::optional<QList<ProjectContextSectionPreset>> decode(const QString& text) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
  QList<ProjectContextSectionPreset> presets;
  for (const QJsonValue& element : document.array()) {
    auto preset = decodePreset(element);
    if (!preset) return std::nullopt;
    presets.append(std::move(*preset));
  }
  return presets;
}

QString encode(const QList<ProjectContextSectionPreset>& presets) {
  QJsonArray array;
  for (const auto& p : presets)
    array.append(QJsonObject{{QStringLiteral("id"), p.id},
                             {QStringLiteral("name"), p.name},
                             {QStringLiteral("sections"), QJsonArray::fromStringList(p.sections)},
                             {QStringLiteral("savedAtMs"), p.savedAtMs}});
  return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

}  // namespace ProjectContextPresetCodec

QList<ProjectContextSectionPreset> storedSectionPresets(const Preferences& preferences) {
  QList<ProjectContextSectionPreset> presets =
      storedPresets(preferences).value_or(QList<ProjectContextSectionPreset>{});
  // A preset whose names are all unknown is not empty, so it stays here and resolves to no
  // sections.
  presets.removeIf([](const ProjectContextSectionPreset& p) { return p.sections.isEmpty(); });
  return presets;
}

SectionPresetSaveResult saveSectionPreset(Preferences& preferences, const QString& name,
                                          const QList<ProjectContextSectionExport>& sections,
                                          const QDateTime& now) {
  const QString trimmed = name.trimmed();
  // A name of only white space is refused before storage is touched.
  if (trimmed.isEmpty()) return SectionPresetSaveResult::nameRequired;
  // Saving over a list that cannot be read would replace every stored preset.
  if (!storedPresets(preferences)) return SectionPresetSaveResult::failed;
  // Built once outside the closure and captured by value, so each run of the update writes the
  // same id and time.
  ProjectContextSectionPreset preset{newRecordID(), trimmed, {}, millisecondsSinceEpoch(now)};
  for (ProjectContextSectionExport section : sections)
    preset.sections.append(ProjectContextSections::rawValue(section));
  // Added to the list as stored when written, so presets another running
  // Tamsel saved meanwhile stay.
  preferences.update(ProjectContextKeys::sectionPresets, [preset](const QVariant& stored) {
    // A stored value that is not a string, or that fails to decode, ends the update with a default
    // Update instead of an encoded list.
    if (stored.isValid() && stored.typeId() != QMetaType::QString) return Preferences::Update{};
    auto presets = ProjectContextPresetCodec::decode(stored.isValid() ? stored.toString()
                                                                      : QStringLiteral("[]"));
    if (!presets) return Preferences::Update{};
    // Names compare without regard to case: saving "Bugs" removes an earlier "bugs"; presets with
    // no sections are pruned at the same time.
    presets->removeIf([&](const ProjectContextSectionPreset& p) {
      return p.sections.isEmpty() || p.name.compare(preset.name, Qt::CaseInsensitive) == 0;
    });
    presets->prepend(preset);
    // Eight stored plus the new one makes nine; resize drops the last, oldest one.
    if (presets->size() > kKeptPresets) presets->resize(kKeptPresets);
    return Preferences::Update{QVariant(ProjectContextPresetCodec::encode(*presets)), false};
  });
  // The answer is saved whatever the closure goes on to decide; only the checks above give another
  // result.
  return SectionPresetSaveResult::saved;
}

// A new selection starts with three sections chosen.
ProjectContextSectionSelection::ProjectContextSectionSelection()
    : selected_{ProjectContextSectionExport::recentWork, ProjectContextSectionExport::fileActivity,
                ProjectContextSectionExport::openItems} {}

// Choosing openItems then recentWork still gives recentWork, openItems.
QList<ProjectContextSectionExport> ProjectContextSectionSelection::orderedSelectedSections() const {
  QList<ProjectContextSectionExport> ordered;
  for (ProjectContextSectionExport section : ProjectContextSections::allCases())
    if (selected_.contains(section)) ordered.append(section);
  return ordered;
}

void ProjectContextSectionSelection::setSelected(ProjectContextSectionExport section,
                                                 bool selected) {
  if (selected) {
    selected_.insert(section);
  } else {
    selected_.remove(section);
  }
}

void ProjectContextSectionSelection::selectAll() {
  const auto all = ProjectContextSections::allCases();
  selected_ = QSet<ProjectContextSectionExport>(all.begin(), all.end());
}

void ProjectContextSectionSelection::clear() { selected_.clear(); }

// Replaces the whole selection, so a preset whose names are all unknown leaves nothing chosen
// while its name is still taken.
void ProjectContextSectionSelection::choosePreset(const ProjectContextSectionPreset& preset) {
  const auto resolved = preset.resolvedSections();
  selected_ = QSet<ProjectContextSectionExport>(resolved.begin(), resolved.end());
  presetName_ = preset.name;
}

// The English text is the lookup key, and its 8 mirrors kKeptPresets, so changing either leaves
// the caption wrong or untranslated.
QString ProjectContextSectionSelection::caption() const {
  return L10n::text(
             QStringLiteral("%1 sections selected \u00B7 Presets keep the latest 8 combinations"),
             L10n::language())
      .arg(selected_.size());
}

}  // namespace tamsel::app
