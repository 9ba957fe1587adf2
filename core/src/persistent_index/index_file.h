#pragma once

// Where the index file lives and how every entry point opens it. Each entry
// point opens its own connection and drops it before returning.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace tamsel::persistent_index {

// Where the index is, one rule for every mode that writes or reads it: the
// path the command line gave (`use_given_index_path`), else
// TAMSEL_INDEX_PATH when it is set and not empty (an empty value would open
// a throw-away temporary database); otherwise "index.sqlite" in
// `default_index_folder()` when an index is there (even in a folder that
// can no longer be written: a refresh then fails saying so), or when that
// folder is there, or can be made, and the process may enter it and make
// files in it; otherwise the same name in `temporary_index_folder()`. Makes
// the default folder when it is missing.
std::filesystem::path default_index_path();

// The same answer for a reader that must make nothing: a default folder not
// made yet is where the index will be when a writer could make it, else the
// fallback, as a writer would find it.
std::filesystem::path existing_default_index_path();

// The index the command line named (--index-path), for the whole run: it
// comes first in `default_index_path()` and `existing_default_index_path()`,
// and a program started by this one is handed it. Set at the start of main,
// before any thread; an empty path takes it back.
void use_given_index_path(const std::filesystem::path& path);
std::optional<std::filesystem::path> given_index_path();

// The per-user data folder that holds the index: on macOS
// <home>/Library/Application Support/Tamsel; elsewhere $XDG_DATA_HOME/Tamsel,
// or <home>/.local/share/Tamsel when XDG_DATA_HOME is unset or not absolute.
// <home> is `paths::home_dir()`; without one, `temporary_index_folder()`.
std::filesystem::path default_index_folder();

// The fallback folder: a per-user folder in the system's temporary folder, so
// users of one machine never share (or hijack) each other's index.
std::filesystem::path temporary_index_folder();

// Creates the folder that holds `index_path` with every missing ancestor
// (created folders get mode 0700: the index holds whole transcripts). The
// temporary fallback folder is refused when it is a symbolic link or belongs
// to another user. Error text: "could not create index directory <folder>: ...".
db::SqliteResult<Unit> prepare_index_folder(const std::filesystem::path& index_path);

// SQLite's application_id of an index file ("TmsL"), set when the file is
// created. A file from before the mark that holds our schema and metadata
// gets it on its next read-write opening.
inline constexpr std::int32_t kIndexApplicationId = 0x546d734c;

// How long a connection waits for another connection's lock before SQLite's
// busy error: the app's auto-refresh and a probe run may write at once, and
// the later one queues behind the earlier one's transaction. A full rewrite
// of a large history (a million messages) holds the lock about 20 s.
inline constexpr int kIndexBusyTimeoutMs = 30000;

// Read-write opening shared by every writer: folder, file (created 0600),
// connection with flags 6, then `ensure_schema`. The path must be absent or
// a regular file (a link is followed only to an existing file); a file that
// is not ours is neither written nor migrated, and the error names its path.
// A file and a "Tamsel" folder of ours with loose modes are made private; a
// file without its owner's write permission is refused and left as it is.
db::SqliteResult<db::SqliteConnection> open_index_for_write(
    const std::filesystem::path& index_path);

// Read-only opening (flags 1): never creates the file, never migrates it;
// refuses what `open_index_for_write` refuses, without changing anything.
db::SqliteResult<db::SqliteConnection> open_index_read_only(
    const std::filesystem::path& index_path);

// How hard `set_aside_corrupt_index` looks: a quick look touches the schema
// and the first row of every table (a few pages, every refresh can afford
// it); a thorough one also reads every page and both full-text indexes.
enum class CorruptionCheck { Quick, Thorough };

// A refresh's first step and its retry: when the file at `index_path` is an
// index of ours that SQLite reports corrupt, it is renamed, with its -wal,
// -shm and -journal files, to "<name>.corrupt-<n>" (the first n free for all
// of them), so the refresh writes a new index. Returns the new name, or none
// when there is no file or it is sound. A file SQLite cannot read at all
// (truncated, a damaged header) is ours when its raw header still carries our
// mark or is SQLite's header cut short. A foreign file is an error and is
// left alone, as is a file that cannot be shown to be ours.
db::SqliteResult<std::optional<std::filesystem::path>> set_aside_corrupt_index(
    const std::filesystem::path& index_path, CorruptionCheck check);

