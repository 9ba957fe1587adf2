#pragma once

// Named combinations of context sections, shared by every project: one JSON
// array under "projectContextSectionPresets", newest first, at most eight.
// The section composer picks them and saves them.

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

#include "Views/ProjectContext/ProjectContextSectionExport.h"

namespace tamsel::app {

class Preferences;

struct ProjectContextSectionPreset {
  QString id;            // a new upper-case UUID text at every save
  QString name;          // trimmed
  QStringList sections;  // raw values, in declaration order when saved here
  qint64 savedAtMs = 0;

  friend bool operator==(const ProjectContextSectionPreset&,
                         const ProjectContextSectionPreset&) = default;

  // The sections the raw values name, in their order; unknown ones skipped,
  // repeats kept.
  QList<ProjectContextSectionExport> resolvedSections() const;
};

namespace ProjectContextPresetCodec {
// None for a text that is not a JSON array of complete presets.
std::optional<QList<ProjectContextSectionPreset>> decode(const QString& text);
QString encode(const QList<ProjectContextSectionPreset>& presets);
}  // namespace ProjectContextPresetCodec

// The stored presets without those whose sections list is empty; empty for
// an unset or unreadable text.
QList<ProjectContextSectionPreset> storedSectionPresets(const Preferences& preferences);

// The status a preset save reports.
enum class SectionPresetSaveResult { saved, nameRequired, failed };

// Puts a preset named `name` (trimmed) first, replacing any preset of that
// name in any letter case, and keeps the eight newest. An unreadable stored
// text is left as it is and the save fails.
SectionPresetSaveResult saveSectionPreset(Preferences& preferences, const QString& name,
                                          const QList<ProjectContextSectionExport>& sections,
                                          const QDateTime& now);

// The section composer's state: the ticked sections and the preset name.
class ProjectContextSectionSelection {
 public:
  // Recent Work, File Activity and Open Items, and an empty name.
  ProjectContextSectionSelection();

  const QSet<ProjectContextSectionExport>& selectedSections() const { return selected_; }
  QList<ProjectContextSectionExport> orderedSelectedSections() const;
  bool isSelected(ProjectContextSectionExport section) const { return selected_.contains(section); }
  void setSelected(ProjectContextSectionExport section, bool selected);
  void selectAll();
  void clear();
  // Ticks exactly the preset's sections and takes its name.
  void choosePreset(const ProjectContextSectionPreset& preset);

  const QString& presetName() const { return presetName_; }
  void setPresetName(const QString& name) { presetName_ = name; }

  bool canApply() const { return !selected_.isEmpty(); }
  bool canSavePreset() const { return canApply() && !presetName_.trimmed().isEmpty(); }
  // "3 sections selected · Presets keep the latest 8 combinations".
  QString caption() const;

 private:
  QSet<ProjectContextSectionExport> selected_;
  QString presetName_;
};

}  // namespace tamsel::app
