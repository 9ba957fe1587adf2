#pragma once

// The figures of a session read whole, as the core counts them: its message
// count, its tool calls and the digest its row shows, by the rules the index
// writes its rows with. The app never counts a session's messages or tool
// calls itself; a session read whole takes these in place of the index's.

#include <QList>
#include <QString>

#include "Models/AgentSession.h"
#include "Models/ConversationMessage.h"

namespace tamsel::models {
struct SessionFacts;
}

namespace tamsel::app {

struct SessionFigures {
  qint64 messageCount = 0;
  qint64 toolCallCount = 0;
  QString summary;
  // What the conversation names: the facts the index stores for it.
  SessionMentions mentions;

  friend bool operator==(const SessionFigures&, const SessionFigures&) = default;
};

// The core's figures of `messages` taken as a whole conversation of a
// session in `projectPath`. Its cost grows with the conversation: asked off
// the GUI thread.
SessionFigures wholeConversationFigures(const QList<ConversationMessage>& messages,
                                        const QString& projectPath = {});

// What a session names as the core worked it out (its stored facts), as the
// app holds it.
SessionMentions sessionMentions(const ::tamsel::models::SessionFacts& facts);

// `session` holding `messages` as its whole conversation, counted by `figures`.
AgentSession withWholeConversation(const AgentSession& session, QList<ConversationMessage> messages,
                                   const SessionFigures& figures);

}  // namespace tamsel::app
