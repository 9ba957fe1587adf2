#include "models/models.h"

#include <algorithm>
#include <limits>

#include "support/text.h"

namespace tamsel {

std::string_view slug(AgentKind agent) {
  switch (agent) {
    case AgentKind::ClaudeCode: return "claudeCode";
    case AgentKind::Codex: return "codex";
    case AgentKind::Cursor: return "cursor";
    case AgentKind::OpenCode: return "openCode";
    case AgentKind::Amp: return "amp";
    case AgentKind::Factory: return "factory";
    case AgentKind::PiAgent: return "piAgent";
  }
  return "codex";
}

std::string_view display_name(AgentKind agent) {
  switch (agent) {
    case AgentKind::ClaudeCode: return "Claude Code";
    case AgentKind::Codex: return "Codex";
    case AgentKind::Cursor: return "Cursor";
    case AgentKind::OpenCode: return "OpenCode";
    case AgentKind::Amp: return "Amp";
    case AgentKind::Factory: return "Factory";
    case AgentKind::PiAgent: return "Pi Agent";
  }
  return "Codex";
}

namespace models {

std::uint64_t to_millis(Instant t) {
  auto ns = t.time_since_epoch().count();
  if (ns < 0) return 0;
  return static_cast<std::uint64_t>(ns) / 1000000ULL;
}

std::optional<Instant> instant_from_millis(std::uint64_t ms) {
  constexpr std::uint64_t kMax =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 1000000ULL;
  if (ms > kMax) return std::nullopt;
  return Instant(std::chrono::nanoseconds(static_cast<std::int64_t>(ms) * 1000000LL));
}

std::optional<Instant> instant_from_seconds(std::int64_t seconds, std::int64_t nanos) {
  std::int64_t ns = 0;
  if (__builtin_mul_overflow(seconds, std::int64_t{1000000000}, &ns)) return std::nullopt;
  if (__builtin_add_overflow(ns, nanos, &ns)) return std::nullopt;
  return Instant(std::chrono::nanoseconds(ns));
}

Instant instant_from_stored_millis(std::int64_t ms) {
  if (ms < 1) return kEpoch;
  return instant_from_millis(static_cast<std::uint64_t>(ms)).value_or(kEpoch);
}

Instant now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::string_view role_name(MessageRole role) {
  switch (role) {
    case MessageRole::User: return "user";
    case MessageRole::Assistant: return "assistant";
    case MessageRole::Tool: return "tool";
    case MessageRole::System: return "system";
  }
  return "user";
}

std::string_view change_kind_name(FileChangeKind kind) {
  switch (kind) {
    case FileChangeKind::Added: return "added";
    case FileChangeKind::Modified: return "modified";
    case FileChangeKind::Deleted: return "deleted";
  }
  return "modified";
}

std::optional<std::uint64_t> tool_summary_count(std::string_view text) {
  if (!text.starts_with(kToolSummaryPrefix)) return std::nullopt;
  const auto n = text::parse_i64(text.substr(kToolSummaryPrefix.size()));
  if (!n) return std::nullopt;
  return *n < 0 ? 0 : static_cast<std::uint64_t>(*n);
}

std::uint64_t tool_calls_in_tool_text(std::string_view text) {
  return tool_summary_count(text).value_or(1);
}

std::uint64_t tool_calls_of(const ConversationMessage& message) {
  return message.role == MessageRole::Tool ? tool_calls_in_tool_text(message.text) : 0;
}

std::uint32_t AgentSession::count_tool_calls(const std::vector<ConversationMessage>& messages) {
  std::uint32_t n = 0;
  for (const auto& m : messages) n = saturating_add(n, tool_calls_of(m));
  return n;
}

void sort_newest_first(std::vector<AgentSession>& sessions) {
  std::stable_sort(sessions.begin(), sessions.end(), [](const AgentSession& a, const AgentSession& b) {
    return a.updated_at > b.updated_at;
  });
}

namespace {

// Spare room under an eighth of the content is left: copying it would cost
// more than it gives back.
void shrink_text(std::string& text) {
  if (text.capacity() - text.size() > text.size() / 8 + 16) text.shrink_to_fit();
}

}  // namespace

void shrink_to_content(AgentSession& session) {
  for (ConversationMessage& message : session.messages) {
    shrink_text(message.text);
    shrink_text(message.output_words);
  }
  if (session.messages.capacity() - session.messages.size() > session.messages.size() / 8)
    session.messages.shrink_to_fit();
  if (session.whole_text) shrink_text(*session.whole_text);
}

std::uint32_t saturate_u32(std::uint64_t v) {
  return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(v);
}

std::uint32_t saturating_add(std::uint32_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  if (__builtin_add_overflow(static_cast<std::uint64_t>(a), b, &sum))
    return std::numeric_limits<std::uint32_t>::max();
  return saturate_u32(sum);
}

}  // namespace models
}  // namespace tamsel
