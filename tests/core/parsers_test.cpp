#include <gtest/gtest.h>

#include "parsers/parsers.h"
#include "support/test_support.h"
#include "tamsel_test_paths.h"

namespace tamsel::parsers {
namespace {

const std::filesystem::path kFixtures = TAMSEL_FIXTURES_DIR;

TEST(ParserDispatch, EachAgentReachesItsOwnReader) {
  testing::TempDir dir;
  const auto missing = dir.path() / "missing";
  const auto empty = dir.mkdir("empty");
  struct Case {
    AgentKind agent;
    std::filesystem::path path;
    bool has_sessions;         // the fixture holds this agent's sessions
    const char* error;         // expected error text, or nullptr
  };
  const Case cases[] = {
      {AgentKind::ClaudeCode, kFixtures / "claude/projects", true, nullptr},
      {AgentKind::Amp, kFixtures / "amp/history", true, nullptr},
      {AgentKind::PiAgent, kFixtures / "pi/agent/sessions", true, nullptr},
      {AgentKind::Factory, kFixtures / "factory/home/.factory", true, nullptr},
      // A Claude folder read by another agent's reader yields nothing of it.
      {AgentKind::PiAgent, kFixtures / "claude/projects", false, nullptr},
      {AgentKind::Factory, empty, false, nullptr},
      {AgentKind::Amp, missing, false, nullptr},
      {AgentKind::Cursor, missing, false, nullptr},
      {AgentKind::ClaudeCode, missing, false, nullptr},
      {AgentKind::Codex, missing / "state_5.sqlite", false, "unable to open database file"},
      {AgentKind::OpenCode, missing / "opencode.db", false, "unable to open database file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(slug(c.agent)) + " " + c.path.string());
    auto result = parse_history_source(c.agent, c.path);
    if (c.error) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().display(), c.error);
      continue;
    }
    ASSERT_TRUE(result.ok()) << result.error().display();
    EXPECT_EQ(!result->empty(), c.has_sessions);
    for (const auto& s : *result) EXPECT_EQ(s.agent, c.agent);
  }
}

TEST(ParserDispatch, ReaderIoFailuresBecomePlainMessagesAndNotices) {
  testing::TempDir dir;
  // A root that exists but cannot be listed fails the whole source.
  const auto root = dir.path() / "projects";
  std::filesystem::create_symlink("projects", root);
  auto result = parse_history_source(AgentKind::ClaudeCode, root);
  ASSERT_FALSE(result.ok());
  // Not prefixed with "failed to read history file: ".
  EXPECT_EQ(result.error().display(), "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(source_failure_notice(AgentKind::ClaudeCode, "/h/.claude/projects", result.error()),
            "Claude Code source failed at /h/.claude/projects: Too many levels of symbolic links "
            "(os error 40)");
  // A file left out of a source that was read names the source and the
  // file, and does not call the source failed.
  EXPECT_EQ(
      skipped_file_notice(AgentKind::Amp, "/h/amp",
                          files::SkippedFile{"/h/amp/t/x.jsonl", "Is a directory (os error 21)"}),
      "Amp source at /h/amp: skipped /h/amp/t/x.jsonl: Is a directory (os error 21)");
  // A file of another store the source reads is named with that store, and
  // its own store's file reads as any other.
  EXPECT_EQ(skipped_file_notice(AgentKind::Cursor, "/h/ws",
                                files::SkippedFile{"/h/.cursor/chats/g/c/store.db", "bad",
                                                   std::filesystem::path("/h/.cursor")}),
            "Cursor source at /h/ws: skipped /h/.cursor/chats/g/c/store.db of the store at "
            "/h/.cursor: bad");
  EXPECT_EQ(skipped_file_notice(AgentKind::Cursor, "/h/.cursor",
                                files::SkippedFile{"/h/.cursor/chats/g/c/store.db", "bad",
                                                   std::filesystem::path("/h/.cursor")}),
            "Cursor source at /h/.cursor: skipped /h/.cursor/chats/g/c/store.db: bad");
}

TEST(ParserDispatch, ErrorDisplayTexts) {
  EXPECT_EQ(ParseError::io(IoError::from_errno(2)).display(),
            "failed to read history file: No such file or directory (os error 2)");
  EXPECT_EQ(ParseError::message("boom").display(), "boom");
  EXPECT_EQ(ParseError::unsupported().display(), "history file format is not supported yet");
}

}  // namespace
}  // namespace tamsel::parsers
