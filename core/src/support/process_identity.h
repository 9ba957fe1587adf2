#pragma once

// Whose the process is, decided once, first thing in main. Started as root
// over the folders of one other user (a root shell with the user's HOME,
// sudo -E), the process becomes that user for good, as daemons drop their
// privileges, before it reads or writes anything: from then on the kernel
// judges every read, write, lock and program started by the user's rights,
// and no single call can forget to ask.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace tamsel::process_identity {

// A path the command line gives the run to write, and how it was given
// ("--index-path"). What the run only reads (a history's --source or PATH)
// is no path of this kind: the kernel judges the read as whoever the
// process is, and root's own index is root's.
struct GivenPath {
  std::string given_as;
  std::filesystem::path path;
};

// A folder (or file) the process will write, and whose it is.
struct GivenFolder {
  std::string given_as;  // "HOME", "XDG_DATA_HOME", "~/.config/Tamsel", "--index-path", …
  std::string path;      // as given
  uid_t owner = 0;
  gid_t group = 0;
};

// Every path that decides, each one the process writes or writes under:
// the home (`paths::home_dir()`), the folders the programs write under
// it (each XDG folder when absolute, else its default under the home: the
// data and settings folders and the program's own in each, the caches),
// TAMSEL_INDEX_PATH and each path the command line gives to write. Each
// counts by the nearest entry on its way that is
// there (what a run would make below it is made in that one; a file there
// already is its owner's, wherever it lies), links followed as the process
// would follow them, and each link on the way by whoever made it. A folder
// anyone may write in belongs to nobody and is left out, and so is what
// cannot be looked at at all.
std::vector<GivenFolder> given_folders(const std::vector<GivenPath>& written = {});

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
// all one other user's, and refuses when they are of several users, or of
// one this user namespace cannot name. `program` is the word that names the
// program in the refusal's advice (`program_word`): what root left in the user's home (root's
// folders there beside the user's) is named to be given back with `chown -R`, anything else is run
// as the user instead, by a command that reaches the same folders from sudo's reset environment
// (the user's XDG folders, TAMSEL_INDEX_PATH and --index-path given again), each only as far as
// `advised_word` and `reached_word` allow; else the refusal says why no
// command is given.
// `program_file` is the file that word names: a command running it as the
// user is given only when the user can reach and run it (every folder on
// its way searchable by them, the file executable by them).
Decision decide(const std::vector<GivenFolder>& folders, const std::string& program,
                const std::optional<std::filesystem::path>& program_file = std::nullopt);

// Who the process is once settled.
struct Settled {
  // The user root became, as a person would name them ("alice", "uid
  // 4242"); none when the process is who it was started as.
  std::optional<std::string> became;
  // Their account's name, when the password database knows them.
  std::optional<std::string> account;
};

// The call at the top of main, after the command line was read (without
// touching a file) and before anything else: decides from the paths it
// gives to write and the environment, and becomes the user when that is the
// decision, wholly: root's terminal left with a process that stays root
// and relays the user's output to it (`root_terminal::leave`), descriptors
// above 2 closed, supplementary groups (the
// account's; only the primary one for a user the password database does not
// know), group, user, every capability set emptied, then proof that none
// of root's ids or rights is left or can be taken back, and the environment
// reset to the user's as sudo's env_reset resets it, keeping what the
// user's desktop session names itself by (the lists are at
// `reset_environment` and `kDesktopSession`). Every process leaves with the one home in HOME and
// no XDG folder given relative. Answers the one line to show when the
// process must not go on; its advice names the program as `program_word`
// has it.
Result<Settled, std::string> settle(const std::string& program,
                                    const std::vector<GivenPath>& written = {});

// A user as a person would name them: the account's name, "uid N", or one
// this user namespace does not map.
std::string shown_name(uid_t uid);

// What a command of advice does with the entry it names: `chown` follows a
// link at the entry and gives every name of a file; `rm` takes only the
// name; `reach` is a folder or file a command writes in or under (what an
// XDG variable or --index-path hands over), not there yet perhaps.
enum class Advised { chown, rm, reach };

// Why `entry` must not be named to `command` as `owner`'s, said as the
// refusal says it (the link and what it leads to), or none when it may: each
// step from "/" down to it is a real folder, no link (but a link only root
// could have made, in a folder only root may change), and for `chown` the
// entry is a real folder, or a file with one link, owned by `owner`. Advice
// followed as printed then reaches only what the refusal names, never what a
// link of the user's leads to.
std::optional<std::string> advice_stopper(const std::filesystem::path& entry, uid_t owner,
                                          Advised command);

// The home of `user`'s account in the password database, as a real path,
// when it is a folder of theirs; or why there is none. The home advice may reach into is this one, never
// what the environment says.
Result<std::filesystem::path, std::string> account_home(uid_t user);

// The account's home of `user` when the process's HOME is it (as the
// account names it, or the same real folder reached without a link of the
// user's); else why not, naming HOME as what it is: a link, or another
// folder (another user's home, given by `sudo -E` or `su -m`).
Result<std::filesystem::path, std::string> advice_home(uid_t user);

// Where `entry` really lands: each ".." taken from the real folder before
// it, as the kernel takes it, a link on the way followed (the last step's
// only when `follow_last`), and what is not there yet appended as written.
std::filesystem::path landing(const std::filesystem::path& entry, bool follow_last);

// Whether `entry` lands strictly below the home: a ".." that climbs out of
// it, or a link that leads out, is outside, whatever the text says.
bool lands_inside_home(const std::filesystem::path& entry);

// Where advice may send a command `user` runs: the entry where it lands,
// as one shell word, when it lands strictly inside the account's home,
// reached without a link, on the home's own disk; else why not.
Result<std::string, std::string> reached_word(const std::filesystem::path& entry, uid_t user);

// A word as a shell reads it back, byte for byte and on one line: as it is
// when it holds only what the shell leaves alone, in single quotes when it
// holds printable text, else in $'...' with each control character or byte
// that is not UTF-8 as its escape. A printed command is pasted, so every
// path in one goes through this.
std::string shell_word(std::string_view word);

// The entry as a command of advice for `user` names it: where it lands, as
// one shell word; or, when `advice_stopper` stops it, why not. A `chown`
// (pasted with sudo) and any command root would paste name it only where it
// lands strictly inside `user`'s home as `advice_home` has it, on the
// home's own disk (no mount point on the way, nor, for `chown -R`, below);
// an entry that merely lies elsewhere gets an empty reason, the rest theirs.
// An ordinary user's own `rm` runs with their own rights, as the kernel
// judges them.
Result<std::string, std::string> advised_word(const std::filesystem::path& entry, uid_t owner,
                                              Advised command, uid_t user);

// The running program as a printed command names it: its name when the
// system's own search path (sudo's secure_path) finds this very file first
// by it, else the path it was started from (/proc/self/exe, resolved; the
// path execve was given where /proc is not mounted), as one shell word;
// `name` when neither can be known (the file was removed since). Asked
// before the process changes its working folder.
std::string program_word(const std::string& name);

// The running program's own file, links resolved; none when it cannot be
// known (removed since).
std::optional<std::filesystem::path> program_file();

// The program at `file` (a real path) as a printed command names it: its
// bare name where sudo's search path finds this very file first by it,
// else the path, as one shell word.
std::string program_word_of(const std::filesystem::path& file);

// What `chown` takes to give a file to `uid` and their group: the
// account's name (its login group follows), else both numbers.
std::string chown_owner(uid_t uid, gid_t gid);

}  // namespace tamsel::process_identity
