/*
 * Holds the session list's filter, sort and stored-choice rules. The filter predicates test agents
 * and dates, and `sort` orders a copy with a stable comparator. `filtersGivenWayNotice` names, in
 * the user's language, the filters that gave way. Each choice is written to Preferences as its raw
 * text and read back through `storedChoice`.
 */
#include "Models/Filters.h"

#include <algorithm>

#include "Platform/LocalizedText.h"
#include "Support/L10n.h"
#include "Support/PreferenceKeys.h"
#include "Support/Preferences.h"

namespace tamsel::app {

namespace {

// Maps the stored text back by exact raw value. A missing key and a text naming no case both give
// `allCases<E>().front()`; for example, a stored "Today" reads as `allTime`, because the raw value
// is "today".
template <class E>
E storedChoice(const Preferences& preferences, QStringView key) {
  const auto stored = preferences.string(key);
  if (!stored) return allCases<E>().front();
  return fromRawValue<E>(*stored).value_or(allCases<E>().front());
}

qint64 tokenTotal(const AgentSession& session) {
  return saturatingAdd(session.inputTokens, session.outputTokens);
}

// Translates the label the window shows for each kind. The trailing empty return is reached only
// for a value outside the listed cases.
QString filterLabel(SessionFilterKind kind, AppLanguage language) {
  switch (kind) {
    case SessionFilterKind::agent:
      return L10n::text(QStringLiteral("Agent"), language);
    case SessionFilterKind::time:
      return L10n::text(QStringLiteral("Time"), language);
    case SessionFilterKind::model:
      return L10n::text(QStringLiteral("Model"), language);
    case SessionFilterKind::favoritesOnly:
      return L10n::text(QStringLiteral("Favorites"), language);
    case SessionFilterKind::archived:
      return L10n::text(QStringLiteral("Archived"), language);
    case SessionFilterKind::projectSearch:
      return L10n::text(QStringLiteral("Project search"), language);
    case SessionFilterKind::sessionSearch:
      return L10n::text(QStringLiteral("Session search"), language);
  }
  return {};
}

}  // namespace

// Labels keep the order of `kinds`, duplicates included. They are joined with "、" when the
// language code is "zh" and with ", " otherwise, so {agent, time} in English fills %1 with "Agent,
// Time".
QString filtersGivenWayNotice(const QList<SessionFilterKind>& kinds, AppLanguage language) {
  if (kinds.isEmpty()) return {};
  QStringList labels;
  for (SessionFilterKind kind : kinds) labels.append(filterLabel(kind, language));
  const bool chinese = languageCode(language) == QLatin1String("zh");
  return L10n::text(QStringLiteral("Filters changed to show this session: %1"), language)
      .arg(labels.join(chinese ? QStringLiteral("、") : QStringLiteral(", ")));
}

// Apart from `all`, a filter matches an agent only when their raw texts are equal, so the two
// enumerations line up by raw value, not by declaration order.
bool includes(AgentFilter filter, CodeAgent agent) {
  return filter == AgentFilter::all || rawValue(filter) == rawValue(agent);
}

bool matches(const AgentProject& project, AgentFilter filter) {
  return std::any_of(project.agents.begin(), project.agents.end(),
                     [filter](CodeAgent agent) { return includes(filter, agent); });
}

bool includes(SessionTimeFilter filter, const QDateTime& date, const QDateTime& now,
              const QTimeZone& timeZone) {
  switch (filter) {
    case SessionTimeFilter::allTime:
      return true;
    case SessionTimeFilter::today:
      // Compares calendar dates in `timeZone`, so 23:50 and 00:10 the next day differ even though
      // they are only 20 minutes apart.
      return date.toTimeZone(timeZone).date() == now.toTimeZone(timeZone).date();
    case SessionTimeFilter::last7Days:
    case SessionTimeFilter::last30Days: {
      const int days = filter == SessionTimeFilter::last7Days ? 7 : 30;
      // Calendar days, not multiples of 24 hours: across a daylight-saving
      // change the window still starts at the same time of day.
      const QDateTime start = now.toTimeZone(timeZone).addDays(-days);
      // An invalid shifted start lets the date pass.
      if (!start.isValid()) return true;
      // Both ends are inclusive, and a date later than `now` fails. For example, last7Days with
      // `now` at 12:00 on the 10th accepts from 12:00 on the 3rd.
      return start <= date && date <= now;
    }
  }
  return true;
}

// Takes `sessions` by value so the caller's list is untouched. One collator is built and shared by
// every comparison.
QList<AgentSession> sort(SessionSortOrder order, QList<AgentSession> sessions) {
  const QCollator collator = platform::localizedCaseInsensitiveCollator();
  const auto titleBefore = [&collator](const AgentSession& a, const AgentSession& b) {
    return collator.compare(a.title, b.title) < 0;
  };
  const auto before = [&](const AgentSession& a, const AgentSession& b) {
    switch (order) {
      case SessionSortOrder::newest:
        if (a.updatedAt != b.updatedAt) return a.updatedAt > b.updatedAt;
        return titleBefore(a, b);
      case SessionSortOrder::oldest:
        if (a.updatedAt != b.updatedAt) return a.updatedAt < b.updatedAt;
        return titleBefore(a, b);
      case SessionSortOrder::title:
        return titleBefore(a, b);
      case SessionSortOrder::messageCount:
        if (a.conversationMessageCount() != b.conversationMessageCount())
          return a.conversationMessageCount() > b.conversationMessageCount();
        // Message and token counts break ties by newest first rather than by title. Full ties keep
        // their input order through `stable_sort`.
        return a.updatedAt > b.updatedAt;
      case SessionSortOrder::tokenCount:
        if (tokenTotal(a) != tokenTotal(b)) return tokenTotal(a) > tokenTotal(b);
        return a.updatedAt > b.updatedAt;
    }
    return false;
  };
  std::stable_sort(sessions.begin(), sessions.end(), before);
  return sessions;
}

AgentFilter storedAgentFilter(const Preferences& preferences) {
  return storedChoice<AgentFilter>(preferences, PreferenceKeys::agentFilter);
}

SessionTimeFilter storedSessionTimeFilter(const Preferences& preferences) {
  return storedChoice<SessionTimeFilter>(preferences, PreferenceKeys::sessionTimeFilter);
}

SessionSortOrder storedSessionSortOrder(const Preferences& preferences) {
  return storedChoice<SessionSortOrder>(preferences, PreferenceKeys::sessionSortOrder);
}

// Writes the same raw text that `storedChoice` parses back.
void store(Preferences& preferences, AgentFilter filter) {
  preferences.setString(PreferenceKeys::agentFilter, rawValue(filter));
}

void store(Preferences& preferences, SessionTimeFilter filter) {
  preferences.setString(PreferenceKeys::sessionTimeFilter, rawValue(filter));
}

void store(Preferences& preferences, SessionSortOrder order) {
  preferences.setString(PreferenceKeys::sessionSortOrder, rawValue(order));
}

}  // namespace tamsel::app
