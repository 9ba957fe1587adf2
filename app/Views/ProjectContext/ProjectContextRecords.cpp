/*
 * Reads and writes the per-project records kept in the preferences as compact JSON objects keyed
 * by project path, and formats their titles and status text. Decoding is strict throughout:
 * parseObject demands a top-level object, decodeListMap rejects the whole text at the first
 * non-array member or undecodable element, and wholeInteger guards every timestamp against
 * fractions and out-of-range numbers. The encoders write the same member names the decoders read
 * ("id", "savedAtMs", "text", "exportedAtMs", "path", "note"), so a decode and encode round trip
 * keeps every field.
 */
#include "Views/ProjectContext/ProjectContextRecords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QUuid>
#include <cmath>
#include <limits>

#include "Platform/SystemLocale.h"
#include "Support/Formatting.h"
#include "Support/L10n.h"
#include "Support/Preferences.h"

namespace tamsel::app {

namespace {

// Answers none both for malformed JSON and for valid JSON whose top level is an array or a scalar,
// so callers need only one check.
std::optional<QJsonObject> parseObject(const QString& text) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  return document.object();
}

// A missing key comes back as an undefined value, which isString rejects, so an absent field and a
// wrongly typed field both read as none.
std::optional<QString> string(const QJsonObject& object, QStringView key) {
  const QJsonValue value = object.value(key);
  if (!value.isString()) return std::nullopt;
  return value.toString();
}

std::optional<ProjectContextDraftVersion> decodeVersion(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject object = value.toObject();
  const auto id = string(object, u"id");
  // The timestamp must be a whole number: 1.5 or the string "1700" makes the version unreadable.
  const auto savedAtMs = ProjectContextCodec::wholeInteger(object.value(u"savedAtMs"));
  const auto text = string(object, u"text");
  if (!id || !savedAtMs || !text) return std::nullopt;
  return ProjectContextDraftVersion{*id, *savedAtMs, *text};
}

std::optional<ProjectContextExportRecord> decodeExport(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject object = value.toObject();
  const auto id = string(object, u"id");
  const auto exportedAtMs = ProjectContextCodec::wholeInteger(object.value(u"exportedAtMs"));
  const auto path = string(object, u"path");
  if (!id || !exportedAtMs || !path) return std::nullopt;
  ProjectContextExportRecord record{*id, *exportedAtMs, *path, std::nullopt};
  // The note is optional: absent or null leaves it none, a string is taken as stored with no
  // trimming here, and any other type, such as a number, rejects the record.
  const QJsonValue note = object.value(u"note");
  if (note.isString()) {
    record.note = note.toString();
  } else if (!note.isUndefined() && !note.isNull()) {
    return std::nullopt;
  }
  return record;
}

// Stops at the first failing element instead of skipping it, so one bad version under any project
// makes the whole history unreadable; project paths are copied as keys exactly as they stand.
template <typename Record, typename Decode>
std::optional<QHash<QString, QList<Record>>> decodeListMap(const QString& text, Decode decode) {
  const auto object = parseObject(text);
  if (!object) return std::nullopt;
  QHash<QString, QList<Record>> map;
  for (auto it = object->begin(); it != object->end(); ++it) {
    if (!it.value().isArray()) return std::nullopt;
    QList<Record> list;
    for (const QJsonValue& element : it.value().toArray()) {
      auto record = decode(element);
      if (!record) return std::nullopt;
      list.append(std::move(*record));
    }
    map.insert(it.key(), std::move(list));
  }
  return map;
}

QString compact(const QJsonObject& object) {
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

}  // namespace

// The stored value is read as UTC milliseconds; mediumDateTime and the locale of the current
// language decide the shown form.
QString ProjectContextDraftVersion::savedAtText() const {
  return mediumDateTime(QDateTime::fromMSecsSinceEpoch(savedAtMs, Qt::UTC), locale(L10n::language()));
}

QString ProjectContextExportRecord::shortTitle() const {
  if (note) {
    const QString trimmed = note->trimmed();
    if (!trimmed.isEmpty()) return trimmed;
  }
  // Trailing slashes are dropped before taking the last component, so "/a/b/" gives "b"; a path of
  // only slashes leaves end at 0 and falls through to the full path.
  qsizetype end = path.size();
  while (end > 0 && path[end - 1] == u'/') --end;
  if (end > 0) {
    // lastIndexOf answers -1 when no slash precedes end, so start becomes 0 and a bare "notes.md"
    // is its own name.
    const qsizetype start = path.lastIndexOf(u'/', end - 1) + 1;
    const QString name = path.mid(start, end - start);
    if (!name.isEmpty()) return name;
  }
  return path;
}

QString ProjectContextExportRecord::displayTitle() const {
  // Any value below 1, including the 0 of the made-up entry, gets no date suffix.
  if (exportedAtMs < 1) return shortTitle();
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(exportedAtMs, Qt::UTC).toLocalTime();
  return shortTitle() + QStringLiteral(" \u00B7 ") +
         locale(L10n::language()).toString(at, QLocale::ShortFormat);
}

QString ProjectContextStatus::text(AppLanguage language) const {
  QString shown = L10n::text(message, language);
  // QString::arg fills the lowest-numbered placeholder left, so arguments fill %1, %2 in turn; "%1
  // template applied" with "Bug Fix" gives "Bug Fix template applied". The reason is appended
  // untranslated.
  for (const QString& argument : arguments) shown = shown.arg(L10n::text(argument, language));
  return reason.isEmpty() ? shown : shown + QStringLiteral(": ") + reason;
}

// A stored note counts whenever it is non-empty, while the field counts only once trimmed: no note
// and a field of "  " gives false.
bool canClearExportName(const ProjectContextExportRecord& record, const QString& note) {
  return (record.note && !record.note->isEmpty()) || !note.trimmed().isEmpty();
}

namespace ProjectContextCodec {

std::optional<qint64> wholeInteger(const QJsonValue& value) {
  if (!value.isDouble()) return std::nullopt;
  // A value Qt holds as a 64-bit integer is taken as it stands, keeping precision a double would
  // lose; other numbers go through the double checks below.
  const QVariant variant = value.toVariant();
  if (variant.typeId() == QMetaType::LongLong) return variant.toLongLong();
  const double d = value.toDouble();
  // Rejects NaN, infinities and fractions: 3.0 passes, 3.5 does not.
  if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
  // The bounds are minus and plus 2^63; the upper one is exclusive because 2^63 does not fit in
  // qint64, and casting an out-of-range double is undefined behaviour.
  if (d < -9.2233720368547758e18 || d >= 9.2233720368547758e18) return std::nullopt;
  return static_cast<qint64>(d);
}

std::optional<ProjectContextDrafts> decodeStringMap(const QString& text) {
  const auto object = parseObject(text);
  if (!object) return std::nullopt;
  ProjectContextDrafts map;
  for (auto it = object->begin(); it != object->end(); ++it) {
    // One non-string value, such as a number, rejects the whole map.
    if (!it.value().isString()) return std::nullopt;
    map.insert(it.key(), it.value().toString());
  }
  return map;
}

std::optional<ProjectContextDraftHistory> decodeDraftHistory(const QString& text) {
  return decodeListMap<ProjectContextDraftVersion>(text, decodeVersion);
}

std::optional<ProjectContextExportHistory> decodeExportHistory(const QString& text) {
  return decodeListMap<ProjectContextExportRecord>(text, decodeExport);
}

QString encode(const ProjectContextDrafts& map) {
  QJsonObject object;
  for (auto it = map.begin(); it != map.end(); ++it) object.insert(it.key(), it.value());
  return compact(object);
}

QString encode(const ProjectContextDraftHistory& map) {
  QJsonObject object;
  for (auto it = map.begin(); it != map.end(); ++it) {
    QJsonArray list;
    for (const ProjectContextDraftVersion& v : it.value())
      list.append(QJsonObject{{QStringLiteral("id"), v.id},
                              {QStringLiteral("savedAtMs"), v.savedAtMs},
                              {QStringLiteral("text"), v.text}});
    object.insert(it.key(), list);
  }
  return compact(object);
}

QString encode(const ProjectContextExportHistory& map) {
  QJsonObject object;
  for (auto it = map.begin(); it != map.end(); ++it) {
    QJsonArray list;
    for (const ProjectContextExportRecord& r : it.value()) {
      QJsonObject record{{QStringLiteral("id"), r.id},
                         {QStringLiteral("exportedAtMs"), r.exportedAtMs},
                         {QStringLiteral("path"), r.path}};
      // A none note is left out rather than written as null; decodeExport reads both as none.
      if (r.note) record.insert(QStringLiteral("note"), *r.note);
      list.append(record);
    }
    object.insert(it.key(), list);
  }
  return compact(object);
}

}  // namespace ProjectContextCodec

std::optional<QString> storedProjectContextText(const Preferences& preferences, QStringView key,
                                                const QString& fallback) {
  // The fallback applies only while the key is unset; a stored empty string is returned by
  // Preferences::string, not replaced.
  if (!preferences.contains(key)) return fallback;
  return preferences.string(key);
}

// WithoutBraces gives the hyphenated 8-4-4-4-12 hexadecimal form, then upper-cased.
QString newRecordID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

qint64 millisecondsSinceEpoch(const QDateTime& time) { return time.toMSecsSinceEpoch(); }

}  // namespace tamsel::app
