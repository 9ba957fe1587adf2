#pragma once

// Small pieces shared by the Cursor workspace, agent and token-usage readers.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "models/models.h"

namespace tamsel::cursor {

// The JSON text stored under `key` in a Cursor state database's ItemTable:
// none when there is no row or the value is NULL, the text up to its first
// NUL (invalid UTF-8 replaced) otherwise; a failing query is an error.
db::SqliteResult<std::optional<std::string>> read_cursor_workspace_item(
    db::SqliteConnection& connection, std::string_view key);

// The file's modification time, or 1970 itself when it cannot be read.
models::Instant file_modified_time(const std::filesystem::path& path);

// The text up to its first line feed (a carriage return before it dropped),
// cut to 80 characters.
std::string first_line(std::string_view text);

// The id by which one conversation of Cursor's agent is known across its
// transcript, its chat store and its token-usage records: a transcript's file
// stem, or for a chat store (source "store.db") the part of the session id
// after its last ":", which is the chat folder's name.
std::string_view cursor_agent_composer_id(const models::AgentSession& session);
// The same, of a session read from `source_path` under the id `id`.
std::string_view cursor_agent_composer_id(std::string_view source_path, std::string_view id);

// Whether the text is empty or only white space.
bool is_blank(std::string_view text);

// The value of a hexadecimal digit, or -1 for any other character.
int hex_digit(char c);

// The time stored as milliseconds since 1970 under `key` of a JSON object.
std::optional<models::Instant> millis_field(std::string_view json, std::string_view key);

}  // namespace tamsel::cursor
