#include "db/schema.h"

#include <string>
#include <utility>
#include <vector>

namespace tamsel::db {
namespace {

std::string folded(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

SqliteResult<Schema> Schema::of(SqliteConnection& connection) {
  Schema schema;
  auto tables = connection.prepare(
      "SELECT name FROM sqlite_master WHERE type IN ('table', 'view') ORDER BY name");
  if (!tables) return make_err(std::move(tables).error());
  std::vector<std::string> names;
  for (;;) {
    auto step = tables->step();
    if (!step) return make_err(std::move(step).error());
    if (*step == StepResult::Done) break;
    if (auto name = tables->column_raw_text(0)) names.emplace_back(*name);
  }
  // The table's name is bound, never spliced into the text.
  auto columns = connection.prepare("SELECT name FROM pragma_table_xinfo(?1)");
  if (!columns) return make_err(std::move(columns).error());
  for (const std::string& table : names) {
    auto& known = schema.tables_[folded(table)];
    columns->reset();
    if (auto bound = columns->bind_text(1, table); !bound)
      return make_err(std::move(bound).error());
    for (;;) {
      auto step = columns->step();
      // A view over a table since dropped, or a virtual table of a module
      // this build lacks (an extension the agent loads), cannot list its
      // columns: it has none here, and the rest of the schema stands.
      if (!step || *step == StepResult::Done) break;
      if (auto name = columns->column_raw_text(0)) known.insert(folded(*name));
    }
  }
  return schema;
}

bool Schema::has_table(std::string_view table) const { return tables_.count(folded(table)) > 0; }

bool Schema::has(std::string_view table, std::string_view column) const {
  auto found = tables_.find(folded(table));
  return found != tables_.end() && found->second.count(folded(column)) > 0;
}

std::string Schema::column_or(std::string_view table, std::string_view column,
                              std::string_view missing) const {
  return has(table, column) ? quoted_identifier(column) : std::string(missing);
}

std::string Schema::first_of(std::string_view table,
                             std::initializer_list<std::string_view> columns,
                             std::string_view missing) const {
  for (std::string_view column : columns)
    if (has(table, column)) return quoted_identifier(column);
  return std::string(missing);
}

std::string quoted_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '\0') continue;
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string missing_table_issue(std::string_view table) {
  return "the database has no table \"" + std::string(table) + "\"";
}

}  // namespace tamsel::db
