#include "support/process_identity.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>

#ifdef __linux__
#include <linux/capability.h>
#include <sys/syscall.h>
#endif

#include "support/io_error.h"
#include "support/paths.h"

namespace tamsel::process_identity {
namespace {

namespace fs = std::filesystem;

struct Account {
  std::string name;
  gid_t gid;
};

std::optional<Account> account_of(uid_t uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return std::nullopt;
  return Account{found->pw_name, found->pw_gid};
}

// The name sudo takes for the user: the account's, else "#<uid>".
std::string sudo_name(uid_t uid) {
  if (const auto account = account_of(uid)) return account->name;
  return "#" + std::to_string(uid);
}

std::string shown_name(uid_t uid) {
  if (const auto account = account_of(uid)) return account->name;
  return "uid " + std::to_string(uid);
}

// The nearest entry at or above `path` that can be looked at, links
// followed; none for one anybody may write in.
std::optional<struct stat> nearest_entry(fs::path path) {
  for (;;) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      const bool everybodys =
          S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0 && (st.st_mode & S_IWOTH) != 0;
      if (everybodys) return std::nullopt;
      return st;
    }
    const fs::path parent = path.parent_path();
    if (parent == path || parent.empty()) return std::nullopt;
    path = parent;
  }
}

std::string advice(uid_t user, const std::string& program) {
  return "run it as the user instead: sudo -u " + sudo_name(user) + " " + program;
}

#ifdef __linux__
bool capabilities_gone() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[2]{};
  if (::syscall(SYS_capget, &header, caps) != 0) return false;
  for (const auto& half : caps)
    if (half.effective != 0 || half.permitted != 0) return false;
  return true;
}
#endif

// 0, or why the process is not wholly the user now.
int become(uid_t uid, gid_t gid, const std::optional<Account>& account) {
  // initgroups and setgroups change every thread; main has no other yet.
  if (account ? ::initgroups(account->name.c_str(), gid) != 0 : ::setgroups(1, &gid) != 0)
    return errno;
  if (::setgid(gid) != 0) return errno;
  if (::setuid(uid) != 0) return errno;
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  if (::getresuid(&ruid, &euid, &suid) != 0 || ::getresgid(&rgid, &egid, &sgid) != 0) return errno;
  if (ruid != uid || euid != uid || suid != uid || rgid != gid || egid != gid || sgid != gid)
    return EPERM;
  // For good: no way back to root, and no right of root's kept (a
  // securebits setting can keep capabilities over setuid).
  if (::setuid(0) == 0 || ::setgid(0) == 0) return EPERM;
#ifdef __linux__
  if (!capabilities_gone()) return EPERM;
#endif
  // Root's names would tell the programs it starts that they run as root.
  for (const char* variable : {"USER", "LOGNAME"}) {
    if (account)
      ::setenv(variable, account->name.c_str(), 1);
    else
      ::unsetenv(variable);
  }
  return 0;
}

// A folder given relative counts for nobody above, as the XDG rule and this
// program's own readers have it; Qt, fontconfig and Mesa take it from the
// working folder instead, which may be the user's home. Root's process
// leaves them none such: a relative XDG folder goes, and a relative HOME is
// the account's, as the index and the store take it.
void drop_relative_folders() {
  for (const char* variable :
       {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
    if (const char* value = std::getenv(variable); value && !fs::path(value).is_absolute())
      ::unsetenv(variable);
  if (const char* home = std::getenv("HOME"); home && !fs::path(home).is_absolute()) {
    if (const auto account = paths::password_home(::geteuid()))
      ::setenv("HOME", account->c_str(), 1);
    else
      ::unsetenv("HOME");
  }
}

}  // namespace

std::vector<GivenFolder> given_folders() {
  std::vector<GivenFolder> out;
  const auto add = [&](const char* variable, const fs::path& path, const std::string& shown) {
    if (const auto entry = nearest_entry(path))
      out.push_back({variable, shown, entry->st_uid, entry->st_gid});
  };
  for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    const char* value = std::getenv(variable);
    if (value && fs::path(value).is_absolute()) add(variable, value, value);
  }
  if (const char* index = std::getenv("TAMSEL_INDEX_PATH"); index && *index) {
    std::error_code ec;
    fs::path path = fs::absolute(index, ec);
    if (ec) path = index;
    // The index itself when it is there: one in a folder anyone may write
    // in (/tmp) is still its owner's, and what is written into it theirs to
    // read.
    add("TAMSEL_INDEX_PATH", path, index);
  }
  return out;
}

Decision decide(const std::vector<GivenFolder>& folders, const std::string& program) {
  Decision decision;
  if (::geteuid() != 0) return decision;
  // The owners in the order met, each with the variables naming its folders.
  std::vector<std::pair<uid_t, std::string>> owners;
  for (const GivenFolder& folder : folders) {
    auto it = std::find_if(owners.begin(), owners.end(),
                           [&](const auto& owner) { return owner.first == folder.owner; });
    if (it == owners.end())
      owners.emplace_back(folder.owner, folder.variable);
    else
      it->second += ", " + folder.variable;
  }
  if (owners.empty() || (owners.size() == 1 && owners.front().first == 0)) return decision;
  if (owners.size() > 1) {
    std::string found;
    uid_t user = 0;
    for (const auto& [owner, variables] : owners) {
      found += (found.empty() ? "" : "; ") + shown_name(owner) + ": " + variables;
      if (user == 0) user = owner;
    }
    decision.kind = Decision::Kind::refuse;
    decision.refusal = "refused to run as root over the folders of more than one user (" + found +
                       "); " + advice(user, program);
    return decision;
  }
  decision.kind = Decision::Kind::become;
  decision.uid = owners.front().first;
  const auto account = account_of(decision.uid);
  if (account) {
    decision.gid = account->gid;
  } else {
    for (const GivenFolder& folder : folders)
      if (folder.owner == decision.uid) {
        decision.gid = folder.group;
        break;
      }
  }
  return decision;
}

Result<Unit, std::string> settle(const std::string& program) {
  const std::vector<GivenFolder> folders = given_folders();
  const Decision decision = decide(folders, program);
  if (decision.kind == Decision::Kind::refuse) return make_err(decision.refusal);
  if (decision.kind == Decision::Kind::stay) {
    if (::geteuid() == 0) drop_relative_folders();
    return Unit{};
  }
  if (const int error = become(decision.uid, decision.gid, account_of(decision.uid))) {
    std::string variables;
    for (const GivenFolder& folder : folders)
      variables += (variables.empty() ? "" : ", ") + folder.variable;
    const std::string name = shown_name(decision.uid);
    return make_err("refused to run as root over the folders of " + name + " (" + variables +
                    "): could not become " + name + ": " + IoError::from_errno(error).message() +
                    "; " + advice(decision.uid, program));
  }
  drop_relative_folders();
  return Unit{};
}

}  // namespace tamsel::process_identity
