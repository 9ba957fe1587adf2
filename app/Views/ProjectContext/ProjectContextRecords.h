#pragma once

// What the project context keeps per project in the preferences: the edited
// draft, its last five saved versions, the last export file and the last five
// exports. Each lives under its own key as one compact JSON object whose
// member names are project paths, used exactly as given.

#include <QDateTime>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

#include "Support/AppLanguage.h"

namespace tamsel::app {

class Preferences;

namespace ProjectContextKeys {
inline constexpr QStringView drafts = u"projectContextDrafts";
inline constexpr QStringView draftHistory = u"projectContextDraftHistory";
inline constexpr QStringView exportPaths = u"projectContextExportPaths";
inline constexpr QStringView exportHistory = u"projectContextExportHistory";
inline constexpr QStringView sectionPresets = u"projectContextSectionPresets";
}  // namespace ProjectContextKeys

struct ProjectContextDraftVersion {
  QString id;  // a new upper-case UUID text
  qint64 savedAtMs = 0;
  QString text;  // as saved, untrimmed

  friend bool operator==(const ProjectContextDraftVersion&,
                         const ProjectContextDraftVersion&) = default;

  // When it was saved: the medium date and the short time, in the user's locale.
  QString savedAtText() const;
};

struct ProjectContextExportRecord {
  // A new UUID text; for the entry made up from an older single export path,
  // that path.
  QString id;
  qint64 exportedAtMs = 0;  // 0 for that made-up entry
  QString path;
  std::optional<QString> note;  // stored trimmed

  friend bool operator==(const ProjectContextExportRecord&,
                         const ProjectContextExportRecord&) = default;

  // The note when it holds more than white space, else the file name, else the path.
  QString shortTitle() const;
  // shortTitle, then " · " and the short date and time of the export (none
  // for the made-up entry).
  QString displayTitle() const;
};

// Whether the note editor's "Clear Name" can act: the export has a name, or
// the field holds a visible character.
bool canClearExportName(const ProjectContextExportRecord& record, const QString& note);

// The status line of the card and of the editor: a message in English, the
// symbol beside it and whether it reads as an error. The message and its
// arguments are keys looked up when shown, so a status showing through a
// change of language shows in the new one.
struct ProjectContextStatus {
  QString message;
  QString systemImage;
  bool isError = false;
  QStringList arguments;  // English keys for the message's %1, %2…
  QString reason;         // a failure's own words from the system, shown as they stand

  // "Bug Fix template applied", "Export failed: <reason>" in `language`.
  QString text(AppLanguage language) const;

  friend bool operator==(const ProjectContextStatus&, const ProjectContextStatus&) = default;
};

using ProjectContextDrafts = QHash<QString, QString>;
using ProjectContextDraftHistory = QHash<QString, QList<ProjectContextDraftVersion>>;
using ProjectContextExportPaths = QHash<QString, QString>;
using ProjectContextExportHistory = QHash<QString, QList<ProjectContextExportRecord>>;

// The decoders answer none for a text that is not a JSON object of the right
// shape: a single entry of the wrong type makes the whole text unreadable.
namespace ProjectContextCodec {
std::optional<ProjectContextDrafts> decodeStringMap(const QString& text);
std::optional<ProjectContextDraftHistory> decodeDraftHistory(const QString& text);
std::optional<ProjectContextExportHistory> decodeExportHistory(const QString& text);
QString encode(const ProjectContextDrafts& map);
QString encode(const ProjectContextDraftHistory& map);
QString encode(const ProjectContextExportHistory& map);
// A JSON number that is a whole 64-bit integer; a fraction or a value out of
// range does not count.
std::optional<qint64> wholeInteger(const QJsonValue& value);
}  // namespace ProjectContextCodec

// The stored text of `key`, "{}" while it is unset; none when something that
// is not a text is stored there.
std::optional<QString> storedProjectContextText(const Preferences& preferences, QStringView key,
                                                const QString& fallback = QStringLiteral("{}"));

// A new identifier: a random UUID in upper-case hexadecimal, without braces.
QString newRecordID();

// Milliseconds since 1970, truncated toward zero.
qint64 millisecondsSinceEpoch(const QDateTime& time);

}  // namespace tamsel::app
