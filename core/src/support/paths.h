#pragma once

// Path helpers with the semantics the readers rely on: component-wise order,
// and stem/extension rules where a leading dot is part of the name.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace tamsel::paths {

using Path = std::filesystem::path;

// Compares two paths component by component, each component as bytes.
int compare_by_component(const Path& a, const Path& b);
bool equal_by_component(const Path& a, const Path& b);

// The last normal component ("" for "/" or an empty path; "b" for "a/b/").
std::string file_name(const Path& p);
// "x.tar.gz" -> "x.tar"; ".bashrc" -> ".bashrc"; "x" -> "x".
std::string file_stem(const Path& p);
// "x.tar.gz" -> "gz"; ".bashrc" and "x" -> none; "x." -> "".
std::optional<std::string> extension(const Path& p);

// The path as UTF-8 text, invalid bytes replaced with U+FFFD.
std::string display(const Path& p);

// The path as a message names it to a person: its bytes as they are but
// each control character and byte that is not UTF-8 as a visible escape
// (`text::visible`). A name of somebody's files cannot act on the terminal
// or the dialog that shows it.
std::string shown(const Path& p);

// The list without paths whose text was already seen (the first stays).
// Paths are never normalised: "a" and "a/" are two locations.
std::vector<Path> unique_by_text(std::vector<Path> list);

// The one home, where the histories are read and the user's own files go
// (the index, the settings): HOME when it is an absolute path (its bytes as
// they are), else the account's home in the password database (HOME unset,
// as pkexec starts a program, or relative, which would be read against the
// working folder), else none: then `private_user_folder()` holds the files
// and no history is read.
std::optional<Path> home_dir();

// Whether making `folder` would make the home, or a folder above it: the
// home is not there (an account whose home was never made, a HOME named
// wrong) and `folder` lies in it. A home is the account's to make, with its
// owner and mode; made here it would be the process's (root's, as the
// user's leftover), so what would go in it goes to `private_user_folder()`.
bool would_make_home(const Path& folder);

// The home the password database gives the account `uid`, when absolute.
std::optional<Path> password_home(uid_t uid);

// The per-user folder in the system's temporary folder ("Tamsel-<uid>"), the
// place of last resort; whoever uses it first has `ready_private_folder`
// check it.
Path private_user_folder();

// Makes `folder` (the per-user temporary folder) ready for this user's
// files, or says why it is refused. The temporary folder is everybody's, so
// anybody may have made that name first: an absent folder is made, mode
// 0700; one there is used only when it is a folder, no link, owned by the
// process's user, and writable by nobody else
// (what others could put in it is not read); read access it gives others is
// taken away.
Result<Unit, std::string> ready_private_folder(const Path& folder);

}  // namespace tamsel::paths
