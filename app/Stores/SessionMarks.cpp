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
  // Put in in the object's own order, each at its end: in any other order
  // every insert moves the entries after it (minutes for 40,000 notes).
  QStringList ids = notes.keys();
  std::sort(ids.begin(), ids.end());
  QJsonObject object;
  for (const QString& id : ids) object.insert(id, notes.value(id));
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The sets and the notes are held decoded by the preferences: a toggle or a
// note edit changes one entry here, and the writer's thread makes the same
// edit on the value in the file, decoded once for all the edits pending.
struct HeldIdentifierSet final : Preferences::Decoded {
  QSet<QString> ids;
  QVariant encode() const override { return encodeIdentifierSet(ids); }
  std::optional<bool> sameAs(const Decoded& other) const override {
    const auto* held = dynamic_cast<const HeldIdentifierSet*>(&other);
    return held ? std::optional(ids == held->ids) : std::nullopt;
  }
};

struct HeldNotes final : Preferences::Decoded {
  QHash<QString, QString> notes;
  QVariant encode() const override { return encodeNotes(notes); }
  std::optional<bool> sameAs(const Decoded& other) const override {
    const auto* held = dynamic_cast<const HeldNotes*>(&other);
    return held ? std::optional(notes == held->notes) : std::nullopt;
  }
};

std::shared_ptr<Preferences::Decoded> decodeHeldSet(const QVariant& stored) {
  auto read = decodeIdentifierSet(stored);
  auto held = std::make_shared<HeldIdentifierSet>();
  held->ids = std::move(read.value);
  held->damaged = !read.whole;
  return held;
}

std::shared_ptr<Preferences::Decoded> decodeHeldNotes(const QVariant& stored) {
  auto read = decodeNotes(stored);
  auto held = std::make_shared<HeldNotes>();
  held->notes = std::move(read.value);
  held->damaged = !read.whole;
  return held;
}

template <typename Held>
std::shared_ptr<const Held> held(const Preferences& preferences, QStringView key,
                                 Preferences::Decode decode) {
  const auto decoded = preferences.decoded(key, decode);
  if (auto typed = std::dynamic_pointer_cast<const Held>(decoded)) return typed;
  // Held in another form under the same key: read it as stored.
  return std::static_pointer_cast<const Held>(
      std::shared_ptr<const Preferences::Decoded>(decode(decoded->stored())));
}

std::shared_ptr<const HeldIdentifierSet> heldSet(const Preferences& preferences, QStringView key) {
  return held<HeldIdentifierSet>(preferences, key, decodeHeldSet);
}

std::shared_ptr<const HeldNotes> heldNotes(const Preferences& preferences) {
  return held<HeldNotes>(preferences, PreferenceKeys::sessionNotes, decodeHeldNotes);
}

QSet<QString> readIdentifierSet(const Preferences& preferences, QStringView key) {
  return heldSet(preferences, key)->ids;
}

// Puts the identifier in the set or takes it out: here at once, and in the
// set as stored when it is written.
void setMember(Preferences& preferences, QStringView key, const QString& id, bool member) {
  auto current = heldSet(preferences, key);
  std::shared_ptr<HeldIdentifierSet> next;  // none: as it is here
  if (current->ids.contains(id) != member) {
    next = std::make_shared<HeldIdentifierSet>();
    next->ids = current->ids;
    if (member)
      next->ids.insert(id);
    else
      next->ids.remove(id);
  }
  // The value the edit gets is always one decodeHeldSet made.
  preferences.updateDecoded(key, std::move(next), decodeHeldSet,
                            [id, member](Preferences::Decoded& value) {
                              auto& ids = static_cast<HeldIdentifierSet&>(value).ids;
                              if (ids.contains(id) == member) return false;
                              if (member)
                                ids.insert(id);
                              else
                                ids.remove(id);
                              return true;
                            });
}

// What the user saw decides: a toggle of an unmarked session marks it, even
// when another process marked it in the meantime.
void toggle(Preferences& preferences, QStringView key, const QString& id) {
  setMember(preferences, key, id, !heldSet(preferences, key)->ids.contains(id));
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
  return heldNotes(preferences)->notes;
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
  // Not trimmed(): a note ending in a line break would be copied whole.
  const bool blank = std::all_of(note.begin(), note.end(), [](QChar c) { return c.isSpace(); });
  // Either way the same: the note is as given (or gone, for a blank one).
  const auto asGiven = [sessionID, note, blank](const QHash<QString, QString>& notes) {
    const auto it = notes.constFind(sessionID);
    return blank ? it == notes.cend() : it != notes.cend() && *it == note;
  };
  auto current = heldNotes(preferences);
  std::shared_ptr<HeldNotes> next;  // none: as it is here
  if (!asGiven(current->notes)) {
    next = std::make_shared<HeldNotes>();
    next->notes = current->notes;
    if (blank)
      next->notes.remove(sessionID);
    else
      next->notes.insert(sessionID, note);
  }
  preferences.updateDecoded(PreferenceKeys::sessionNotes, std::move(next), decodeHeldNotes,
                            [sessionID, note, blank, asGiven](Preferences::Decoded& value) {
                              auto& notes = static_cast<HeldNotes&>(value).notes;
                              if (asGiven(notes)) return false;
                              if (blank)
                                notes.remove(sessionID);
                              else
                                notes.insert(sessionID, note);
                              return true;
                            });
}

void ignoreSecurityFinding(Preferences& preferences, const QString& findingID) {
  setMember(preferences, PreferenceKeys::ignoredSecurityFindingIDs, findingID, true);
}

}  // namespace tamsel::app
