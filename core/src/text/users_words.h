#pragma once

// The user's words told from an agent's wrapping, by one rule every agent,
// every figure and every title uses. An agent wraps what the user typed in
// context of its own, and names it (text/agents_wrapping.h): tags (Codex's
// <environment_context> and <skill>, Claude Code's <system-reminder>,
// <command-name> and <bash-input>, Cursor's <user_info>), the headings of
// Codex's IDE extension ("# Context from my IDE setup:" ... "## My request
// for Codex:"), and notes such as Claude Code's caveat before local
// commands. The wrapping is never the user's request; what the user typed
// inside it (a slash command's arguments, the words after the IDE's request
// heading) is, and so is every tag of the user's own.

#include <string>
#include <string_view>
#include <vector>

#include "models/models.h"

namespace tamsel::text {

// The longest title taken from the user's words, in characters.
inline constexpr std::size_t kTitleLimit = 80;

// The parts of `text` the user typed, in order; none where it is wholly
// the agent's wrapping. A slash command with arguments is the command's
// name and its arguments ("/review", "src/x.go"); one without is wrapping.
std::vector<std::string_view> users_word_parts(std::string_view text);

// The parts of `text` that name the user's files: the user's words, and in
// the context of Codex's IDE extension the active file and the files the
// user mentioned (its open tabs and selected text name none).
std::vector<std::string_view> file_naming_parts(std::string_view text);

// Whether `text` is wholly the agent's wrapping, with nothing the user
// typed inside it.
bool is_agents_wrapping(std::string_view text);

// The user's words as one text: their parts joined by a space, the tags of
// the agent's wrapping taken off (text::without_markup).
std::string users_words(std::string_view text);

// Whether a message is the user's request: from the user, and not wholly
// the agent's wrapping.
bool is_users_request(models::MessageRole role, std::string_view text);

// Whether `text` is a slash command as typed: "/" and a command's name
// ("/init", "/review src/x.go"), not a path ("/usr/bin/env").
bool is_slash_command(std::string_view text);

// Whether the user's message `command` ran a command without the model: a
// slash command the agent answered, in the next message `answer`, only with
// its own output (Claude Code's /model, /add-dir, /clear). Such a command is
// no request; one that expands into a prompt (/review src/x.go) is.
bool is_local_command(std::string_view command, std::string_view answer);

// The position of a session's first request in `messages` (each with a
// role and a text): the first message of the user's words that is no local
// command; messages.size() where there is none.
template <class Message>
std::size_t first_request(const std::vector<Message>& messages) {
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (!is_users_request(messages[i].role, messages[i].text)) continue;
    if (i + 1 < messages.size() && messages[i + 1].role == models::MessageRole::User &&
        is_local_command(messages[i].text, messages[i + 1].text))
      continue;
    return i;
  }
  return messages.size();
}

// A title from a message's words: the first line of users_words with its
// white space collapsed, cut to kTitleLimit characters; "" for none.
std::string title_line(std::string_view text);

// The title of a session its agent names none for: title_line of its first
// request; "" where it has none.
std::string session_title(const std::vector<models::ConversationMessage>& messages);

}  // namespace tamsel::text
