#include "persistent_index/metadata.h"

#include "persistent_index/index_file.h"
#include "persistent_index/rules_upgrade.h"
#include "persistent_index/schema.h"
#include "support/text.h"

namespace tamsel::persistent_index {
namespace {

db::SqliteResult<Unit> write_metadata_value(db::SqliteConnection& connection, std::string_view key,
                                            std::string_view value) {
  auto statement =
      connection.prepare("INSERT OR REPLACE INTO metadata (key, value) VALUES (?1, ?2)");
  if (!statement.ok()) return make_err(std::move(statement).error());
  // NUL characters are dropped, as they would be from a quoted literal.
  if (auto bound = statement->bind_text(1, text::without_nul(key)); !bound.ok()) return bound;
  if (auto bound = statement->bind_text(2, text::without_nul(value)); !bound.ok()) return bound;
  auto step = statement->step();
  if (!step.ok()) return make_err(std::move(step).error());
  return Unit{};
}

db::SqliteResult<Unit> write_metadata_value(const std::filesystem::path& index_path,
                                            std::string_view key, std::string_view value) {
  auto connection = open_index_for_write(index_path);
  if (!connection.ok()) return make_err(std::move(connection).error());
  return in_immediate_transaction(*connection,
                                  [&] { return write_metadata_value(*connection, key, value); });
}

}  // namespace

db::SqliteResult<std::optional<std::string>> read_metadata_value(db::SqliteConnection& connection,
                                                                 std::string_view key) {
  auto statement = connection.prepare("SELECT value FROM metadata WHERE key = ?1 LIMIT 1");
  if (!statement.ok()) return make_err(std::move(statement).error());
  if (auto bound = statement->bind_text(1, text::without_nul(key)); !bound.ok())
    return make_err(std::move(bound).error());
  auto step = statement->step();
  if (!step.ok()) return make_err(std::move(step).error());
  if (*step == db::StepResult::Done) return std::optional<std::string>{};
  return statement->column_text(0);
}

db::SqliteResult<std::optional<std::string>> read_source_signature(
    const std::filesystem::path& index_path) {
  auto connection = open_index_read_only(index_path);
  if (!connection.ok()) return make_err(std::move(connection).error());
  return read_metadata_value(*connection, kSourceSignatureKey);
}

db::SqliteResult<Unit> write_source_signature(const std::filesystem::path& index_path,
                                              std::string_view signature) {
  return write_metadata_value(index_path, kSourceSignatureKey, signature);
}

db::SqliteResult<Unit> write_parse_issues(const std::filesystem::path& index_path,
                                          const std::vector<std::string>& messages) {
  std::string joined;
  for (const auto& message : messages) {
    auto trimmed = text::trim_whitespace(message);
    if (trimmed.empty()) continue;
    if (!joined.empty()) joined += '\n';
    joined += trimmed;
  }
  return write_metadata_value(index_path, kParseIssuesKey, joined);
}

db::SqliteResult<Unit> write_refresh_strategy(const std::filesystem::path& index_path,
                                              IndexRefreshStrategy strategy) {
  return write_metadata_value(index_path, kRefreshStrategyKey, refresh_strategy_name(strategy));
}

db::SqliteResult<Unit> write_row_rules_mark(const std::filesystem::path& index_path) {
  auto connection = open_index_for_write(index_path);
  if (!connection.ok()) return make_err(std::move(connection).error());
  return in_immediate_transaction(*connection, [&]() -> db::SqliteResult<Unit> {
    if (auto marked = write_metadata_value(*connection, kRowRulesKey, kRowRules); !marked.ok())
      return marked;
    // The rows are this build's: the room an upgrade once lacked is no
    // question any more.
    auto forget = connection->prepare("DELETE FROM metadata WHERE key = ?1");
    if (!forget.ok()) return make_err(std::move(forget).error());
    if (auto bound = forget->bind_text(1, kUpgradeRoomKey); !bound.ok()) return bound;
    auto step = forget->step();
    if (!step.ok()) return make_err(std::move(step).error());
    return Unit{};
  });
}

db::SqliteResult<Unit> write_refresh_strategy(db::SqliteConnection& connection,
                                              IndexRefreshStrategy strategy) {
  return write_metadata_value(connection, kRefreshStrategyKey, refresh_strategy_name(strategy));
}

db::SqliteResult<Unit> raise_index_generation(db::SqliteConnection& connection) {
  // A new count starts at a random number, not at 1: an index deleted and
  // built again by another process, or a damaged value started again, must
  // not read as the count a window last saw of the old file, which it would
  // if every file counted from 1. Below 2^53, so a count never overflows.
  auto statement = connection.prepare(
      "INSERT INTO metadata (key, value) VALUES (?1, CAST(abs(random() % 9007199254740992) + 1 "
      "AS TEXT)) ON CONFLICT (key) DO UPDATE SET value = CASE WHEN value <> '' AND value NOT "
      "GLOB '*[^0-9]*' AND length(value) <= 16 THEN CAST(CAST(value AS INTEGER) + 1 AS TEXT) "
      "ELSE CAST(abs(random() % 9007199254740992) + 1 AS TEXT) END");
  if (!statement.ok()) return make_err(std::move(statement).error());
  if (auto bound = statement->bind_text(1, kIndexGenerationKey); !bound.ok()) return bound;
  auto step = statement->step();
  if (!step.ok()) return make_err(std::move(step).error());
  return Unit{};
}

db::SqliteResult<std::uint64_t> read_index_generation(const std::filesystem::path& index_path) {
  auto connection = open_index_read_only(index_path);
  if (!connection.ok()) return make_err(std::move(connection).error());
  return read_index_generation(*connection);
}

db::SqliteResult<std::uint64_t> read_index_generation(db::SqliteConnection& connection) {
  auto value = read_metadata_value(connection, kIndexGenerationKey);
  if (!value.ok()) return make_err(std::move(value).error());
  std::uint64_t generation = 0;
  if (*value)
    for (char c : **value) {
      if (c < '0' || c > '9') return std::uint64_t{0};
      generation = generation * 10 + static_cast<std::uint64_t>(c - '0');
    }
  return generation;
}

}  // namespace tamsel::persistent_index
