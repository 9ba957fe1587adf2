#pragma once

// What an agent's database holds, asked of the database itself: its tables
// and each table's columns. Every agent has changed its schema over its
// releases, so a reader names in its queries only the columns the database
// reported and the reader knows, and reads a column it does not find as an
// empty field instead of failing the whole source on it.

#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace tamsel::db {

class Schema {
 public:
  // Lists the tables and views of `connection` and their columns (hidden
  // and generated ones too), once; the reader asks this copy afterwards.
  static SqliteResult<Schema> of(SqliteConnection& connection);

  // Names compare as SQLite compares them: ASCII letters without case.
  bool has_table(std::string_view table) const;
  bool has(std::string_view table, std::string_view column) const;

  // `column`, quoted as an identifier, where the table has it; otherwise
  // `missing`, an SQL expression the reader gives (NULL, 0, '').
  std::string column_or(std::string_view table, std::string_view column,
                        std::string_view missing) const;

  // The first of `columns` the table has, quoted; `missing` where none.
  std::string first_of(std::string_view table, std::initializer_list<std::string_view> columns,
                       std::string_view missing) const;

 private:
  // Folded names of each table, to the folded names of its columns.
  std::map<std::string, std::set<std::string>> tables_;
};

// An identifier in double quotes, inner quotes doubled. Only ever given a
// name the reader itself holds, so the text of a query never comes from the
// database's own contents.
std::string quoted_identifier(std::string_view name);

// The issue of a database that lacks a table its reader reads: a part the
// table holds is read as empty and noted with it; without the table that
// lists the sessions the store fails with it, as a database that is not the
// agent's (an empty file) does.
std::string missing_table_issue(std::string_view table);

}  // namespace tamsel::db
