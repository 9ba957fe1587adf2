/*
 * Turns the app's custom-source payload into refresh sources: parse_custom_sources cuts it into
 * lines and hands each one to parse_line, which maps the slug through agent_from_slug and keeps
 * the path as written.
 */
#include "bridge/custom_sources.h"

#include <filesystem>
#include <string>

namespace tamsel::bridge {
namespace {

std::optional<refresh::RefreshSource> parse_line(std::string_view line) {
  const auto tab = line.find('\t');
  // Only the first tab splits the line, so a path may hold more tabs; a line with no tab at all
  // has no slug and is dropped.
  if (tab == std::string_view::npos) return std::nullopt;
  const auto agent = agent_from_slug(line.substr(0, tab));
  if (!agent) return std::nullopt;
  const std::string_view path = line.substr(tab + 1);
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  return refresh::RefreshSource{*agent, std::filesystem::path(std::string(path))};
}

}  // namespace

std::optional<AgentKind> agent_from_slug(std::string_view slug) {
  if (slug == "claude") return AgentKind::ClaudeCode;
  if (slug == "codex") return AgentKind::Codex;
  if (slug == "cursor") return AgentKind::Cursor;
  if (slug == "opencode" || slug == "openCode") return AgentKind::OpenCode;
  if (slug == "amp") return AgentKind::Amp;
  if (slug == "factory") return AgentKind::Factory;
  if (slug == "pi" || slug == "piAgent") return AgentKind::PiAgent;
  return std::nullopt;
}

std::vector<refresh::RefreshSource> parse_custom_sources(std::string_view payload) {
  std::vector<refresh::RefreshSource> out;
  while (!payload.empty()) {
    std::string_view line = payload;
    const auto feed = payload.find('\n');
    if (feed == std::string_view::npos) {
      payload = {};  // the last line stands as it is, a final "\r" included
    } else {
      line = payload.substr(0, feed);
      payload.remove_prefix(feed + 1);
      // Only one "\r" before the feed is dropped, so "a\r\r\n" leaves the line "a\r".
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    if (auto source = parse_line(line)) out.push_back(std::move(*source));
  }
  return out;
}

}  // namespace tamsel::bridge
