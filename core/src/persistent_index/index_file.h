#pragma once

// Where the index file lives and how every entry point opens it. Each entry
// point opens its own connection and drops it before returning.

#include <cstdint>
#include <filesystem>
#include <functional>

#include "db/sqlite.h"

namespace tamsel::persistent_index {

// TAMSEL_INDEX_PATH when it is set and not empty (an empty value would open a
// throw-away temporary database); otherwise "index.sqlite" in
// `default_index_folder()` when that folder can be created and written;
// otherwise the same name in `temporary_index_folder()`.
std::filesystem::path default_index_path();

// The per-user data folder that holds the index: on macOS
// $HOME/Library/Application Support/Tamsel; elsewhere $XDG_DATA_HOME/Tamsel,
// or $HOME/.local/share/Tamsel when XDG_DATA_HOME is unset or not absolute.
// Without HOME the system's temporary folder stands in for it.
std::filesystem::path default_index_folder();

// The fallback folder: a per-user folder in the system's temporary folder, so
// users of one machine never share (or hijack) each other's index.
std::filesystem::path temporary_index_folder();

// Creates the folder that holds `index_path` with every missing ancestor
// (created folders get mode 0700: the index holds whole transcripts). The
// temporary fallback folder is refused when it is a symbolic link or belongs
// to another user. Error text: "could not create index directory <folder>: ...".
db::SqliteResult<Unit> prepare_index_folder(const std::filesystem::path& index_path);

// Read-write opening shared by every writer: folder, file (created 0600),
// connection with flags 6, then `ensure_schema`.
db::SqliteResult<db::SqliteConnection> open_index_for_write(
    const std::filesystem::path& index_path);

// Read-only opening (flags 1): never creates the file, never migrates it.
db::SqliteResult<db::SqliteConnection> open_index_read_only(
    const std::filesystem::path& index_path);

// Runs `body` inside "BEGIN IMMEDIATE TRANSACTION". A failing body is rolled
// back (the rollback's own result ignored) and its error returned; a failing
// BEGIN or COMMIT is returned as is. No busy timeout: a writer that meets
// another process's lock fails at once.
db::SqliteResult<Unit> in_immediate_transaction(
    db::SqliteConnection& connection, const std::function<db::SqliteResult<Unit>()>& body);

// The system clock as whole milliseconds since 1970, 0 before 1970.
std::uint64_t now_millis();

}  // namespace tamsel::persistent_index
