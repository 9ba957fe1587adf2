#pragma once

// Whose the process is, decided once, first thing in main. Started as root
// over the folders of one other user (sudo keeps HOME), the process becomes
// that user for good, as daemons drop their privileges, before it reads or
// writes anything: from then on the kernel judges every read, write, lock
// and program started by the user's rights, and no single call can forget
// to ask.

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/result.h"

namespace tamsel::process_identity {

// A folder the process was given and the user it belongs to.
struct GivenFolder {
  std::string variable;  // "HOME", "XDG_DATA_HOME", …
  std::string path;      // as given
  uid_t owner = 0;
  gid_t group = 0;
};

// The folders that decide, from the environment: HOME, XDG_CONFIG_HOME,
// XDG_DATA_HOME and XDG_CACHE_HOME when absolute (as every reader of them
// takes them), and TAMSEL_INDEX_PATH. Each counts by the nearest entry on
// its way that is there (what a run would make below it is made in that
// one; an index file there already is its owner's, wherever it lies), links
// followed, as the process would use it. A folder where anyone may make
// things (the sticky /tmp) belongs to nobody and is left out, and so is
// what cannot be looked at at all.
std::vector<GivenFolder> given_folders();

// What to do about the folders given.
struct Decision {
  enum class Kind { stay, become, refuse };
  Kind kind = Kind::stay;
  uid_t uid = 0;  // the user to become
  gid_t gid = 0;  // their primary group: the account's, else their folder's
  std::string refusal;
};

// Stays as it is unless the process is root; root stays root when the
// folders are root's (or none are given), becomes their owner when they are
// all one other user's, and refuses when they are of several users.
// `program` names the program in the refusal's advice.
Decision decide(const std::vector<GivenFolder>& folders, const std::string& program);

// The call at the top of main: decides, and becomes the user when that is
// the decision: supplementary groups (the account's; only the primary one
// for a user the password database does not know), group, user, then proof
// that all three and every capability are gone for good. USER and LOGNAME
// follow (unset for a user without an account); HOME stays as given. A
// process started as root that goes on keeps no folder given relative: an
// XDG folder so given is unset, and such a HOME is the account's. Answers
// the one line to show when the process must not go on.
Result<Unit, std::string> settle(const std::string& program);

}  // namespace tamsel::process_identity
