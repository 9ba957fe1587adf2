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

std::optional<QJsonDocument> storedDocument(const Preferences& preferences, QStringView key,
                                            const QString& fallback) {
  const QByteArray bytes = preferences.string(key).value_or(fallback).toUtf8();
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError) return std::nullopt;
  return document;
}

// A single element that is not a string discards the whole value.
QSet<QString> readIdentifierSet(const Preferences& preferences, QStringView key) {
  const auto document = storedDocument(preferences, key, QStringLiteral("[]"));
  if (!document || !document->isArray()) return {};
  QSet<QString> ids;
  for (const QJsonValue& value : document->array()) {
    if (!value.isString()) return {};
    ids.insert(value.toString());
  }
  return ids;
}

void writeIdentifierSet(Preferences& preferences, QStringView key, const QSet<QString>& ids) {
  QStringList sorted(ids.begin(), ids.end());
  std::sort(sorted.begin(), sorted.end(),
            [](const QString& a, const QString& b) { return platform::unicodeScalarLess(a, b); });
  const QJsonDocument document(QJsonArray::fromStringList(sorted));
  preferences.setString(key, QString::fromUtf8(document.toJson(QJsonDocument::Compact)));
}

void toggle(Preferences& preferences, QStringView key, const QString& id) {
  QSet<QString> ids = readIdentifierSet(preferences, key);
  if (!ids.remove(id)) ids.insert(id);
  writeIdentifierSet(preferences, key, ids);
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
  const auto document =
      storedDocument(preferences, PreferenceKeys::sessionNotes, QStringLiteral("{}"));
  if (!document || !document->isObject()) return {};
  const QJsonObject object = document->object();
  QHash<QString, QString> notes;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (!it.value().isString()) return {};
    notes.insert(it.key(), it.value().toString());
  }
  return notes;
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
  QHash<QString, QString> notes = sessionNotes(preferences);
  if (note.trimmed().isEmpty())
    notes.remove(sessionID);
  else
    notes.insert(sessionID, note);
  QJsonObject object;
  for (auto it = notes.begin(); it != notes.end(); ++it) object.insert(it.key(), it.value());
  preferences.setString(PreferenceKeys::sessionNotes,
                        QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

void ignoreSecurityFinding(Preferences& preferences, const QString& findingID) {
  QSet<QString> ids = ignoredSecurityFindingIDs(preferences);
  ids.insert(findingID);
  writeIdentifierSet(preferences, PreferenceKeys::ignoredSecurityFindingIDs, ids);
}

}  // namespace tamsel::app
