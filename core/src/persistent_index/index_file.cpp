#include "persistent_index/index_file.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "models/models.h"
#include "persistent_index/index_build.h"
#include "persistent_index/schema.h"
#include "support/give_back.h"
#include "support/io_error.h"
#include "support/paths.h"
#include "support/process_identity.h"
#include "support/retry.h"

namespace tamsel::persistent_index {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kIndexFileMode = 0600;

bool is_directory_following_links(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates `folder` and every missing ancestor, each with mode 0700 (less the
// umask). An existing folder is left as it is.
Result<Unit, IoError> create_folders(const fs::path& folder) {
  if (paths::would_make_home(folder)) return make_err(IoError::from_errno(ENOENT));
  std::vector<fs::path> missing;
  for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return make_err(IoError::from_errno(EEXIST));
      break;
    }
    if (errno != ENOENT) return make_err(IoError::from_errno(errno));
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), kFolderMode) == 0) continue;
    int err = errno;
    // Another process may have created it meanwhile.
    if (err == EEXIST && is_directory_following_links(*it)) continue;
    return make_err(IoError::from_errno(err));
  }
  return Unit{};
}

// Whether `create_folders(folder)` would make it, made nothing of: the
// nearest entry on its way that is there is a folder this process may make
// entries in.
bool folders_could_be_made(const fs::path& folder) {
  if (paths::would_make_home(folder)) return false;
  struct stat st;
  fs::path p = folder;
  while (::stat(p.c_str(), &st) != 0) {
    if (errno != ENOENT || p == p.parent_path() || p.parent_path().empty()) return false;
    p = p.parent_path();
  }
  return S_ISDIR(st.st_mode) && ::faccessat(AT_FDCWD, p.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

bool is_temporary_index_folder(const fs::path& folder) {
  return folder.lexically_normal() == temporary_index_folder().lexically_normal();
}

// SQLite creates new files 0644; the index holds whole transcripts, so it is
// created here first, private. Its -wal and -shm files take the same mode.
void create_private_index_file(const fs::path& index_path) {
  if (index_path.empty() || index_path == ":memory:") return;
  int fd = ::open(index_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  kIndexFileMode);
  if (fd >= 0) ::close(fd);
}

// The files SQLite keeps beside the index: its log, shared memory and journal.
constexpr std::array<std::string_view, 3> kCompanionSuffixes = {"-wal", "-shm", "-journal"};
// The writers' lock file (writer_turn.h), held to the companions' rules. It
// stays where it is when the index is set aside: a holder keeps it open.
constexpr std::string_view kLockSuffix = "-lock";
constexpr std::array<std::string_view, 4> kOwnedCompanionSuffixes = {"-wal", "-shm", "-journal",
                                                                     kLockSuffix};

fs::path path_with_suffix(const fs::path& path, std::string_view suffix) {
  fs::path out = path;
  out += std::string(suffix);
  return out;
}

// A companion where SQLite keeps it: beside the index file itself. SQLite
// resolves every link of the path it opens, so an index reached through a
// link has its log, shared memory and journal beside the link's target,
// and those are what is checked, tightened and judged, not names beside the
// link that nothing opens.
fs::path companion_of(const fs::path& index_path, std::string_view suffix) {
  struct stat st;
  if (::lstat(index_path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::error_code ec;
    if (const fs::path file = fs::canonical(index_path, ec); !ec)
      return path_with_suffix(file, suffix);
  }
  return path_with_suffix(index_path, suffix);
}

db::SqliteError path_error(const fs::path& path, std::string_view what) {
  return db::SqliteError{"the index path " + paths::shown(path) + " " + std::string(what)};
}

std::string kind_of(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISCHR(st.st_mode)) return "a character device";
  if (S_ISBLK(st.st_mode)) return "a block device";
  return "not a file";
}

// What stands at the index path or a companion's place that no reader or
// writer opens, said with whose it is and what its owner can do: theirs to
// move away; another user's in a folder of the user's alone, which only
// root can have put there, the user's to take back (a file of root's, left
// by a run as root) or to remove (anything else: a hard link's removal
// takes nothing from the file's owner); another user's in a place they can
// write in, which the user leaves for one of their own. `own_fix` is the
// owner's own fix; a "{rm}" in it is where the `rm` of the entry goes.
db::SqliteError refused_entry(const fs::path& entry, const std::string& what, const std::string& is,
                              uid_t owner, uid_t rightful, const std::string& own_fix) {
  using process_identity::Advised;
  std::string text = what + " " + is + "; it was left as it is";
  const std::string elsewhere = " (keep the index in a folder only " +
                                process_identity::shown_name(rightful) +
                                " can write in: --index-path, TAMSEL_INDEX_PATH)";
  // Advice names only what it reaches as printed (no link on its way, and
  // whatever is taken inside the home of whoever pastes it), as one word of
  // where it lands.
  const auto advised = [&](Advised command) {
    return process_identity::advised_word(entry, owner, command, ::geteuid());
  };
  const auto stopped = [&](const std::string& stopper) {
    return db::SqliteError{text + (stopper.empty() ? "" : ": " + stopper) + elsewhere};
  };
  if (owner == rightful && !own_fix.empty()) {
    if (own_fix.find("{rm}") == std::string::npos) return db::SqliteError{text + ": " + own_fix};
    auto word = advised(Advised::rm);
    if (!word) return stopped(word.error());
    std::string fix = own_fix;
    fix.replace(fix.find("{rm}"), 4, "rm " + *word);
    return db::SqliteError{text + ": " + fix};
  }
  struct stat folder;
  const fs::path parent = entry.parent_path().empty() ? fs::path(".") : entry.parent_path();
  if (owner != rightful && rightful == ::geteuid() && rightful != 0 &&
      ::lstat(parent.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) &&
      folder.st_uid == rightful && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
    struct stat st;
    if (owner == 0 && ::lstat(entry.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      auto word = advised(Advised::chown);
      if (!word)
        return db::SqliteError{
            text + ": a run as root left it in your folder; only root can give it back to you" +
            (word.error().empty() ? std::string(" (no command is given outside your home)")
                                  : " (no command is given: " + word.error() + ")")};
      // Pasted later, a name on the way may be the user's link by then,
      // and chown would give away what it leads to.
      const auto give = give_back::command(*word, true);
      if (!give)
        return db::SqliteError{text +
                               ": a run as root left it in your folder; only root can give it "
                               "back to you (no command is given: " +
                               give.error() + ")"};
      return db::SqliteError{
          text + ": a run as root left it in your folder; make it yours again: " + *give};
    }
    auto word = advised(Advised::rm);
    if (!word) return stopped(word.error());
    return db::SqliteError{text + ": remove it from your folder (rm " + *word +
                           ") and run it again"};
  }
  return db::SqliteError{text + elsewhere};
}

// The one rule for who may stand at the index path and at its companions'
// places, for every reader and every writer, checked before SQLite opens
// any of them (SQLite opens them with a plain blocking open(), so a FIFO
// would block forever and a device be "read" as a database):
// - the index path is absent or a regular file of the process's user, or a
//   link of theirs (or root's) to one (a link is its maker's word for where
//   the index is);
// - each companion is absent or a regular file of the index's owner (SQLite
//   names them, nobody links them).
// The companions hold what the index holds (a -wal its latest rows, a -shm
// what every reader maps, a -journal the pages a write replaces), and SQLite
// opens one that is there as it finds it, or makes it, open as the index
// is, when it is not. In a folder anyone may write in, another user can make
// one first, read what is written into it or feed the index pages of their
// own; or make the index itself, for the owner's refresh to fill and the
// owner's reads to list as theirs. So the index a process reads or writes is
// its own: root, whose start already judged whose the index is
// (support/process_identity.h), excepted, its companions then the index
// owner's.
db::SqliteResult<Unit> check_index_files(const fs::path& index_path) {
  const uid_t me = ::geteuid();
  const std::string shown = paths::shown(index_path);
  const std::string at_path = "the index path " + shown;
  struct stat st;
  std::optional<uid_t> index_owner;
  if (::lstat(index_path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      const uid_t maker = st.st_uid;
      const std::string made_by = "is a link made by " + process_identity::shown_name(maker);
      if (me != 0 && maker != me && maker != 0)
        return make_err(refused_entry(index_path, at_path,
                                      made_by + ", not by " + process_identity::shown_name(me),
                                      maker, me, ""));
      // Creating through a dangling link would put the index wherever the
      // link points, with SQLite's default mode.
      if (::stat(index_path.c_str(), &st) != 0) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(index_path, ec);
        return make_err(refused_entry(
            index_path, at_path, made_by + " to a missing file " + paths::shown(target), maker,
            me == 0 ? maker : me,
            "make what it names reachable again (a disk not mounted?), or remove the link ({rm}) "
            "to start a new index"));
      }
    }
    if (!S_ISREG(st.st_mode))
      return make_err(refused_entry(index_path, at_path,
                                    "is not a regular file but " + kind_of(st) + " of " +
                                        process_identity::shown_name(st.st_uid) + "'s",
                                    st.st_uid, me == 0 ? st.st_uid : me,
                                    "move it away and run it again"));
    if (me != 0 && st.st_uid != me)
      return make_err(refused_entry(index_path, at_path,
                                    "belongs to " + process_identity::shown_name(st.st_uid) +
                                        ", not to " + process_identity::shown_name(me),
                                    st.st_uid, me, ""));
    index_owner = st.st_uid;
  }
  const uid_t rightful = index_owner.value_or(me);
  for (auto suffix : kOwnedCompanionSuffixes) {
    const fs::path companion = companion_of(index_path, suffix);
    if (::lstat(companion.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode) && st.st_uid == rightful) continue;
    // Named only when refused: the account's name is looked up in the
    // password file, and the happy path runs at every open.
    const std::string what = "the index file's companion " + paths::shown(companion);
    const std::string owner = process_identity::shown_name(st.st_uid);
    if (S_ISLNK(st.st_mode))
      return make_err(refused_entry(
          companion, what, "is a link made by " + owner + ", which SQLite never makes", st.st_uid,
          rightful, "remove the link ({rm}) and run it again"));
    if (!S_ISREG(st.st_mode))
      return make_err(refused_entry(
          companion, what, "is not a regular file but " + kind_of(st) + " of " + owner + "'s",
          st.st_uid, rightful, "move it away and run it again"));
    if (st.st_uid != rightful)
      return make_err(refused_entry(
          companion, what,
          "belongs to " + owner + ", not to " + process_identity::shown_name(rightful), st.st_uid,
          rightful, ""));
  }
  return Unit{};
}

std::string mode_text(const struct stat& st) {
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return mode;
}

// The index's folder when this process cannot use it, told with why and a
// fix that works from where the user stands, before anything is read or
// made: a folder (or one on its way) another user owns, as a run as root or
// a restore as root leaves it, one its owner closed, a link that leads
// nowhere (a disk not mounted) or a file in its place. The index in it is
// the user's all the same, so nothing starts a second one elsewhere. A
// folder not there yet is no fault (a writer makes it) unless the folder it
// is to be made in is another user's inside the home (a run as root made
// ~/.local and went no further); one its owner made read-only is told by
// `check_folder_not_read_only`.
db::SqliteResult<Unit> check_folder_usable(const fs::path& index_path, bool write) {
  const fs::path folder =
      index_path.parent_path().empty() ? fs::path(".") : index_path.parent_path();
  const auto refused = [&](const std::string& why) {
    return make_err(path_error(index_path, "cannot be used: " + why));
  };
  // A folder to be made counts only inside the home as written; whether
  // one is handed back is `advised_word`'s to say.
  const auto in_home = [](const fs::path& path) {
    const std::optional<fs::path> home = paths::home_dir();
    const fs::path inside = path.lexically_relative(home ? *home : fs::path());
    return home && !inside.empty() && *inside.begin() != ".." && inside != ".";
  };
  struct stat st;
  fs::path blocked = folder;
  bool to_make = false;
  if (::stat(folder.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      std::error_code ec;
      const fs::path target = fs::read_symlink(folder, ec);
      if (!ec)
        return refused("its folder " + paths::shown(folder) + " is a link to " +
                       paths::shown(target) +
                       ", which is not there (a disk not mounted?); mount it, or remove the link "
                       "to start a new index");
      // Made by a writer in the nearest folder above that is there.
      do {
        if (blocked == blocked.parent_path() || blocked.parent_path().empty()) return Unit{};
        blocked = blocked.parent_path();
      } while (::stat(blocked.c_str(), &st) != 0);
      if (!write || st.st_uid == ::geteuid() || !in_home(blocked)) return Unit{};
      to_make = true;
    } else if (errno != EACCES) {
      return Unit{};
    } else {
      // The nearest folder above that can be looked at is the one that
      // cannot be entered.
      do {
        if (blocked == blocked.parent_path() || blocked.parent_path().empty()) return Unit{};
        blocked = blocked.parent_path();
      } while (::stat(blocked.c_str(), &st) != 0);
    }
  } else if (!S_ISDIR(st.st_mode)) {
    return make_err(db::SqliteError{"could not create index directory " + paths::shown(folder) +
                                    ": a file is in its place; move it away to start a new index"});
  }
  const bool own_folder = blocked == folder;
  if (::faccessat(AT_FDCWD, blocked.c_str(), to_make || (own_folder && write) ? W_OK | X_OK : X_OK,
                  AT_EACCESS) == 0 ||
      errno == EROFS)
    return Unit{};
  const std::string what = own_folder ? "its folder " + paths::shown(folder)
                                      : "the folder " + paths::shown(blocked) + " on its way";
  if (st.st_uid != ::geteuid()) {
    const std::string own_path =
        "choose an index path of your own (--index-path, TAMSEL_INDEX_PATH)";
    const std::string belongs = what + " belongs to " +
                                process_identity::shown_name(st.st_uid) + " (mode " +
                                mode_text(st) + ")";
    const auto because = [](const std::string& reason) {
      return reason.empty() ? std::string() : ": " + reason;
    };
    // Another ordinary user's folder is their own, whatever HOME says;
    // root's is handed back only where a run as root leaves it: inside the
    // account's home, reached without a link, on the home's disk.
    if (st.st_uid != 0) {
      const auto home = process_identity::advice_home(::geteuid());
      return refused(belongs + because(home ? std::string() : home.error()) + "; " + own_path);
    }
    auto word = process_identity::advised_word(blocked, 0, process_identity::Advised::chown,
                                               ::geteuid());
    if (!word) return refused(belongs + because(word.error()) + "; " + own_path);
    const auto give = give_back::command(*word, true);
    if (!give)
      return refused(belongs +
                     ", as a run as root leaves it; only root can give it back to you "
                     "(no command is given: " +
                     give.error() + ")");
    return refused(belongs + ", as a run as root leaves it; make it yours again: " + *give);
  }
  if (own_folder && write && (st.st_mode & S_IXUSR) != 0) return Unit{};
  // Named from "/", as every printed command names its path: pasted from
  // another folder than the run's, a relative one reaches another.
  return refused(what + " cannot be entered (mode " + mode_text(st) +
                 "); open it again: chmod u+rwx " +
                 process_identity::shell_word(fs::absolute(blocked).native()));
}

// A file its owner made read-only is neither made writable nor written: the
// owner meant it (an archived index), and root would write it regardless.
db::SqliteResult<Unit> check_not_read_only(const fs::path& index_path) {
  struct stat st;
  if (::stat(index_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Unit{};
  if ((st.st_mode & S_IWUSR) != 0) return Unit{};
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return make_err(path_error(
      index_path, "is read-only (mode " + std::string(mode) + "); it was left as it is"));
}

// Nor is an index whose folder cannot be written, which SQLite's journal
// needs: said here, in one line, before SQLite says only that it could not
// open the file. Root is held to the owner's choice as for the file.
db::SqliteResult<Unit> check_folder_not_read_only(const fs::path& index_path) {
  const fs::path folder = index_path.parent_path().empty() ? fs::path(".") : index_path.parent_path();
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Unit{};
  if ((st.st_mode & S_IWUSR) != 0 &&
      ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0)
    return Unit{};
  // Its mode may allow writing all the same: the disk is mounted read-only.
  if ((st.st_mode & S_IWUSR) != 0 && errno == EROFS)
    return make_err(
        path_error(index_path, "cannot be written: its folder " + paths::shown(folder) +
                                   " is on a read-only file system; it was left as it is"));
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return make_err(path_error(index_path, "cannot be written: its folder " + paths::shown(folder) +
                                             " is read-only (mode " + std::string(mode) +
                                             "); it was left as it is"));
}

// A reader of a file in write-ahead-log mode needs its shared-memory file;
// where that is not there and the folder cannot be written (an index
// restored into a folder made read-only), SQLite says only that it could
// not write. Told as a refresh tells the folder, with what the reader needed.
db::SqliteResult<Unit> check_folder_lets_read(const fs::path& index_path) {
  struct stat st;
  const fs::path shared_memory = companion_of(index_path, "-shm");
  if (::lstat(shared_memory.c_str(), &st) == 0) return Unit{};
  auto writable = check_folder_not_read_only(index_path);
  if (writable.ok()) return Unit{};
  std::string words = std::move(writable).error().message;
  // The refresh's own words, said of reading: "cannot be written" is why.
  if (const auto at = words.find(" cannot be written: "); at != std::string::npos)
    words.replace(at, std::string_view(" cannot be written: ").size(), " cannot be read: ");
  if (const auto at = words.rfind("; it was left as it is"); at != std::string::npos)
    words.replace(at, std::string::npos,
                  ", and SQLite must make " + paths::shown(shared_memory) +
                      " there to read it; it was left as it is");
  return make_err(db::SqliteError{std::move(words)});
}

// Our own file with group or other access loses it. Only by path: opening
// and closing a descriptor of a file SQLite has open would drop every lock
// this process holds on it (POSIX record locks belong to the process).
void tighten_file(const fs::path& path, bool follow_link) {
  struct stat st;
  if ((follow_link ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return;
  if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
    (void)::chmod(path.c_str(), kIndexFileMode);
}

// The index holds whole transcripts: the file, its companions and the folder
// made for it ("Tamsel", wherever it lies) are kept private. A folder the
// user chose for other things keeps its mode.
void tighten_index_modes(const fs::path& index_path) {
  tighten_file(index_path, true);
  for (auto suffix : kOwnedCompanionSuffixes) tighten_file(companion_of(index_path, suffix), false);
  const fs::path folder = index_path.parent_path();
  if (folder.filename() != "Tamsel") return;
  struct stat st;
  if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & 077) != 0)
    (void)::chmod(folder.c_str(), kFolderMode);
}

void set_busy_timeout(db::SqliteConnection& connection) {
  sqlite3_busy_timeout(connection.raw(), kIndexBusyTimeoutMs);
}

// What a file at the index path turned out to be.
enum class Ownership {
  Ours,      // carries our application_id
  Unmarked,  // ours from before the mark, or a new empty database
  Foreign,   // anything else: never written
};

// What the file's first bytes say about it, read without SQLite, which may
// not be able to read a damaged file at all.
enum class RawHeader {
  Marked,     // our application_id at its place, whatever else is damaged
  CutShort,   // SQLite's magic string, the rest of the header missing
  Other,      // anything else: not known to be ours
};

RawHeader raw_header_of(const fs::path& index_path) {
  constexpr std::string_view kMagic("SQLite format 3\0", 16);
  constexpr std::size_t kApplicationIdOffset = 68;
  // Non-blocking, and only a regular file is read (the caller checked, but
  // the file may have been replaced since).
  int fd = ::open(index_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return RawHeader::Other;
  std::array<unsigned char, 100> header{};
  std::size_t got = 0;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const retry::Deadline deadline = retry::Deadline::after(retry::kInterruptedCallPatience);
    while (got < header.size()) {
      const ssize_t n = retry::while_interrupted(deadline, [&] {
        return ::pread(fd, header.data() + got, header.size() - got, static_cast<off_t>(got));
      });
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  if (got >= kApplicationIdOffset + 4) {
    std::uint32_t id = 0;
    for (std::size_t i = 0; i < 4; ++i) id = (id << 8) | header[kApplicationIdOffset + i];
    if (id == static_cast<std::uint32_t>(kIndexApplicationId)) return RawHeader::Marked;
    return RawHeader::Other;
  }
  const std::string_view start(reinterpret_cast<const char*>(header.data()), got);
  if (got >= kMagic.size() && start.starts_with(kMagic)) return RawHeader::CutShort;
  return RawHeader::Other;
}

db::SqliteResult<std::int64_t> single_int(db::SqliteConnection& connection, std::string_view sql) {
  auto statement = connection.prepare(sql);
  if (!statement.ok()) return make_err(std::move(statement).error());
  auto step = statement->step();
  if (!step.ok()) return make_err(std::move(step).error());
  if (*step != db::StepResult::Row) return std::int64_t{0};
  return statement->column_int64(0);
}

bool is_our_table_name(std::string_view name) {
  for (std::string_view own :
       {"sessions", "messages", "metadata", "source_snapshots", "file_fingerprints", "session_fts",
        "message_fts", "session_texts"})
    if (name == own) return true;
  // SQLite's own tables and the full-text tables' shadow tables.
  return name.starts_with("sqlite_") || name.starts_with("session_fts_") ||
         name.starts_with("message_fts_");
}

bool table_exists(db::SqliteConnection& connection, std::string_view table) {
  auto statement =
      connection.prepare("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1");
  if (!statement.ok() || !statement->bind_text(1, table).ok()) return false;
  auto step = statement->step();
  return step.ok() && *step == db::StepResult::Row;
}

// An unmarked file is ours when it holds no tables at all (new), or only
// tables of our names, those of them present with their original columns,
// and either some metadata of ours or no rows in them (a file created by a
// refresh that then failed).
db::SqliteResult<Ownership> ownership_of_unmarked(db::SqliteConnection& connection) {
  auto statement = connection.prepare("SELECT type, name FROM sqlite_schema");
  if (!statement.ok()) return make_err(std::move(statement).error());
  for (;;) {
    auto step = statement->step();
    if (!step.ok()) return make_err(std::move(step).error());
    if (*step == db::StepResult::Done) break;
    const std::string type(statement->column_raw_text(0).value_or(""));
    const std::string name(statement->column_raw_text(1).value_or(""));
    if (type == "trigger" || (type == "view" && name != "session_search"))
      return Ownership::Foreign;
    if (type == "table" && !is_our_table_name(name)) return Ownership::Foreign;
  }

  struct Table {
    std::string_view name;
    std::vector<std::string_view> columns;
  };
  const Table kOriginalTables[] = {
      {"sessions", {"agent", "id", "project_id", "title", "summary"}},
      {"messages", {"agent", "session_id", "id", "role", "text", "message_order"}},
      {"metadata", {"key", "value"}},
  };
  std::string rows_query;
  bool has_metadata = false;
  for (const auto& table : kOriginalTables) {
    if (!table_exists(connection, table.name)) continue;
    for (auto column : table.columns) {
      auto has = table_has_column(connection, table.name, column);
      if (!has.ok()) return make_err(std::move(has).error());
      if (!*has) return Ownership::Foreign;
    }
    if (!rows_query.empty()) rows_query += " OR ";
    rows_query += "EXISTS (SELECT 1 FROM " + std::string(table.name) + ")";
    has_metadata |= table.name == "metadata";
  }
  if (rows_query.empty()) return Ownership::Unmarked;
  if (has_metadata) {
    auto our_keys = single_int(connection,
                               "SELECT EXISTS (SELECT 1 FROM metadata WHERE key IN "
                               "('last_indexed_at_ms', 'source_signature', "
                               "'last_refresh_strategy', 'last_parse_issues'))");
    if (!our_keys.ok()) return make_err(std::move(our_keys).error());
    if (*our_keys) return Ownership::Unmarked;
  }
  auto any_rows = single_int(connection, "SELECT " + rows_query);
  if (!any_rows.ok()) return make_err(std::move(any_rows).error());
  return *any_rows ? Ownership::Foreign : Ownership::Unmarked;
}

db::SqliteResult<Ownership> ownership_of(db::SqliteConnection& connection) {
  auto id = single_int(connection, "PRAGMA application_id");
  if (!id.ok()) return make_err(std::move(id).error());
  if (*id == kIndexApplicationId) return Ownership::Ours;
  if (*id != 0) return Ownership::Foreign;
  return ownership_of_unmarked(connection);
}

// Reading changes nothing, so it refuses only a file another program has
// marked as its own; an unmarked file shows what it holds (or SQLite's error
// about what it lacks).
db::SqliteResult<Ownership> ownership_when_reading(db::SqliteConnection& connection) {
  auto id = single_int(connection, "PRAGMA application_id");
  if (!id.ok()) return make_err(std::move(id).error());
  if (*id == kIndexApplicationId) return Ownership::Ours;
  return *id == 0 ? Ownership::Unmarked : Ownership::Foreign;
}

db::SqliteError foreign_file_error(const fs::path& index_path) {
  return path_error(index_path,
                    "holds a database that is not a Tamsel index; it was left as it is");
}

db::SqliteError with_path(const fs::path& index_path, db::SqliteError error) {
  error.message =
      "could not read the index file " + paths::shown(index_path) + ": " + error.message;
  return error;
}

// Opens the file with `flags`, a busy timeout, and the answer to whose it is.
struct CheckedConnection {
  db::SqliteConnection connection;
  Ownership ownership;
};

db::SqliteResult<CheckedConnection> open_checked(const fs::path& index_path, int flags) {
  auto connection = db::SqliteConnection::open(index_path, flags);
  if (!connection.ok()) return make_err(std::move(connection).error());
  set_busy_timeout(*connection);
  const bool reading = (flags & db::kOpenReadOnly) != 0;
  auto ownership = reading ? ownership_when_reading(*connection) : ownership_of(*connection);
  if (!ownership.ok()) {
    // A reader reports SQLite's own words, as for every other read failure.
    if (reading) return make_err(std::move(ownership).error());
    return make_err(with_path(index_path, std::move(ownership).error()));
  }
  if (*ownership == Ownership::Foreign) return make_err(foreign_file_error(index_path));
  return CheckedConnection{std::move(connection).value(), *ownership};
}

bool is_corruption_code(int code) {
  int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Runs `sql` to its end; SQLite's words when it reported the file corrupt.
// Rows other than "ok" from an integrity pragma count as corruption too.
std::optional<std::string> reports_corruption(db::SqliteConnection& connection,
                                              std::string_view sql,
                                              bool rows_must_be_ok = false) {
  const auto corrupt = [&]() -> std::optional<std::string> {
    if (!is_corruption_code(sqlite3_errcode(connection.raw()))) return std::nullopt;
    return db::sqlite_error_message(connection.raw());
  };
  auto statement = connection.prepare(sql);
  if (!statement.ok()) return corrupt();
  for (;;) {
    auto step = statement->step();
    if (!step.ok()) return corrupt();
    if (*step == db::StepResult::Done) return std::nullopt;
    if (rows_must_be_ok) {
      const std::string row(statement->column_raw_text(0).value_or(""));
      if (row != "ok") return row;
    }
  }
}

std::optional<std::string> quick_look_damage(db::SqliteConnection& connection) {
  if (auto words = reports_corruption(connection, "SELECT COUNT(*) FROM sqlite_schema"))
    return words;
  for (std::string_view table :
       {"sessions", "messages", "metadata", "source_snapshots", "file_fingerprints", "session_fts",
        "message_fts"}) {
    if (!table_exists(connection, table)) continue;
    // The first row of each table, and for the full-text tables their
    // constructor, which reads their configuration.
    if (auto words =
            reports_corruption(connection, "SELECT * FROM " + std::string(table) + " LIMIT 1"))
      return words;
  }
  return std::nullopt;
}

bool looks_corrupt(db::SqliteConnection& connection, CorruptionCheck check) {
  if (quick_look_damage(connection)) return true;
  if (check == CorruptionCheck::Quick) return false;
  if (reports_corruption(connection, "PRAGMA quick_check", true)) return true;
  for (std::string_view table : {"session_fts", "message_fts"}) {
    if (!table_exists(connection, table)) continue;
    // FTS5's own check of its index against its content; writes nothing.
    std::string sql = "INSERT INTO " + std::string(table) + " (" + std::string(table) +
                      ") VALUES ('integrity-check')";
    if (reports_corruption(connection, sql)) return true;
  }
  return false;
}

// "<name>.corrupt-<n>" with the first n under which neither the file nor any
// of its companions exists.
fs::path free_corrupt_name(const fs::path& index_path) {
  for (unsigned n = 1;; ++n) {
    fs::path candidate = path_with_suffix(index_path, ".corrupt-" + std::to_string(n));
    bool taken = false;
    struct stat st;
    if (::lstat(candidate.c_str(), &st) == 0) taken = true;
    for (auto suffix : kCompanionSuffixes)
      if (::lstat(path_with_suffix(candidate, suffix).c_str(), &st) == 0) taken = true;
    if (!taken) return candidate;
  }
}

// The companions move first: a write-ahead log left beside a new file would
// be replayed into it.
db::SqliteResult<fs::path> move_aside(const fs::path& index_path) {
  const fs::path target = free_corrupt_name(index_path);
  for (auto suffix : kCompanionSuffixes) {
    const fs::path from = path_with_suffix(index_path, suffix);
    if (::rename(from.c_str(), path_with_suffix(target, suffix).c_str()) != 0 && errno != ENOENT)
      return make_err(db::SqliteError{"could not move the corrupt index file " +
                                      paths::shown(from) +
                                      " aside: " + IoError::from_errno(errno).message()});
  }
  if (::rename(index_path.c_str(), target.c_str()) != 0 && errno != ENOENT)
    return make_err(db::SqliteError{"could not move the corrupt index file " +
                                    paths::shown(index_path) +
                                    " aside: " + IoError::from_errno(errno).message()});
  return target;
}

// The per-user temporary folder is in a folder writable by everyone, so one
// made by somebody else is refused, never read or written.
db::SqliteResult<Unit> check_temporary_folder(const fs::path& index_path) {
  if (const fs::path folder = index_path.parent_path(); is_temporary_index_folder(folder)) {
    // Whoever squats it stays; the user's way out is a folder of their own.
    if (auto ready = paths::ready_private_folder(folder); !ready.ok())
      return make_err(db::SqliteError{
          "could not create index directory " + paths::shown(folder) + ": " + ready.error() +
          "; keep the index in a folder of your own: point TMPDIR at one, or give an index path "
          "(--index-path, TAMSEL_INDEX_PATH)"});
  }
  return Unit{};
}

// Whether the index lies on a file system mounted read-only with nothing in
// its log: SQLite cannot set up the shared memory of the log there and will
// not open it, yet no writer can be at work on it and every commit is in
// the file itself, so it is read exactly as a file that cannot change.
bool unchangeable_with_empty_log(const fs::path& index_path) {
  const fs::path folder = index_path.parent_path().empty() ? fs::path(".") : index_path.parent_path();
  struct statvfs volume;
  if (::statvfs(folder.c_str(), &volume) != 0 || (volume.f_flag & ST_RDONLY) == 0) return false;
  const fs::path log = companion_of(index_path, "-wal");
  struct stat st;
  if (::lstat(log.c_str(), &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode) && st.st_size == 0;
}

// What a writer checks before it makes anything, in its order, made nothing
// of: the reason a refresh would give for not building a missing index.
db::SqliteResult<Unit> check_writer_could_build(const fs::path& index_path) {
  if (auto temporary = check_temporary_folder(index_path); !temporary.ok()) return temporary;
  if (auto usable = check_folder_usable(index_path, true); !usable.ok()) return usable;
  if (auto files = check_index_files(index_path); !files.ok()) return files;
  return check_folder_not_read_only(index_path);
}

// What SQLite reads of the file's layout, changing nothing.
enum class Layout {
  Tables,      // the tables every index holds, or a database of somebody else's
  NoTables,    // a file a build cut short left: none of its tables, or not all
  Damaged,     // SQLite calls it malformed, not a database, or a page broken
  Unreadable,  // anything else (a lock held too long): the reader says why
};

struct LayoutLook {
  Layout layout;
  std::string words;  // SQLite's own, when it could not read the layout
};

LayoutLook failed_look(db::SqliteConnection& connection, const db::SqliteError& error) {
  return {is_corruption_code(sqlite3_errcode(connection.raw())) ? Layout::Damaged
                                                                : Layout::Unreadable,
          error.message};
}

// The mark is the first write of a new file, and every layout since has had
// all of these tables; a file without the mark holds an index unless it
// holds no table at all (what it holds otherwise is read, or its lack told,
// as it is).
LayoutLook look_at_layout(db::SqliteConnection& connection) {
  auto id = single_int(connection, "PRAGMA application_id");
  if (!id.ok()) return failed_look(connection, id.error());
  if (*id != kIndexApplicationId) {
    auto tables = single_int(connection, "SELECT EXISTS (SELECT 1 FROM sqlite_schema)");
    if (!tables.ok()) return failed_look(connection, tables.error());
    return {*id == 0 && *tables == 0 ? Layout::NoTables : Layout::Tables, {}};
  }
  auto present = single_int(connection,
                            "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name IN "
                            "('sessions', 'messages', 'metadata', 'session_fts', 'message_fts')");
  if (!present.ok()) return failed_look(connection, present.error());
  return {*present == 5 ? Layout::Tables : Layout::NoTables, {}};
}

// SQLite's words for a file it finds damaged, as a reader's failure carries
// them ("database disk image is malformed", "file is not a database",
// "malformed database schema (...)"), from where they start; empty for any
// other failure.
std::string_view damage_told_in(std::string_view message) {
  for (std::string_view words : {std::string_view(sqlite3_errstr(SQLITE_CORRUPT)),
                                 std::string_view(sqlite3_errstr(SQLITE_NOTADB)),
                                 std::string_view("malformed database schema")})
    if (const auto at = message.find(words); at != std::string_view::npos)
      return message.substr(at);
  return {};
}

// The one answer to what stands at the index path, for every reader; see
// `index_health`. A damaged file is told as damaged only when a refresh
// would set it aside (ours by what SQLite reads, or by its raw header):
// anything else is read, or refused, as it is.
IndexHealth health_of(const fs::path& index_path, std::string_view failed_read) {
  const IndexHealth no_index{IndexCondition::NoIndex, {}};
  const IndexHealth as_it_is{IndexCondition::Other, {}};
  struct stat st;
  if (::lstat(index_path.c_str(), &st) != 0) return errno == ENOENT ? no_index : as_it_is;
  if (::stat(index_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return as_it_is;
  if (st.st_size == 0) return no_index;
  if (!check_index_files(index_path).ok()) return as_it_is;
  const auto damaged = [&](std::string words) {
    return IndexHealth{IndexCondition::Damaged, std::move(words)};
  };
  auto connection = db::SqliteConnection::open(index_path, db::kOpenReadOnly);
  if (!connection.ok()) return as_it_is;
  set_busy_timeout(*connection);
  const LayoutLook look = look_at_layout(*connection);
  switch (look.layout) {
    case Layout::NoTables:
      return no_index;
    case Layout::Unreadable:
      return as_it_is;
    case Layout::Damaged:
      return raw_header_of(index_path) == RawHeader::Other ? as_it_is : damaged(look.words);
    case Layout::Tables:
      break;
  }
  auto id = single_int(*connection, "PRAGMA application_id");
  if (!id.ok() || (*id != kIndexApplicationId && *id != 0)) return as_it_is;
  // A reader that failed on a page the layout does not touch: its own
  // words, else what the quick look of a refresh finds.
  if (failed_read.empty()) return as_it_is;
  if (auto words = damage_told_in(failed_read); !words.empty()) return damaged(std::string(words));
  if (auto words = quick_look_damage(*connection)) return damaged(std::move(*words));
  return as_it_is;
}

// A file at the index path that a build cut short left (none of its tables,
// or not all, or no bytes at all) holds no index: readers say so, and the
// next refresh builds one in its place.
bool holds_no_index(const fs::path& index_path) {
  return health_of(index_path, {}).condition == IndexCondition::NoIndex;
}

std::string damaged_opening(const fs::path& index_path) {
  return "the index file " + paths::shown(index_path) + " is damaged (";
}

std::string damaged_text(const fs::path& index_path, const std::string& words) {
  return damaged_opening(index_path) + words + "); a refresh sets it aside and builds a new one";
}

std::string no_index_text(const fs::path& index_path) {
  // No index yet is no fault while a refresh can build one; when a refresh
  // would refuse (its folder left by a run as root, closed, a link to a
  // disk away, another user's fallback folder or companion), the user
  // hears the refresh's own reason, with its fix.
  if (auto buildable = check_writer_could_build(index_path); !buildable.ok())
    return "there is no index yet, and a refresh cannot build it: " + buildable.error().message;
  return with_index_path(index_path, "there is no index yet; a refresh builds it");
}

// The one rule for where the index is, for every mode: an index already in
// the default folder, else the default folder when it can hold one, else the
// temporary one. An index there stays the index when its folder can no
// longer be written: readers read it, and a refresh says it cannot write it
// rather than start a second index elsewhere, which the readers of the first
// would never see. A reader (`make` false) makes nothing: a default folder
// not there yet is where the index will be unless a refresh already had to
// fall back.
fs::path index_location(bool make) {
  if (auto given = given_index_path()) return *given;
  if (const char* configured = std::getenv("TAMSEL_INDEX_PATH"); configured && *configured)
    return fs::path(configured);
  const fs::path folder = default_index_folder();
  const fs::path fallback = temporary_index_folder() / "index.sqlite";
  if (is_temporary_index_folder(folder)) return fallback;
  struct stat there;
  if (::lstat((folder / "index.sqlite").c_str(), &there) == 0) return folder / "index.sqlite";
  if (make) (void)create_folders(folder);
  // Only a home with no room for the folder (nothing there, and it cannot
  // be made: a home or data folder the user made read-only, none at all)
  // sends the index to the temporary folder. Anything there, or a folder on
  // the way that cannot be entered, is the user's index folder gone wrong
  // (left by a run as root, closed, a disk away): a second index would hide
  // the first, so the index stays there and every mode says why it cannot
  // be used (`check_folder_usable`).
  struct stat st;
  const bool nothing_there =
      ::lstat(folder.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
  if (!nothing_there) return folder / "index.sqlite";
  if (!check_folder_usable(folder / "index.sqlite", true).ok()) return folder / "index.sqlite";
  // A reader goes where a writer would: to the default folder when a writer
  // could make it, else to the fallback, whose refusal (another user made
  // it first) the reader then tells as the writer does.
  if (!make && folders_could_be_made(folder)) return folder / "index.sqlite";
  return fallback;
}

}  // namespace

fs::path temporary_index_folder() { return paths::private_user_folder(); }

fs::path default_index_folder() {
  // Without a home the private per-user temporary folder is the only safe
  // place: a shared folder's ".local" could be anybody's.
  const std::optional<fs::path> home = paths::home_dir();
#ifdef __APPLE__
  if (!home) return temporary_index_folder();
  return *home / "Library" / "Application Support" / "Tamsel";
#else
  // The XDG base directory rule: a relative XDG_DATA_HOME is to be ignored.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && fs::path(data).is_absolute())
    return fs::path(data) / "Tamsel";
  if (!home) return temporary_index_folder();
  return *home / ".local" / "share" / "Tamsel";
#endif
}

namespace {

std::optional<fs::path>& given_path() {
  static std::optional<fs::path> given;
  return given;
}

}  // namespace

void use_given_index_path(const fs::path& path) {
  given_path() = path.empty() ? std::nullopt : std::optional<fs::path>(path);
}

std::optional<fs::path> given_index_path() { return given_path(); }

fs::path default_index_path() { return index_location(true); }

fs::path existing_default_index_path() { return index_location(false); }

db::SqliteResult<Unit> prepare_index_folder(const fs::path& index_path) {
  fs::path folder = index_path.parent_path();
  if (folder.empty()) return Unit{};
  if (auto temporary = check_temporary_folder(index_path); !temporary.ok())
    return make_err(std::move(temporary).error());
  auto failure = [&](const std::string& reason) {
    return make_err(db::SqliteError{"could not create index directory " + paths::shown(folder) +
                                    ": " + reason});
  };
  // The per-user temporary folder was made and checked above.
  if (is_temporary_index_folder(folder)) return Unit{};
  if (auto created = create_folders(folder); !created.ok())
    return failure(created.error().message());
  return Unit{};
}

namespace {

// What every writer checks before it opens anything at the index's place:
// the folder's owner and mode, the folder made, the companions' owners.
db::SqliteResult<Unit> check_writers_place(const fs::path& index_path) {
  if (auto temporary = check_temporary_folder(index_path); !temporary.ok())
    return make_err(std::move(temporary).error());
  if (auto usable = check_folder_usable(index_path, true); !usable.ok())
    return make_err(std::move(usable).error());
  if (auto folder = prepare_index_folder(index_path); !folder.ok())
    return make_err(std::move(folder).error());
  if (auto files = check_index_files(index_path); !files.ok())
    return make_err(std::move(files).error());
  return Unit{};
}

}  // namespace

namespace {

db::SqliteResult<db::SqliteConnection> open_own_index_for_write(const fs::path& index_path) {
  if (auto place = check_writers_place(index_path); !place.ok())
    return make_err(std::move(place).error());
  if (auto writable = check_not_read_only(index_path); !writable.ok())
    return make_err(std::move(writable).error());
  if (auto writable = check_folder_not_read_only(index_path); !writable.ok())
    return make_err(std::move(writable).error());
  const bool building = is_build_under_way(index_path);
  if (building)
    (void)make_build_file(index_path);
  else
    create_private_index_file(index_path);
  auto checked = open_checked(index_path, db::kOpenReadWrite);
  if (!checked.ok()) return make_err(std::move(checked).error());
  db::SqliteConnection& connection = checked->connection;
  // The log and the shared memory, once SQLite opened them, stay open with
  // the connection; one planted between the look above and SQLite's open is
  // caught as soon as it is open (the first read opens an index's log, the
  // switch to the log a new index's), before a session is written. Closed
  // then without the checkpoint a last connection makes, so no page of the
  // planted log reaches the index file.
  const auto planted = [&]() -> db::SqliteResult<Unit> {
    auto owned = check_index_files(index_path);
    if (!owned.ok())
      (void)sqlite3_db_config(connection.raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    return owned;
  };
  if (auto owned = planted(); !owned.ok()) return make_err(std::move(owned).error());
  if (building) {
    // A build writes only into the file it made (index_build.h).
    struct stat st;
    if (::stat(index_path.c_str(), &st) != 0 || !is_the_build_made(index_path, st)) {
      (void)sqlite3_db_config(connection.raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
      return make_err(path_error(index_path,
                                 "was replaced while a new index was built there; it was left "
                                 "as it is"));
    }
  }
  tighten_index_modes(index_path);
  if (checked->ownership == Ownership::Unmarked) {
    // The mark is the first write to a new file, so its page size comes first.
    if (auto sized = connection.execute(kNewIndexPageSizePragma); !sized.ok())
      return make_err(std::move(sized).error());
    if (auto marked =
            connection.execute("PRAGMA application_id = " + std::to_string(kIndexApplicationId));
        !marked.ok())
      return make_err(std::move(marked).error());
  }
  if (auto schema = ensure_schema(
          connection, building ? IndexJournal::Aside : IndexJournal::Shared);
      !schema.ok())
    return make_err(std::move(schema).error());
  if (auto owned = planted(); !owned.ok()) return make_err(std::move(owned).error());
  return std::move(connection);
}

// The one write transaction open on this thread, while `in_one_write_transaction` runs.
struct SharedWrite {
  fs::path index_path;
  std::optional<db::SqliteConnection> connection;
  // Why the transaction ended before its time (SQLite rolls back the whole
  // of it on some failures, a full disk among them): every later write of
  // the scope fails with it, rather than run outside the transaction.
  std::optional<db::SqliteError> lost;
};
thread_local SharedWrite* shared_write = nullptr;

bool is_shared(const db::SqliteConnection& connection) {
  return shared_write && shared_write->connection &&
         shared_write->connection->raw() == connection.raw();
}

// A failure leaves what it spilled into the log behind the rollback; the log
// is emptied, so a failure costs no room, at once: a reader holding the log
// keeps it, and is never waited for.
void truncate_log_at_once(db::SqliteConnection& connection) {
  if (sqlite3_get_autocommit(connection.raw()) == 0) return;
  sqlite3_busy_timeout(connection.raw(), 0);
  (void)connection.execute("PRAGMA wal_checkpoint(TRUNCATE)");
  set_busy_timeout(connection);
}

void roll_back(db::SqliteConnection& connection) {
  if (sqlite3_get_autocommit(connection.raw()) == 0) (void)connection.execute("ROLLBACK");
  truncate_log_at_once(connection);
}

// Inside the shared transaction, begun by the first write: a body that fails
// is undone alone, so a step that declines leaves the others to go on.
db::SqliteResult<Unit> in_shared_transaction(db::SqliteConnection& connection,
                                             const std::function<db::SqliteResult<Unit>()>& body) {
  if (shared_write->lost) return make_err(*shared_write->lost);
  if (sqlite3_get_autocommit(connection.raw()) != 0)
    if (auto begin = connection.execute("BEGIN IMMEDIATE TRANSACTION"); !begin.ok()) return begin;
  if (auto saved = connection.execute("SAVEPOINT one_write"); !saved.ok()) return saved;
  auto result = body();
  if (result.ok()) return connection.execute("RELEASE one_write");
  if (sqlite3_get_autocommit(connection.raw()) != 0)
    shared_write->lost = result.error();
  else
    (void)connection.execute("ROLLBACK TO one_write; RELEASE one_write;");
  return result;
}

}  // namespace

db::SqliteResult<db::SqliteConnection> open_index_for_write(const fs::path& index_path) {
  if (!shared_write || shared_write->index_path != index_path)
    return open_own_index_for_write(index_path);
  if (shared_write->lost) return make_err(*shared_write->lost);
  if (!shared_write->connection) {
    auto opened = open_own_index_for_write(index_path);
    if (!opened.ok()) return opened;
    shared_write->connection.emplace(std::move(opened).value());
  }
  return db::SqliteConnection::borrowed(shared_write->connection->raw());
}

db::SqliteResult<Unit> in_one_write_transaction(
    const fs::path& index_path, const std::function<db::SqliteResult<Unit>()>& body) {
  SharedWrite scope{index_path, std::nullopt, std::nullopt};
  struct Registered {
    SharedWrite* outer;
    ~Registered() { shared_write = outer; }
  };
  std::optional<db::SqliteResult<Unit>> ran;
  {
    const Registered registered{std::exchange(shared_write, &scope)};
    ran.emplace(body());
  }
  db::SqliteResult<Unit> result = std::move(*ran);
  if (!scope.connection) return result;
  db::SqliteConnection& connection = *scope.connection;
  if (result.ok() && scope.lost) result = make_err(*scope.lost);
  if (result.ok() && sqlite3_get_autocommit(connection.raw()) == 0) {
    result = connection.execute("COMMIT");
    if (result.ok()) {
      truncate_log_at_once(connection);
      return result;
    }
  }
  if (!result.ok()) roll_back(connection);
  return result;
}

db::SqliteResult<db::SqliteConnection> open_index_read_only(const fs::path& index_path) {
  if (auto temporary = check_temporary_folder(index_path); !temporary.ok())
    return make_err(std::move(temporary).error());
  if (auto usable = check_folder_usable(index_path, false); !usable.ok())
    return make_err(std::move(usable).error());
  if (auto files = check_index_files(index_path); !files.ok())
    return make_err(std::move(files).error());
  auto checked = open_checked(index_path, db::kOpenReadOnly);
  if (!checked.ok() && unchangeable_with_empty_log(index_path))
    checked = open_checked(db::database_file_uri(index_path, "immutable=1"),
                           db::kOpenReadOnly | SQLITE_OPEN_URI);
  if (!checked.ok()) {
    if (auto closed = check_folder_lets_read(index_path); !closed.ok())
      return make_err(std::move(closed).error());
    db::SqliteError error = std::move(checked).error();
    if (const IndexHealth health = health_of(index_path, error.message);
        health.condition == IndexCondition::Damaged)
      error.message = damaged_text(index_path, health.damage);
    return make_err(std::move(error));
  }
  // A file planted between the look above and SQLite's open is caught as
  // the writer catches it, before a row is shown.
  if (auto files = check_index_files(index_path); !files.ok())
    return make_err(std::move(files).error());
  switch (const LayoutLook look = look_at_layout(checked->connection); look.layout) {
    case Layout::NoTables:
      return make_err(db::SqliteError{no_index_text(index_path)});
    case Layout::Damaged:
      return make_err(db::SqliteError{index_read_error(index_path, look.words)});
    case Layout::Unreadable:
      if (auto closed = check_folder_lets_read(index_path); !closed.ok())
        return make_err(std::move(closed).error());
      break;  // the reader's own read says why
    case Layout::Tables:
      break;
  }
  return std::move(checked->connection);
}

db::SqliteResult<std::optional<fs::path>> set_aside_corrupt_index(const fs::path& index_path,
                                                                  CorruptionCheck check) {
  if (auto temporary = check_temporary_folder(index_path); !temporary.ok())
    return make_err(std::move(temporary).error());
  struct stat st;
  if (::lstat(index_path.c_str(), &st) != 0) return std::optional<fs::path>();
  if (auto files = check_index_files(index_path); !files.ok())
    return make_err(std::move(files).error());
  // Our mark in the raw header, or a SQLite header cut short (truncation
  // leaves nothing anybody could read), makes a damaged file ours to move.
  const RawHeader raw = raw_header_of(index_path);
  {
    // Closed again before any file moves.
    auto connection = db::SqliteConnection::open(index_path, db::kOpenReadWrite);
    if (!connection.ok()) return make_err(std::move(connection).error());
    set_busy_timeout(*connection);
    // Only a file known to be ours is ever moved: by what SQLite reads, or,
    // when SQLite cannot read even that, by its raw header. A foreign one
    // ends the refresh here.
    auto ownership = ownership_of(*connection);
    if (!ownership.ok()) {
      const bool damaged = is_corruption_code(sqlite3_errcode(connection->raw()));
      if (!damaged || raw == RawHeader::Other) return std::optional<fs::path>();
    } else if (*ownership == Ownership::Foreign) {
      return make_err(foreign_file_error(index_path));
    } else if (!looks_corrupt(*connection, check)) {
      return std::optional<fs::path>();
    }
  }
  // Where the user's link leads, the damaged file is set aside beside
  // itself and the new index is built and put there: the link stays as its
  // maker made it, and the index on the disk it names.
  const fs::path place = companion_of(index_path, "");
  struct stat damaged;
  if (::stat(place.c_str(), &damaged) != 0) return std::optional<fs::path>();
  auto moved = move_aside(place);
  if (!moved.ok()) return make_err(std::move(moved).error());
  if (place != index_path) {
    // The link leads to no index until the build is put in place: an empty
    // file of the damaged one's owner, which every reader reads as none.
    const int fd = ::open(place.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          kIndexFileMode);
    if (fd >= 0) {
      if (::geteuid() == 0) (void)::fchown(fd, damaged.st_uid, damaged.st_gid);
      ::close(fd);
    }
  }
  return std::optional<fs::path>(std::move(moved).value());
}

std::string with_index_path(const fs::path& index_path, std::string message) {
  const std::string shown = paths::shown(index_path);
  if (message.find(shown) != std::string::npos) return message;
  return "index file " + shown + ": " + message;
}

IndexHealth index_health(const fs::path& index_path, std::string_view failed_read) {
  return health_of(index_path, failed_read);
}

bool index_absent(const fs::path& index_path) { return holds_no_index(index_path); }

std::string index_read_error(const fs::path& index_path, std::string message) {
  // Told once: a reader's opening may have told it already.
  if (message.starts_with(damaged_opening(index_path))) return message;
  const IndexHealth health = health_of(index_path, message);
  if (health.condition == IndexCondition::NoIndex) return no_index_text(index_path);
  if (health.condition == IndexCondition::Damaged) return damaged_text(index_path, health.damage);
  return with_index_path(index_path, std::move(message));
}

db::SqliteResult<Unit> check_entry_beside_index(const fs::path& index_path,
                                                const fs::path& entry) {
  struct stat st;
  if (::lstat(entry.c_str(), &st) != 0) return Unit{};
  struct stat index_st;
  const uid_t rightful =
      ::stat(index_path.c_str(), &index_st) == 0 ? index_st.st_uid : ::geteuid();
  if (st.st_uid == rightful) return Unit{};
  const std::string owner = process_identity::shown_name(st.st_uid);
  const std::string is = S_ISLNK(st.st_mode)
                             ? "is a link made by " + owner + ", not by " +
                                   process_identity::shown_name(rightful)
                             : "belongs to " + owner + ", not to " +
                                   process_identity::shown_name(rightful);
  return make_err(refused_entry(entry, "the new index's file " + paths::shown(entry), is, st.st_uid,
                                rightful, ""));
}

fs::path index_companion(const fs::path& index_path, std::string_view suffix) {
  return companion_of(index_path, suffix);
}

db::SqliteResult<int> open_index_lock(const fs::path& index_path) {
  if (auto place = check_writers_place(index_path); !place.ok())
    return make_err(std::move(place).error());
  const fs::path lock = companion_of(index_path, kLockSuffix);
  const int fd =
      ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kIndexFileMode);
  // A folder that cannot take the file: the writer's own opening says why.
  if (fd < 0) return -1;
  struct stat st;
  struct stat index_st;
  const bool has_index = ::stat(index_path.c_str(), &index_st) == 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) {
    // Made by root for another user's index: the companions are the
    // index owner's.
    if (has_index && st.st_uid != index_st.st_uid && ::geteuid() == 0)
      (void)::fchown(fd, index_st.st_uid, index_st.st_gid);
    if (::fstat(fd, &st) == 0 && st.st_uid == (has_index ? index_st.st_uid : ::geteuid())) {
      if ((st.st_mode & 077) != 0) (void)::fchmod(fd, kIndexFileMode);
      return fd;
    }
  }
  ::close(fd);
  // Planted since the look above: told as the look tells it.
  if (auto files = check_index_files(index_path); !files.ok())
    return make_err(std::move(files).error());
  return make_err(path_error(index_path, "cannot be written: its lock file " + paths::shown(lock) +
                                             " is not a file of the index's owner alone"));
}

db::SqliteResult<Unit> in_immediate_transaction(
    db::SqliteConnection& connection, const std::function<db::SqliteResult<Unit>()>& body) {
  if (is_shared(connection)) return in_shared_transaction(connection, body);
  if (auto begin = connection.execute("BEGIN IMMEDIATE TRANSACTION"); !begin.ok()) return begin;
  auto result = body();
  if (!result.ok()) {
    roll_back(connection);
    return result;
  }
  auto commit = connection.execute("COMMIT");
  // A failed COMMIT (busy readers, full disk) leaves the transaction open;
  // end it here rather than leave it to whoever closes the connection.
  if (!commit.ok()) roll_back(connection);
  return commit;
}

db::SqliteResult<Unit> in_transaction_undone_whole(
    db::SqliteConnection& connection, const std::function<db::SqliteResult<Unit>()>& body) {
  if (!is_shared(connection)) return in_immediate_transaction(connection, body);
  if (shared_write->lost) return make_err(*shared_write->lost);
  if (sqlite3_get_autocommit(connection.raw()) != 0)
    if (auto begin = connection.execute("BEGIN IMMEDIATE TRANSACTION"); !begin.ok()) return begin;
  auto result = body();
  if (!result.ok()) {
    shared_write->lost = result.error();
    roll_back(connection);
  }
  return result;
}

std::uint64_t now_millis() { return models::to_millis(models::now()); }

}  // namespace tamsel::persistent_index
