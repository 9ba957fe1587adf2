#pragma once

// A session's name against its first request. A name the user gave (a
// rename) or the agent gave is the session's title; an agent's placeholder
// for a session not named yet ("New session - <time>", "Child session -
// <time>", "Untitled") is no name, and the session is titled by its first
// request as one that has none.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/models.h"

namespace tamsel::text {

// Whether `name` names the session: it has words and is no placeholder.
bool is_given_name(std::string_view name);

// The session's title: `name` as one line when it is a given name, else
// session_title of the messages; "" where neither gives one.
std::string named_session_title(std::optional<std::string_view> name,
                                const std::vector<models::ConversationMessage>& messages);

}  // namespace tamsel::text
