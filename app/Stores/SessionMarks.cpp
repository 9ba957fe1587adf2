#include "Stores/SessionMarks.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <algorithm>

#include "Platform/Text.h"
#include "Support/PreferenceKeys.h"
#include "Support/Preferences.h"

namespace tamsel::app {

namespace {

template <typename Decoded>
struct Read {
  Decoded value;
  bool whole = true;  // every part of the stored text was read
};

// The JSON document of a stored value; absent (no value) reads as `fallback`.
std::optional<QJsonDocument> storedDocument(const QVariant& stored, const char* fallback) {
  QByteArray bytes = fallback;
  if (stored.isValid()) {
    if (stored.typeId() != QMetaType::QString) return std::nullopt;
    bytes = stored.toString().toUtf8();
  }
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError) return std::nullopt;
  return document;
}

Read<QSet<QString>> decodeIdentifierSet(const QVariant& stored) {
  Read<QSet<QString>> read;
  const auto document = storedDocument(stored, "[]");
  if (!document || !document->isArray()) {
    read.whole = false;
    return read;
  }
  for (const QJsonValue& value : document->array()) {
    if (value.isString())
      read.value.insert(value.toString());
    else
      read.whole = false;
  }
  return read;
}

Read<QHash<QString, QString>> decodeNotes(const QVariant& stored) {
  Read<QHash<QString, QString>> read;
  const auto document = storedDocument(stored, "{}");
  if (!document || !document->isObject()) {
    read.whole = false;
    return read;
  }
  const QJsonObject object = document->object();
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.value().isString())
      read.value.insert(it.key(), it.value().toString());
    else
      read.whole = false;
  }
  return read;
}

QString encodeIdentifierSet(const QSet<QString>& ids) {
  QStringList sorted(ids.begin(), ids.end());
  std::sort(sorted.begin(), sorted.end(),
            [](const QString& a, const QString& b) { return platform::unicodeScalarLess(a, b); });
  return QString::fromUtf8(
      QJsonDocument(QJsonArray::fromStringList(sorted)).toJson(QJsonDocument::Compact));
}

QString encodeNotes(const QHash<QString, QString>& notes) {
  QJsonObject object;
  for (auto it = notes.begin(); it != notes.end(); ++it) object.insert(it.key(), it.value());
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QSet<QString> readIdentifierSet(const Preferences& preferences, QStringView key) {
  return decodeIdentifierSet(preferences.value(key)).value;
}

// Puts the identifier in the set or takes it out, on the set as stored.
void setMember(Preferences& preferences, QStringView key, const QString& id, bool member) {
  preferences.update(key, [id, member](const QVariant& stored) {
    auto read = decodeIdentifierSet(stored);
    if (member)
      read.value.insert(id);
    else
      read.value.remove(id);
    return Preferences::Update{QVariant(encodeIdentifierSet(read.value)), !read.whole};
  });
}

// What the user saw decides: a toggle of an unmarked session marks it, even
// when another process marked it in the meantime.
void toggle(Preferences& preferences, QStringView key, const QString& id) {
  setMember(preferences, key, id, !readIdentifierSet(preferences, key).contains(id));
}

}  // namespace

QSet<QString> favoriteSessionIDs(const Preferences& preferences) {
  return readIdentifierSet(preferences, PreferenceKeys::favoriteSessionIDs);
}

QSet<QString> pinnedSessionIDs(const Preferences& preferences) {
  return readIdentifierSet(preferences, PreferenceKeys::pinnedSessionIDs);
}

QSet<QString> archivedSessionIDs(const Preferences& preferences) {
  return readIdentifierSet(preferences, PreferenceKeys::archivedSessionIDs);
}

QSet<QString> ignoredSecurityFindingIDs(const Preferences& preferences) {
  return readIdentifierSet(preferences, PreferenceKeys::ignoredSecurityFindingIDs);
}

QHash<QString, QString> sessionNotes(const Preferences& preferences) {
  return decodeNotes(preferences.value(PreferenceKeys::sessionNotes)).value;
}

void toggleFavorite(Preferences& preferences, const QString& sessionID) {
  toggle(preferences, PreferenceKeys::favoriteSessionIDs, sessionID);
}

void togglePinned(Preferences& preferences, const QString& sessionID) {
  toggle(preferences, PreferenceKeys::pinnedSessionIDs, sessionID);
}

void toggleArchive(Preferences& preferences, const QString& sessionID) {
  toggle(preferences, PreferenceKeys::archivedSessionIDs, sessionID);
}

void updateNote(Preferences& preferences, const QString& sessionID, const QString& note) {
  preferences.update(PreferenceKeys::sessionNotes, [sessionID, note](const QVariant& stored) {
    auto read = decodeNotes(stored);
    if (note.trimmed().isEmpty())
      read.value.remove(sessionID);
    else
      read.value.insert(sessionID, note);
    return Preferences::Update{QVariant(encodeNotes(read.value)), !read.whole};
  });
}

void ignoreSecurityFinding(Preferences& preferences, const QString& findingID) {
  setMember(preferences, PreferenceKeys::ignoredSecurityFindingIDs, findingID, true);
}

}  // namespace tamsel::app
