#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "models/models.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/test_support.h"
#include "support/text.h"

namespace tamsel {
namespace {

TEST(Text, Utf8ValidationAndLossyRepair) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain ascii text longer than eight", true, "plain ascii text longer than eight"},
      {"caf\xC3\xA9 \xE4\xB8\xAD\xF0\x9F\x98\x80", true, "caf\xC3\xA9 \xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {"a\xFF" "b", false, "a" + fffd + "b"},
      {"\xC0\xAF", false, fffd + fffd},                  // overlong
      {"\xED\xA0\x80", false, fffd + fffd + fffd},       // surrogate
      {"\xE4\xB8", false, fffd},                         // truncated: one replacement
      {"abcdefgh\xF0\x9F\x98", false, "abcdefgh" + fffd},
      {"\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xE0\x80\xAF", false, fffd + fffd + fffd},       // overlong, three bytes
      {"\xF0\x8F\xBF\xBF", false, fffd + fffd + fffd + fffd},  // overlong, four bytes
      {"\xED\xBF\xBF", false, fffd + fffd + fffd},       // low surrogate
      {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},   // U+10FFFF itself
      {"\xBF", false, fffd},                              // a lone continuation
      {"\xC3", false, fffd},                              // cut after its lead
      {"\xF0\x9F\x98\x80\xF0\x9F", false, "\xF0\x9F\x98\x80" + fffd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::is_valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(text::lossy_utf8(c.bytes), c.lossy) << c.bytes;
    // The repair in place gives the same text, wherever the bad bytes lie.
    for (const std::string& bytes : {c.bytes, "0123456789" + c.bytes + c.bytes + "tail"}) {
      std::string repaired = bytes;
      text::make_valid_utf8(repaired);
      EXPECT_EQ(repaired, text::lossy_utf8(bytes)) << bytes;
    }
  }
  // ASCII is skipped by blocks: every case at any offset of a long line
  // (across the 8-, 32- and 64-byte blocks, a sequence split by their
  // edges) and at its very end, cut short there, is still seen.
  const std::string ascii(150, 'a');
  for (const auto& c : cases)
    for (std::size_t at = 0; at <= ascii.size(); ++at) {
      std::string bytes = ascii;
      bytes.insert(at, c.bytes);
      EXPECT_EQ(text::is_valid_utf8(bytes), c.valid) << at << ' ' << c.bytes;
      text::make_valid_utf8(bytes);
      EXPECT_EQ(bytes, ascii.substr(0, at) + c.lossy + ascii.substr(at)) << at << ' ' << c.bytes;
    }
}

TEST(Text, UnicodeWhiteSpaceTrimAndSplit) {
  EXPECT_EQ(text::trim_whitespace("\u3000 a b\u00a0\n"), "a b");
  EXPECT_EQ(text::trim_whitespace("\u200b"), "\u200b");  // zero-width space is not white space
  EXPECT_EQ(text::trim_whitespace(" \t "), "");
  auto pieces = text::split_whitespace(" a\u2003b  c\u0085");
  EXPECT_EQ(pieces, (std::vector<std::string_view>{"a", "b", "c"}));
}

TEST(Text, LinesSplitLikeJsonLinesReaders) {
  auto lines = [](std::string_view t) {
    std::vector<std::string_view> out;
    for (auto l : text::Lines(t)) out.push_back(l);
    return out;
  };
  using V = std::vector<std::string_view>;
  EXPECT_EQ(lines(""), V{});
  EXPECT_EQ(lines("a"), V{"a"});
  EXPECT_EQ(lines("a\n"), V{"a"});
  EXPECT_EQ(lines("a\r\nb\n\nc"), (V{"a", "b", "", "c"}));
  EXPECT_EQ(lines("\n"), V{""});
}

TEST(Text, WholeNumberParsing) {
  EXPECT_EQ(text::parse_u32("+7"), std::optional<std::uint32_t>(7));
  EXPECT_EQ(text::parse_u32("4294967296"), std::nullopt);
  EXPECT_EQ(text::parse_u32("-1"), std::nullopt);
  EXPECT_EQ(text::parse_u32(""), std::nullopt);
  EXPECT_EQ(text::parse_u32("+"), std::nullopt);
  EXPECT_EQ(text::parse_i64("-9223372036854775808"), std::optional<std::int64_t>(INT64_MIN));
  EXPECT_EQ(text::parse_i64("9223372036854775808"), std::nullopt);
  EXPECT_EQ(text::parse_i32("1 "), std::nullopt);
}

TEST(Paths, ComponentsStemsAndExtensions) {
  using paths::Path;
  EXPECT_EQ(paths::compare_by_component("/a/b", "/a/b/"), 0);
  EXPECT_LT(paths::compare_by_component("/a/b", "/a-b"), 0);  // "/" sorts before "-" by text
  EXPECT_LT(paths::compare_by_component("/a/b", "/a/b/c"), 0);
  EXPECT_EQ(paths::compare_by_component("/a/./b", "//a//b"), 0);  // "." inside and repeated "/"
  EXPECT_NE(paths::compare_by_component("./a", "a"), 0);          // a leading "." stays
  EXPECT_LT(paths::compare_by_component("/z", "a"), 0);           // the root sorts as "/"
  EXPECT_EQ(paths::file_stem("x.tar.gz"), "x.tar");
  EXPECT_EQ(paths::file_stem(".bashrc"), ".bashrc");
  EXPECT_EQ(paths::extension(".jsonl"), std::nullopt);
  EXPECT_EQ(paths::extension("a.jsonl"), std::optional<std::string>("jsonl"));
  EXPECT_EQ(paths::extension("a."), std::optional<std::string>(""));
  EXPECT_EQ(paths::file_name("/a/b/"), "b");
  EXPECT_EQ(paths::display(Path("/x/\xFF")), "/x/\xEF\xBF\xBD");
}

// The per-user folder in the shared temporary folder, which anybody may have
// made first: used only when it is this user's own real folder that nobody
// else can write; made private when absent; what others may read is closed.
TEST(Paths, ThePrivateFolderIsUsedOnlyWhenItIsThisUsersOwn) {
  const bool root = ::geteuid() == 0;
  using Make = std::function<void(const testing::TempDir&, const std::filesystem::path&)>;
  // A folder of this user's own with `mode`.
  const auto ours = [](mode_t mode) -> Make {
    return [mode](auto&, const auto& f) {
      ::mkdir(f.c_str(), 0700);
      ::chmod(f.c_str(), mode);
    };
  };
  const struct Case {
    const char* name;
    bool needsRoot;
    Make make;
    std::string refusal;  // empty: used, and then 0700
  } cases[] = {
      {"absent", false, [](auto&, auto&) {}, ""},
      {"ours and private", false, ours(0700), ""},
      {"ours, readable by others", false, ours(0755), ""},
      {"ours, writable by its group", false, ours(0770),
       "the folder can be written by other users"},
      {"ours, writable by all", false, ours(01777), "the folder can be written by other users"},
      {"another user's", true,
       [](auto&, const auto& f) {
         ::mkdir(f.c_str(), 0700);
         ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
       },
       "the folder belongs to another user (nobody)"},
      {"a link to a folder of ours", false,
       [](const testing::TempDir& dir, const auto& f) {
         std::filesystem::create_directory_symlink(dir.mkdir("elsewhere"), f);
       },
       "the folder is a symbolic link made by "},
      {"a link to nothing", false,
       [](const testing::TempDir& dir, const auto& f) {
         std::filesystem::create_directory_symlink(dir.path() / "elsewhere", f);
       },
       "the folder is a symbolic link made by "},
      {"a file in its place", false,
       [](const testing::TempDir&, const auto& f) {
         ::close(::open(f.c_str(), O_WRONLY | O_CREAT, 0600));
       },
       "Not a directory (os error 20)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !root) continue;
    testing::TempDir dir;
    const std::filesystem::path folder = dir.path() / "Tamsel-1";
    c.make(dir, folder);
    struct stat before {};
    const bool existed = ::lstat(folder.c_str(), &before) == 0;
    const auto ready = paths::ready_private_folder(folder);
    struct stat after {};
    ASSERT_EQ(::lstat(folder.c_str(), &after), 0);
    if (c.refusal.empty()) {
      ASSERT_TRUE(ready.ok()) << ready.error();
      EXPECT_TRUE(S_ISDIR(after.st_mode));
      EXPECT_EQ(after.st_mode & 07777, 0700u);
    } else {
      ASSERT_FALSE(ready.ok());
      // A link is named with its maker and where it leads.
      EXPECT_EQ(ready.error().substr(0, c.refusal.size()), c.refusal) << ready.error();
      // A refused folder is left as it was, and nothing is made through a link.
      EXPECT_TRUE(existed);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_FALSE(std::filesystem::exists(dir.path() / "elsewhere") &&
                   !std::filesystem::is_empty(dir.path() / "elsewhere"));
      if (c.name == std::string("a link to nothing")) {
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "elsewhere"));
      }
    }
  }
}

TEST(Files, ReadsRegularFilesOnlyAsRepairedUtf8) {
  testing::TempDir dir;
  auto good = dir.write("a.jsonl", "{\"a\":1}\n");
  // Half a character at the end, as an agent's interrupted append leaves it.
  auto bad = dir.write("b.jsonl", "\xFF\xFE{\"a\":\"\xE2\x82");
  auto read = files::read_file_utf8(good);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, "{\"a\":1}\n");
  auto repaired = files::read_file_utf8(bad);
  ASSERT_TRUE(repaired.ok());
  EXPECT_EQ(*repaired, "\uFFFD\uFFFD{\"a\":\"\uFFFD");
  auto empty = files::read_file_utf8(dir.write("empty.jsonl", ""));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "");
  auto missing = files::read_file_utf8(dir.path() / "none");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
  auto folder = files::read_file_utf8(dir.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message(), "Is a directory (os error 21)");
  auto fifo = dir.path() / "pipe.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(files::read_file_utf8(fifo).ok());  // refused, not a hang
  auto device = files::read_file_utf8("/dev/zero");
  ASSERT_FALSE(device.ok());  // refused, not an endless read
  EXPECT_EQ(device.error().message(), "Invalid argument (os error 22)");
}

