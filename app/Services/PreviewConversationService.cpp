/*
 * Serves a fixed set of five sample sessions in four projects as a ConversationServing
 * implementation, keeping no state between calls. Snapshot, search, message, page and statistics
 * calls each rebuild the sessions through sampleSessions, so every timestamp is measured back from
 * the current clock at that call. Search trims the query and matches it word-wise against session
 * fields and message texts. Statistics sums the sessions by agent, model, project and local day.
 * File edits and the security scan are constants, the same for any session, and the refresh and
 * stop arguments are ignored.
 */
#include "Services/PreviewConversationService.h"

#include <QHash>
#include <algorithm>
#include <map>
#include <vector>

#include "Models/CoreSessionRules.h"
#include "Platform/LocalizedText.h"
#include "Platform/Text.h"
#include "Services/SessionFigures.h"

namespace tamsel::app {

namespace {

// One sample message; its time is stored as seconds before the moment the sessions are built, not
// as a fixed date.
struct SampleMessage {
  const char16_t* id;
  MessageRole role;
  qint64 secondsAgo;
  const char16_t* text;
};

// One sample session as written in the table: projectID names one of the ids in sampleProjects,
// and messageCount and toolCallCount are copied as given rather than counted from messages.
struct SampleSession {
  const char16_t* id;
  CodeAgent agent;
  const char16_t* projectID;
  const char16_t* sourcePath;
  const char16_t* title;
  const char16_t* summary;
  const char16_t* model;
  qint64 secondsAgo;
  qint64 inputTokens;
  qint64 outputTokens;
  qint64 cacheReadTokens;
  qint64 cacheCreationTokens;
  qint64 messageCount;
  qint64 toolCallCount;
  std::vector<SampleMessage> messages;
};

// Turns one of the table's static UTF-16 literals into a QString; the literals live for the whole
// program, so the pointers never dangle.
QString text(const char16_t* t) { return QString::fromUtf16(t); }

// Built once on first use as a function-local static, whose initialization the language makes
// thread-safe; after that every caller only reads the same vector.
const std::vector<SampleSession>& samples() {
  static const std::vector<SampleSession> sessions = {
      {u"s1",
       CodeAgent::codex,
       u"tamsel-codex",
       u"/Users/example/.codex/sessions/sample-rollout.jsonl",
       u"Plan native history viewer",
       u"梳理界面与核心库的整体架构，确定第一版的范围和性能目标。",
       u"gpt-5-codex",
       900,
       4210,
       1980,
       0,
       0,
       3,
       1,
       {{u"m1", MessageRole::user, 1800,
         u"我想做一个桌面软件，可以查看管理电脑上所有 code agent 的会话记录。"},
        {u"m2", MessageRole::assistant, 1500,
         u"先把产品定位、核心架构、MVP 范围和风险整理成蓝图，再进入工程骨架。"},
        {u"m3", MessageRole::tool, 1200, u"Created docs/tamsel-blueprint.md and README.md."}}},
      {u"s2",
       CodeAgent::codex,
       u"tamsel-codex",
       u"/Users/example/.codex/sessions/sample-shell.jsonl",
       u"Scaffold app shell",
       u"搭建原生的三栏桌面界面，并为核心索引服务预留接入点。",
       u"gpt-5-codex",
       240,
       2890,
       3420,
       0,
       0,
       2,
       0,
       {{u"m4", MessageRole::system, 540,
         u"Use SwiftUI for the shell and keep parsing out of the UI layer."},
        {u"m5", MessageRole::assistant, 300,
         u"界面外壳先展示示例数据。Services/PreviewConversationService.cpp "
         u"之后会换成调用核心库的生成绑定，接下来整理 Views/SessionDetailView.cpp。"}}},
      {u"s3",
       CodeAgent::claudeCode,
       u"infra-claude",
       u"/Users/example/.claude/projects/infra/sample.jsonl",
       u"Review deployment script",
       u"检查发布脚本中的签名、归档和 notarization 步骤。",
       u"claude-sonnet-4",
       7200,
       8120,
       2310,
       640,
       120,
       2,
       0,
       {{u"m6", MessageRole::user, 7600, u"帮我看看打包脚本有没有遗漏。"},
        {u"m7", MessageRole::assistant, 7300,
         u"脚本需要把签名、归档和公证拆开记录状态，失败时给出明确提示。"}}},
      {u"s4",
       CodeAgent::cursor,
       u"site-cursor",
       u"/Users/example/Library/Application Support/Cursor/User/workspaceStorage/sample/"
       u"state.vscdb",
       u"Refine session search UI",
       u"让搜索结果保留上下文，并支持按 agent 和项目筛选。",
       u"cursor-default",
       14400,
       1440,
       940,
       0,
       0,
       1,
       0,
       {{u"m8", MessageRole::assistant, 14200,
         u"搜索结果应该显示命中的消息片段，而不是只显示会话标题。"}}},
      {u"s5",
       CodeAgent::amp,
       u"amp-tamsel",
       u"/Users/example/.config/amp/sessions/sample.jsonl",
       u"Capture Amp chat history",
       u"读取 Amp 的 JSONL 会话记录，并放进统一索引。",
       u"amp",
       18000,
       0,
       0,
       0,
       0,
       2,
       0,
       {{u"m9", MessageRole::user, 18400, u"把 Amp 的历史也接进 Tamsel。"},
        {u"m10", MessageRole::assistant, 18000, u"先支持 JSONL 形态，后续再根据真实格式扩展。"}}},
  };
  return sessions;
}

// The six sums shared by the agent and model entries.
struct Totals {
  qint64 sessionCount = 0;
  qint64 messageCount = 0;
  qint64 inputTokens = 0;
  qint64 outputTokens = 0;
  qint64 cacheReadTokens = 0;
  qint64 cacheCreationTokens = 0;

