#pragma once

// One small history tree under a temporary HOME, shared by the probe's
// end-to-end tests: a Claude Code project with a ten-message session, an Amp
// thread whose messages hold a diff and a token, an OpenCode database with one
// session, and a Pi Agent sessions folder that is a link to itself (the
// failing source). Codex, Cursor and Factory are absent.

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace tamsel::tamsel_probe::fixtures {

// Update times, newest first: OpenCode, Amp, Claude Code.
inline constexpr const char* kPiFailure = "Too many levels of symbolic links (os error 40)";
inline constexpr const char* kClaudeSessionId = "c-1";
inline constexpr const char* kAmpSessionId = "T-1";
inline constexpr const char* kOpenCodeSessionId = "o-1";

struct HistoryTree {
  std::filesystem::path claude_projects;  // ~/.claude/projects
  std::filesystem::path claude_session;   // its one session file
  std::filesystem::path amp_dir;          // ~/.config/amp
  std::filesystem::path pi_dir;           // ~/.pi/agent/sessions
  std::filesystem::path opencode_db;      // ~/.local/share/opencode/opencode.db
};

// Writes the tree into `home`, every entry aged (see `age_tree`).
HistoryTree write_history_tree(const testing::TempHome& home);

// A modification time well in the past, so no source counts as being written
// right now.
inline constexpr double kAgedSeconds = 1600000000.0;

// Gives `root` and everything below it the modification time `seconds`.
void age_tree(const std::filesystem::path& root, double seconds = kAgedSeconds);

// The Amp thread: "a1" a question, "a2" a diff of src/x.rs (+2 -1), "a3" a
// GitHub token.
std::string amp_thread_lines();

// The Claude Code session's lines: messages "m1" .. "m10", alternating user and
// assistant, the text of message n being "message n".
std::string claude_session_lines(int messages);
// The same session under the id `id`.
std::string claude_session_lines(const std::string& id, int messages);
// A Pi Agent session file: a header naming `id`, then `messages` user
// messages.
std::string pi_session_lines(const std::string& id, int messages);

}  // namespace tamsel::tamsel_probe::fixtures
