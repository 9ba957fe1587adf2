/*
 * Converts the app's conversation messages into the core's message records, has
 * persistent_index::conversation_figures count and digest them, and maps the result back into app
 * values. wholeConversationFigures builds the core conversation and uses sessionMentions to turn
 * the returned facts into SessionMentions; withWholeConversation then writes those figures into a
 * copy of a session.
 */
#include "Services/SessionFigures.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "persistent_index/rows.h"

namespace tamsel::app {

namespace {

// Maps each app role onto the core's role of the same name; the return after the switch covers a
// value outside the enum, which falls back to User.
models::MessageRole coreMessageRole(MessageRole role) {
  switch (role) {
    case MessageRole::user:
      return models::MessageRole::User;
    case MessageRole::assistant:
      return models::MessageRole::Assistant;
    case MessageRole::tool:
      return models::MessageRole::Tool;
    case MessageRole::system:
      return models::MessageRole::System;
  }
  return models::MessageRole::User;
}

}  // namespace

SessionMentions sessionMentions(const models::SessionFacts& facts) {
  SessionMentions mentions;
  // file_count is unsigned 64-bit, so it is clamped to qint64's maximum instead of wrapping
  // negative: 2^64 - 1 becomes 2^63 - 1. Per-file message counts are clamped the same way.
  mentions.fileCount =
      qint64(std::min<std::uint64_t>(facts.file_count, std::numeric_limits<qint64>::max()));
  mentions.files.reserve(qsizetype(facts.files.size()));
  for (const models::SessionFile& file : facts.files)
    mentions.files.append(
        {QString::fromStdString(file.path),
         qint64(std::min<std::uint64_t>(file.message_count, std::numeric_limits<qint64>::max()))});
  for (const std::string& command : facts.commands)
    mentions.commands.append(QString::fromStdString(command));
  for (const std::string& error : facts.errors)
    mentions.errors.append(QString::fromStdString(error));
  return mentions;
}

SessionFigures wholeConversationFigures(const QList<ConversationMessage>& messages,
                                        const QString& projectPath) {
  std::vector<models::ConversationMessage> conversation;
  conversation.reserve(static_cast<std::size_t>(messages.size()));
  for (const ConversationMessage& message : messages) {
    models::ConversationMessage m;
    m.id = message.id.toStdString();
    m.role = coreMessageRole(message.role);
    // tool_name is set only when the app message has one; otherwise the core record's default
    // stays.
    if (message.toolName) m.tool_name = message.toolName->toStdString();
    m.text = message.text.toStdString();
    conversation.push_back(std::move(m));
  }
  const persistent_index::ConversationFigures figures =
      persistent_index::conversation_figures(conversation, projectPath.toStdString());
  SessionMentions mentions = sessionMentions(figures.facts);
  return SessionFigures{figures.message_count, figures.tool_call_count,
                        QString::fromStdString(figures.summary), std::move(mentions)};
}

AgentSession withWholeConversation(const AgentSession& session, QList<ConversationMessage> messages,
                                   const SessionFigures& figures) {
  // The message count comes from the core's figures, not from messages.size(); the tool call
  // count, summary and mentions then replace what the session carried.
  AgentSession whole = session.replacingLoadedMessages(std::move(messages), figures.messageCount);
  whole.toolCallCount = figures.toolCallCount;
  whole.summary = figures.summary;
  whole.mentions = figures.mentions;
  return whole;
}

}  // namespace tamsel::app
