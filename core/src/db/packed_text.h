#pragma once

// Texts the index keeps only to show a few words of again (a conversation's
// words searched before it is opened), stored deflated: they are read back
// for a snippet or to take their words out of a full-text table, never
// scanned. SQL reads them through unpacked_text(value), which every
// connection this program opens has (db/sqlite.h).

#include <optional>
#include <string>
#include <string_view>

namespace tamsel::db {

// The SQL function's name.
inline constexpr std::string_view kUnpackedTextFunction = "unpacked_text";

// `text` deflated, behind its length (four bytes, little-endian), to be
// stored as a blob. A text of 4 GiB or more is not packed: none.
std::optional<std::string> pack_text(std::string_view text);

// The text `packed` holds; none when it is not what pack_text made (cut
// short, damaged, or of another length than it says).
std::optional<std::string> unpack_text(std::string_view packed);

}  // namespace tamsel::db