  // Counts one more session; the other five sums take the session's own figures through
  // saturatingAdd.
  void add(const AgentSession& s) {
    sessionCount += 1;
    messageCount = saturatingAdd(messageCount, s.messageCount);
    inputTokens = saturatingAdd(inputTokens, s.inputTokens);
    outputTokens = saturatingAdd(outputTokens, s.outputTokens);
    cacheReadTokens = saturatingAdd(cacheReadTokens, s.cacheReadTokens);
    cacheCreationTokens = saturatingAdd(cacheCreationTokens, s.cacheCreationTokens);
  }
};

// A session matches when containsWords finds the query in any of the five fields or in any message
// text; fields are tried first, and the first hit ends the search.
bool sessionMatches(const AgentSession& s, QStringView query) {
  for (const QString& field : {s.title, s.summary, s.model, s.projectID, s.projectPath()})
    if (containsWords(field, query)) return true;
  return std::any_of(s.messages.begin(), s.messages.end(), [query](const ConversationMessage& m) {
    return containsWords(m.text, query);
  });
}

}  // namespace

// Session counts are written by hand to agree with the table: tamsel-codex has 2 (s1 and s2), and
// each other project has 1.
QList<AgentProject> PreviewConversationService::sampleProjects() {
  const auto project = [](const char16_t* id, const char16_t* name, const char16_t* path,
                          CodeAgent agent, qint64 sessions) {
    return AgentProject{text(id), text(name), text(path), agent, QSet<CodeAgent>{agent}, sessions};
  };
  return {
      project(u"tamsel-codex", u"Tamsel", u"/Users/example/workspace/tamsel", CodeAgent::codex, 2),
      project(u"infra-claude", u"Infrastructure", u"/Users/example/workspace/infra",
              CodeAgent::claudeCode, 1),
      project(u"site-cursor", u"Marketing Site", u"/Users/example/workspace/site",
              CodeAgent::cursor, 1),
      project(u"amp-tamsel", u"Amp Scratchpad", u"/Users/example/workspace/amp", CodeAgent::amp, 1),
  };
}

// Fresh copies on each call; rawID equals id, so lookups by either give the same sample.
QList<AgentSession> PreviewConversationService::sampleSessions(const QDateTime& now) {
  QList<AgentSession> sessions;
  for (const SampleSession& sample : samples()) {
    AgentSession s;
    s.id = text(sample.id);
    s.rawID = s.id;
    s.agent = sample.agent;
    s.projectID = text(sample.projectID);
    s.sourcePath = text(sample.sourcePath);
    s.title = text(sample.title);
    s.summary = text(sample.summary);
    s.model = text(sample.model);
    // The time is measured back from `now`: s1 with 900 seconds ago is 15 minutes before `now`,
    // and its message m1 (1800) is 30 minutes before it.
    s.updatedAt = now.addSecs(-sample.secondsAgo);
    s.inputTokens = sample.inputTokens;
    s.outputTokens = sample.outputTokens;
    s.cacheReadTokens = sample.cacheReadTokens;
    s.cacheCreationTokens = sample.cacheCreationTokens;
    s.messageCount = sample.messageCount;
    s.toolCallCount = sample.toolCallCount;
    for (const SampleMessage& m : sample.messages)
      s.messages.append(ConversationMessage{text(m.id), m.role, std::nullopt, text(m.text),
                                            now.addSecs(-m.secondsAgo)});
    // Mentions are derived from the built messages and the project path, not stored in the table.
    s.mentions = wholeConversationFigures(s.messages, s.projectPath()).mentions;
    sessions.append(std::move(s));
  }
  return sessions;
}

// Both edits belong to message m5 of s2, yet loadFileEdits returns them for whichever session is
// asked.
QList<SessionFileEdit> PreviewConversationService::sampleFileEdits() {
  return {
      SessionFileEdit{QStringLiteral("m5"), QStringLiteral("Views/SessionDetailView.cpp"),
                      SessionFileChangeKind::modified, 42, 8},
      SessionFileEdit{QStringLiteral("m5"), QStringLiteral("core/src/parsers/parsers.cpp"),
                      SessionFileChangeKind::added, 28, 0},
  };
}

// A single finding on message m1 of session s1, built anew on each call.
SecurityScanSummary PreviewConversationService::sampleSecurityScan() {
  SecurityFinding finding;
  finding.id = QStringLiteral("preview-secret");
  finding.sessionID = QStringLiteral("s1");
  finding.agent = CodeAgent::codex;
  finding.projectPath = QStringLiteral("/Users/example/workspace/tamsel");
  finding.messageID = QStringLiteral("m1");
  finding.kind = QStringLiteral("environmentSecret");
  finding.label = QStringLiteral("Environment secret");
  finding.severity = QStringLiteral("high");
  finding.excerpt = QStringLiteral("OPENAI_API_KEY=[redacted secret]");
  return SecurityScanSummary{1, 1, 1, QStringList{QStringLiteral("s1")}, {finding}};
}

// First the grand totals over all sessions, then one pass that groups the same sessions by agent,
// model, project and day.
BackendConversationStats PreviewConversationService::statistics(
    const QList<AgentSession>& sessions) {
  BackendConversationStats stats;
  Totals all;
  for (const auto& s : sessions) all.add(s);
  stats.sessionCount = all.sessionCount;
  stats.messageCount = all.messageCount;
  stats.inputTokens = all.inputTokens;
  stats.outputTokens = all.outputTokens;
  stats.cacheReadTokens = all.cacheReadTokens;
  stats.cacheCreationTokens = all.cacheCreationTokens;

  QHash<CodeAgent, Totals> byAgent;
  QHash<QString, Totals> byModel;
  QHash<QString, BackendProjectStats> byProject;
  std::map<QDate, BackendDailyActivityStats> byDay;
  for (const auto& s : sessions) {
    byAgent[s.agent].add(s);
    byModel[s.model].add(s);
    // Sessions whose paths give the same canonical id share one project entry; its shown path is
    // the session's projectPath, or the key itself when that path is empty.
    const QString key = AgentSession::canonicalProjectID(s.projectPath());
    auto project = byProject.find(key);
    if (project == byProject.end()) {
      const QString path = s.projectPath();
      project = byProject.insert(key, BackendProjectStats{path.isEmpty() ? key : path, 0, 0});
    }
    project->sessionCount += 1;
    project->messageCount = saturatingAdd(project->messageCount, s.messageCount);
    // The day is the local calendar date of updatedAt; std::map keeps days in ascending order, so
    // dailyActivity comes out oldest first.
    const QDate day = s.updatedAt.toLocalTime().date();
    auto& activity = byDay[day];
    activity.dayStart = day.startOfDay();
    activity.sessionCount += 1;
    activity.messageCount = saturatingAdd(activity.messageCount, s.messageCount);
  }
  // One project per distinct canonical key, not per sampleProjects entry.
  stats.projectCount = byProject.size();

  for (auto it = byAgent.cbegin(); it != byAgent.cend(); ++it) {
    const Totals& t = it.value();
    stats.agents.append(BackendAgentStats{it.key(), t.sessionCount, t.messageCount, t.inputTokens,
                                          t.outputTokens, t.cacheReadTokens,
                                          t.cacheCreationTokens});
  }
  // QHash iteration order is unspecified, so agents are sorted by display name in Unicode scalar
  // order to give a stable list.
  std::sort(stats.agents.begin(), stats.agents.end(),
            [](const BackendAgentStats& a, const BackendAgentStats& b) {
              return platform::unicodeScalarLess(displayName(a.agent), displayName(b.agent));
            });

  for (auto it = byModel.cbegin(); it != byModel.cend(); ++it) {
    const Totals& t = it.value();
    stats.models.append(BackendModelStats{it.key(), t.sessionCount, t.messageCount, t.inputTokens,
                                          t.outputTokens, t.cacheReadTokens,
                                          t.cacheCreationTokens});
  }
  // Most sessions first; ties are ordered by model name, so equal counts still sort the same way
  // every time.
  std::sort(stats.models.begin(), stats.models.end(),
            [](const BackendModelStats& a, const BackendModelStats& b) {
              if (a.sessionCount != b.sessionCount) return a.sessionCount > b.sessionCount;
              return platform::unicodeScalarLess(a.model, b.model);
            });

  stats.projects = byProject.values();
  // Same rule as models: session count descending, then project path.
  std::sort(stats.projects.begin(), stats.projects.end(),
            [](const BackendProjectStats& a, const BackendProjectStats& b) {
              if (a.sessionCount != b.sessionCount) return a.sessionCount > b.sessionCount;
              return platform::unicodeScalarLess(a.projectPath, b.projectPath);
            });

  for (const auto& [day, activity] : byDay) stats.dailyActivity.append(activity);
  return stats;
}

// Ignores refresh and stop. indexGeneration is none, so the base refreshSnapshot reloads whole
// lists, and searchedLocations stays empty because there are always sessions.
ServiceResult<ConversationSnapshot> PreviewConversationService::loadSnapshot(
    bool, const std::atomic<bool>*) const {
  return ConversationSnapshot{
      sampleProjects(), sampleSessions(QDateTime::currentDateTimeUtc()), {}, std::nullopt};
}

// Sample data never changes, so no refresh is ever suggested.
ServiceResult<bool> PreviewConversationService::hasSourceChanges() const { return false; }

ServiceResult<QList<AgentSession>> PreviewConversationService::searchSessions(
    const QString& query, const std::atomic<bool>*) const {
  const QList<AgentSession> sessions = sampleSessions(QDateTime::currentDateTimeUtc());
  // Trims leading and trailing whitespace and newlines by platform::isWhitespaceOrNewline, so "
  // Amp \n" searches for "Amp"; a query empty after trimming answers all five sessions.
  qsizetype begin = 0;
  qsizetype end = query.size();
  while (begin < end && platform::isWhitespaceOrNewline(query.at(begin))) ++begin;
  while (end > begin && platform::isWhitespaceOrNewline(query.at(end - 1))) --end;
  const QStringView trimmed = QStringView(query).mid(begin, end - begin);
  if (trimmed.isEmpty()) return sessions;
  QList<AgentSession> matches;
  for (const auto& s : sessions)
    if (sessionMatches(s, trimmed)) matches.append(s);
  return matches;
}

// Looks the session up by id among freshly built samples; an unknown id answers an empty list, not
// an error.
ServiceResult<QList<ConversationMessage>> PreviewConversationService::loadMessages(
    const AgentSession& session) const {
  for (const auto& s : sampleSessions(QDateTime::currentDateTimeUtc()))
    if (s.id == session.id) return s.messages;
  return QList<ConversationMessage>{};
}

ServiceResult<QList<ConversationMessage>> PreviewConversationService::loadMessagesPage(
    const AgentSession& session, qint64 offset, qint64 limit) const {
  // Safe to dereference: loadMessages here never returns an error.
  const QList<ConversationMessage> messages = *loadMessages(session);
  // Worked example with s2 (2 messages): offset 1 and limit 5 give start 1 and count min(5, 1) =
  // 1, so only m5. Offset -3 starts at 0, limit 0 is raised to 1, and an offset of 2 or more
  // answers nothing.
  if (offset >= messages.size()) return QList<ConversationMessage>{};
  const qint64 start = std::max<qint64>(offset, 0);
  const qint64 count = std::min<qint64>(std::max<qint64>(limit, 1), messages.size() - start);
  return messages.mid(start, count);
}

ServiceResult<QList<SessionFileEdit>> PreviewConversationService::loadFileEdits(
    const AgentSession&) const {
  return sampleFileEdits();
}

// Recomputed from samples built at this call; the refresh flag changes nothing.
ServiceResult<BackendConversationStats> PreviewConversationService::loadStatistics(bool) const {
  return statistics(sampleSessions(QDateTime::currentDateTimeUtc()));
}

ServiceResult<SecurityScanSummary> PreviewConversationService::loadSecurityScan(bool) const {
  return sampleSecurityScan();
}

}  // namespace tamsel::app
