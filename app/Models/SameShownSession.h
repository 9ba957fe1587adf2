#pragma once

// Whether a view still shows the same session, asked wherever the window
// decides if a new list (a refresh's, a conversation read again) changes
// what it draws or computes. The answer never reads a message's text: a long
// conversation compared text by text held up the window's thread.

#include <QList>
#include <algorithm>

#include "Models/AgentSession.h"

namespace tamsel::app {

// Every field equal and the loaded messages one shared list. The same
// conversation read again into other memory counts as changed: the work
// that starts runs off the window's thread, while a text compared here
// would cost the window what the conversation holds. Lists of the index's
// stand-ins alone (a session as the index lists it: its stored summary and
// tool counts, a few short texts) compare by value, so a refresh or a search
// answering with what was shown changes nothing.
inline bool sameShownMessages(const AgentSession& a, const AgentSession& b) {
  if (a.messages.size() != b.messages.size()) return false;
  if (a.messages.isEmpty() || a.messages.constData() == b.messages.constData()) return true;
  if (a.loadedConversationCount() != 0 || b.loadedConversationCount() != 0) return false;
  return a.messages == b.messages;
}

inline bool sameShownSession(const AgentSession& a, const AgentSession& b) {
  if (!sameShownMessages(a, b)) return false;
  // Copies share every text; only the messages are set aside, so a field
  // added to the session is compared without being named here.
  AgentSession x = a;
  AgentSession y = b;
  x.messages = {};
  y.messages = {};
  return x == y;
}

inline bool sameShownSessions(const QList<AgentSession>& a, const QList<AgentSession>& b) {
  if (a.size() != b.size()) return false;
  if (a.constData() == b.constData()) return true;
  return std::equal(a.cbegin(), a.cend(), b.cbegin(), sameShownSession);
}

}  // namespace tamsel::app
