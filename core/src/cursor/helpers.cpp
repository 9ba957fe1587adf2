#include "cursor/helpers.h"

#include "cursor/scanners.h"
#include "support/files.h"
#include "support/text.h"

namespace tamsel::cursor {
namespace {

constexpr std::size_t kFirstLineChars = 80;

bool strip_suffix(std::string_view& text, std::string_view suffix) {
  if (text.size() < suffix.size() || text.substr(text.size() - suffix.size()) != suffix)
    return false;
  text.remove_suffix(suffix.size());
  return true;
}

// The last component of a path as a slice of its text (trailing separators
// ignored); empty for the root or a path ending in "..".
std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == ".." || name == "." || name == "/") return {};
  return name;
}

}  // namespace

db::SqliteResult<std::optional<std::string>> read_cursor_workspace_item(
    db::SqliteConnection& connection, std::string_view key) {
  auto statement = connection.prepare("SELECT value FROM ItemTable WHERE key = ?1 LIMIT 1");
  if (!statement) return make_err(std::move(statement).error());
  if (auto bound = statement->bind_text(1, key); !bound) return make_err(std::move(bound).error());
  auto step = statement->step();
  if (!step) return make_err(std::move(step).error());
  if (*step == db::StepResult::Done) return std::optional<std::string>();
  auto raw = statement->column_raw_text(0);
  if (!raw) return std::optional<std::string>();
  return std::optional<std::string>(text::lossy_utf8(text::up_to_nul(*raw)));
}

models::Instant file_modified_time(const std::filesystem::path& path) {
  auto ns = files::modified_time_ns(path);
  if (!ns) return models::kEpoch;
  return models::Instant(std::chrono::nanoseconds(*ns));
}

std::string first_line(std::string_view text) {
  auto newline = text.find('\n');
  if (newline != std::string_view::npos) {
    text = text.substr(0, newline);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  }
  return std::string(text.substr(0, text::byte_offset_of_char(text, kFirstLineChars)));
}

std::string_view cursor_agent_composer_id(std::string_view source_path, std::string_view id) {
  std::string_view name = last_component(source_path);
  if (!name.empty() && name != "store.db") {
    auto dot = name.rfind('.');
    std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
    if (text::is_valid_utf8(stem)) {
      if (!strip_suffix(stem, ".canvas.data")) strip_suffix(stem, ".canvas");
      return stem;
    }
  }
  auto colon = id.rfind(':');
  return colon == std::string_view::npos ? id : id.substr(colon + 1);
}

std::string_view cursor_agent_composer_id(const models::AgentSession& session) {
  return cursor_agent_composer_id(
      session.source_path ? std::string_view(session.source_path->native()) : std::string_view(),
      session.id);
}

bool is_blank(std::string_view text) { return text::trim_whitespace(text).empty(); }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<models::Instant> millis_field(std::string_view json, std::string_view key) {
  auto ms = extract_json_u64_field(json, key);
  if (!ms) return std::nullopt;
  return models::instant_from_millis(*ms);
}

}  // namespace tamsel::cursor
