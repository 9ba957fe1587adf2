#pragma once

// What a reader that lists a session by a preview keeps of it: the preview
// to show, and the figures of the whole conversation, read in the same pass.
// The index derives a session's figures from what it stores, so a session
// counts and reads the same before it is opened and after.

#include <vector>

#include "models/models.h"

namespace tamsel::preview {

// Sets `session`'s messages to `preview` and one tool summary per tool the
// whole conversation calls (its indexed name, kToolSummaryPrefix and the
// calls; id "<session id>:tool-summary:<name>"), its message and tool-call
// counts to the whole conversation's, its whole_summary and whole_facts to that
// conversation's digest and its whole_text to the words of its messages,
// all by the rules the index writes a whole conversation with. `whole` is what the whole read
// answers, whatever it is: an empty one (an OpenCode session of no messages) counts none, so the
// row reads as the session opens; a reader whose whole read answers with the preview passes the
// preview.
void keep_preview(models::AgentSession& session, models::ConversationMessage preview,
                  const std::vector<models::ConversationMessage>& whole);

}  // namespace tamsel::preview
