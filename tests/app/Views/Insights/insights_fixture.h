/*
 * Builds the fixed eight-session library that the dashboard tests read, on top of the shared
 * session and message helpers. librarySession fills in one session's identity, agent, project,
 * model, time, token and tool fields. fixtureLibrary lists eight sessions at day offsets from a
 * given now, so every figure the tests expect follows from that one time.
 */
#pragma once

// A small library for the dashboard's widget tests and screenshots: a few
// agents, models and projects, tool messages of several kinds, skill triggers
// and sessions spread over the last months.

#include <QCoreApplication>
#include <QDir>
#include <QWidget>

#include "Models/AgentSession.h"
#include "Stores/SessionStatistics.h"
#include "app_test_support.h"
#include "screenshot.h"

namespace tamsel::app::testing {

// Session and project IDs carry the agent's raw value as a prefix, so the same path under two
// agents yields two different project IDs.
inline AgentSession librarySession(int n, CodeAgent agent, const QString& project,
                                   const QString& model, const QDateTime& updatedAt, qint64 input,
                                   qint64 output, QList<ConversationMessage> messages,
                                   qint64 toolCalls = 0) {
  AgentSession s = session(std::move(messages));
  s.id = rawValue(agent) + ":s" + QString::number(n);
  s.rawID = "s" + QString::number(n);
  s.agent = agent;
  s.projectID = rawValue(agent) + ":" + project;
  s.model = model;
  s.updatedAt = updatedAt;
  s.inputTokens = input;
  s.outputTokens = output;
  // The message count is at least 3n + 4, which is above each session's listed messages here;
  // summed over n = 1…8 that gives 3 × 36 + 32 = 140, the total the view tests expect.
  s.messageCount = std::max<qint64>(s.messages.size(), 3 * n + 4);
  s.toolCallCount = toolCalls;
  return s;
}

inline QList<AgentSession> fixtureLibrary(const QDateTime& now, bool withTokens = true) {
  const auto tool = [](QString id, QString name) {
    return message(std::move(id), MessageRole::tool, "", std::move(name));
  };
  const auto text = [](QString id, QString body) {
    return message(std::move(id), MessageRole::assistant, std::move(body));
  };
  // Multiplier for every token figure: 0 zeroes all token counts and leaves the rest of the
  // library unchanged.
  const qint64 t = withTokens ? 1 : 0;
  // With tokens, input plus output over all sessions sums to 2,523,700; the eighth session has no
  // tokens either way.
  QList<AgentSession> sessions{
      librarySession(1, CodeAgent::claudeCode, "/work/tamsel", "claude-opus-4", now.addDays(-1),
                     t * 1'200'000, t * 85'000,
                     {tool("1", "Bash"), tool("2", "Read"), tool("3", "Read"),
                      text("4", "Use [$review-pr](x) on <tool_use name=\"Edit\">")},
                     12),
      librarySession(2, CodeAgent::codex, "/work/tamsel", "gpt-5-codex", now.addDays(-3),
                     t * 640'000, t * 32'000,
                     {tool("1", "exec_command"), tool("2", "apply_patch"), tool("3", "update_plan"),
                      message("4", MessageRole::tool, "toolSummaryCount=9")},
                     20),
      librarySession(3, CodeAgent::codex, "/work/site", "gpt-5-codex", now.addDays(-40), t * 90'000,
                     t * 4'000,
                     {tool("1", "web.run"), tool("2", "exec_command"),
                      text("3", "read ~/.codex/skills/pdf-tools/SKILL.md")}),
      librarySession(4, CodeAgent::cursor, "~/notes", "", now.addDays(-40), t * 12'000, t * 800,
                     {tool("1", "mcp__linear__list_issues")}),
      librarySession(5, CodeAgent::openCode, "/work/site", "claude-sonnet-4", now.addDays(-95),
                     t * 30'000, t * 2'500,
                     {tool("1", "grep"), text("2", "[$review-pr](x) again")}),
      librarySession(6, CodeAgent::amp, "/srv/api", "gpt-5", now.addDays(-200), t * 5'000, t * 400,
                     {tool("1", "view_image")}),
      librarySession(7, CodeAgent::claudeCode, "/srv/api", "claude-opus-4", now.addDays(-1),
                     t * 400'000, t * 22'000, {tool("1", "Bash"), tool("2", "Bash")}, 5),
      librarySession(8, CodeAgent::piAgent, "/work/tamsel", "gpt-5", now.addDays(-7), 0, 0, {}),
  };
  return sessions;
}


}  // namespace tamsel::app::testing
