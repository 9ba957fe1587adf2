#include "models/session_lists.h"

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "support/paths.h"
#include "support/text.h"

namespace tamsel::models {
namespace {

struct SessionKey {
  std::string_view id;
  std::string_view project_path;
  AgentKind agent;
  std::string source_text;

  bool operator==(const SessionKey&) const = default;
};

struct SessionKeyHash {
  std::size_t operator()(const SessionKey& key) const {
    std::hash<std::string_view> h;
    std::size_t value = h(key.id);
    value = value * 31 + h(key.project_path);
    value = value * 31 + static_cast<std::size_t>(key.agent);
    return value * 31 + h(key.source_text);
  }
};

}  // namespace

bool UnreadHistory::failed_for_good() const {
  for (const auto& [agent, path] : failed_sources) {
    const bool away = std::any_of(
        unreachable_sources.begin(), unreachable_sources.end(), [&](const Source& source) {
          return source.first == agent && source.second.native() == path.native();
        });
    if (!away) return true;
  }
  return false;
}

std::vector<AgentSession> deduplicate_sessions(std::vector<AgentSession> sessions) {
  std::vector<AgentSession> kept;
  // Reserved up front: the keys view strings of the kept sessions, which
  // must not move.
  kept.reserve(sessions.size());
  std::unordered_set<SessionKey, SessionKeyHash> seen;
  seen.reserve(sessions.size());
  for (auto& session : sessions) {
    std::string source_text = session.source_path ? paths::display(*session.source_path) : "";
    SessionKey probe{session.id, session.project_path, session.agent, std::move(source_text)};
    if (seen.contains(probe)) continue;
    kept.push_back(std::move(session));
    const auto& stored = kept.back();
    seen.insert(
        SessionKey{stored.id, stored.project_path, stored.agent, std::move(probe.source_text)});
  }
  return kept;
}

std::vector<AgentSession> collapse_by_agent_and_id(std::vector<AgentSession> sessions) {
  std::unordered_set<std::string> seen;  // slug, NUL, id: slugs hold no NUL
  std::vector<AgentSession> kept;
  kept.reserve(sessions.size());
  for (auto& s : sessions) {
    std::string key(slug(s.agent));
    key.push_back('\0');
    key += text::without_nul(s.id);
    if (!seen.insert(std::move(key)).second) continue;
    kept.push_back(std::move(s));
  }
  return kept;
}

}  // namespace tamsel::models
