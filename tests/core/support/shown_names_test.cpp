#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "parsers/parsers.h"
#include "persistent_index/index_file.h"
#include "support/give_back.h"
#include "support/paths.h"
#include "support/process_identity.h"
#include "support/test_support.h"
#include "support/text.h"

// A name of the user's files reaches root's terminal and the app's dialogs
// only inside messages: every control character in one (a title, an OSC 52
// clipboard write, an erased line, a carriage return writing a forged line
// over the real one) shows as a visible escape, in every message that
// names a path, and a command pastes the very name.
namespace tamsel {
namespace {

namespace fs = std::filesystem;

// U+061C, U+200E, U+200F, U+2028 to U+202E and U+2066 to U+2069.
constexpr const char* kTurningMarks[] = {
    "\xd8\x9c",     "\xe2\x80\x8e", "\xe2\x80\x8f", "\xe2\x80\xa8", "\xe2\x80\xa9",
    "\xe2\x80\xaa", "\xe2\x80\xab", "\xe2\x80\xac", "\xe2\x80\xad", "\xe2\x80\xae",
    "\xe2\x81\xa6", "\xe2\x81\xa7", "\xe2\x81\xa8", "\xe2\x81\xa9"};

// One name per control character: C0 but the NUL and the slash no name may
// hold, DEL, C1 as UTF-8, and the sequences a terminal acts on.
std::vector<std::string> names_with_controls() {
  std::vector<std::string> names;
  for (int byte = 0x01; byte < 0x20; ++byte)
    names.push_back("n" + std::string(1, char(byte)) + "e");
  names.push_back(
      "n\x7f"
      "e");
  for (int second = 0x80; second < 0xa0; ++second)
    names.push_back("n\xc2" + std::string(1, char(second)) + "e");
  names.push_back("a\x1b[2Kgive them back (chown -R usera: etc)\rb");
  names.push_back(
      "t\x1b]0;title\x07"
      "c\x1b]52;c;Y2hvd24=\x07"
      "d");
  names.push_back(
      "stray\x9b"
      "31m\xff");
  // The marks that turn a line's order and the separators a dialog breaks at.
  for (const char* mark : kTurningMarks) names.push_back(std::string("n") + mark + "e");
  return names;
}

// What of `message` a terminal would act on, or none.
std::string acted_on(const std::string& message) {
  for (std::size_t at = 0; at < message.size(); ++at) {
    const auto c = static_cast<unsigned char>(message[at]);
    if (c < 0x20 || c == 0x7f) return "byte " + std::to_string(c) + " at " + std::to_string(at);
    if (c == 0xc2 && at + 1 < message.size() &&
        static_cast<unsigned char>(message[at + 1]) >= 0x80 &&
        static_cast<unsigned char>(message[at + 1]) < 0xa0)
      return "a C1 control at " + std::to_string(at);
    for (const std::string_view mark : kTurningMarks)
      if (std::string_view(message).substr(at).starts_with(mark))
        return "a mark that turns the line at " + std::to_string(at);
    if (c >= 0x80 && text::printable_length(std::string_view(message).substr(at)) == 0)
      return "a byte that is not UTF-8 at " + std::to_string(at);
    if (c >= 0x80) at += text::printable_length(std::string_view(message).substr(at)) - 1;
  }
  return "";
}

// What bash makes of `word`, pasted as an argument.
std::string pasted(const std::string& word) {
  int out[2];
  if (::pipe(out) != 0) return "";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    const std::string command = "printf %s " + word;
    ::execl("/bin/bash", "bash", "--norc", "--noprofile", "-c", command.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  return said;
}

TEST(ShownNames, EveryMessageThatNamesAPathShowsItsControlsAsText) {
  testing::TempDir dir;
  const auto bash = fs::exists("/bin/bash");
  struct Producer {
    const char* name;
    // The message, given the folder of the case and the name's own path in it.
    std::function<std::string(const fs::path& folder, const fs::path& named)> message;
  };
  const Producer producers[] = {
      {"a skipped file of a source",
       [](const fs::path& folder, const fs::path& named) {
         return parsers::skipped_file_notice(AgentKind::ClaudeCode, folder,
                                             {named / "s.jsonl", "Permission denied", named});
       }},
      {"an index folder that cannot be made",
       [](const fs::path&, const fs::path& named) {
         std::ofstream(named) << "a file";
         const auto opened = persistent_index::open_index_for_write(named / "sub/index.sqlite");
         return opened.ok() ? std::string("opened") : opened.error().message;
       }},
      {"an index path that is a link leading nowhere",
       [](const fs::path& folder, const fs::path& named) {
         fs::create_symlink(named, folder / "index.sqlite");
         const auto opened = persistent_index::open_index_for_write(folder / "index.sqlite");
         return opened.ok() ? std::string("opened") : opened.error().message;
       }},
      {"the index's folder a link of the advice's way",
       [](const fs::path& folder, const fs::path& named) {
         fs::create_directory(folder / "real");
         fs::create_directory_symlink(folder / "real", named);
         return process_identity::advice_stopper(named / "x", 0, process_identity::Advised::chown)
             .value_or("");
       }},
      {"a give-back of a path in no home",
       [](const fs::path&, const fs::path& named) {
         fs::create_directory(named);
         const auto outcome = give_back::give_back({named});
         return outcome.lines.empty() ? std::string() : outcome.lines.front();
       }},
  };
  int each = 0;
  for (const std::string& name : names_with_controls()) {
    SCOPED_TRACE(text::visible(name));
    for (const Producer& producer : producers) {
      SCOPED_TRACE(producer.name);
      const fs::path folder = dir.mkdir("case-" + std::to_string(each++));
      const fs::path named = folder / name;
      const std::string message = producer.message(folder, named);
      EXPECT_EQ(acted_on(message), "") << text::visible(message);
      EXPECT_NE(message.find(text::visible(named.native())), std::string::npos)
          << text::visible(message);
    }
    // A printed command names it as one shell word that pastes as the name.
    if (bash) {
      EXPECT_EQ(pasted(process_identity::shell_word(name)), name);
    }
  }
}

// The visible form reads back as one name: a backslash of the name's own is
// doubled, so no name shows as another's escape.
TEST(ShownNames, TheVisibleFormTellsEveryNameApart) {
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"plain caf\xc3\xa9 \xe6\x97\xa5", "plain caf\xc3\xa9 \xe6\x97\xa5"},
      {"a\x1b"
       "b",
       "a\\x1bb"},
      {"a\\x1bb", "a\\\\x1bb"},
      {"line\nfeed\ttab\rreturn", "line\\nfeed\\ttab\\rreturn"},
      {"c1\xc2\x9b", "c1\\xc2\\x9b"},
      {"bad\xff\xc3", "bad\\xff\\xc3"},
      {"txt.\xe2\x80\xae"
       "exe",
       "txt.\\xe2\\x80\\xaeexe"},
      {"a\xe2\x81\xa6"
       "b\xe2\x81\xa9",
       "a\\xe2\\x81\\xa6b\\xe2\\x81\\xa9"},
      {"line\xe2\x80\xa8sep", "line\\xe2\\x80\\xa8sep"},
      {"\xd8\x9c\xd8\xb9", "\\xd8\\x9c\xd8\xb9"},
      // Their neighbours are text.
      {"\xe2\x80\x94\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b",
       "\xe2\x80\x94\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::visible(c.name), c.shown);
}

// What the user's process writes reaches root's terminal in pieces of any
// size: cut anywhere, it shows as the whole would, a character split
// between pieces whole, and everything a terminal acts on as text.
TEST(ShownNames, RelayedTextShowsTheSameWhereverItIsCut) {
  const struct {
    std::string written;
    std::string shown;
  } cases[] = {
      {"caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x98\x80\n\tok\\",
       "caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x98\x80\n\tok\\"},
      {"a\x1b]52;c;eA==\x07\r\x1b[2Kforged\n", "a\\x1b]52;c;eA==\\x07\\r\\x1b[2Kforged\n"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"bad\xff\xc3(\xe6\x97", "bad\\xff\\xc3(\\xe6\\x97"},
      {"c1\xc2\x9b"
       "31m",
       "c1\\xc2\\x9b"
       "31m"},
      {"txt.\xe2\x80\xae"
       "exe\xe2\x80\xa8",
       "txt.\\xe2\\x80\\xaeexe\\xe2\\x80\\xa8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(text::visible(c.written));
    for (std::size_t cut = 0; cut <= c.written.size(); ++cut) {
      text::TerminalText relay;
      std::string out = relay.pass(std::string_view(c.written).substr(0, cut));
      out += relay.pass(std::string_view(c.written).substr(cut));
      out += relay.rest();
      EXPECT_EQ(out, c.shown) << "cut at " << cut;
    }
    // A byte at a time.
    text::TerminalText relay;
    std::string out;
    for (const char byte : c.written) out += relay.pass(std::string_view(&byte, 1));
    EXPECT_EQ(out + relay.rest(), c.shown);
  }
}

}  // namespace
}  // namespace tamsel
