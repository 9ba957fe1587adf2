/*
 * Checks that source_signature gives a non-empty, all-digit string that does not depend on the
 * order of snapshots but changes when any fingerprint does. It also checks that signature_entry
 * turns a snapshot into its agent slug, its path text and its fingerprint.
 */
#include "refresh/signature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tamsel::refresh {
namespace {

models::SourceSnapshot snapshot(AgentKind agent, const char* path, const char* fingerprint) {
  models::SourceSnapshot s;
  s.agent = agent;
  s.path = path;
  s.fingerprint = fingerprint;
  return s;
}

TEST(SourceSignature, DoesNotDependOnSourceOrderButOnEveryFingerprint) {
  // The two Amp entries share fingerprint "33" and differ only in their path bytes, so the
  // signature must keep them apart.
  std::vector<models::SourceSnapshot> list{
      snapshot(AgentKind::Codex, "/h/.codex/sqlite/state_5.sqlite", "11"),
      snapshot(AgentKind::ClaudeCode, "/h/.claude/projects", "22"),
      snapshot(AgentKind::Amp, "/h/caf\xC3\xA9", "33"),
      snapshot(AgentKind::Amp, "/h/cafe", "33"),
      snapshot(AgentKind::PiAgent, "/h/.pi/agent/sessions", "44"),
  };
  const std::string signature = source_signature(list);
  EXPECT_FALSE(signature.empty());
  EXPECT_TRUE(std::all_of(signature.begin(), signature.end(), ::isdigit));

  std::reverse(list.begin(), list.end());
  EXPECT_EQ(source_signature(list), signature);
  std::rotate(list.begin(), list.begin() + 2, list.end());
  EXPECT_EQ(source_signature(list), signature);

  // Index 1 after reversing and rotating.
  list[1].fingerprint = "45";
  EXPECT_NE(source_signature(list), signature);
  EXPECT_NE(source_signature({}), signature);
}

TEST(SourceSignature, EntryUsesTheRefreshSlugAndThePathText) {
  const auto entry = signature_entry(snapshot(AgentKind::OpenCode, "/x/\xFF.db", "7"));
  EXPECT_EQ(entry.slug, "opencode");
  // The invalid byte 0xFF becomes EF BF BD, the UTF-8 replacement character.
  EXPECT_EQ(entry.path, "/x/\xEF\xBF\xBD.db");
  EXPECT_EQ(entry.fingerprint, "7");
}

}  // namespace
}  // namespace tamsel::refresh
