#include "Services/SessionFigures.h"

#include <vector>

#include "Models/LocalSessionSummary.h"
#include "persistent_index/rows.h"

namespace tamsel::app {

namespace {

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

SessionFigures wholeConversationFigures(const QList<ConversationMessage>& messages,
                                        const QString& projectPath) {
  std::vector<models::ConversationMessage> conversation;
  conversation.reserve(static_cast<std::size_t>(messages.size()));
  for (const ConversationMessage& message : messages) {
    models::ConversationMessage m;
    m.id = message.id.toStdString();
    m.role = coreMessageRole(message.role);
    if (message.toolName) m.tool_name = message.toolName->toStdString();
    m.text = message.text.toStdString();
    conversation.push_back(std::move(m));
  }
  const persistent_index::ConversationFigures figures =
      persistent_index::conversation_figures(conversation, projectPath.toStdString());
  SessionMentions mentions;
  mentions.fileCount = qint64(figures.files.size());
  mentions.files.reserve(qsizetype(figures.files.size()));
  for (const persistent_index::FileMention& file : figures.files)
    mentions.files.append({QString::fromStdString(file.path), qint64(file.message_count)});
  mentions.commands = summaryCommands(messages);
  mentions.errors = summaryErrors(messages);
  return SessionFigures{figures.message_count, figures.tool_call_count,
                        QString::fromStdString(figures.summary), std::move(mentions)};
}

AgentSession withWholeConversation(const AgentSession& session, QList<ConversationMessage> messages,
                                   const SessionFigures& figures) {
  AgentSession whole = session.replacingLoadedMessages(std::move(messages), figures.messageCount);
  whole.toolCallCount = figures.toolCallCount;
  whole.summary = figures.summary;
  whole.mentions = figures.mentions;
  return whole;
}

}  // namespace tamsel::app
