#pragma once

// Everything one probe run is asked to do, as read from its command line.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent_filter.h"

namespace tamsel::tamsel_probe {

struct Options {
  // The caller sets this to the default index path before reading arguments.
  std::filesystem::path index_path;
  bool index_path_given = false;  // by --index-path
  // Root's leftovers to hand to the user whose home holds them; nothing else
  // is done then.
  std::vector<std::filesystem::path> give_back;
  AgentFilter agent_filter = AgentFilter::All;
  std::optional<std::filesystem::path> explicit_history_path;
  CustomSources custom_sources;
  std::optional<std::string> session_id;
  std::optional<std::string> search_query;
  std::size_t message_offset = 0;
  std::optional<std::size_t> message_limit;

  bool help = false;
  bool version = false;
  bool json = false;
  bool sources = false;
  bool source_snapshots = false;
  bool index_status = false;
  bool refresh_index = false;
  bool from_index = false;
  bool cache_detail = false;
  bool include_details = false;
  bool stats = false;
  bool security_scan = false;
  bool file_edits = false;
};

// Values that are texts (agents, session ids, queries, counts) become UTF-8
// with invalid sequences replaced by U+FFFD; values that are paths keep the
// operating system's bytes so a file with any name can still be opened.
std::string argument_text(const char* argument);
std::filesystem::path argument_path(const char* argument);

}  // namespace tamsel::tamsel_probe
