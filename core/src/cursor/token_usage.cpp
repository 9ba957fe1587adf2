#include "cursor/token_usage.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>

#include "cursor/helpers.h"
#include "cursor/locations.h"
#include "cursor/scanners.h"
#include "db/sqlite.h"
#include "support/files.h"
#include "support/text.h"

namespace tamsel::cursor {
namespace {

using UsageMap = std::unordered_map<std::string, CursorAgentTokenUsage>;

constexpr std::uint32_t kDefaultWindow = 200000;
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::string_view kCanvasPrefix = "context-usage-";
constexpr std::string_view kCanvasSuffix = ".canvas.data.json";

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// A decimal floating-point number filling the whole text, with an optional
// leading "+". Out-of-range values are refused: an overflow could only give a
// token count that does not fit, and an underflow a count of 0, and a session
// without usage already holds both.
std::optional<double> parse_decimal(std::string_view text) {
  if (text.size() > 1 && text[0] == '+' && text[1] != '+' && text[1] != '-') text.remove_prefix(1);
  double value = 0;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> context_usage_percent(std::string_view object) {
  auto value = json_scan::member_value(object, "contextUsagePercent");
  if (!value) return std::nullopt;
  std::size_t end = 0;
  while (end < value->size() && is_number_char((*value)[end])) ++end;
  if (end == 0) return std::nullopt;
  return parse_decimal(value->substr(0, end));
}

namespace {

Status<CursorError> read_global_state(UsageMap& usage) {
  auto db_path = default_cursor_global_storage_state_db();
  if (!db_path || !files::exists_following_links(*db_path)) return Unit{};
  auto connection = db::open_agent_database(*db_path);
  if (!connection) return make_err(CursorError::from_message(connection.error().message));
  auto statement = connection->prepare("SELECT value FROM ItemTable WHERE key = ?1 LIMIT 1");
  if (!statement) return make_err(CursorError::from_message(statement.error().message));
  if (auto bound = statement->bind_text(1, "composer.composerHeaders"); !bound)
    return make_err(CursorError::from_message(bound.error().message));
  auto step = statement->step();
  if (!step) return make_err(CursorError::from_message(step.error().message));
  if (*step == db::StepResult::Done) return Unit{};
  auto value = statement->column_text(0);
  if (!value) return Unit{};

  std::string_view headers = *value;
  std::string_view composers = extract_json_array_field(headers).value_or(headers);
  for (std::string_view object : json_objects_in_array(composers)) {
    auto composer_id = extract_json_string_field(object, "composerId");
    if (!composer_id) continue;
    auto percent = context_usage_percent(object);
    if (!percent) continue;
    auto& entry = usage[std::move(*composer_id)];
    entry.context_usage_percent = *percent;
    if (!entry.context_window_size) entry.context_window_size = kDefaultWindow;
  }
  return Unit{};
}

bool is_context_usage_file(std::string_view name) {
  return name.size() >= kCanvasPrefix.size() + kCanvasSuffix.size() &&
         name.substr(0, kCanvasPrefix.size()) == kCanvasPrefix &&
         name.substr(name.size() - kCanvasSuffix.size()) == kCanvasSuffix &&
         text::is_valid_utf8(name);
}

void read_context_usage_files(const std::filesystem::path& agent_folder, UsageMap& usage) {
  // As for the transcripts, no folder link below the agent folder is followed.
  const auto projects_dir = agent_folder / "projects";
  if (!files::is_folder_below_root(projects_dir)) return;
  auto projects = files::list_dir(projects_dir);
  if (!projects) return;
  for (const auto& project : *projects) {
    if (project.type != std::filesystem::file_type::directory) continue;
    if (!files::is_folder_below_root(project.path / "canvases")) continue;
    auto canvases = files::list_dir(project.path / "canvases");
    if (!canvases) continue;
    for (const auto& canvas : *canvases) {
      if (!is_context_usage_file(canvas.name)) continue;
      auto contents = files::read_file_utf8(canvas.path);
      if (!contents) continue;
      auto composer_id = extract_json_string_field(*contents, "composerId");
      if (!composer_id) continue;
      auto total = extract_json_u64_field(*contents, "totalTokensUsed");
      if (!total || *total > kU32Max) continue;
      auto window = extract_json_u64_field(*contents, "contextWindowSize");
      std::uint32_t window_size =
          window && *window <= kU32Max ? static_cast<std::uint32_t>(*window) : kDefaultWindow;
      auto& entry = usage[std::move(*composer_id)];
      entry.total_tokens_used = static_cast<std::uint32_t>(*total);
      entry.context_window_size = window_size;
      // A zero window leaves any percent already known in place.
      if (window_size != 0)
        entry.context_usage_percent =
            static_cast<double>(*total) / static_cast<double>(window_size) * 100.0;
    }
  }
}

}  // namespace

std::optional<std::uint32_t> tokens_from_percent(double percent, std::uint32_t window) {
  double tokens = std::round(percent / 100.0 * static_cast<double>(window));
  if (std::isnan(tokens)) return std::nullopt;
  if (tokens < 0) return 0;
  if (std::isinf(tokens) || tokens > static_cast<double>(kU32Max)) return std::nullopt;
  return static_cast<std::uint32_t>(tokens);
}

Status<CursorError> apply_cursor_agent_token_usage(const std::filesystem::path& agent_folder,
                                                   std::vector<models::AgentSession>& sessions) {
  UsageMap usage;
  // An unreadable global store costs only its own figures: the canvases'
  // still apply, and its error is answered after them.
  auto global = read_global_state(usage);
  read_context_usage_files(agent_folder, usage);
  if (usage.empty()) return global;

  for (auto& session : sessions) {
    auto found = usage.find(std::string(cursor_agent_composer_id(session)));
    if (found == usage.end()) continue;
    const CursorAgentTokenUsage& entry = found->second;
    std::optional<std::uint32_t> tokens = entry.total_tokens_used;
    if (!tokens && entry.context_usage_percent)
      tokens = tokens_from_percent(*entry.context_usage_percent,
                                   entry.context_window_size.value_or(kDefaultWindow));
    if (!tokens) continue;
    session.input_tokens = *tokens;
    session.output_tokens = 0;
  }
  return global;
}

}  // namespace tamsel::cursor
