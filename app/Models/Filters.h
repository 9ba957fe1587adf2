#pragma once

// The user's choices for narrowing and ordering the session list, each with
// its own rule, stored as preferences by raw value.

#include <QDateTime>
#include <QList>
#include <QTimeZone>

#include "Models/AgentSession.h"
#include "Models/CodeAgent.h"

namespace tamsel::app {

class Preferences;

// Declared in this order on purpose: codex comes before claudeCode here.
enum class AgentFilter { all, codex, claudeCode, cursor, amp, factory, piAgent, openCode };

template <>
struct EnumRawValues<AgentFilter> {
  static constexpr std::array<std::pair<AgentFilter, QStringView>, 8> cases{{
      {AgentFilter::all, u"all"},
      {AgentFilter::codex, u"codex"},
      {AgentFilter::claudeCode, u"claudeCode"},
      {AgentFilter::cursor, u"cursor"},
      {AgentFilter::amp, u"amp"},
      {AgentFilter::factory, u"factory"},
      {AgentFilter::piAgent, u"piAgent"},
      {AgentFilter::openCode, u"openCode"},
  }};
};

enum class SessionTimeFilter { allTime, today, last7Days, last30Days };

template <>
struct EnumRawValues<SessionTimeFilter> {
  static constexpr std::array<std::pair<SessionTimeFilter, QStringView>, 4> cases{{
      {SessionTimeFilter::allTime, u"allTime"},
      {SessionTimeFilter::today, u"today"},
      {SessionTimeFilter::last7Days, u"last7Days"},
      {SessionTimeFilter::last30Days, u"last30Days"},
  }};
};

enum class SessionSortOrder { newest, oldest, title, messageCount, tokenCount };

template <>
struct EnumRawValues<SessionSortOrder> {
  static constexpr std::array<std::pair<SessionSortOrder, QStringView>, 5> cases{{
      {SessionSortOrder::newest, u"newest"},
      {SessionSortOrder::oldest, u"oldest"},
      {SessionSortOrder::title, u"title"},
      {SessionSortOrder::messageCount, u"messageCount"},
      {SessionSortOrder::tokenCount, u"tokenCount"},
  }};
};

// Every choice that can keep a session out of the lists, in the order the
// window shows them: the sidebar's, then the session list's own search. The
// sort order only orders, and pins only lead, so neither is one.
enum class SessionFilterKind {
  agent,
  time,
  model,
  favoritesOnly,
  archived,
  projectSearch,
  sessionSearch
};

template <>
struct EnumRawValues<SessionFilterKind> {
  static constexpr std::array<std::pair<SessionFilterKind, QStringView>, 7> cases{{
      {SessionFilterKind::agent, u"agent"},
      {SessionFilterKind::time, u"time"},
      {SessionFilterKind::model, u"model"},
      {SessionFilterKind::favoritesOnly, u"favoritesOnly"},
      {SessionFilterKind::archived, u"archived"},
      {SessionFilterKind::projectSearch, u"projectSearch"},
      {SessionFilterKind::sessionSearch, u"sessionSearch"},
  }};
};

// What the user is told when `kinds` gave way so a session could show: the
// filters named as the window labels them; empty when none did.
QString filtersGivenWayNotice(const QList<SessionFilterKind>& kinds, AppLanguage language);

bool includes(AgentFilter filter, CodeAgent agent);

// True when any agent of the project passes; a project without agents never does.
bool matches(const AgentProject& project, AgentFilter filter);

// Whether `date` passes the period ending at `now`, with calendar days taken
// in `timeZone` (the user's calendar). The 7- and 30-day windows start at the
// same wall-clock time that many calendar days earlier and end at `now`.
bool includes(SessionTimeFilter filter, const QDateTime& date, const QDateTime& now,
              const QTimeZone& timeZone);

// A stable sort by the order's keys; the input is not changed.
QList<AgentSession> sort(SessionSortOrder order, QList<AgentSession> sessions);

// Stored choices; a stored text that names no case reads as the first case.
AgentFilter storedAgentFilter(const Preferences& preferences);
SessionTimeFilter storedSessionTimeFilter(const Preferences& preferences);
SessionSortOrder storedSessionSortOrder(const Preferences& preferences);
void store(Preferences& preferences, AgentFilter filter);
void store(Preferences& preferences, SessionTimeFilter filter);
void store(Preferences& preferences, SessionSortOrder order);

}  // namespace tamsel::app