TEST(Files, AReadingBufferUsedAgainGivesEachFileItsOwnText) {
  // The buffer keeps the longest file's bytes beyond a shorter one's end.
  testing::TempDir dir;
  const std::string long_text(300, 'y');
  const std::vector<files::Path> files_in_turn = {
      dir.write("long.jsonl", long_text),
      dir.write("a.jsonl", "{\"a\":1}\n"),
      dir.write("b.jsonl", "\xFF\xFE{\"a\":\"\xE2\x82"),
      dir.write("empty.jsonl", ""),
      dir.path() / "none",
      dir.path(),
      dir.write("long-again.jsonl", long_text + "\xE2\x82"),
      // No size of its own: read to its end in chunks.
      "/proc/self/cmdline",
      dir.write("c.jsonl", "z"),
  };
  std::string buffer;
  for (const auto& file : files_in_turn) {
    auto whole = files::read_file_utf8(file);
    auto into = files::read_file_utf8_into(file, buffer);
    ASSERT_EQ(into.ok(), whole.ok()) << file;
    if (whole.ok())
      EXPECT_EQ(*into, *whole) << file;
    else
      EXPECT_EQ(into.error().message(), whole.error().message()) << file;
  }
}

TEST(Files, AHistoryFileIsHeldOnceNotTwice) {
  // A file whose size is a power of two used to be read into a buffer that
  // doubled once more to find the end of the file.
  testing::TempDir dir;
  for (const std::string tail : {"", "\xE2\x82"}) {
    std::string contents(std::size_t{1} << 20, 'x');
    contents.replace(contents.size() - tail.size(), tail.size(), tail);
    const auto file = dir.write("big.jsonl", contents);
    auto read = files::read_file_utf8(file);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->size(), contents.size() + (tail.empty() ? 0 : 1));
    EXPECT_LT(read->capacity(), contents.size() + 64 * 1024) << "tail " << tail.size();
  }
}

