/*
 * Tests the SessionMarks functions, which keep favorite, pinned and archived session IDs, ignored
 * security findings and per-session notes in Preferences as JSON text under one key each. Readers
 * accept any stored text: what isn't a JSON array or object reads as empty, and elements of the
 * wrong type are skipped. Writers read the current value, change it and write it back as compact
 * JSON, with arrays sorted by code point, and Preferences announces each change by its key. Stored
 * text that doesn't read whole is copied beside the settings file once, before the first write
 * replaces it.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <functional>

#include "Platform/Text.h"
#include "Stores/SessionMarks.h"
#include "Support/PreferenceKeys.h"
#include "app_test_support.h"

namespace tamsel::app {
namespace {

using Set = QSet<QString>;

// A fresh scratch store has none of the keys, and every reader answers with an empty collection
// instead of failing.
TEST(SessionMarks, MissingKeysReadAsEmpty) {
  testing::ScratchPreferences preferences;
  EXPECT_TRUE(favoriteSessionIDs(*preferences).isEmpty());
  EXPECT_TRUE(pinnedSessionIDs(*preferences).isEmpty());
  EXPECT_TRUE(archivedSessionIDs(*preferences).isEmpty());
  EXPECT_TRUE(ignoredSecurityFindingIDs(*preferences).isEmpty());
  EXPECT_TRUE(sessionNotes(*preferences).isEmpty());
}

// Only a JSON array gives identifiers; its string elements are kept and duplicates collapse, so
// ["a", null, {"b":1}, ["c"], "d"] reads as {a, d}, and an object, a bare string or cut-off text
// reads as empty.
TEST(SessionMarks, ReadsIdentifierSets) {
  struct Case {
    const char* stored;
    Set expected;
  };
  const std::vector<Case> cases{
      {R"(["b","a","b"])", {"a", "b"}},
      {R"([])", {}},
      {R"(not json)", {}},
      {R"(["a", 1])", {"a"}},  // a bad element is skipped, the rest kept
      {R"(["a", null, {"b":1}, ["c"], "d"])", {"a", "d"}},
      {R"({"a":"b"})", {}},
      {R"("a")", {}},
      {R"(["a")", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    testing::ScratchPreferences preferences;
    // The raw text is put straight under the key, so the reader sees exactly the case's text.
    preferences->setString(PreferenceKeys::favoriteSessionIDs, QString::fromUtf8(c.stored));
    EXPECT_EQ(favoriteSessionIDs(*preferences), c.expected);
  }
}

// A toggle adds an absent ID or removes a present one and writes the whole set back sorted: stored
// ["c","a","c"] reads as {a, c}, toggling b gives {a, b, c}, written ["a","b","c"].
TEST(SessionMarks, TogglesWriteSortedCompactArrays) {
  struct Case {
    const char* name;
    const char* stored;  // nullptr: key absent
    QStringList toggles;
    const char* written;
  };
  const std::vector<Case> cases{
      {"b then a is stored as a then b",
       nullptr,
       {"codex:b", "codex:a"},
       R"(["codex:a","codex:b"])"},
      {"toggling twice removes", nullptr, {"x", "y", "x"}, R"(["y"])"},
      {"last one removed leaves an empty array", R"(["x"])", {"x"}, "[]"},
      {"duplicates collapse on the next write", R"(["c","a","c"])", {"b"}, R"(["a","b","c"])"},
      {"unreadable elements are dropped", R"([1,2])", {"a"}, R"(["a"])"},
      {"readable elements stay", R"(["A","B",7])", {"a"}, R"(["A","B","a"])"},
      {"not JSON is replaced", "{{", {"a"}, R"(["a"])"},
      // Code-point order: U+1F600 (a surrogate pair) sorts after U+FFFD.
      {"non-BMP after BMP", nullptr, {"\U0001F600", "\uFFFD"}, "[\"\uFFFD\",\"\U0001F600\"]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchPreferences preferences;
    if (c.stored)
      preferences->setString(PreferenceKeys::pinnedSessionIDs, QString::fromUtf8(c.stored));
    // Toggles run in order, so the same ID twice cancels out: x, y, x leaves ["y"].
    for (const QString& id : c.toggles) togglePinned(*preferences, id);
    // The written text is compared whole, so order, spacing and escaping all count.
    EXPECT_EQ(preferences->string(PreferenceKeys::pinnedSessionIDs), QString::fromUtf8(c.written));
  }
}

// The key no toggle touched stays absent rather than being written as an empty array.
TEST(SessionMarks, EachToggleWritesOnlyItsOwnKey) {
  testing::ScratchPreferences preferences;
  toggleFavorite(*preferences, "f");
  togglePinned(*preferences, "p");
  toggleArchive(*preferences, "a");
  EXPECT_EQ(favoriteSessionIDs(*preferences), Set{"f"});
  EXPECT_EQ(pinnedSessionIDs(*preferences), Set{"p"});
  EXPECT_EQ(archivedSessionIDs(*preferences), Set{"a"});
  EXPECT_FALSE(preferences->contains(PreferenceKeys::ignoredSecurityFindingIDs));
}

// IDs with colons, spaces, quotes, backslashes, semicolons, equals signs and non-BMP characters
// must survive a settings file written by one Preferences and read by another.
TEST(SessionMarks, IdentifiersComeBackUnchangedFromTheSettingsFile) {
  tamsel::testing::TempDir dir;
  const QString file = QString::fromStdString((dir.path() / "prefs.ini").string());
  const Set odd{
      "claudeCode:abc:def", "cursor:/Users/me/a b/\"q\"", "codex:会话-ü", " padded ", "back\\slash",
      "pi:\U0001F600",      "semi;colon=equals"};
  {
    // This instance lives only in the block, so the checks below read the file through a second
    // instance.
    Preferences preferences(file);
    for (const QString& id : odd) toggleArchive(preferences, id);
    for (const QString& id : odd) updateNote(preferences, id, id + " note");
    // A byte order mark is a character like any other, first or alone.
    updateNote(preferences, "mark-alone", QStringLiteral("\uFEFF"));
    updateNote(preferences, "mark-first", QStringLiteral("\uFEFFnote"));
  }
  Preferences reopened(file);
  EXPECT_EQ(archivedSessionIDs(reopened), odd);
  const QHash<QString, QString> notes = sessionNotes(reopened);
  // Seven odd IDs with a note each, plus the two byte-order-mark notes, make nine.
  EXPECT_EQ(notes.size(), odd.size() + 2);
  for (const QString& id : odd) EXPECT_EQ(notes.value(id), id + " note");
  EXPECT_EQ(notes.value("mark-alone"), QStringLiteral("\uFEFF"));
  EXPECT_EQ(notes.value("mark-first"), QStringLiteral("\uFEFFnote"));
}

// The marks and notes are written as JSON here, not by QJsonDocument: the
// text must be the one it writes, and read back through QSettings and
// QJsonDocument (as other Tamsel processes read it) every note must be as
// typed, after edits made on the text of earlier writes.
TEST(SessionMarks, NotesAndMarksAreStoredAsQJsonDocumentWritesThem) {
  // Texts chosen for JSON escaping and the settings file's text format: quotes, backslashes,
  // control characters, a leading @, multi-byte and non-BMP characters, and lone surrogates.
  const QStringList texts{
      "plain",
      "say \"hi\", then go",
      "back\\slash \\u0041 \\\"",
      "line\nbreak\r\n\ttab\b\f",
      QString("controls \x01\x1f\x7f end"),
      "@at the start",
      "@@two",
      "会话笔记 ü Ω",
      "\U0001F600 and \uFFFD",
      QString(QChar(0xD800)) + "lone high",
      "lone low " + QString(QChar(0xDC00)),
      ";,= ",
      "  padded  ",
      "{\"json\":[1,2]}",
  };
  tamsel::testing::TempDir dir;
  const QString path = QString::fromStdString((dir.path() / "Tamsel.conf").string());
  QJsonObject notes;
  QStringList ids;
  // The compact text QJsonDocument writes is the reference that the stored strings must equal
  // exactly.
  const auto qtText = [](const QJsonDocument& document) {
    return QString::fromUtf8(document.toJson(QJsonDocument::Compact));
  };
  // Three checks: the notes text equals Qt's compact object, the favorites text equals Qt's
  // compact array of the IDs sorted by unicodeScalarLess, and the raw settings value parses back
  // to the same notes.
  const auto expectStored = [&](const Preferences& preferences) {
    EXPECT_EQ(preferences.string(PreferenceKeys::sessionNotes), qtText(QJsonDocument(notes)));
    QStringList sorted = ids;
    std::sort(sorted.begin(), sorted.end(),
              [](const QString& a, const QString& b) { return platform::unicodeScalarLess(a, b); });
    EXPECT_EQ(preferences.string(PreferenceKeys::favoriteSessionIDs),
              qtText(QJsonDocument(QJsonArray::fromStringList(sorted))));
    // A separate QSettings on the same path reads the file as another process would, apart from
    // this Preferences' own state.
    QSettings settings(path, QSettings::IniFormat);
    QJsonParseError error;
    const QJsonDocument read =
        QJsonDocument::fromJson(settings.value("sessionNotes").toString().toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError);
    EXPECT_EQ(read.object(), notes);
  };
  {
    Preferences preferences(path);
    for (const QString& text : texts) {
      // Each ID carries its note's text, so identifiers go through the same escaping as notes.
      const QString id = "codex:" + text;
      ids.append(id);
      toggleFavorite(preferences, id);
      updateNote(preferences, id, text);
      notes.insert(id, text);
    }
    ASSERT_TRUE(preferences.sync());
    expectStored(preferences);
  }
  // Started on that file: the first edit copies what was decoded here, the
  // next ones what the writer wrote.
  Preferences preferences(path);
  // All fourteen notes must decode from the file written above.
  ASSERT_EQ(sessionNotes(preferences).size(), texts.size());
  for (qsizetype i = 0; i < texts.size(); ++i) {
    // Each new note mixes its own text with text from the other end of the list: for i = 0, "plain
    // \"again\"\n" followed by the JSON-looking text.
    const QString note = texts[i] + " \"again\"\n" + texts[texts.size() - 1 - i];
    updateNote(preferences, ids[i], note);
    notes.insert(ids[i], note);
    // Syncing at i = 0, 5 and 10 means later edits start from text this writer wrote, while the
    // others start from unsynced changes.
    if (i % 5 == 0) {
      ASSERT_TRUE(preferences.sync());
    }
  }
  // An empty note deletes the entry, so the expected object drops it too.
  updateNote(preferences, ids[0], "");
  notes.remove(ids[0]);
  ASSERT_TRUE(preferences.sync());
  expectStored(preferences);
  // A freshly opened store reads thirteen notes, the first having been removed.
  EXPECT_EQ(sessionNotes(Preferences(path)).size(), texts.size() - 1);
}

// Notes are stored exactly as given, edge whitespace included; a blank or whitespace-only note
// removes the entry, removing an absent one changes nothing, and with none left the value is "{}".
TEST(SessionMarks, NotesKeepTheirTextAndBlankNotesRemoveTheEntry) {
  testing::ScratchPreferences preferences;
  updateNote(*preferences, "s1", "  keep the spaces\n");
  updateNote(*preferences, "s2", "second");
  EXPECT_EQ(sessionNotes(*preferences),
            (QHash<QString, QString>{{"s1", "  keep the spaces\n"}, {"s2", "second"}}));

  updateNote(*preferences, "s2", " \t\n ");
  updateNote(*preferences, "missing", "");
  EXPECT_EQ(sessionNotes(*preferences), (QHash<QString, QString>{{"s1", "  keep the spaces\n"}}));
  updateNote(*preferences, "s1", "");
  EXPECT_EQ(preferences->string(PreferenceKeys::sessionNotes), "{}");
}

// A stored value that isn't an object is replaced by one holding only the new note; an object
// keeps its string-valued entries and drops the rest, so {"a":"x","b":null} becomes
// {"a":"x","s":"n"}.
TEST(SessionMarks, NotesKeepWhatReadsAndReplaceWhatDoesNot) {
  const struct {
    const char* stored;
    const char* written;
  } cases[] = {{"[]", R"({"s":"n"})"},
               {R"({"a":1})", R"({"s":"n"})"},
               {R"({"a":"x","b":null})", R"({"a":"x","s":"n"})"},
               {"oops", R"({"s":"n"})"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    testing::ScratchPreferences preferences;
    preferences->setString(PreferenceKeys::sessionNotes, QString::fromUtf8(c.stored));
    updateNote(*preferences, "s", "n");
    EXPECT_EQ(preferences->string(PreferenceKeys::sessionNotes), QString::fromUtf8(c.written));
  }
}

// Ignoring only adds, unlike the toggles: f2 ignored twice stays in, and the array is written
// sorted.
TEST(SessionMarks, IgnoringAFindingTwiceKeepsItOnce) {
  testing::ScratchPreferences preferences;
  ignoreSecurityFinding(*preferences, "f2");
  ignoreSecurityFinding(*preferences, "f1");
  ignoreSecurityFinding(*preferences, "f2");
  EXPECT_EQ(preferences->string(PreferenceKeys::ignoredSecurityFindingIDs), R"(["f1","f2"])");
  EXPECT_EQ(ignoredSecurityFindingIDs(*preferences), (Set{"f1", "f2"}));
}

TEST(SessionMarks, ChangesAreAnnouncedByKey) {
  // The main window rebuilds its lists on these signals; the Session menu
  // writes the same keys.
  testing::ScratchPreferences preferences;
  QStringList changed;
  QObject::connect(&*preferences, &Preferences::changed,
                   [&](const QString& key) { changed.append(key); });
  toggleFavorite(*preferences, "a");
  updateNote(*preferences, "a", "n");
  // One signal per write, named by its key, in the order of the writes.
  EXPECT_EQ(changed, (QStringList{"favoriteSessionIDs", "sessionNotes"}));
}

// An unopenable file gives empty bytes, which can't match the non-empty damaged text compared
// against below.
QByteArray fileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A value damaged on disk (by hand, by another program, by a cut-off write)
// keeps what still reads, and its text is copied beside the store before the
// next change replaces it: nothing the user wrote is lost.
TEST(SessionMarks, DamagedStoredValuesAreKeptAsideBeforeTheyAreReplaced) {
  using Read = std::function<QStringList(const Preferences&)>;
  using Change = std::function<void(Preferences&)>;
  const auto sorted = [](QStringList list) {
    list.sort();
    return list;
  };
  // Set readers become sorted lists so every kind, notes included, is compared the same way.
  const auto setRead = [&](QSet<QString> (*read)(const Preferences&)) -> Read {
    return [read, sorted](const Preferences& p) { return sorted(read(p).values()); };
  };
  const struct Kind {
    const char* key;
    Read read;
    Change change;
    const char* wrongType;  // readable but for one element
    QStringList keptOfWrongType;
  } kinds[] = {
      {"favoriteSessionIDs",
       setRead(favoriteSessionIDs),
       [](Preferences& p) { toggleFavorite(p, "N"); },
       R"(["A","B",7])",
       {"A", "B"}},
      {"pinnedSessionIDs",
       setRead(pinnedSessionIDs),
       [](Preferences& p) { togglePinned(p, "N"); },
       R"(["A",null,"B"])",
       {"A", "B"}},
      {"archivedSessionIDs",
       setRead(archivedSessionIDs),
       [](Preferences& p) { toggleArchive(p, "N"); },
       R"([{"x":1},"A","B"])",
       {"A", "B"}},
      {"ignoredSecurityFindingIDs",
       setRead(ignoredSecurityFindingIDs),
       [](Preferences& p) { ignoreSecurityFinding(p, "N"); },
       R"(["A",["B"],"B"])",
       {"A", "B"}},
      {"sessionNotes",
       [sorted](const Preferences& p) {
         // Notes flatten to sorted "key=value" entries so a plain list comparison covers keys and
         // texts.
         QStringList entries;
         const auto notes = sessionNotes(p);
         for (auto it = notes.begin(); it != notes.end(); ++it)
           entries.append(it.key() + "=" + *it);
         return sorted(entries);
       },
       [](Preferences& p) { updateNote(p, "N", "new"); },
       R"({"A":"a","B":"b","C":3})",
       {"A=a", "B=b"}},
  };
  // Only the wrong-type damage keeps anything readable; cut-off text and non-JSON text read as
  // empty.
  const struct Damage {
    const char* name;
    bool wrongType;
    QString text;  // for the wrong-type case, the kind's own
  } damages[] = {{"an element of the wrong type", true, {}},
                 {"cut short", false, R"(["A","B)"},
                 {"not JSON", false, "A, B and C"}};
  for (const Kind& kind : kinds) {
    for (const Damage& damage : damages) {
      SCOPED_TRACE(std::string(kind.key) + ": " + damage.name);
      tamsel::testing::TempDir dir;
      const QString path = QString::fromStdString((dir.path() / "Tamsel.conf").string());
      const QString stored = damage.wrongType ? QString::fromUtf8(kind.wrongType) : damage.text;
      {
        // The damaged text goes into the file through QSettings, past Preferences, as another
        // program would write it.
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue(kind.key, stored);
      }
      Preferences preferences(path);
      const QStringList kept = damage.wrongType ? kind.keptOfWrongType : QStringList{};
      // Before any change, reading gives what still parses and nothing more.
      EXPECT_EQ(kind.read(preferences), kept);
      // The spy is attached after the first read, so only signals from the change onward are
      // counted.
      QSignalSpy told(&preferences, &Preferences::valueKeptAside);

      // The first change replaces the damaged value, so afterwards the key holds what was kept
      // plus N.
      kind.change(preferences);
      ASSERT_TRUE(preferences.sync());
      QStringList expected = kept;
      expected.append(QString(kind.key) == "sessionNotes" ? "N=new" : "N");
      EXPECT_EQ(kind.read(Preferences(path)), expected);
      ASSERT_EQ(told.count(), 1);
      // The signal's second argument is the path of the copy.
      const QString copy = told.first().at(1).toString();
      EXPECT_EQ(preferences.keptAsideCopies(), QStringList{copy});
      // The copy sits beside the settings file under a ".damaged-" name and must hold the damaged
      // text byte for byte.
      EXPECT_TRUE(copy.startsWith(path + ".damaged-")) << copy.toStdString();
      EXPECT_EQ(fileBytes(copy), stored.toUtf8());

      // Once replaced, the value reads whole: the next change keeps no copy.
      kind.change(preferences);
      ASSERT_TRUE(preferences.sync());
      // The count stays at one: the second change copies nothing.
      EXPECT_EQ(told.count(), 1);
    }
  }
}

}  // namespace
}  // namespace tamsel::app
