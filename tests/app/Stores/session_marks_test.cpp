#include <gtest/gtest.h>

#include "Stores/SessionMarks.h"
#include "Support/PreferenceKeys.h"
#include "app_test_support.h"

namespace tamsel::app {
namespace {

using Set = QSet<QString>;

TEST(SessionMarks, MissingKeysReadAsEmpty) {
  testing::ScratchPreferences preferences;
  EXPECT_TRUE(favoriteSessionIDs(*preferences).isEmpty());
  EXPECT_TRUE(pinnedSessionIDs(*preferences).isEmpty());
  EXPECT_TRUE(archivedSessionIDs(*preferences).isEmpty());
  EXPECT_TRUE(ignoredSecurityFindingIDs(*preferences).isEmpty());
  EXPECT_TRUE(sessionNotes(*preferences).isEmpty());
}

TEST(SessionMarks, ReadsIdentifierSets) {
  struct Case {
    const char* stored;
    Set expected;
  };
  const std::vector<Case> cases{
      {R"(["b","a","b"])", {"a", "b"}},
      {R"([])", {}},
      {R"(not json)", {}},
      {R"(["a", 1])", {}},  // one bad element discards the whole value
      {R"(["a", null])", {}},
      {R"({"a":"b"})", {}},
      {R"("a")", {}},
      {R"(["a")", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    testing::ScratchPreferences preferences;
    preferences->setString(PreferenceKeys::favoriteSessionIDs, QString::fromUtf8(c.stored));
    EXPECT_EQ(favoriteSessionIDs(*preferences), c.expected);
  }
}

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
      {"unreadable value is replaced", R"([1,2])", {"a"}, R"(["a"])"},
      {"not JSON is replaced", "{{", {"a"}, R"(["a"])"},
      // Code-point order: U+1F600 (a surrogate pair) sorts after U+FFFD.
      {"non-BMP after BMP", nullptr, {"\U0001F600", "\uFFFD"}, "[\"\uFFFD\",\"\U0001F600\"]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchPreferences preferences;
    if (c.stored)
      preferences->setString(PreferenceKeys::pinnedSessionIDs, QString::fromUtf8(c.stored));
    for (const QString& id : c.toggles) togglePinned(*preferences, id);
    EXPECT_EQ(preferences->string(PreferenceKeys::pinnedSessionIDs), QString::fromUtf8(c.written));
  }
}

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

TEST(SessionMarks, IdentifiersComeBackUnchangedFromTheSettingsFile) {
  tamsel::testing::TempDir dir;
  const QString file = QString::fromStdString((dir.path() / "prefs.ini").string());
  const Set odd{
      "claudeCode:abc:def", "cursor:/Users/me/a b/\"q\"", "codex:会话-ü", " padded ", "back\\slash",
      "pi:\U0001F600",      "semi;colon=equals"};
  {
    Preferences preferences(file);
    for (const QString& id : odd) toggleArchive(preferences, id);
    for (const QString& id : odd) updateNote(preferences, id, id + " note");
  }
  Preferences reopened(file);
  EXPECT_EQ(archivedSessionIDs(reopened), odd);
  const QHash<QString, QString> notes = sessionNotes(reopened);
  EXPECT_EQ(notes.size(), odd.size());
  for (const QString& id : odd) EXPECT_EQ(notes.value(id), id + " note");
}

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

TEST(SessionMarks, UnreadableNotesReadAsEmptyAndAreReplaced) {
  for (const char* stored : {"[]", R"({"a":1})", R"({"a":"x","b":null})", "oops"}) {
    SCOPED_TRACE(stored);
    testing::ScratchPreferences preferences;
    preferences->setString(PreferenceKeys::sessionNotes, QString::fromUtf8(stored));
    EXPECT_TRUE(sessionNotes(*preferences).isEmpty());
    updateNote(*preferences, "s", "n");
    EXPECT_EQ(preferences->string(PreferenceKeys::sessionNotes), R"({"s":"n"})");
  }
}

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
  EXPECT_EQ(changed, (QStringList{"favoriteSessionIDs", "sessionNotes"}));
}

}  // namespace
}  // namespace tamsel::app
