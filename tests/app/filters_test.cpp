/*
 * Tests the session-list filters. It covers reading and storing the agent, time and sort choices
 * in preferences, and matching a project by its agents. It also covers the calendar-day time
 * windows in UTC and across a daylight-saving change, and the sort orders with their tie-breaks.
 * expectTimeFilters runs one date through all four time filters, so each case lists only the three
 * answers that can vary.
 */
#include "Models/Filters.h"

#include <gtest/gtest.h>

#include "Support/PreferenceKeys.h"
#include "app_test_support.h"

namespace tamsel::app {
namespace {

using testing::utc;

// Raw values must match exactly, in letter case too.
TEST(AgentFilter, RawValuesAreCaseSensitiveAndStoredGarbageReadsAsFirstCase) {
  EXPECT_EQ(fromRawValue<AgentFilter>(u"Codex"), std::nullopt);
  EXPECT_EQ(allCases<AgentFilter>()[1], AgentFilter::codex);  // codex before claudeCode

  testing::ScratchPreferences preferences;
  EXPECT_EQ(storedAgentFilter(*preferences), AgentFilter::all);
  EXPECT_EQ(storedSessionTimeFilter(*preferences), SessionTimeFilter::allTime);
  EXPECT_EQ(storedSessionSortOrder(*preferences), SessionSortOrder::newest);

  // Capitalised "Codex", "last7days" in the wrong case and " title" with a leading space are all
  // unknown, so each reads back as the same default an empty store gives.
  preferences->setString(PreferenceKeys::agentFilter, "Codex");
  preferences->setString(PreferenceKeys::sessionTimeFilter, "last7days");
  preferences->setString(PreferenceKeys::sessionSortOrder, " title");
  EXPECT_EQ(storedAgentFilter(*preferences), AgentFilter::all);
  EXPECT_EQ(storedSessionTimeFilter(*preferences), SessionTimeFilter::allTime);
  EXPECT_EQ(storedSessionSortOrder(*preferences), SessionSortOrder::newest);

  // store writes the raw case name, so piAgent is saved as the text "piAgent" and reads back
  // unchanged.
  store(*preferences, AgentFilter::piAgent);
  store(*preferences, SessionTimeFilter::last30Days);
  store(*preferences, SessionSortOrder::tokenCount);
  EXPECT_EQ(preferences->string(PreferenceKeys::agentFilter), "piAgent");
  EXPECT_EQ(storedAgentFilter(*preferences), AgentFilter::piAgent);
  EXPECT_EQ(storedSessionTimeFilter(*preferences), SessionTimeFilter::last30Days);
  EXPECT_EQ(storedSessionSortOrder(*preferences), SessionSortOrder::tokenCount);
}

// A project passes all, or any filter equal to one of its agents; with agents cursor and amp,
// exactly all, cursor and amp pass.
TEST(AgentFilter, ProjectMatchesWhenAnyOfItsAgentsPasses) {
  AgentProject project;
  project.agents = {CodeAgent::cursor, CodeAgent::amp};
  for (AgentFilter filter : allCases<AgentFilter>()) {
    const bool expected =
        filter == AgentFilter::all || filter == AgentFilter::cursor || filter == AgentFilter::amp;
    EXPECT_EQ(matches(project, filter), expected) << rawValue(filter).toStdString();
  }
  // A project with no agents passes no filter, not even all.
  project.agents.clear();
  for (AgentFilter filter : allCases<AgentFilter>()) EXPECT_FALSE(matches(project, filter));
}

// Expected answers of the today, last7Days and last30Days filters for one date; allTime is checked
// as true for every date.
struct TimeCase {
  QDateTime date;
  bool today, last7, last30;
};

void expectTimeFilters(const QDateTime& now, const QTimeZone& zone,
                       const std::vector<TimeCase>& cases) {
  for (const auto& c : cases) {
    const std::string at = c.date.toString(Qt::ISODate).toStdString();
    EXPECT_TRUE(includes(SessionTimeFilter::allTime, c.date, now, zone)) << at;
    EXPECT_EQ(includes(SessionTimeFilter::today, c.date, now, zone), c.today) << at;
    EXPECT_EQ(includes(SessionTimeFilter::last7Days, c.date, now, zone), c.last7) << at;
    EXPECT_EQ(includes(SessionTimeFilter::last30Days, c.date, now, zone), c.last30) << at;
  }
}

// today covers the whole calendar day of now, even times after now, so 23:59 passes it. The
// last-N-days filters run from the same clock time N calendar days back up to now. With now at
// 15:00, a time later today fails last7Days, and 15:00 thirty days back passes last30Days while
// 14:59 does not.
TEST(SessionTimeFilter, CalendarDaysInUtc) {
  const QTimeZone zone = QTimeZone::utc();
  const QDateTime now = utc(2024, 5, 15, 15, 0);
  expectTimeFilters(now, zone,
                    {
                        {utc(2024, 5, 15, 0, 0), true, true, true},
                        {utc(2024, 5, 15, 23, 59), true, false, false},  // later today
                        {now.addSecs(60), true, false, false},
                        {utc(2024, 5, 14, 23, 59), false, true, true},
                        {utc(2024, 5, 8, 15, 0), false, true, true},  // exactly 7 days back
                        {utc(2024, 5, 8, 14, 59), false, false, true},
                        {utc(2024, 4, 15, 15, 0), false, false, true},
                        {utc(2024, 4, 15, 14, 59), false, false, false},
                    });
}

TEST(SessionTimeFilter, CalendarDaysAcrossADaylightSavingChange) {
  // Central European rules, given as a POSIX rule so the test does not need
  // the system's time-zone database. Clocks went forward on 2024-03-31.
  const QTimeZone berlin("CET-1CEST,M3.5.0,M10.5.0/3");
  // Every local time below depends on the rule being understood, so the test stops here if the
  // zone is invalid.
  ASSERT_TRUE(berlin.isValid());
  const auto local = [&](int month, int day, int hour, int minute) {
    return QDateTime(QDate(2024, month, day), QTime(hour, minute), berlin);
  };
  const QDateTime now = local(3, 31, 15, 0);  // 13:00 UTC
  // The zone is passed to the filters, so calendar days and their starts are taken in local time,
  // not UTC.
  expectTimeFilters(now, berlin,
                    {
                        // 00:30 local is still the previous day in UTC.
                        {local(3, 31, 0, 30), true, true, true},
                        {local(3, 30, 23, 59), false, true, true},
                        // Seven calendar days back starts at 15:00 CET; 7 x 24 hours back
                        // would be 14:00 CET. 14:30 CET lies inside 168 hours but before the
                        // calendar start.
                        {local(3, 24, 15, 0), false, true, true},
                        {local(3, 24, 14, 30), false, false, true},
                    });
}

// newest and oldest order by updatedAt and break equal times by title ignoring case, ascending in
// both. title keeps input order for titles equal ignoring case. messageCount and tokenCount order
// highest first, with the newer session first on a tie.
TEST(SessionSortOrder, SortsStablyWithTheOrdersTieBreaks) {
  testing::EnglishLocale english;
  const auto make = [](const char* title, QDateTime updated, qint64 messages = 0, qint64 input = 0,
                       qint64 output = 0, qint64 cacheRead = 0) {
    AgentSession s = testing::session();
    s.id = title;
    s.title = title;
    s.updatedAt = updated;
    s.messageCount = messages;
    s.inputTokens = input;
    s.outputTokens = output;
    s.cacheReadTokens = cacheRead;
    return s;
  };
  const auto ids = [](const QList<AgentSession>& sessions) {
    QStringList out;
    for (const auto& s : sessions) out.append(s.id);
    return out;
  };
  const QDateTime t1 = utc(2024, 1, 1), t2 = utc(2024, 1, 2), t3 = utc(2024, 1, 3);

  const QList<AgentSession> byTime{make("Beta", t2), make("old", t1), make("alpha", t2),
                                   make("new", t3)};
  EXPECT_EQ(ids(sort(SessionSortOrder::newest, byTime)),
            (QStringList{"new", "alpha", "Beta", "old"}));
  EXPECT_EQ(ids(sort(SessionSortOrder::oldest, byTime)),
            (QStringList{"old", "alpha", "Beta", "new"}));

  const QList<AgentSession> byTitle{make("banana", t1), make("apple", t1), make("Cherry", t1),
                                    make("Apple", t2)};
  // "apple" and "Apple" are equal ignoring case and keep their input order.
  EXPECT_EQ(ids(sort(SessionSortOrder::title, byTitle)),
            (QStringList{"apple", "Apple", "banana", "Cherry"}));

  const QList<AgentSession> byCount{make("few", t3, 2), make("many-old", t1, 9),
                                    make("many-new", t2, 9)};
  EXPECT_EQ(ids(sort(SessionSortOrder::messageCount, byCount)),
            (QStringList{"many-new", "many-old", "few"}));

  // The token total is input plus output only: cached has 14, its 1000 cache-read tokens not
  // counted, so it sorts below the two sessions with 15.
  const QList<AgentSession> byTokens{make("cached", t3, 0, 14, 0, 1000),
                                     make("sum15-old", t1, 0, 10, 5),
                                     make("sum15-new", t2, 0, 5, 10)};
  EXPECT_EQ(ids(sort(SessionSortOrder::tokenCount, byTokens)),
            (QStringList{"sum15-new", "sum15-old", "cached"}));
}

}  // namespace
}  // namespace tamsel::app