TEST(Files, SourceWalkFailsOnlyWhenAnExistingRootCannotBeListed) {
  testing::TempDir dir;
  dir.write("root/a.jsonl", "");
  dir.write("root/sub/b.jsonl", "");
  std::filesystem::create_symlink("loop", dir.path() / "loop");
  const auto keep = [](const files::DirEntry& e) { return files::has_extension(e, "jsonl"); };
  files::SkippedFiles skipped;
  auto listed = files::collect_source_files(dir.path() / "root", keep, &skipped);
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->size(), 2u);
  for (const char* absent : {"missing", "root/a.jsonl"}) {
    auto empty = files::collect_source_files(dir.path() / absent, keep, &skipped);
    ASSERT_TRUE(empty.ok()) << absent;
    EXPECT_TRUE(empty->empty()) << absent;
  }
  auto loop = files::collect_source_files(dir.path() / "loop", keep, &skipped);
  ASSERT_FALSE(loop.ok());
  EXPECT_EQ(loop.error().message(), "Too many levels of symbolic links (os error 40)");
  EXPECT_TRUE(skipped.empty());
}

TEST(Files, CollectWalksDepthFirstWithoutFollowingLinks) {
  testing::TempDir dir;
  dir.write("root/a.jsonl", "");
  dir.write("root/sub/deeper/b.jsonl", "");
  dir.write("root/sub/c.txt", "");
  dir.write("elsewhere/d.jsonl", "");
  std::filesystem::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "root/link");
  // A very deep tree must not exhaust the stack.
  std::string deep = "root/deep";
  for (int i = 0; i < 300; ++i) deep += "/d";
  dir.write(deep + "/e.jsonl", "");

  std::vector<std::filesystem::path> found;
  files::collect_files(
      dir.path() / "root", [](const files::DirEntry& e) { return files::has_extension(e, "jsonl"); },
      found);
  std::vector<std::string> names;
  for (auto& p : found) names.push_back(p.filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.jsonl", "b.jsonl", "e.jsonl"}));
}

