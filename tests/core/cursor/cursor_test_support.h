#pragma once

// Builders for the Cursor databases the tests need, and the shared fixture
// tree: tests/fixtures/cursor/home copied under a temporary HOME and
// tests/fixtures/cursor/Cursor where the system keeps Cursor's application
// data, with its workspace, chat-store and global state databases created by
// SQLite.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace tamsel::cursor::testing {

namespace fs = std::filesystem;

#ifdef __APPLE__
inline constexpr std::string_view kApplicationData = "Library/Application Support/Cursor";
#else
inline constexpr std::string_view kApplicationData = ".config/Cursor";
#endif
inline constexpr std::string_view kWorkspaceStorage = "User/workspaceStorage";
inline constexpr std::string_view kGlobalStateDb = "User/globalStorage/state.vscdb";

// A state database with an ItemTable holding these key/value rows.
void make_state_db(const fs::path& path,
                   const std::vector<std::pair<std::string, std::string>>& items);

// Cursor's global state database: an ItemTable with `items` and a
// cursorDiskKV table with `rows` (key, value).
void make_global_state_db(const fs::path& path,
                          const std::vector<std::pair<std::string, std::string>>& items,
                          const std::vector<std::pair<std::string, std::string>>& rows);

// One row of a chat store's blobs table; nullopt stores NULL.
struct Blob {
  std::optional<std::string> id;
  std::optional<std::string> data;
};

// A chat store with one meta row (when given) and these blobs in order.
void make_chat_store(const fs::path& path, const std::optional<std::string>& meta_value,
                     const std::vector<Blob>& blobs);

// Lower-case hex digits of the bytes, as chat stores keep their metadata.
std::string hex(std::string_view bytes);

// Runs SQL against a new database file (for deliberately broken stores).
void make_database(const fs::path& path, std::string_view sql);

// The shared Cursor tree under a temporary HOME.
class CursorHome {
 public:
  CursorHome();
  const fs::path& home() const { return home_.path(); }
  fs::path application_data() const { return home() / kApplicationData; }
  fs::path workspace_storage() const { return application_data() / kWorkspaceStorage; }
  fs::path global_state_db() const { return application_data() / kGlobalStateDb; }
  fs::path agent_dir() const { return home() / ".cursor"; }

 private:
  tamsel::testing::TempHome home_;
};

}  // namespace tamsel::cursor::testing
