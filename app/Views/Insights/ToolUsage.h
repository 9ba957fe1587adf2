#pragma once

// Tool and skill use found in the loaded messages of the filtered sessions.
// Tool calls are seen three ways, in order of preference: tool messages (a
// "toolSummaryCount=" message stands for many calls), tool names written into
// other messages' texts, and the rest of a session's indexed tool-call count
// that its loaded messages do not explain. Skills are seen as explicit
// trigger links and as mentions of a skill's SKILL.md file.

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include "Models/AgentSession.h"
#include "Models/ConversationMessage.h"

namespace tamsel::app {

struct ToolCategory {
  QString id;        // the identity under which observations are summed
  QString titleKey;  // English title, looked up when shown; a per-tool name itself
  QString systemImage;

  friend bool operator==(const ToolCategory&, const ToolCategory&) = default;
};

struct ToolUsageEvent {
  ToolCategory category;
  qint64 count = 0;

  friend bool operator==(const ToolUsageEvent&, const ToolUsageEvent&) = default;
};

struct ToolUsagePoint {
  ToolCategory category;
  qint64 count = 0;

  friend bool operator==(const ToolUsagePoint&, const ToolUsagePoint&) = default;
};

size_t qHash(const ToolCategory& category, size_t seed = 0);
size_t qHash(const ToolUsagePoint& point, size_t seed = 0);

// The category of unexplained tool calls and of tool texts that name nothing known.
ToolCategory toolCallCategory();

QList<ToolUsageEvent> toolUsageEvents(const ConversationMessage& message);
// 1 per tool message; the number after "toolSummaryCount=" (0 when negative,
// 1 when it is not a whole base-10 number).
qint64 toolUsageCount(const ConversationMessage& message);
ToolCategory toolCategory(const ConversationMessage& message);
ToolCategory toolCategoryForToolName(const QString& name);
ToolCategory toolCategoryForText(const QString& text);
// Tool names written into a text, case-insensitively de-duplicated, first
// spelling kept, in the order the five patterns find them.
QStringList explicitToolNames(const QString& text);
QString normalizedToolName(const QString& raw);

// The first capture group of every match, in order; a pattern that does not
// compile gives nothing. Patterns use Unicode classes; a dot does not match a
// line break.
QStringList regexCaptures(const QString& pattern, const QString& text);
QStringList regexCaptures(const QRegularExpression& expression, const QString& text);

// One point per category, highest count first, ties by English title.
QList<ToolUsagePoint> toolUsagePoints(const QList<AgentSession>& sessions);

struct SkillUsageEvidence {
  QString id;  // the skill name lower-cased
  QString title;
  QString sourceKey;  // "Explicit Trigger" or "Skill File"

  friend bool operator==(const SkillUsageEvidence&, const SkillUsageEvidence&) = default;
};

struct SkillUsagePoint {
  QString id;
  QString title;
  qint64 evidenceCount = 0;  // messages that mention the skill
  qint64 sessionCount = 0;
  QStringList sourceKeys;  // sorted

  friend bool operator==(const SkillUsagePoint&, const SkillUsagePoint&) = default;
};

size_t qHash(const SkillUsagePoint& point, size_t seed = 0);

// At most one evidence per skill id; a trigger outranks a file mention, and a
// later trigger replaces an earlier one.
QList<SkillUsageEvidence> skillEvidences(const QString& text);

// One point per skill, most evidence first, ties by title.
QList<SkillUsagePoint> skillUsagePoints(const QList<AgentSession>& sessions);

}  // namespace tamsel::app
