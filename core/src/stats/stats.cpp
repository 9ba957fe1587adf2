#include "stats/stats.h"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "support/text.h"

namespace tamsel::stats {
namespace {

constexpr std::uint64_t kMillisPerDay = 86'400'000;

// Lets the maps be probed with a view of the session's text, so a key is only
// copied when its entry is created.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

template <class Entry>
using TextMap = std::unordered_map<std::string, Entry, TextHash, std::equal_to<>>;

template <class Entry>
Entry& entry_for(TextMap<Entry>& map, std::string_view key) {
  auto it = map.find(key);
  if (it == map.end()) it = map.emplace(std::string(key), Entry{}).first;
  return it->second;
}

std::string_view model_key(const std::optional<std::string>& model) {
  if (!model || text::trim_whitespace(*model).empty()) return kUnknownModel;
  return *model;
}

template <class Entry>
void add_usage(Entry& e, const models::AgentSession& s) {
  e.session_count += 1;
  e.message_count += s.message_count;
  e.input_tokens += s.input_tokens;
  e.output_tokens += s.output_tokens;
  e.cache_read_tokens += s.cache_read_tokens;
  e.cache_creation_tokens += s.cache_creation_tokens;
}

template <class Entry>
std::vector<Entry> values_of(TextMap<Entry>& map) {
  std::vector<Entry> out;
  out.reserve(map.size());
  for (auto& [key, entry] : map) out.push_back(std::move(entry));
  return out;
}

}  // namespace

ConversationStats summarize_sessions(const std::vector<models::AgentSession>& sessions) {
  ConversationStats result;
  std::unordered_map<std::uint64_t, DailyActivityStats> by_day;
  std::array<std::optional<AgentActivityStats>, std::size(kAllAgents)> by_agent;
  TextMap<ModelStats> by_model;
  TextMap<ProjectStats> by_project;

  for (const auto& s : sessions) {
    result.message_count += s.message_count;
    result.input_tokens += s.input_tokens;
    result.output_tokens += s.output_tokens;
    result.cache_read_tokens += s.cache_read_tokens;
    result.cache_creation_tokens += s.cache_creation_tokens;

    // Days follow the last update, in UTC.
    const std::uint64_t day = models::to_millis(s.updated_at) / kMillisPerDay * kMillisPerDay;
    auto& d = by_day[day];
    d.day_start_ms = day;
    d.session_count += 1;
    d.message_count += s.message_count;

    auto& agent = by_agent[static_cast<std::size_t>(s.agent)];
    if (!agent) agent = AgentActivityStats{.agent = s.agent};
    add_usage(*agent, s);

    const std::string_view model = model_key(s.model);
    auto& m = entry_for(by_model, model);
    if (m.session_count == 0) m.model = model;
    add_usage(m, s);

    auto& p = entry_for(by_project, s.project_path);
    if (p.session_count == 0) p.project_path = s.project_path;
    p.session_count += 1;
    p.message_count += s.message_count;
  }

  result.session_count = sessions.size();

  for (auto& a : by_agent)
    if (a) result.agents.push_back(*a);
  std::stable_sort(result.agents.begin(), result.agents.end(), [](const auto& a, const auto& b) {
    return display_name(a.agent) < display_name(b.agent);
  });

  result.models = values_of(by_model);
  std::stable_sort(result.models.begin(), result.models.end(), [](const auto& a, const auto& b) {
    if (a.session_count != b.session_count) return a.session_count > b.session_count;
    return a.model < b.model;
  });

  result.projects = values_of(by_project);
  std::stable_sort(result.projects.begin(), result.projects.end(),
                   [](const auto& a, const auto& b) {
                     if (a.session_count != b.session_count)
                       return a.session_count > b.session_count;
                     return a.project_path < b.project_path;
                   });
  result.project_count = result.projects.size();

  result.daily_activity.reserve(by_day.size());
  for (const auto& [day, entry] : by_day) result.daily_activity.push_back(entry);
  std::stable_sort(result.daily_activity.begin(), result.daily_activity.end(),
                   [](const auto& a, const auto& b) { return a.day_start_ms < b.day_start_ms; });
  return result;
}

}  // namespace tamsel::stats
