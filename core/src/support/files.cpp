#include "support/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/paths.h"
#include "support/retry.h"
#include "support/text.h"

namespace tamsel::files {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

class Dir {
 public:
  explicit Dir(DIR* d) : d_(d) {}
  ~Dir() {
    if (d_) ::closedir(d_);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  DIR* get() const { return d_; }

 private:
  DIR* d_;
};

constexpr std::size_t kRepairRoom = 4096;
constexpr std::size_t kChunk = 64 * 1024;

std::optional<std::filesystem::file_type> type_from_mode(mode_t mode) {
  using ft = std::filesystem::file_type;
  if (S_ISREG(mode)) return ft::regular;
  if (S_ISDIR(mode)) return ft::directory;
  if (S_ISLNK(mode)) return ft::symlink;
  if (S_ISFIFO(mode)) return ft::fifo;
  if (S_ISSOCK(mode)) return ft::socket;
  if (S_ISCHR(mode)) return ft::character;
  if (S_ISBLK(mode)) return ft::block;
  return ft::unknown;
}

OpenHook& open_hook() {
  static OpenHook hook;
  return hook;
}

// O_NONBLOCK keeps open() from waiting on a FIFO.
int open_for_reading(const Path& path) {
  if (auto error = injected_open_error(path)) {
    errno = *error;
    return -1;
  }
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

}  // namespace

ScopedOpenHook::ScopedOpenHook(OpenHook hook) : previous_(std::move(open_hook())) {
  open_hook() = std::move(hook);
}

ScopedOpenHook::~ScopedOpenHook() { open_hook() = std::move(previous_); }

std::optional<int> injected_open_error(const Path& path) {
  const OpenHook& hook = open_hook();
  return hook ? hook(path) : std::nullopt;
}

bool opens_now(const Path& path) { return Fd(open_for_reading(path)).get() >= 0; }

namespace {

// Reads the whole file into the front of `buffer`, which only ever grows: a
// buffer used for file after file is zero-filled and mapped once, not per
// file. Answers how many bytes the file gave.
Result<std::size_t, IoError> read_into(const Path& path, std::string& buffer,
                                       std::size_t room) {
  // The type check below refuses a FIFO the open did not wait on.
  Fd fd(open_for_reading(path));
  if (fd.get() < 0) return make_err(IoError::from_errno(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return make_err(IoError::from_errno(errno));
  if (S_ISDIR(st.st_mode)) return make_err(IoError::from_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) return make_err(IoError::from_errno(EINVAL));

  const std::size_t expected = static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0);
  if (buffer.size() < expected) {
    buffer.reserve(expected + room);
    buffer.resize(expected);
  }
  std::size_t used = 0;
  // A file that reports no size (some file systems do) is read to its end in
  // chunks; any other file up to the size it had when opened.
  const bool sized = expected > 0;
  // A file system that answers EINTR to every read has the file skipped.
  const retry::Deadline deadline = retry::Deadline::after(retry::kInterruptedCallPatience);
  for (;;) {
    const std::size_t limit = sized ? expected : buffer.size();
    if (used == limit) {
      if (sized) break;
      buffer.resize(buffer.size() + kChunk);
      continue;
    }
    const ssize_t n = retry::while_interrupted(
        deadline, [&] { return ::read(fd.get(), buffer.data() + used, limit - used); });
    if (n < 0) return make_err(IoError::from_errno(errno));
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  return used;
}

}  // namespace

Result<std::string, IoError> read_file_bytes(const Path& path) {
  std::string buffer;
  // Room for a few replacement characters, so the UTF-8 repair of a large
  // file does not have to move it.
  auto used = read_into(path, buffer, kRepairRoom);
  if (!used) return make_err(used.error());
  buffer.resize(*used);
  return buffer;
}

Result<std::string_view, IoError> read_file_utf8_into(const Path& path, std::string& buffer) {
  auto used = read_into(path, buffer, 0);
  if (!used) return make_err(used.error());
  const std::string_view bytes(buffer.data(), *used);
  if (text::is_valid_utf8(bytes)) return bytes;
  buffer = text::lossy_utf8(bytes);
  return std::string_view(buffer);
}

Result<std::string, IoError> read_file_utf8(const Path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return bytes;
  text::make_valid_utf8(*bytes);
  return bytes;
}

void note_skipped(SkippedFiles* skipped, const Path& path, std::string error) {
  if (skipped) skipped->push_back(SkippedFile{path, std::move(error)});
}

bool is_absent(const IoError& error) {
  return error.kind == IoError::Kind::Os && (error.code == ENOENT || error.code == ENOTDIR);
}

Result<std::vector<DirEntry>, IoError> list_dir(const Path& folder) {
  Dir dir(::opendir(folder.c_str()));
  if (!dir.get()) return make_err(IoError::from_errno(errno));
  std::vector<DirEntry> entries;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(dir.get());
    if (!e) break;
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    DirEntry entry;
    entry.name = e->d_name;
    entry.path = folder / entry.name;
    if (e->d_type != DT_UNKNOWN) {
      entry.type = type_from_mode(DTTOIF(e->d_type));
    } else {
      struct stat st {};
      if (::lstat(entry.path.c_str(), &st) == 0) entry.type = type_from_mode(st.st_mode);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

namespace {

// The walk below `root`, whose own listing the caller has already done.
void collect_below(std::vector<DirEntry> root_entries,
                   const std::function<bool(const DirEntry&)>& keep, std::vector<Path>& out,
                   SkippedFiles* skipped) {
  struct Frame {
    std::vector<DirEntry> entries;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{std::move(root_entries), 0});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next >= top.entries.size()) {
      stack.pop_back();
      continue;
    }
    DirEntry& entry = top.entries[top.next++];
    if (!entry.type) continue;
    if (*entry.type == std::filesystem::file_type::directory) {
      Path sub = entry.path;  // the push below may reallocate the stack
      auto listed = list_dir(sub);
      if (listed)
        stack.push_back(Frame{std::move(*listed), 0});
      else if (!is_absent(listed.error()))
        note_skipped(skipped, sub, listed.error().message());
    } else if (keep(entry)) {
      out.push_back(entry.path);
    }
  }
}

}  // namespace

void collect_files(const Path& root, const std::function<bool(const DirEntry&)>& keep,
                   std::vector<Path>& out, SkippedFiles* skipped) {
  auto listed = list_dir(root);
  if (!listed) return;
  collect_below(std::move(*listed), keep, out, skipped);
}

Result<std::vector<Path>, IoError> collect_source_files(
    const Path& root, const std::function<bool(const DirEntry&)>& keep, SkippedFiles* skipped) {
  std::vector<Path> out;
  auto listed = list_dir(root);
  if (!listed) {
    if (is_absent(listed.error())) return out;
    return make_err(listed.error());
  }
  collect_below(std::move(*listed), keep, out, skipped);
  return out;
}

bool is_folder_below_root(const Path& folder, SkippedFiles* skipped) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) {
    if (is_dir_following_links(folder))
      note_skipped(skipped, folder, std::string(kFolderLinkNotFollowed));
    return false;
  }
  return S_ISDIR(st.st_mode);
}

void collect_files_below_root(const Path& folder,
                              const std::function<bool(const DirEntry&)>& keep,
                              std::vector<Path>& out, SkippedFiles* skipped) {
  if (is_folder_below_root(folder, skipped)) collect_files(folder, keep, out, skipped);
}

bool has_extension(const DirEntry& entry, std::string_view ext) {
  auto e = paths::extension(Path(entry.name));
  return e && *e == ext;
}

bool exists_following_links(const Path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

bool is_dir_following_links(const Path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file_following_links(const Path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::int64_t> modified_time_ns(const Path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

}  // namespace tamsel::files
