#pragma once

// Giving back to a user what a run as root left in their home. A printed
// `chown -R user: /home/user/.local/share/Tamsel` is pasted later, when the
// user may have put a link of theirs anywhere on that way (~/.local to
// another user's folder): chown would follow it. Root's leftovers are
// handed back by this program instead, walked from the account's home
// without following a link, on the home's own disk, and only what root
// owns changes owner.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/result.h"

namespace tamsel::give_back {

struct Outcome {
  std::vector<std::string> lines;  // what was given back, and what was left and why
  bool whole = true;               // false when something was refused or left
};

// As root: gives each entry to the account whose home holds it (the
// password database's home, never the environment's), and with a folder
// everything below it. From the home down each step is opened without
// following a link and on the home's disk; a link, a mount point or
// another disk on the way stops it there, naming it, and so does a folder
// deeper below the entry than what a run leaves. Only entries root owns
// change owner (to the account and its group); a file with more than one
// name, and what is neither file, folder nor link, is left and named. A
// folder is handed over after what it holds, so nothing in it can be
// swapped while it is walked.
Outcome give_back(const std::vector<std::filesystem::path>& entries);

// The command root runs to give `words` (entries as one shell word each)
// back: this program's `tamsel_probe --give-back …`, with `sudo` in front
// when it is for the user to hand to root. Given only when that program is
// root's alone to change (the file and every folder on its way root's and
// written by nobody else): else why no command is given.
Result<std::string, std::string> command(const std::string& words, bool with_sudo);

}  // namespace tamsel::give_back
