#include "text/users_words.h"

#include "support/text.h"
#include "text/agents_wrapping.h"
#include "text/markup.h"

namespace tamsel::text {
namespace {

bool starts_with_ascii_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
  return true;
}

std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
    line.remove_suffix(1);
  return line;
}

// "## My request for Codex:" (or "## My request:"), its colon ASCII or
// full-width: the user's words follow it.
bool is_request_heading(std::string_view line) {
  line = trim_line(line);
  if (!starts_with_ascii_ignoring_case(line, "## my request")) return false;
  return line.ends_with(':') || line.ends_with("\xEF\xBC\x9A");
}

// A turn of Codex's IDE extension: the context before its request heading,
// and the user's words after the last one.
struct IdeTurn {
  bool is_ide = false;
  std::string_view context;
  std::string_view request;
};

IdeTurn ide_turn(std::string_view text) {
  IdeTurn turn;
  std::size_t heading_end = std::string_view::npos, heading_start = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    if (text[at] == '#' || text[at] == ' ' || text[at] == '\t')
      if (is_request_heading(text.substr(at, end - at))) {
        heading_start = at;
        heading_end = end;
      }
    at = end + 1;
  }
  if (heading_end != std::string_view::npos) {
    turn.is_ide = true;
    turn.context = text.substr(0, heading_start);
    turn.request = heading_end < text.size() ? text.substr(heading_end + 1) : std::string_view();
    return turn;
  }
  if (opens_with_ide_heading(text)) {
    turn.is_ide = true;
    turn.context = text;
  }
  return turn;
}

// The files an IDE's context names: what follows the label of each heading
// ("## Active file: src/a.ts", "## a.ts: /w/src/a.ts" under "# Files
// mentioned by the user:"), but nothing of its open tabs or a selection,
// which the user only had open.
void add_ide_files(std::string_view context, std::vector<std::string_view>& parts) {
  bool shown_only = false;
  for (std::size_t at = 0; at < context.size();) {
    std::size_t end = context.find('\n', at);
    if (end == std::string_view::npos) end = context.size();
    const std::string_view line = trim_line(context.substr(at, end - at));
    at = end + 1;
    if (!line.starts_with('#')) continue;
    std::string_view label = line;
    while (label.starts_with('#')) label.remove_prefix(1);
    const std::size_t colon = label.find(':');
    const std::string_view name = trim_line(label.substr(0, colon));
    shown_only = starts_with_ascii_ignoring_case(name, "open tabs") ||
                 starts_with_ascii_ignoring_case(name, "selected text") ||
                 starts_with_ascii_ignoring_case(name, "active selection");
    if (shown_only || colon == std::string_view::npos) continue;
    if (const std::string_view rest = trim_line(label.substr(colon + 1)); !rest.empty())
      parts.push_back(rest);
  }
}

bool all_blank(const std::vector<std::string_view>& parts) {
  for (std::string_view part : parts)
    if (!trim_whitespace(part).empty()) return false;
  return true;
}

}  // namespace

std::vector<std::string_view> users_word_parts(std::string_view text) {
  if (opens_with_agents_note(text)) return {};
  if (const IdeTurn turn = ide_turn(text); turn.is_ide) {
    if (trim_whitespace(turn.request).empty() || is_agent_context(turn.request)) return {};
    return outside_agent_context(turn.request);
  }
  if (is_agent_context(text)) return {};
  return outside_agent_context(text);
}

std::vector<std::string_view> file_naming_parts(std::string_view text) {
  if (const IdeTurn turn = ide_turn(text); turn.is_ide) {
    std::vector<std::string_view> parts;
    add_ide_files(turn.context, parts);
    for (std::string_view part : users_word_parts(text)) parts.push_back(part);
    return parts;
  }
  return users_word_parts(text);
}

bool is_agents_wrapping(std::string_view text) {
  if (opens_with_agents_note(text)) return true;
  if (const IdeTurn turn = ide_turn(text); turn.is_ide) return all_blank(users_word_parts(text));
  return is_agent_context(text);
}

std::string users_words(std::string_view text) {
  std::string words;
  for (std::string_view part : users_word_parts(text)) {
    if (!words.empty()) words.push_back(' ');
    words.append(part);
  }
  return without_markup(words);
}

bool is_users_request(models::MessageRole role, std::string_view text) {
  return role == models::MessageRole::User && !is_agents_wrapping(text);
}

std::string title_line(std::string_view text) {
  const std::string words = users_words(text);
  for (std::string_view line : Lines(words)) {
    std::string title;
    for (std::string_view word : split_whitespace(line)) {
      if (!title.empty()) title.push_back(' ');
      title.append(word);
    }
    if (title.empty()) continue;
    title.resize(byte_offset_of_char(title, kTitleLimit));
    return title;
  }
  return {};
}

bool is_slash_command(std::string_view text) {
  text = trim_whitespace(text);
  if (text.size() < 2 || text[0] != '/' || !is_ascii_letter(text[1])) return false;
  for (std::size_t i = 2; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return true;
    if (!is_ascii_letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '_' && c != ':') return false;
  }
  return true;
}

bool is_local_command(std::string_view command, std::string_view answer) {
  return (holds_command_name(command) || is_slash_command(command)) && is_local_answer(answer);
}

std::string session_title(const std::vector<models::ConversationMessage>& messages) {
  const std::size_t first = first_request(messages);
  return first < messages.size() ? title_line(messages[first].text) : std::string();
}

}  // namespace tamsel::text
