#pragma once

// Root's file work in another user's folder, done as that user. The one
// rule for every file the system writes: the index, the settings store and
// the user's exports.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::fs_identity {

// While alive, the calling thread's file-system identity is that of the user
// who controls `path` when the process runs as root and that user is another:
// the owner of the nearest entry on the way to it that is not root's (a link
// by its own owner, or by who controls where it leads when root made it: an
// administrator's link to a home elsewhere; a root-owned folder inside a
// home, left by an earlier sudo, by the home's owner). A user's link on the
// way, to the file or to a folder above it, decides whatever lies beyond
// it. Give it the path as
// chosen, links and all, never one already resolved: resolving drops who
// made the link. The thread takes that user's primary
// and supplementary groups too (the account's; the entry's group when the
// account is unknown), so neither root's rights nor root's groups open
// anything the user could not. What the thread then creates is the user's,
// with the modes a run of their own makes. Otherwise, and on systems without
// a per-thread identity, nothing changes. Only the calling thread is
// affected and its identity comes back at the end; a thread started from it
// meanwhile inherits the switched identity for good, so no thread (nor the
// work pool) is started in the scope.
class AsFolderOwner {
 public:
  explicit AsFolderOwner(const std::filesystem::path& path);
  // The same switch to a user already decided on: the owner of an entry the
  // caller examined through a handle, so nothing is looked up by name again.
  // `group` stands in when the account is unknown.
  AsFolderOwner(uid_t owner, gid_t group);
  ~AsFolderOwner();
  AsFolderOwner(const AsFolderOwner&) = delete;
  AsFolderOwner& operator=(const AsFolderOwner&) = delete;

  // Whether the identity was switched for the scope.
  bool switched() const { return switched_; }
  // False when a switch was due and did not take (a root without CAP_SETUID
  // or CAP_SETGID, as in a container): the work is then refused, never done
  // as root.
  bool ok() const { return ok_; }

 private:
  void become(uid_t owner, gid_t group);
  void restore();

  bool switched_ = false;
  bool ok_ = true;
  uid_t previous_uid_ = 0;
  gid_t previous_gid_ = 0;
  std::vector<gid_t> previous_groups_;
};

// Where a write to a path lands: the folder it is made in, held open, and
// the name in it, with what stands there now (never a link) unless nothing
// does.
class Landing {
 public:
  Landing() = default;
  ~Landing();
  Landing(const Landing&) = delete;
  Landing& operator=(const Landing&) = delete;

  // A handle (O_PATH) on the folder written in, for the *at calls.
  int folder() const;
  const std::string& name() const { return name_; }
  const std::optional<struct stat>& existing() const { return existing_; }

 private:
  friend struct Walker;
  std::vector<int> folders_;  // from "/" down to the one written in
  std::vector<struct stat> folder_stats_;
  std::string name_;
  std::optional<struct stat> existing_;
};

// Finds where a write to `path` lands by the rule above, each entry looked
// up once, through a handle, and never followed by name: the entry judged
// is the entry used, so a link planted after a look is never followed. A
// user's link met on the way takes its maker's identity into `identity`
// (when the process is root and none is taken yet) before it is followed;
// otherwise the rule's user is taken at the end. A run that cannot take the
// maker's identity follows another user's link only where the kernel would
// (its protected_symlinks rule). Answers 0 or an errno; EPERM when a due
// identity did not take.
int find_landing(const std::filesystem::path& path, std::optional<AsFolderOwner>& identity,
                 Landing& landing);

// Whether the process runs as root and file work at `path` would be done as
// another user by the rule above.
bool is_another_users(const std::filesystem::path& path);

// The user whose rights the calling thread's file work has: its file-system
// identity where there is one, else the effective user.
uid_t current_uid();

}  // namespace tamsel::fs_identity
