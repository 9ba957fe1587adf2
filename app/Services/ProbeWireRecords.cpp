/*
 * Parses the probe's JSON replies into wire records through wire::ObjectReader, then converts
 * those records into the app's own models. Each reader fills a record member by member and leaves
 * any failure in the reader, which the decode helpers check and return as a service error. A reply
 * for sessions may be cut into slices that are parsed on several threads at once, and it is parsed
 * again whole when any slice fails. The same file also builds the project list from converted
 * sessions and merges a set of changed sessions into a list that is already ordered.
 */
#include "Services/ProbeWireRecords.h"

#include <QHash>
#include <algorithm>
#include <vector>

#include "Platform/Executor.h"
#include "Platform/LocalizedText.h"
#include "Services/WireDecoding.h"

namespace tamsel::app {

namespace {

using wire::ObjectReader;

// Absent and empty texts both mean "no value" for the optional session texts.
std::optional<QString> nonEmpty(const std::optional<QString>& text) {
  // Example: an absent member and "" both give nullopt, while "x" is kept, so later code tests for
  // presence only.
  if (!text || text->isEmpty()) return std::nullopt;
  return text;
}

MessageRole roleFromWire(const QString& role) {
  // A role the enum does not know is read as a user message instead of failing the reply.
  return fromRawValue<MessageRole>(role).value_or(MessageRole::user);
}

// All members but toolName are required. The reader keeps the first problem, and callers look at
// failed() once the whole record has been read.
ProbeMessage readMessage(ObjectReader& r) {
  ProbeMessage m;
  m.id = r.requiredString(u"id");
  m.role = r.requiredString(u"role");
  m.toolName = r.optionalString(u"toolName");
  m.text = r.requiredString(u"text");
  m.createdAtMs = r.requiredMillis(u"createdAtMs");
  return m;
}

// Reads a nested array member element by element into the outer reader, so
// the first bad element fails the whole record.
template <class Record, class ReadOne>
QList<Record> readNested(ObjectReader& outer, const std::optional<QJsonArray>& array,
                         const QString& record, ReadOne readOne) {
  // Does nothing once the outer reader has failed, so only the first fault is reported. A failing
  // element copies its error text into the outer reader and leaves the member empty.
  if (!array || outer.failed()) return {};
  auto elements = wire::readArray<Record>(*array, record, readOne);
  if (!elements) {
    outer.fail(elements.error().text);
    return {};
  }
  return std::move(elements).value();
}

// Tool calls and counts that the reply leaves out are filled in later, by agentSession, from the
// messages.
ProbeSession readSession(ObjectReader& r) {
  ProbeSession s;
  s.id = r.requiredString(u"id");
  s.agent = r.requiredString(u"agent");
  s.projectPath = r.requiredString(u"projectPath");
  s.sourcePath = r.optionalString(u"sourcePath");
  s.searchSnippet = r.optionalString(u"searchSnippet");
  s.searchMatchKind = r.optionalString(u"searchMatchKind");
  s.searchMatchDetail = r.optionalString(u"searchMatchDetail");
  s.title = r.requiredString(u"title");
  s.summary = r.requiredString(u"summary");
  s.model = r.optionalString(u"model");
  s.updatedAtMs = r.requiredMillis(u"updatedAtMs");
  s.inputTokens = r.requiredInteger(u"inputTokens");
  s.outputTokens = r.requiredInteger(u"outputTokens");
  s.cacheReadTokens = r.optionalInteger(u"cacheReadTokens");
  s.cacheCreationTokens = r.optionalInteger(u"cacheCreationTokens");
  s.messageCount = r.optionalInteger(u"messageCount");
  s.toolCallCount = r.optionalInteger(u"toolCallCount");
  // A missing "messages" array is the reader's failure; the empty array it gives is then skipped
  // by readNested.
  const QJsonArray messages = r.requiredArray(u"messages");
  s.messages = readNested<ProbeMessage>(r, messages, QStringLiteral("ProbeMessage"), readMessage);
  // Mentions exist only when the reply carries "fileCount"; a negative count is clamped to 0.
  // "files" is optional, and a bad file entry fails the whole session.
  if (const auto fileCount = r.optionalInteger(u"fileCount")) {
    SessionMentions mentions;
    mentions.fileCount = std::max<qint64>(*fileCount, 0);
    mentions.files = readNested<SessionFileReference>(
        r, r.optionalArray(u"files"), QStringLiteral("SessionFileReference"), [](ObjectReader& f) {
          return SessionFileReference{f.requiredString(u"path"), f.requiredInteger(u"mentionedIn")};
        });
    // Unlike the file entries, command and error items are not checked: a non-string item becomes
    // an empty string through QJsonValue::toString, and a missing array gives an empty list.
    const auto strings = [&](QStringView key) {
      QStringList out;
      if (const auto array = r.optionalArray(key))
        for (const auto& item : *array) out.append(item.toString());
      return out;
    };
    mentions.commands = strings(u"commands");
    mentions.errors = strings(u"errors");
    s.mentions = std::move(mentions);
  }
  return s;
}

// The change kind stays a raw string here; sessionFileEdit maps it to the enum.
ProbeFileEdit readFileEdit(ObjectReader& r) {
  ProbeFileEdit e;
  e.messageId = r.requiredString(u"messageId");
  e.filePath = r.requiredString(u"filePath");
  e.changeKind = r.requiredString(u"changeKind");
  e.addedLines = r.requiredInteger(u"addedLines");
  e.removedLines = r.requiredInteger(u"removedLines");
  return e;
}

// The only member read is the optional isStale, so extra members in a snapshot are ignored and an
// empty object is valid.
ProbeSourceSnapshot readSourceSnapshot(ObjectReader& r) {
  return ProbeSourceSnapshot{r.optionalBool(u"isStale")};
}

// Per-agent token totals are required, and only the cache counts may be missing.
ProbeAgentStats readAgentStats(ObjectReader& r) {
  ProbeAgentStats a;
  a.agent = r.requiredString(u"agent");
  a.sessionCount = r.requiredInteger(u"sessionCount");
  a.messageCount = r.requiredInteger(u"messageCount");
  a.inputTokens = r.requiredInteger(u"inputTokens");
  a.outputTokens = r.requiredInteger(u"outputTokens");
  a.cacheReadTokens = r.optionalInteger(u"cacheReadTokens");
  a.cacheCreationTokens = r.optionalInteger(u"cacheCreationTokens");
  return a;
}

// For models every token count may be missing, and each is read as 0 when converted.
ProbeModelStats readModelStats(ObjectReader& r) {
  ProbeModelStats m;
  m.model = r.requiredString(u"model");
  m.sessionCount = r.requiredInteger(u"sessionCount");
  m.messageCount = r.requiredInteger(u"messageCount");
  m.inputTokens = r.optionalInteger(u"inputTokens");
  m.outputTokens = r.optionalInteger(u"outputTokens");
  m.cacheReadTokens = r.optionalInteger(u"cacheReadTokens");
  m.cacheCreationTokens = r.optionalInteger(u"cacheCreationTokens");
  return m;
}

ProbeProjectStats readProjectStats(ObjectReader& r) {
  ProbeProjectStats p;
  p.projectPath = r.requiredString(u"projectPath");
  p.sessionCount = r.requiredInteger(u"sessionCount");
  p.messageCount = r.requiredInteger(u"messageCount");
  return p;
}

ProbeDailyActivityStats readDailyActivity(ObjectReader& r) {
  ProbeDailyActivityStats d;
  d.dayStartMs = r.requiredMillis(u"dayStartMs");
  d.sessionCount = r.requiredInteger(u"sessionCount");
  d.messageCount = r.requiredInteger(u"messageCount");
  return d;
}

// The three nested lists are required, but dailyActivity may be absent and then stays unset rather
// than empty.
ProbeConversationStats readStats(ObjectReader& r) {
  ProbeConversationStats s;
  s.sessionCount = r.requiredInteger(u"sessionCount");
  s.projectCount = r.requiredInteger(u"projectCount");
  s.messageCount = r.requiredInteger(u"messageCount");
  s.inputTokens = r.requiredInteger(u"inputTokens");
  s.outputTokens = r.requiredInteger(u"outputTokens");
  s.cacheReadTokens = r.optionalInteger(u"cacheReadTokens");
  s.cacheCreationTokens = r.optionalInteger(u"cacheCreationTokens");
  const QJsonArray agents = r.requiredArray(u"agents");
  s.agents =
      readNested<ProbeAgentStats>(r, agents, QStringLiteral("ProbeAgentStats"), readAgentStats);
  const QJsonArray models = r.requiredArray(u"models");
  s.models =
      readNested<ProbeModelStats>(r, models, QStringLiteral("ProbeModelStats"), readModelStats);
  const QJsonArray projects = r.requiredArray(u"projects");
  s.projects = readNested<ProbeProjectStats>(r, projects, QStringLiteral("ProbeProjectStats"),
                                             readProjectStats);
  if (const auto daily = r.optionalArray(u"dailyActivity"))
    s.dailyActivity = readNested<ProbeDailyActivityStats>(
        r, daily, QStringLiteral("ProbeDailyActivityStats"), readDailyActivity);
  return s;
}

ProbeSecurityFinding readFinding(ObjectReader& r) {
  ProbeSecurityFinding f;
  f.id = r.requiredString(u"id");
  f.sessionId = r.requiredString(u"sessionId");
  f.agent = r.requiredString(u"agent");
  f.projectPath = r.requiredString(u"projectPath");
  f.sourcePath = r.optionalString(u"sourcePath");
  f.messageId = r.requiredString(u"messageId");
  f.kind = r.requiredString(u"kind");
  f.label = r.requiredString(u"label");
  f.severity = r.requiredString(u"severity");
  f.excerpt = r.requiredString(u"excerpt");
  return f;
}

// The declared counts are taken as the reply states them; only the lists are checked element by
// element.
ProbeSecurityScanSummary readScan(ObjectReader& r) {
  ProbeSecurityScanSummary s;
  s.findingCount = r.requiredInteger(u"findingCount");
  s.affectedSessionCount = r.requiredInteger(u"affectedSessionCount");
  s.highRiskCount = r.requiredInteger(u"highRiskCount");
  if (const auto ids = r.optionalArray(u"affectedSessionIds")) {
    QStringList texts;
    // Stops at the first element that is not a string. Example: ["a", 3] fails with index 1, and
    // decodeObjectReply then returns that error instead of the summary.
    for (qsizetype i = 0; i < ids->size() && !r.failed(); ++i) {
      if (!ids->at(i).isString())
        r.fail(QStringLiteral("ProbeSecurityScanSummary member \"affectedSessionIds\" holds a "
                              "value that is not a string at index %1")
                   .arg(i));
      else
        texts.append(ids->at(i).toString());
    }
    s.affectedSessionIds = texts;
  }
  const QJsonArray findings = r.requiredArray(u"findings");
  s.findings = readNested<ProbeSecurityFinding>(r, findings, QStringLiteral("ProbeSecurityFinding"),
                                                readFinding);
  return s;
}

// Takes the reply by value so that a caller who moves it in hands its memory over to this
// function.
template <class Record, class ReadOne>
ServiceResult<QList<Record>> decodeArrayReply(QByteArray json, const QString& record,
                                              ReadOne readOne) {
  auto array = wire::parseArray(json);
  // The parsed array holds all it needs; a reply moved in is freed here,
  // before the records are built beside the array.
  json = QByteArray();
  if (!array) return array.error();
  return wire::readArray<Record>(*array, record, readOne);
}

// Replies smaller than two slices are read in one piece.
constexpr qsizetype kMinimumSliceBytes = 1 << 20;

// Reads one top-level object. The record is returned only when the reader saw no failure, and a
// failure becomes a decoding error.
template <class Record, class ReadOne>
ServiceResult<Record> decodeObjectReply(const QByteArray& json, const QString& record,
                                        ReadOne readOne) {
  auto object = wire::parseObject(json);
  if (!object) return object.error();
  ObjectReader reader(*object, record);
  Record value = readOne(reader);
  if (reader.failed()) return wire::decodingError(*reader.error());
  return value;
}

// The last component of a file-system path, a trailing "/" ignored.
QString lastPathComponent(const QString& path) {
  // Examples: "/a/b/" gives "b", "///" gives "/", "name" gives "name", and "" gives "", which
  // buildProjects then replaces with the path.
  QString trimmed = path;
  while (trimmed.size() > 1 && trimmed.endsWith(u'/')) trimmed.chop(1);
  if (trimmed == u"/") return trimmed;
  return trimmed.mid(trimmed.lastIndexOf(u'/') + 1);
}

}  // namespace

// Times are fixed to UTC, so the same reply gives the same QDateTime whatever the local time zone.
QDateTime dateFromMillis(qint64 millis) { return QDateTime::fromMSecsSinceEpoch(millis, Qt::UTC); }

ConversationMessage ProbeMessage::conversationMessage() const {
  // An empty toolName becomes nullopt, so a message either names a tool or has none at all.
  return ConversationMessage{id, roleFromWire(role), nonEmpty(toolName), text,
                             dateFromMillis(createdAtMs)};
}

AgentSession ProbeSession::agentSession() const {
  AgentSession s;
  s.agent = codeAgentFromCoreValue(agent);
  const QString raw = rawValue(s.agent);
  // Ids are "<agent raw value>:<probe id>", so equal probe ids from two agents stay distinct;
  // rawID keeps the bare id for the next probe call.
  s.id = raw + u':' + id;
  s.rawID = id;
  s.projectID = raw + u':' + projectPath;
  s.sourcePath = nonEmpty(sourcePath);
  s.searchSnippet = nonEmpty(searchSnippet);
  s.searchMatchKind = searchMatchKindFromBackendValue(searchMatchKind);
  s.searchMatchDetail = nonEmpty(searchMatchDetail);
  // Empty texts get fixed placeholders, and a missing or empty model becomes "unknown".
  s.title = title.isEmpty() ? QStringLiteral("Untitled") : title;
  s.summary = summary.isEmpty() ? QStringLiteral("No preview available") : summary;
  s.model = model && !model->isEmpty() ? *model : QStringLiteral("unknown");
  s.updatedAt = dateFromMillis(updatedAtMs);
  s.inputTokens = inputTokens;
  s.outputTokens = outputTokens;
  s.cacheReadTokens = cacheReadTokens.value_or(0);
  s.cacheCreationTokens = cacheCreationTokens.value_or(0);
  // The reply's counts win when present. Example: with no counts and three messages, one with the
  // wire role "tool", messageCount is 3 and toolCallCount is 1.
  s.messageCount = messageCount.value_or(messages.size());
  s.toolCallCount = toolCallCount.value_or(std::count_if(
      messages.begin(), messages.end(), [](const ProbeMessage& m) { return m.role == u"tool"; }));
  s.messages.reserve(messages.size());
  for (const auto& m : messages) s.messages.append(m.conversationMessage());
  // The core's answer, made when it read the session: a reply without one
  // names nothing, since the messages it carries may be only stand-ins.
  if (mentions) s.mentions = *mentions;
  return s;
}

SessionFileEdit ProbeFileEdit::sessionFileEdit() const {
  SessionFileChangeKind kind = SessionFileChangeKind::modified;
  // Any change kind other than "added" or "deleted", unknown strings included, is read as a
  // modification.
  if (changeKind == u"added") kind = SessionFileChangeKind::added;
  if (changeKind == u"deleted") kind = SessionFileChangeKind::deleted;
  return SessionFileEdit{messageId, filePath, kind, addedLines, removedLines};
}

BackendConversationStats ProbeConversationStats::backendStats() const {
  BackendConversationStats out;
  out.sessionCount = sessionCount;
  out.projectCount = projectCount;
  out.messageCount = messageCount;
  out.inputTokens = inputTokens;
  out.outputTokens = outputTokens;
  // Token counts the reply left out become 0 at every level: totals, agents and models.
  out.cacheReadTokens = cacheReadTokens.value_or(0);
  out.cacheCreationTokens = cacheCreationTokens.value_or(0);
  for (const auto& a : agents)
    out.agents.append(BackendAgentStats{
        codeAgentFromCoreValue(a.agent), a.sessionCount, a.messageCount, a.inputTokens,
        a.outputTokens, a.cacheReadTokens.value_or(0), a.cacheCreationTokens.value_or(0)});
  for (const auto& m : models)
    out.models.append(BackendModelStats{m.model, m.sessionCount, m.messageCount,
                                        m.inputTokens.value_or(0), m.outputTokens.value_or(0),
                                        m.cacheReadTokens.value_or(0),
                                        m.cacheCreationTokens.value_or(0)});
  for (const auto& p : projects)
    out.projects.append(BackendProjectStats{p.projectPath, p.sessionCount, p.messageCount});
  // Daily activity is copied only when the reply carried it; otherwise the output keeps its
  // default.
  if (dailyActivity)
    for (const auto& d : *dailyActivity)
      out.dailyActivity.append(
          BackendDailyActivityStats{dateFromMillis(d.dayStartMs), d.sessionCount, d.messageCount});
  return out;
}

SecurityScanSummary ProbeSecurityScanSummary::securitySummary() const {
  SecurityScanSummary out;
  out.findingCount = findingCount;
  out.affectedSessionCount = affectedSessionCount;
  out.highRiskCount = highRiskCount;
  for (const auto& f : findings) {
    SecurityFinding finding;
    finding.id = f.id;
    finding.agent = codeAgentFromCoreValue(f.agent);
    // Built like a session's id, so a finding leads to its mapped session.
    finding.sessionID = rawValue(finding.agent) + u':' + f.sessionId;
    finding.projectPath = f.projectPath;
    finding.sourcePath = f.sourcePath;
    finding.messageID = f.messageId;
    finding.kind = f.kind;
    finding.label = f.label;
    finding.severity = f.severity;
    finding.excerpt = f.excerpt;
    out.findings.append(std::move(finding));
  }
  // The findings, not the reply's own list, say which sessions are affected.
  QStringList ids;
  for (const auto& f : out.findings) ids.append(f.sessionID);
  // Sorting and then removing adjacent duplicates gives each id once. Example: ["b:2", "a:1",
  // "b:2"] becomes ["a:1", "b:2"].
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  out.affectedSessionIDs = ids;
  return out;
}

// Both lists must already be ordered newest first, with rawID descending on ties, because a single
// cursor over changed is merged into listed. Listed entries whose id is gone or changed are
// dropped. Example: listed [A at 5, B at 3] and changed [B at 6] give [B at 6, A at 5].
QList<AgentSession> listedWithChanges(const QList<AgentSession>& listed,
                                      const QList<AgentSession>& changed,
                                      const QSet<QString>& gone) {
  QSet<QString> replaced = gone;
  for (const AgentSession& session : changed) replaced.insert(session.id);
  const auto before = [](const AgentSession& a, const AgentSession& b) {
    if (a.updatedAt != b.updatedAt) return a.updatedAt > b.updatedAt;
    return a.rawID > b.rawID;
  };
  QList<AgentSession> out;
  out.reserve(listed.size() + changed.size());
  auto next = changed.cbegin();
  for (const AgentSession& session : listed) {
    if (replaced.contains(session.id)) continue;
    // Before each kept listed session, every changed session that sorts ahead of it is emitted.
    // The changed sessions still left are appended after the loop.
    for (; next != changed.cend() && before(*next, session); ++next) out.append(*next);
    out.append(session);
  }
  for (; next != changed.cend(); ++next) out.append(*next);
  return out;
}

// Converts each record in order, so the probe's order is kept.
QList<AgentSession> agentSessions(const QList<ProbeSession>& sessions) {
  QList<AgentSession> out;
  out.reserve(sessions.size());
  for (const auto& s : sessions) out.append(s.agentSession());
  return out;
}

QList<ConversationMessage> conversationMessages(const QList<ProbeMessage>& messages) {
  QList<ConversationMessage> out;
  out.reserve(messages.size());
  for (const auto& m : messages) out.append(m.conversationMessage());
  return out;
}

QList<SessionFileEdit> sessionFileEdits(const QList<ProbeFileEdit>& edits) {
  QList<SessionFileEdit> out;
  out.reserve(edits.size());
  for (const auto& e : edits) out.append(e.sessionFileEdit());
  return out;
}

// Slicing is attempted first, and an empty result means the reply is too small or cannot be
// sliced; the whole reply is then parsed on this thread.
ServiceResult<QList<ProbeSession>> decodeProbeSessions(QByteArray json) {
  // A whole history's reply (tens of megabytes) is parsed in slices side by
  // side. A slice that fails leaves it to the reading in one piece, which
  // names the fault and the element as it always has.
  const QList<QByteArray> slices =
      wire::sliceArray(json, platform::sideBySideThreads(), kMinimumSliceBytes);
  if (!slices.isEmpty()) {
    // Every slot starts as a successful empty list, and each worker writes only its own index, so
    // no lock is needed.
    std::vector<ServiceResult<QList<ProbeSession>>> parts(slices.size(), QList<ProbeSession>());
    platform::runSideBySide(static_cast<int>(slices.size()), [&parts, &slices](int i) {
      parts[i] =
          decodeArrayReply<ProbeSession>(slices[i], QStringLiteral("ProbeSession"), readSession);
    });
    // Parts are joined in slice order, so the result keeps the reply's order. One failed slice
    // throws away all parts for the whole-reply parse below.
    if (std::all_of(parts.begin(), parts.end(), [](const auto& part) { return bool(part); })) {
      QList<ProbeSession> out = std::move(*parts[0]);
      for (std::size_t i = 1; i < parts.size(); ++i) out.append(std::move(*parts[i]));
      return out;
    }
  }
  // The reply is moved in, so decodeArrayReply can free it right after parsing.
  return decodeArrayReply<ProbeSession>(std::move(json), QStringLiteral("ProbeSession"),
                                        readSession);
}

ServiceResult<QList<ProbeMessage>> decodeProbeMessages(QByteArray json) {
  return decodeArrayReply<ProbeMessage>(std::move(json), QStringLiteral("ProbeMessage"),
                                        readMessage);
}

ServiceResult<QList<ProbeFileEdit>> decodeProbeFileEdits(const QByteArray& json) {
  return decodeArrayReply<ProbeFileEdit>(json, QStringLiteral("ProbeFileEdit"), readFileEdit);
}

ServiceResult<QList<ProbeSourceSnapshot>> decodeProbeSourceSnapshots(const QByteArray& json) {
  return decodeArrayReply<ProbeSourceSnapshot>(json, QStringLiteral("ProbeSourceSnapshot"),
                                               readSourceSnapshot);
}

ServiceResult<ProbeConversationStats> decodeProbeConversationStats(const QByteArray& json) {
  return decodeObjectReply<ProbeConversationStats>(json, QStringLiteral("ProbeConversationStats"),
                                                   readStats);
}

ServiceResult<ProbeSecurityScanSummary> decodeProbeSecurityScanSummary(const QByteArray& json) {
  return decodeObjectReply<ProbeSecurityScanSummary>(
      json, QStringLiteral("ProbeSecurityScanSummary"), readScan);
}

// Sessions are grouped by their canonical project id. Each project takes its path from its first
// session, and its agents from all of its sessions.
QList<AgentProject> buildProjects(const QList<AgentSession>& sessions) {
  // Groups in order of first appearance, so equal names keep that order
  // through the stable sort.
  QHash<QString, qsizetype> indexOfKey;
  QList<QList<const AgentSession*>> groups;
  QStringList keys;
  for (const auto& session : sessions) {
    const QString key = AgentSession::canonicalProjectID(session.projectPath());
    auto found = indexOfKey.constFind(key);
    if (found == indexOfKey.constEnd()) {
      found = indexOfKey.insert(key, groups.size());
      groups.append(QList<const AgentSession*>());
      keys.append(key);
    }
    groups[*found].append(&session);
  }

  const QCollator collator = platform::localizedCaseInsensitiveCollator();
  QList<AgentProject> projects;
  projects.reserve(groups.size());
  for (qsizetype i = 0; i < groups.size(); ++i) {
    const auto& group = groups[i];
    AgentProject project;
    project.id = keys[i];
    // A group is created only together with its first session, so front() is never called on an
    // empty group.
    const QString firstPath = group.front()->projectPath();
    project.path = firstPath.isEmpty() ? keys[i] : firstPath;
    for (const AgentSession* s : group) project.agents.insert(s->agent);
    project.agent = leadingAgent(project.agents);
    const QString name = lastPathComponent(project.path);
    // When the path is empty or has no last component, the project is named by its whole path.
    project.name = name.isEmpty() ? project.path : name;
    project.sessionCount = group.size();
    projects.append(std::move(project));
  }
  // Names are compared with locale-aware, case-insensitive collation, so "Alpha" comes before
  // "zeta". The stable sort keeps two projects both named "app" in the order they first appeared.
  std::stable_sort(projects.begin(), projects.end(),
                   [&collator](const AgentProject& a, const AgentProject& b) {
                     return collator.compare(a.name, b.name) < 0;
                   });
  return projects;
}

}  // namespace tamsel::app
