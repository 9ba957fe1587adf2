#include "security/index_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/persistent_index/index_test_support.h"
#include "persistent_index/message_cache.h"
#include "persistent_index/read_index.h"
#include "persistent_index/write.h"
#include "support/test_support.h"
#include "support/work_pool.h"

namespace tamsel {
namespace {

using models::MessageRole;
using persistent_index::testing::message;
using persistent_index::testing::session;
using testing::TempDir;

std::string filler(std::size_t n) {
  static constexpr std::string_view kChars = "Q7wErT9yU2iOp4AsDf6GhJk8LzC1vBnM3";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(kChars[i % kChars.size()]);
  return out;
}

const std::string kBearer = "Authorization: Bearer " + filler(24);
const std::string kGithub = "ghp_" + filler(30);
const std::string kWebhook = "https://hooks.slack.com/services/T01/B02/" + filler(24);
const std::string kStripe = "sk_live_" + filler(24);

// A Claude Code session whose stored summary quotes the bearer header twice
// (as the task and as a command) and the webhook twice (as the conclusion
// and as a file), and leaves out the token of its middle message.
models::AgentSession conversation() {
  auto s = session(AgentKind::ClaudeCode, "c-1", "/h/.claude/projects/-w/c-1.jsonl", 3000);
  s.messages = {
      message("u1", MessageRole::User,
              "Deploy fails, what is wrong?\ncurl -H \"" + kBearer + "\" https://api.test/v1"),
      message("a1", MessageRole::Assistant, "Use the deploy token " + kGithub + " instead."),
      message("u2", MessageRole::User, "ok"),
      message("a2", MessageRole::Assistant, "Posted the result to " + kWebhook),
  };
  s.message_count = 4;
  return s;
}

// A summary-only session as the Codex reader gives it: a preview and a
// tool-summary message.
models::AgentSession preview_only() {
  auto s = session(AgentKind::Codex, "t-1", "/h/.codex/sessions/rollout-t-1.jsonl", 2000);
  s.messages = {message("t-1:preview", MessageRole::User, "Why? HF_TOKEN=hf_" + filler(30)),
                message("r:tool-summary:shell", MessageRole::Tool, "toolSummaryCount=2",
                        1000, "shell")};
  s.message_count = 1;
  return s;
}

models::AgentSession without_messages() {
  return session(AgentKind::Amp, "T-0", "/h/.config/amp", 1000);
}

// The whole summary as readable lines, so a difference shows which finding.
std::vector<std::string> described(const security::SecurityScanSummary& s) {
  std::vector<std::string> lines = {"findings=" + std::to_string(s.finding_count) +
                                    " affected=" + std::to_string(s.affected_session_count) +
                                    " high=" + std::to_string(s.high_risk_count)};
  for (const auto& id : s.affected_session_ids) lines.push_back("affected " + id);
  for (const auto& f : s.findings)
    lines.push_back(f.id + " " + f.message_id + " " + std::string(slug(f.agent)) + " " +
                    f.project_path + " " + f.source_path.value_or("").string() + " " +
                    std::string(security::as_str(f.kind)) + " " +
                    std::string(security::as_str(f.severity)) + " " + f.excerpt);
  return lines;
}

security::SecurityScanSummary scan_index(const std::filesystem::path& index) {
  auto sessions = persistent_index::read_index(index);
  EXPECT_TRUE(sessions.ok());
  if (!sessions.ok()) return {};
  auto summary = security::scan_indexed_sessions(index, std::move(sessions).value());
  EXPECT_TRUE(summary.ok()) << summary.error().message;
  return summary.ok() ? std::move(summary).value() : security::SecurityScanSummary{};
}

TEST(IndexedSecretScan, FindsWhatALiveScanOfTheStoredTextsFinds) {
  TempDir dir;
  const auto index = dir.path() / "index.sqlite";
  const std::vector<models::AgentSession> live = {conversation(), preview_only(),
                                                  without_messages()};
  ASSERT_TRUE(persistent_index::write_index(index, live).ok());

  // Sessions in the index's order (newest first), so even the finding ids
  // and message ids agree.
  const auto expected = security::scan_sessions_for_security_findings(live);
  ASSERT_EQ(expected.finding_count, 4u);  // bearer, token, webhook, HF token
  const auto scanned = scan_index(index);
  EXPECT_EQ(described(scanned), described(expected));
  for (const auto& finding : scanned.findings)
    for (const std::string& secret : {kBearer, kGithub, kWebhook})
      EXPECT_EQ(finding.excerpt.find(secret), std::string::npos) << finding.excerpt;

  // Full messages cached for the summary-only session are scanned too.
  const std::vector<models::ConversationMessage> full = {
      message("r:1", MessageRole::User, "Why? HF_TOKEN=hf_" + filler(30)),
      message("r:2", MessageRole::Tool, "stripe key " + kStripe, 1000, "shell"),
  };
  ASSERT_TRUE(persistent_index::replace_indexed_messages(index, AgentKind::Codex, "t-1", full).ok());
  auto detailed = live;
  detailed[1].messages = full;
  EXPECT_EQ(described(scan_index(index)),
            described(security::scan_sessions_for_security_findings(detailed)));
}

TEST(IndexedSecretScan, SessionsWithoutStoredMessagesKeepTheirOwnAndAMissingIndexFails) {
  TempDir dir;
  const auto index = dir.path() / "index.sqlite";
  ASSERT_TRUE(persistent_index::write_index(index, {without_messages()}).ok());
  // A session the index does not hold (a search hit gone since) is scanned
  // over the messages it came with.
  auto gone = session(AgentKind::Factory, "f-1", "/h/f");
  gone.messages = {message("f-1:summary", MessageRole::User, "Task: use " + kGithub)};
  auto summary = security::scan_indexed_sessions(index, {gone, without_messages()});
  ASSERT_TRUE(summary.ok()) << summary.error().message;
  EXPECT_EQ(described(*summary), described(security::scan_sessions_for_security_findings({gone})));

  auto missing = security::scan_indexed_sessions(dir.path() / "none.sqlite", {gone});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "unable to open database file");
}

// Sessions are read and scanned on several threads and merged afterwards:
// with eight workers the findings, their numbers and their order are those
// of one worker, and those of a scan of the stored texts on one thread.
TEST(IndexedSecretScan, OneWorkerAndEightFindTheSame) {
  TempDir dir;
  const auto index = dir.path() / "index.sqlite";
  const AgentKind agents[] = {AgentKind::ClaudeCode, AgentKind::Codex, AgentKind::Factory,
                              AgentKind::PiAgent};
  const std::string secrets[] = {kBearer, kGithub, kWebhook, kStripe,
                                 "HF_TOKEN=" + filler(20), "AKIA" + filler(16)};
  std::vector<models::AgentSession> live;
  for (int i = 0; i < 60; ++i) {
    auto s = session(agents[i % 4], "s-" + std::to_string(i), "/h/s-" + std::to_string(i),
                     10'000 - i);
    // Sessions of every size: none, one, or many messages, some with several
    // secrets (numbered within their session), some with the same one twice.
    for (int m = 0; m < (i * 7) % 23; ++m) {
      std::string text = "message " + std::to_string(m) + " of " + s.id;
      if ((i + m) % 3 == 0) text += " uses " + secrets[(i + m) % 6];
      if ((i * m) % 5 == 1) text += "\nand " + secrets[(i * m) % 6] + " twice " + secrets[(i * m) % 6];
      s.messages.push_back(message("m" + std::to_string(m), MessageRole::Assistant, text,
                                   1000 + m));
    }
    s.message_count = s.messages.size();
    live.push_back(std::move(s));
  }
  ASSERT_TRUE(persistent_index::write_index(index, live).ok());

  auto indexed = persistent_index::read_index(index);
  ASSERT_TRUE(indexed.ok());
  auto sessions = std::move(indexed).value();
  ASSERT_EQ(sessions.size(), live.size());
  // What a scan on one thread over the stored texts finds, in the index's
  // order. Sessions without stored messages are scanned over their own: one
  // that is in the index and one that is not (a search hit gone since).
  std::vector<models::AgentSession> expected;
  for (auto& s : sessions) {
    const auto same = std::find_if(live.begin(), live.end(),
                                   [&](const auto& l) { return l.id == s.id; });
    auto e = s;
    if (same->messages.empty()) {
      s.messages = {message(s.id + ":summary", MessageRole::User, "Task: " + kStripe)};
      e.messages = s.messages;
    } else {
      e.messages = same->messages;
    }
    expected.push_back(std::move(e));
  }
  auto gone = session(AgentKind::Amp, "T-gone", "/h/.config/amp");
  gone.messages = {message("T-gone:summary", MessageRole::User, "Task: " + kGithub)};
  sessions.insert(sessions.begin() + 17, gone);
  expected.insert(expected.begin() + 17, gone);
  const auto want = described(security::scan_sessions_for_security_findings(expected));
  ASSERT_GT(want.size(), 100u);

  const std::size_t before = work_pool::worker_count();
  for (std::size_t workers : {1u, 8u, 3u}) {
    work_pool::set_worker_count(workers);
    auto summary = security::scan_indexed_sessions(index, sessions);
    ASSERT_TRUE(summary.ok()) << summary.error().message;
    EXPECT_EQ(described(*summary), want) << workers << " workers";
  }
  work_pool::set_worker_count(before);
}

}  // namespace
}  // namespace tamsel
