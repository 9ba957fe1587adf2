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

// A JSON string as QJsonDocument writes it: the quote, the backslash and
// control characters escaped (\u00XX in lower case where JSON has no short
// form), a lone surrogate and the byte order mark as \uXXXX (which
// QJsonDocument would write as it is, and drop on reading), everything else
// as it is. Written here
// rather than through QJsonDocument, which for 20 MB of notes takes a second
// and several copies of them.
void appendJsonString(QString& out, QStringView text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += u'"';
  const qsizetype size = text.size();
  qsizetype run = 0;  // start of the characters written as they are
  for (qsizetype i = 0; i < size; ++i) {
    const char16_t ch = text[i].unicode();
    // A byte order mark is escaped too: QJsonDocument drops it where a
    // string starts, so a note that begins with one would lose it.
    if (ch >= 0x20 && ch != u'"' && ch != u'\\' && ch != 0xFEFF && !QChar::isSurrogate(ch))
      continue;
    if (QChar::isHighSurrogate(ch) && i + 1 < size &&
        QChar::isLowSurrogate(text[i + 1].unicode())) {
      ++i;
      continue;
    }
    out += text.sliced(run, i - run);
    run = i + 1;
    switch (ch) {
      case u'"':
        out += u"\\\"";
        break;
      case u'\\':
        out += u"\\\\";
        break;
      case u'\b':
        out += u"\\b";
        break;
      case u'\f':
        out += u"\\f";
        break;
      case u'\n':
        out += u"\\n";
        break;
      case u'\r':
        out += u"\\r";
        break;
      case u'\t':
        out += u"\\t";
        break;
      default:
        out += u"\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += QLatin1Char(hex[(ch >> shift) & 0xF]);
        break;
    }
  }
  out += text.sliced(run);
  out += u'"';
}

QString encodeIdentifierSet(const QSet<QString>& ids) {
  QStringList sorted(ids.begin(), ids.end());
  std::sort(sorted.begin(), sorted.end(),
            [](const QString& a, const QString& b) { return platform::unicodeScalarLess(a, b); });
  QString out;
  qsizetype size = 2;
  for (const QString& id : sorted) size += id.size() + 3;
  out.reserve(size);
  out += u'[';
  for (const QString& id : sorted) {
    if (out.size() > 1) out += u',';
    appendJsonString(out, id);
  }
  out += u']';
  return out;
}

QString encodeNotes(const QHash<QString, QString>& notes) {
  // In the order QJsonObject keeps its keys, so the text is the one it wrote.
  QStringList ids = notes.keys();
  std::sort(ids.begin(), ids.end());
  qsizetype size = 2;
  for (auto it = notes.cbegin(); it != notes.cend(); ++it)
    size += it.key().size() + it.value().size() + 6;
  QString out;
  out.reserve(size + size / 32);
  out += u'{';
  for (const QString& id : ids) {
    if (out.size() > 1) out += u',';
    appendJsonString(out, id);
    out += u':';
    appendJsonString(out, notes.value(id));
  }
  out += u'}';
  return out;
}

// The sets and the notes are held decoded by the preferences: a toggle or a
// note edit changes one entry here, and the writer's thread makes the same
// edit on the value in the file, decoded once for all the edits pending.
template <class Value, QString (*encodeValue)(const Value&)>
struct Held final : Preferences::Decoded {
  Value value;
  QVariant encode() const override { return encodeValue(value); }
  std::shared_ptr<Decoded> copy() const override {
    auto copy = std::make_shared<Held>();
    copy->value = value;
    return copy;
  }
  // Compared as held, which spares encoding both.
  std::optional<bool> sameAs(const Decoded& other) const override {
    const auto* held = dynamic_cast<const Held*>(&other);
    return held ? std::optional(value == held->value) : std::nullopt;
  }
};
using HeldIdentifierSet = Held<QSet<QString>, encodeIdentifierSet>;
using HeldNotes = Held<QHash<QString, QString>, encodeNotes>;

std::shared_ptr<Preferences::Decoded> decodeHeldSet(const QVariant& stored) {
  auto read = decodeIdentifierSet(stored);
  auto held = std::make_shared<HeldIdentifierSet>();
  held->value = std::move(read.value);
  held->damaged = !read.whole;
  return held;
}

std::shared_ptr<Preferences::Decoded> decodeHeldNotes(const QVariant& stored) {
  auto read = decodeNotes(stored);
  auto held = std::make_shared<HeldNotes>();
  held->value = std::move(read.value);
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
  return heldSet(preferences, key)->value;
}

// Puts the identifier in the set or takes it out: here at once, and in the
// set as stored when it is written.
void setMember(Preferences& preferences, QStringView key, const QString& id, bool member) {
  auto current = heldSet(preferences, key);
  std::shared_ptr<HeldIdentifierSet> next;  // none: as it is here
  if (current->value.contains(id) != member) {
    next = std::make_shared<HeldIdentifierSet>();
    next->value = current->value;
    if (member)
      next->value.insert(id);
    else
      next->value.remove(id);
  }
  // The value the edit gets is always one decodeHeldSet made.
  preferences.updateDecoded(key, std::move(next), decodeHeldSet,
                            [id, member](Preferences::Decoded& value) {
                              auto& ids = static_cast<HeldIdentifierSet&>(value).value;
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
  setMember(preferences, key, id, !heldSet(preferences, key)->value.contains(id));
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
  return heldNotes(preferences)->value;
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
  if (!asGiven(current->value)) {
    next = std::make_shared<HeldNotes>();
    next->value = current->value;
    if (blank)
      next->value.remove(sessionID);
    else
      next->value.insert(sessionID, note);
  }
  preferences.updateDecoded(PreferenceKeys::sessionNotes, std::move(next), decodeHeldNotes,
                            [sessionID, note, blank, asGiven](Preferences::Decoded& value) {
                              auto& notes = static_cast<HeldNotes&>(value).value;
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