TEST(Models, InstantsLeaveAsMillisecondsAndCountsSaturate) {
  using models::Instant;
  EXPECT_EQ(models::to_millis(Instant(std::chrono::nanoseconds(1'500'000'000))), 1500u);
  EXPECT_EQ(models::to_millis(Instant(std::chrono::nanoseconds(999'999))), 0u);
  EXPECT_EQ(models::to_millis(Instant(std::chrono::nanoseconds(-5))), 0u);
  EXPECT_EQ(models::instant_from_millis(UINT64_MAX), std::nullopt);
  EXPECT_EQ(models::instant_from_stored_millis(0), models::kEpoch);
  EXPECT_EQ(models::instant_from_stored_millis(-3), models::kEpoch);
  EXPECT_EQ(models::saturating_add(4294967290u, 10), 4294967295u);
  EXPECT_EQ(models::saturating_add(1, 2), 3u);
  EXPECT_EQ(slug(AgentKind::OpenCode), "openCode");
  EXPECT_EQ(slug(AgentKind::PiAgent), "piAgent");
  EXPECT_EQ(display_name(AgentKind::PiAgent), "Pi Agent");

  using models::ConversationMessage;
  using models::MessageRole;
  std::vector<ConversationMessage> msgs = {
      {"1", MessageRole::User, std::nullopt, "", {}},
      {"2", MessageRole::Assistant, std::string("Bash"), "", {}},
      {"3", MessageRole::Tool, std::string("Bash"), "", {}},
  };
  EXPECT_EQ(models::AgentSession::count_tool_calls({}), 0u);
  EXPECT_EQ(models::AgentSession::count_tool_calls(msgs), 1u);
}

// One rule for what a message counts, behind every figure of a session's
// tool use: a tool summary for its calls, any other tool message once.
TEST(Models, AToolSummaryCountsTheCallsItStandsFor) {
  using models::ConversationMessage;
  using models::MessageRole;
  struct Case {
    MessageRole role;
    std::string text;
    std::uint64_t calls;
  };
  const Case cases[] = {
      {MessageRole::Tool, "toolSummaryCount=10", 10},
      {MessageRole::Tool, "toolSummaryCount=+2", 2},
      {MessageRole::Tool, "toolSummaryCount=0", 0},
      {MessageRole::Tool, "toolSummaryCount=-4", 0},
      {MessageRole::Tool, "toolSummaryCount=x", 1},
      {MessageRole::Tool, "toolSummaryCount=7 ", 1},
      {MessageRole::Tool, "toolSummaryCount=", 1},
      {MessageRole::Tool, "toolSummaryCount=99999999999999999999", 1},
      {MessageRole::Tool, "ToolSummaryCount=3", 1},
      {MessageRole::Tool, "ls -la", 1},
      {MessageRole::User, "toolSummaryCount=5", 0},
      {MessageRole::Assistant, "", 0},
  };
  std::vector<ConversationMessage> all;
  std::uint64_t total = 0;
  for (const Case& c : cases) {
    const ConversationMessage m{"m", c.role, std::nullopt, c.text, {}};
    EXPECT_EQ(models::tool_calls_of(m), c.calls) << c.text;
    all.push_back(m);
    total += c.calls;
  }
  EXPECT_EQ(models::AgentSession::count_tool_calls(all), total);
  // A count past 32 bits is shown as the largest count, not its low bits.
  EXPECT_EQ(models::AgentSession::count_tool_calls(
                {{"a", MessageRole::Tool, std::nullopt, "toolSummaryCount=4294967296", {}}}),
            4294967295u);
}

}  // namespace
}  // namespace tamsel
