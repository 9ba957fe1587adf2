#pragma once

// Root's file work in another user's folder, done as that user. The one
// rule for every file the system writes: the index, the settings store and
// the user's exports.

#include <sys/types.h>

#include <filesystem>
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

// Whether the process runs as root and file work at `path` would be done as
// another user by the rule above.
bool is_another_users(const std::filesystem::path& path);

// The user whose rights the calling thread's file work has: its file-system
// identity where there is one, else the effective user.
uid_t current_uid();

}  // namespace tamsel::fs_identity