// `message` naming the index file, unless it already does: SQLite's own
// words ("database or disk is full") do not say which file failed.
std::string with_index_path(const std::filesystem::path& index_path, std::string message);

// What stands at the index path, as every reader tells it.
enum class IndexCondition {
  // Nothing at all (not even a dangling link), or a file a build cut short
  // left, without its tables or without a byte: no refresh has built the
  // index yet, and the next one builds it.
  NoIndex,
  // An index of ours SQLite calls malformed, not a database, or finds a page
  // of broken: a refresh sets it aside and builds a new one.
  Damaged,
  // Anything else: a failed read is told in its own words.
  Other,
};

struct IndexHealth {
  IndexCondition condition;
  std::string damage;  // SQLite's words, when damaged
};

// The one classification every reader uses. Without `failed_read` it reads
// only the file's layout (what every opening reads); given a reader's
// failure, it also takes SQLite's words from it, or the quick look a
// refresh takes, to tell damage on a page the layout does not touch.
IndexHealth index_health(const std::filesystem::path& index_path,
                         std::string_view failed_read = {});

// Whether `index_health` finds no index at `index_path`.
bool index_absent(const std::filesystem::path& index_path);

// Where SQLite keeps the file named `index_path` + `suffix`: beside the
// index file itself, an index reached through a link included.
std::filesystem::path index_companion(const std::filesystem::path& index_path,
                                      std::string_view suffix);

// Refuses `entry`, a name beside the index a writer would clear or make,
// when another user stands there (a file of theirs, a link they made): told
// as the index's own files are, with whose it is and a way out. The index's
// owner (the process's user when there is no index yet) may stand there.
db::SqliteResult<Unit> check_entry_beside_index(const std::filesystem::path& index_path,
                                                const std::filesystem::path& entry);

// The writers' lock file beside the index ("-lock", held to the rules of
// the companions), opened for a writer with the checks of
// `open_index_for_write` before it, made (0600) when missing. -1 when the
// folder cannot take it; the writer's opening then says why.
db::SqliteResult<int> open_index_lock(const std::filesystem::path& index_path);

// What a failed read of the index tells the user, by `index_health`: when
// there is no index yet, that a refresh builds it, or why it cannot; when it
// is damaged, SQLite's words and that a refresh sets it aside and builds a
// new one; else `message` naming the index file.
std::string index_read_error(const std::filesystem::path& index_path, std::string message);

// Runs `body` inside "BEGIN IMMEDIATE TRANSACTION". A failing body is rolled
// back (the rollback's own result ignored) and its error returned; a failing
// BEGIN or COMMIT is returned as is. BEGIN waits up to the busy timeout for
// another writer to finish. Every failure ends with the write-ahead log
// emptied, unless a reader holds it. On the connection of
// `in_one_write_transaction`, `body` runs in a savepoint of its transaction
// instead: a failing body is undone alone, and nothing is committed yet.
db::SqliteResult<Unit> in_immediate_transaction(
    db::SqliteConnection& connection, const std::function<db::SqliteResult<Unit>()>& body);

// As in_immediate_transaction, but on the connection of
// `in_one_write_transaction` a failing `body` undoes the whole transaction,
// and every later write of it fails with the same error. For a rewrite of
// every row: a savepoint would copy each page the file had before it into
// memory, as it is first written again, to undo the body alone.
db::SqliteResult<Unit> in_transaction_undone_whole(
    db::SqliteConnection& connection, const std::function<db::SqliteResult<Unit>()>& body);

// Runs `body` with every writer's opening of `index_path` on this thread
// handed one connection, whose writes all go into one immediate transaction,
// begun by the first of them (the lock is not held while histories are
// read). It commits when `body` succeeds, and otherwise rolls back, so the
// index is as before; the write-ahead log is then emptied, unless a reader
// holds it. Once SQLite has ended the transaction itself (a full disk can),
// every later write of `body` fails with that first error.
db::SqliteResult<Unit> in_one_write_transaction(
    const std::filesystem::path& index_path, const std::function<db::SqliteResult<Unit>()>& body);

// The system clock as whole milliseconds since 1970, 0 before 1970.
std::uint64_t now_millis();

}  // namespace tamsel::persistent_index
