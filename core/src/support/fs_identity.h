#pragma once

// Root's file work in another user's folder, done as that user.

#include <sys/types.h>

#include <filesystem>

namespace tamsel::fs_identity {

// While alive, the calling thread's file-system identity is that of the user
// who controls `path` when the process runs as root and that user is another:
// the owner of the nearest entry on the way to it that is not root's (a link
// by its own owner, or by its target's when root made it), with their primary
// group (the entry's group when the account is unknown). What the thread then
// creates is the user's, with the modes a run of their own makes, and the
// kernel refuses whatever they could not do, through any link or swap.
// Otherwise, and on systems without a per-thread file-system identity,
// nothing changes. Only the calling thread is affected; its previous identity
// comes back at the end. A thread started from it meanwhile inherits the
// switched identity for good, so no thread (nor the work pool) is started in
// the scope.
class AsFolderOwner {
 public:
  explicit AsFolderOwner(const std::filesystem::path& path);
  ~AsFolderOwner();
  AsFolderOwner(const AsFolderOwner&) = delete;
  AsFolderOwner& operator=(const AsFolderOwner&) = delete;

  // Whether the identity was switched for the scope.
  bool switched() const { return switched_; }

 private:
  void restore();

  bool switched_ = false;
  uid_t previous_uid_ = 0;
  gid_t previous_gid_ = 0;
};

// The user whose rights the calling thread's file work has: its file-system
// identity where there is one, else the effective user.
uid_t current_uid();

}  // namespace tamsel::fs_identity
