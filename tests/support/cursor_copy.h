#pragma once

// A copy of the Cursor fixture's ~/.cursor folder, for tests that add a second
// Cursor store (only for test programs built with TAMSEL_FIXTURES_DIR).

#include <filesystem>
#include <string>

#include "tamsel_test_paths.h"

namespace tamsel::testing {

// Copies the fixture's ~/.cursor to `folder`, making its parents. Its agent
// transcript comp-a becomes `composer`, so the copy holds a session of its own.
inline void copy_cursor_home(const std::filesystem::path& folder,
                             const std::string& composer = "comp-a") {
  namespace fs = std::filesystem;
  fs::create_directories(folder.parent_path());
  fs::copy(fs::path(TAMSEL_FIXTURES_DIR) / "cursor/home/.cursor", folder,
           fs::copy_options::recursive);
  const fs::path transcripts = folder / "projects/Users-me-src-app/agent-transcripts";
  if (composer != "comp-a")
    fs::rename(transcripts / "comp-a.jsonl", transcripts / (composer + ".jsonl"));
}

}  // namespace tamsel::testing
