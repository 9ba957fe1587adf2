/*
 * Tests that CustomHistorySourceStore reads a JSON array of sources from preferences and that save
 * writes compact JSON which load reads back unchanged. When loading, any element it cannot parse
 * is skipped and the rest of the list is kept. A further test checks ActivityLogEntry equality,
 * hashing and the parsing of its kind from raw text. Each store test runs on ScratchPreferences,
 * and the first test shows the no-argument load reading those same preferences.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>

#include "Models/ActivityLogEntry.h"
#include "Models/CustomHistorySource.h"
#include "Support/PreferenceKeys.h"
#include "app_test_support.h"

namespace tamsel::app {
namespace {

const char* const kId1 = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
const char* const kId2 = "0b5e7c3a-1d2e-4f60-8a9b-c0d1e2f3a4b5";

// Writes the given text under the sources key, or removes the key when none is given, so each case
// starts from exactly that stored state whatever the case before left behind; then loads from the
// same preferences.
QList<CustomHistorySource> loadFrom(Preferences& preferences, std::optional<QString> stored) {
  if (stored)
    preferences.setString(PreferenceKeys::customHistorySources, *stored);
  else
    preferences.remove(PreferenceKeys::customHistorySources);
  return CustomHistorySourceStore::load(preferences);
}

QStringList pathsOf(const QList<CustomHistorySource>& sources) {
  QStringList out;
  for (const auto& s : sources) out.append(s.path);
  return out;
}

TEST(CustomHistorySourceStore, LoadReadsTheStoredList) {
  testing::ScratchPreferences preferences;
  // One well-formed element written as a bare object; cases wrap it in brackets to form an array,
  // and the object alone, not being an array, must load as empty.
  const QString valid = QString(R"({"id":"%1","agent":"codex","path":"/Users/me/logs"})").arg(kId1);
  const struct {
    const char* name;
    std::optional<QString> stored;
    QStringList paths;
  } cases[] = {
      {"absent", std::nullopt, {}},
      {"empty text", "", {}},
      {"null", "null", {}},
      {"empty array", "[]", {}},
      {"not JSON", "[{", {}},
      {"an object, not an array", valid, {}},
      {"blank path dropped, tilde kept as stored",
       QString(R"([%1,{"id":"%2","agent":"amp","path":"   "},)"
               R"({"id":"%2","agent":"piAgent","path":"~/agent-history","label":"x"}])")
           .arg(valid, kId2),
       {"/Users/me/logs", "~/agent-history"}},
      // A damaged element is skipped, the rest kept (the list is not wiped).
      {"unknown agent skipped",
       QString(R"([%1,{"id":"%2","agent":"gemini","path":"/g"}])").arg(valid, kId2),
       {"/Users/me/logs"}},
      {"element faults skipped",
       QString(R"([{"agent":"amp","path":"/no-id"},{"id":"{%1}","agent":"amp","path":"/braces"},)"
               R"({"id":"%1","agent":"amp","path":7},"text",null,)"
               R"({"id":"%1","agent":"Amp","path":"/case"},%2])")
           .arg(kId1, valid),
       {"/Users/me/logs"}},
  };
  // All cases share one preferences object; loadFrom overwrites or removes the key first, so no
  // result leaks into the next case.
  for (const auto& c : cases)
    EXPECT_EQ(pathsOf(loadFrom(*preferences, c.stored)), c.paths) << c.name;

  // Beyond the paths, the id must parse back to the same QUuid as kId1 and the agent text to the
  // matching enum value.
  const auto loaded = loadFrom(*preferences, QString("[%1]").arg(valid));
  ASSERT_EQ(loaded.size(), 1);
  EXPECT_EQ(loaded[0].id, QUuid::fromString(QString(kId1)));
  EXPECT_EQ(loaded[0].agent, CodeAgent::codex);
  // The standard instance reads the same scratch preferences.
  EXPECT_EQ(CustomHistorySourceStore::load(), loaded);
}

// Order is kept through save and load, since QList equality compares position by position: kId2
// stays first as given.
TEST(CustomHistorySourceStore, SaveWritesCompactJsonThatLoadsBack) {
  testing::ScratchPreferences preferences;
  const QList<CustomHistorySource> sources{
      {QUuid::fromString(QString(kId2)), CodeAgent::openCode, "/Volumes/ext/opencode"},
      {QUuid::fromString(QString(kId1)), CodeAgent::claudeCode, "~/old claude"},
  };
  CustomHistorySourceStore::save(sources, *preferences);
  const QString stored = *preferences->string(PreferenceKeys::customHistorySources);
  EXPECT_FALSE(stored.contains(u'\n'));
  // The stored id is in upper case with no braces, though kId2 was given in lower case.
  EXPECT_TRUE(stored.contains("\"id\":\"0B5E7C3A-1D2E-4F60-8A9B-C0D1E2F3A4B5\""));
  EXPECT_TRUE(stored.contains("\"agent\":\"openCode\""));
  EXPECT_EQ(CustomHistorySourceStore::load(*preferences), sources);
}

// Copies must compare equal with equal hashes, a change in message alone makes them unequal, and
// Kind parses only its exact raw names.
TEST(ActivityLogEntry, EqualityCoversEveryField) {
  const ActivityLogEntry a{QUuid::createUuid(), ActivityLogEntry::Kind::success, "Index refreshed",
                           "3 sessions across 1 projects", testing::utc(2024, 1, 1)};
  ActivityLogEntry b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(qHash(a), qHash(b));
  b.message = "4 sessions across 1 projects";
  EXPECT_NE(a, b);
  EXPECT_EQ(fromRawValue<ActivityLogEntry::Kind>(u"failure"), ActivityLogEntry::Kind::failure);
  EXPECT_EQ(fromRawValue<ActivityLogEntry::Kind>(u"error"), std::nullopt);
}

}  // namespace
}  // namespace tamsel::app
