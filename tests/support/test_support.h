#pragma once

// Scoped temporary folders and environment for tests, so no test ever reads
// the real user's histories or writes outside its own folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::testing {

// A fresh folder under the system's temporary folder, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `contents` to `relative` (creating parent folders) and returns the path.
  std::filesystem::path write(std::string_view relative, std::string_view contents) const;
  std::filesystem::path mkdir(std::string_view relative) const;

 private:
  std::filesystem::path path_;
};

// Sets (or with nullopt unsets) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A process with no home at all, for as long as it lives: HOME unset and an
// effective uid the password database does not know (root takes one for the
// while, its saved uid taking it back after). Where neither can be had,
// `ready()` is false and the test has nothing to check. That uid reaches
// nothing of a checkout in a private folder (root's home, a 0700 mktemp):
// read the fixtures before this scope opens, never inside it.
class WithoutHome {
 public:
  WithoutHome();
  ~WithoutHome();
  WithoutHome(const WithoutHome&) = delete;
  WithoutHome& operator=(const WithoutHome&) = delete;
  bool ready() const { return ready_; }

 private:
  ScopedEnv home_{"HOME", std::nullopt};
  bool switched_ = false;
  bool ready_ = false;
};

// A temporary folder that is HOME for the scope, with no XDG base folder
// set, so that every default location lies below it.
class TempHome {
 public:
  TempHome() : env_("HOME", dir_.path().string()) {}
  const std::filesystem::path& path() const { return dir_.path(); }
  const TempDir& dir() const { return dir_; }
  std::filesystem::path write(std::string_view relative, std::string_view contents) const {
    return dir_.write(relative, contents);
  }
  std::filesystem::path mkdir(std::string_view relative) const { return dir_.mkdir(relative); }
  // Moves what is at `relative` to a disk folder of its own and puts a link
  // that leads nowhere in its place, as when the disk holding it is away
  // (`nowhere`, when given, is the link's target below HOME); and back.
  void send_away(const std::string& relative, const std::string& nowhere = "") const;
  void bring_back(const std::string& relative) const;

 private:
  static std::string disk_name(const std::string& relative);
  TempDir dir_;
  ScopedEnv env_;
  ScopedEnv data_{"XDG_DATA_HOME", std::nullopt};
  ScopedEnv cache_{"XDG_CACHE_HOME", std::nullopt};
};

// Cursor's user folder under HOME: where the system keeps application data.
#ifdef __APPLE__
inline constexpr const char* kCursorUserDir = "Library/Application Support/Cursor/User";
#else
inline constexpr const char* kCursorUserDir = ".config/Cursor/User";
#endif

// Sets a file's modification time to `seconds_since_epoch`.
void set_mtime(const std::filesystem::path& p, double seconds_since_epoch);

// Writes an OpenCode database holding one session (`session`, o-1 unless
// told, in /w/open, one user message, 5 input and 7 output tokens).
void write_opencode_database(const std::filesystem::path& file, const std::string& session = "o-1");

}  // namespace tamsel::testing
