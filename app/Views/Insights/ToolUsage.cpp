/*
 * Finds which tools and skills conversation messages used and totals them across sessions for the
 * dashboard's rankings. A tool-role message, or one with a non-blank tool name, gives one event
 * classified by that name or, failing that, by keywords in its text; any other message gives one
 * event for each distinct tool name found by regular expressions. toolUsagePoints sums the events
 * per category id and assigns a session's tool calls that no message accounts for to the generic
 * Tool Call category. skillEvidences finds skill triggers and skill file paths in a message, and
 * skillUsagePoints counts them with their distinct sessions. Both totals are sorted by count and
 * then by localized, case-insensitive title.
 */
#include "Views/Insights/ToolUsage.h"

#include <QCollator>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <array>
#include <limits>

#include "Platform/LocalizedText.h"

namespace tamsel::app {

namespace {

ToolCategory category(const char16_t* id, const char16_t* titleKey, const char16_t* image) {
  return ToolCategory{QString::fromUtf16(id), QString::fromUtf16(titleKey),
                      QString::fromUtf16(image)};
}

// Each fixed category is a function-local static, built once on first use and then returned by
// reference.
const ToolCategory& terminalCategory() {
  static const ToolCategory c = category(u"terminal", u"Terminal", u"terminal");
  return c;
}
const ToolCategory& applyPatchCategory() {
  static const ToolCategory c = category(u"apply-patch", u"apply_patch", u"square.and.pencil");
  return c;
}
const ToolCategory& updatePlanCategory() {
  static const ToolCategory c = category(u"update-plan", u"update_plan", u"checklist");
  return c;
}
const ToolCategory& webSearchCategory() {
  static const ToolCategory c = category(u"web-search", u"Web Search", u"globe");
  return c;
}
const ToolCategory& textSearchCategory() {
  static const ToolCategory c = category(u"text-search", u"Text Search", u"magnifyingglass");
  return c;
}
const ToolCategory& fileReadCategory() {
  static const ToolCategory c = category(u"file-read", u"File Read", u"doc.text.magnifyingglass");
  return c;
}
const ToolCategory& visualCategory() {
  static const ToolCategory c = category(u"visual", u"Visual", u"photo");
  return c;
}
const ToolCategory& mcpCategory() {
  static const ToolCategory c = category(u"mcp", u"MCP", u"point.3.connected.trianglepath.dotted");
  return c;
}

// Patterns use Unicode classes (\s, \b) like the platform's expressions; no
// other option, so matching is case-sensitive and a dot stops at a line break.
QRegularExpression compiled(const QString& pattern) {
  return QRegularExpression(pattern, QRegularExpression::UseUnicodePropertiesOption);
}

// Every pattern captures the name in group 1. explicitToolNames tries them in this order, so names
// matched by earlier patterns come first in its result.
const std::array<QRegularExpression, 5>& toolNamePatterns() {
  static const std::array<QRegularExpression, 5> patterns{
      compiled(QStringLiteral(R"re("recipient_name"\s*:\s*"([^"]+)")re")),
      compiled(QStringLiteral(R"re("tool_name"\s*:\s*"([^"]+)")re")),
      compiled(QStringLiteral(R"re("name"\s*:\s*"([^"]+)")re")),
      compiled(QStringLiteral(R"re(<tool_use[^>]*\bname\s*=\s*"([^"]+)")re")),
      compiled(QStringLiteral(R"re(tool[_ -]?name[:=]\s*`?([A-Za-z0-9_.:-]+)`?)re")),
  };
  return patterns;
}

// Matches a link whose text starts with a dollar sign: "[$pdf-tools](" captures "pdf-tools".
const QRegularExpression& skillTriggerPattern() {
  static const QRegularExpression pattern =
      compiled(QStringLiteral(R"re(\[\$([A-Za-z0-9_.:-]+)\]\()re"));
  return pattern;
}

// Captures the directory just before SKILL.md. The class excludes '/', so
// ".../skills/deploy/SKILL.md" captures "deploy".
const QRegularExpression& skillFilePattern() {
  static const QRegularExpression pattern =
      compiled(QStringLiteral(R"re(([A-Za-z0-9_.:-]+)/SKILL\.md)re"));
  return pattern;
}

// White space at both ends, then the quoting and bracketing characters that
// surround names written into prose or JSON.
QString cleanedName(const QString& raw) {
  // Example: " `$foo` " trims to "`$foo`", loses the leading ` and $, then the trailing `, giving
  // "foo". Whitespace inside the quotes is kept: "' x '" gives " x ".
  static const QString quotes = QStringLiteral("$`\"'()[]");
  QStringView view = QStringView(raw).trimmed();
  while (!view.isEmpty() && quotes.contains(view.front())) view = view.sliced(1);
  while (!view.isEmpty() && quotes.contains(view.back())) view.chop(1);
  return view.toString();
}

// Plain case-sensitive substring test; callers pass text that is already lower-cased.
bool containsAny(const QString& text, std::initializer_list<const char16_t*> needles) {
  for (const char16_t* needle : needles)
    if (text.contains(QStringView(needle))) return true;
  return false;
}

}  // namespace

size_t qHash(const ToolCategory& category, size_t seed) {
  return qHashMulti(seed, category.id, category.titleKey, category.systemImage);
}

size_t qHash(const ToolUsagePoint& point, size_t seed) {
  return qHashMulti(seed, point.category, point.count);
}

size_t qHash(const SkillUsagePoint& point, size_t seed) {
  return qHashMulti(seed, point.id, point.title, point.evidenceCount, point.sessionCount,
                    point.sourceKeys);
}

// The fallback category, both for text that matches no keyword and for tool calls no message
// accounts for.
ToolCategory toolCallCategory() {
  return category(u"tool-call", u"Tool Call", u"wrench.and.screwdriver");
}

// A name of only whitespace does not count as named. A plain message with no matching tool names
// gives no events.
QList<ToolUsageEvent> toolUsageEvents(const ConversationMessage& message) {
  const bool namedTool = message.toolName && !message.toolName->trimmed().isEmpty();
  if (message.role == MessageRole::tool || namedTool)
    return {ToolUsageEvent{toolCategory(message), toolUsageCount(message)}};
  QList<ToolUsageEvent> events;
  for (const QString& name : explicitToolNames(message.text))
    events.append(ToolUsageEvent{toolCategoryForToolName(name), 1});
  return events;
}

// Uses the count that toolSummaryCount reads from the text, or 1 when it finds none.
qint64 toolUsageCount(const ConversationMessage& message) {
  return toolSummaryCount(message.text).value_or(1);
}

ToolCategory toolCategory(const ConversationMessage& message) {
  if (message.toolName) {
    const QString trimmed = message.toolName->trimmed();
    if (!trimmed.isEmpty()) return toolCategoryForToolName(trimmed);
  }
  return toolCategoryForText(message.text);
}

// Exact names are compared lower-cased, then any name containing "mcp" maps to MCP. Any other name
// gets its own category: "ReadFile" gives id "tool-readfile" with title "ReadFile", and "readfile"
// shares that id.
ToolCategory toolCategoryForToolName(const QString& name) {
  const QString lower = name.toLower();
  struct Exact {
    const char16_t* name;
    const ToolCategory& (*category)();
  };
  static const Exact exact[] = {
      {u"exec_command", terminalCategory},  {u"write_stdin", terminalCategory},
      {u"apply_patch", applyPatchCategory}, {u"update_plan", updatePlanCategory},
      {u"web.run", webSearchCategory},      {u"search_query", webSearchCategory},
      {u"image_query", webSearchCategory},  {u"view_image", visualCategory},
      {u"screenshot", visualCategory},      {u"imagegen", visualCategory},
  };
  for (const Exact& e : exact)
    if (lower == QStringView(e.name)) return e.category();
  if (lower.contains(u"mcp")) return mcpCategory();
  return ToolCategory{QStringLiteral("tool-") + lower, name,
                      QStringLiteral("wrench.and.screwdriver")};
}

// The first matching group wins, so the order decides: text containing both "grep" and "bash" is
// classed as Text Search, not Terminal.
ToolCategory toolCategoryForText(const QString& text) {
  const QString t = text.trimmed().toLower();
  if (t.contains(u"update_plan")) return updatePlanCategory();
  if (t.contains(u"apply_patch")) return applyPatchCategory();
  if (containsAny(t, {u"web.run", u"search_query", u"image_query", u"browser"}))
    return webSearchCategory();
  if (containsAny(t, {u"rg ", u"grep", u"find", u"\"pattern\"", u"search text"}))
    return textSearchCategory();
  if (containsAny(t, {u"read_file", u"open", u"cat ", u"sed ", u"nl "})) return fileReadCategory();
  if (containsAny(t, {u"exec_command", u"local-command", u"shell", u"bash", u"terminal"}))
    return terminalCategory();
  if (containsAny(t, {u"screenshot", u"image"})) return visualCategory();
  if (containsAny(t, {u"mcp", u"recipient_name"})) return mcpCategory();
  return toolCallCategory();
}

// Duplicates are detected case-insensitively; the first spelling and position are kept.
QStringList explicitToolNames(const QString& text) {
  if (text.trimmed().isEmpty()) return {};
  QStringList names;
  QSet<QString> seen;
  for (const QRegularExpression& pattern : toolNamePatterns()) {
    for (const QString& capture : regexCaptures(pattern, text)) {
      const QString name = normalizedToolName(capture);
      if (name.isEmpty()) continue;
      const QString key = name.toLower();
      if (seen.contains(key)) continue;
      seen.insert(key);
      names.append(name);
    }
  }
  return names;
}

// Example: "functions.exec_command" becomes "exec_command", the last dot-separated piece.
QString normalizedToolName(const QString& raw) {
  const QString cleaned = cleanedName(raw);
  if (cleaned.contains(u"functions.")) {
    const QStringList pieces = cleaned.split(u'.', Qt::SkipEmptyParts);
    if (!pieces.isEmpty()) return pieces.last();
  }
  return cleaned;
}

// This overload compiles the pattern on every call.
QStringList regexCaptures(const QString& pattern, const QString& text) {
  return regexCaptures(compiled(pattern), text);
}

// An invalid pattern, or one with no capture group, gives an empty list. Each non-overlapping
// match adds its group 1, duplicates included; matches where group 1 did not take part are
// skipped.
QStringList regexCaptures(const QRegularExpression& expression, const QString& text) {
  QStringList captures;
  if (!expression.isValid() || expression.captureCount() < 1) return captures;
  QRegularExpressionMatchIterator it = expression.globalMatch(text);
  while (it.hasNext()) {
    const QRegularExpressionMatch match = it.next();
    if (match.capturedStart(1) < 0) continue;
    captures.append(match.captured(1));
  }
  return captures;
}

QList<ToolUsagePoint> toolUsagePoints(const QList<AgentSession>& sessions) {
  // Points in order of first appearance, so equal counts and titles come out
  // the same way on every evaluation.
  QList<ToolUsagePoint> points;
  QHash<QString, qsizetype> indexByID;
  // Returns a reference into points; each caller uses it before the next call, since a later
  // append can move the list's elements.
  auto accumulator = [&](const ToolCategory& category) -> ToolUsagePoint& {
    auto it = indexByID.constFind(category.id);
    if (it != indexByID.constEnd()) return points[*it];
    indexByID.insert(category.id, points.size());
    points.append(ToolUsagePoint{category, 0});
    return points.last();
  };
  for (const AgentSession& session : sessions) {
    qint64 explained = 0;
    for (const ConversationMessage& message : session.messages) {
      for (const ToolUsageEvent& event : toolUsageEvents(message)) {
        ToolUsagePoint& point = accumulator(event.category);
        point.count = saturatingAdd(point.count, event.count);
        explained = saturatingAdd(explained, event.count);
      }
    }
    // Tool calls that no message accounts for: toolCallCount 10 with 7 counted events adds 3 to
    // Tool Call, and more events than calls adds nothing. On overflow, a positive explained count
    // clamps to the minimum, which is not added, and a non-positive one clamps to the maximum.
    qint64 remaining = 0;
    if (__builtin_sub_overflow(session.toolCallCount, explained, &remaining))
      remaining =
          explained > 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    if (remaining >= 1) {
      ToolUsagePoint& point = accumulator(toolCallCategory());
      point.count = saturatingAdd(point.count, remaining);
    }
  }
  // The stable sort keeps first-appearance order among points whose titles the collator treats as
  // equal.
  const QCollator collator = platform::localizedCaseInsensitiveCollator();
  std::stable_sort(points.begin(), points.end(),
                   [&](const ToolUsagePoint& a, const ToolUsagePoint& b) {
                     if (a.count != b.count) return a.count > b.count;
                     return collator.compare(a.category.titleKey, b.category.titleKey) < 0;
                   });
  return points;
}

// Triggers are collected first; a repeated trigger id replaces the earlier entry in its place.
// File paths are read only when the text contains "/skills/" and are skipped when a trigger
// already named the same id, so each id appears at most once per message.
QList<SkillUsageEvidence> skillEvidences(const QString& text) {
  if (text.trimmed().isEmpty()) return {};
  QList<SkillUsageEvidence> evidences;
  QHash<QString, qsizetype> indexByID;
  for (const QString& capture : regexCaptures(skillTriggerPattern(), text)) {
    const QString title = cleanedName(capture);
    SkillUsageEvidence evidence{title.toLower(), title, QStringLiteral("Explicit Trigger")};
    auto it = indexByID.constFind(evidence.id);
    if (it != indexByID.constEnd()) {
      evidences[*it] = evidence;
    } else {
      indexByID.insert(evidence.id, evidences.size());
      evidences.append(evidence);
    }
  }
  if (text.contains(u"/skills/")) {
    for (const QString& capture : regexCaptures(skillFilePattern(), text)) {
      const QString title = cleanedName(capture);
      const QString id = title.toLower();
      if (indexByID.contains(id)) continue;
      indexByID.insert(id, evidences.size());
      evidences.append(SkillUsageEvidence{id, title, QStringLiteral("Skill File")});
    }
  }
  return evidences;
}

// Because skillEvidences gives each id once per message, evidenceCount counts messages. sessionIDs
// counts distinct sessions, and the first evidence seen fixes the title and id.
QList<SkillUsagePoint> skillUsagePoints(const QList<AgentSession>& sessions) {
  struct Accumulator {
    SkillUsageEvidence evidence;
    qint64 evidenceCount = 0;
    QSet<QString> sessionIDs;
    QSet<QString> sourceKeys;
  };
  QList<Accumulator> accumulators;
  QHash<QString, qsizetype> indexByID;
  for (const AgentSession& session : sessions) {
    for (const ConversationMessage& message : session.messages) {
      for (const SkillUsageEvidence& evidence : skillEvidences(message.text)) {
        auto it = indexByID.constFind(evidence.id);
        if (it == indexByID.constEnd()) {
          indexByID.insert(evidence.id, accumulators.size());
          accumulators.append(Accumulator{evidence, 1, {session.id}, {evidence.sourceKey}});
          continue;
        }
        Accumulator& acc = accumulators[*it];
        acc.evidenceCount = saturatingAdd(acc.evidenceCount, 1);
        acc.sessionIDs.insert(session.id);
        acc.sourceKeys.insert(evidence.sourceKey);
      }
    }
  }
  QList<SkillUsagePoint> points;
  points.reserve(accumulators.size());
  for (const Accumulator& acc : accumulators) {
    // Sorting the keys gives a stable order, independent of the set's internal order.
    QStringList keys(acc.sourceKeys.cbegin(), acc.sourceKeys.cend());
    std::sort(keys.begin(), keys.end());
    points.append(SkillUsagePoint{acc.evidence.id, acc.evidence.title, acc.evidenceCount,
                                  acc.sessionIDs.size(), keys});
  }
  const QCollator collator = platform::localizedCaseInsensitiveCollator();
  std::stable_sort(points.begin(), points.end(),
                   [&](const SkillUsagePoint& a, const SkillUsagePoint& b) {
                     if (a.evidenceCount != b.evidenceCount)
                       return a.evidenceCount > b.evidenceCount;
                     return collator.compare(a.title, b.title) < 0;
                   });
  return points;
}

}  // namespace tamsel::app
