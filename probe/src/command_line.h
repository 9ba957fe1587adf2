#pragma once

// The probe's command line: every argument compared byte for byte with the
// option spellings (no short forms, no "--opt=value", no "--" terminator),
// and the one mode a run answers.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"
#include "support/result.h"

namespace tamsel::tamsel_probe {

// Chosen in this order, whatever the order of the arguments.
enum class Mode { IndexStatus, Sources, SourceSnapshots, Session, Refresh, List };

// Reads the arguments that follow the program name. A usage mistake gives the
// one line (without line feed) to print on standard error before ending with
// status 2; nothing after it is examined. An argument that is no option,
// a misspelt "--option" included, becomes the explicit history path.
Result<Options> parse_command_line(const std::vector<std::string>& arguments,
                                   std::filesystem::path default_index_path);

// A whole unsigned number: decimal digits, at most one leading "+", within
// the range of an unsigned size. The error is "<name> requires a non-negative
// number".
Result<std::size_t> parse_usize_argument(std::string_view name, std::string_view value);

Mode choose_mode(const Options& options);

// Whether the run may write the index: a refresh, or a session's messages
// kept in the detail cache. Every other mode only reads.
bool writes_index(const Options& options);
// What --help prints: the synopsis, and what form each agent's --source
// location takes.
std::string usage_text();

}  // namespace tamsel::tamsel_probe
