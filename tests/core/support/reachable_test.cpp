#include "support/reachable.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/test_support.h"

namespace tamsel::testing {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream read;
  read << in.rdbuf();
  return read.str();
}

// Suppressions in folders only root enters, as in a checkout in root's 0700
// home: two of one name, and one whose folder and name hold a blank.
class ReachableSanitizerOptionsTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path a = dir.write("closed/a/leaks.supp", "leak:a\n");
  fs::path b = dir.write("closed/b/leaks.supp", "leak:b\n");
  fs::path spaced = dir.write("closed/c d/my leaks.supp", "leak:c\n");

  void SetUp() override {
    ::chmod((dir.path() / "closed").c_str(), 0700);
    ::chmod(a.c_str(), 0600);
  }

  // `options` with {a}, {b} and {spaced} standing for those files, or with
  // `copies` for where their copies lie.
  std::string with_files(std::string options, bool copies) const {
    for (const auto& [mark, file] :
         {std::pair{"{a}", a}, std::pair{"{b}", b}, std::pair{"{spaced}", spaced}}) {
      const std::string path =
          copies ? reachable_detail::readable_copy(file).value_or("no copy").string()
                 : file.string();
      for (auto at = options.find(mark); at != std::string::npos; at = options.find(mark))
        options.replace(at, std::string(mark).size(), path);
    }
    return options;
  }
};

// Read as sanitizer_common reads them: flags apart by colons, commas or
// blanks, values quoted or not. Only the suppressions' values change.
TEST_F(ReachableSanitizerOptionsTest, OnlyTheSuppressionsNamedAreReplacedByCopies) {
  const struct {
    const char* options;
    const char* given;  // with {a}... standing for the copies
    bool copied = true;
  } cases[] = {
      {"", ""},
      {"detect_leaks=1:abort_on_error=1", "detect_leaks=1:abort_on_error=1"},
      {"suppressions={a}", "suppressions={a}"},
      {":suppressions={a}:", ":suppressions={a}:"},
      {"detect_leaks=1::suppressions={a}", "detect_leaks=1::suppressions={a}"},
      {"suppressions={a} print_suppressions=0", "suppressions={a} print_suppressions=0"},
      {"detect_leaks=1,suppressions={a},verbosity=0",
       "detect_leaks=1,suppressions={a},verbosity=0"},
      {"\tsuppressions={a}\n", "\tsuppressions={a}\n"},
      {"suppressions={a}:suppressions={b}", "suppressions={a}:suppressions={b}"},
      {"suppressions='{spaced}'", "suppressions='{spaced}'"},
      {"suppressions=\"{spaced}\":x=1", "suppressions=\"{spaced}\":x=1"},
      {"suppressions=", "suppressions="},
      {"suppressions=:x=1", "suppressions=:x=1"},
      {"suppressions=/no/such/leaks.supp", "suppressions=/no/such/leaks.supp"},
      {"suppressions=''", "suppressions=''"},
      {"xsuppressions=/no/x:suppressions_x=/no/y", "xsuppressions=/no/x:suppressions_x=/no/y"},
      {"no_value:suppressions={a}", "no_value:suppressions={a}"},
      {"suppressions='{a}", "suppressions='{a}", false},  // unterminated: refused as it is
      {"log_path=/root/x/log:coverage_dir=/root/x:external_symbolizer_path=/usr/bin/sym",
       "log_path=/root/x/log:coverage_dir=/root/x:external_symbolizer_path=/usr/bin/sym"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reachable_sanitizer_options(with_files(c.options, false)),
              with_files(c.given, c.copied))
        << c.options;
  }
}

// Each copy holds its own file's text, for any user to read, and the file in
// the checkout keeps its mode (a link would have shared it).
TEST_F(ReachableSanitizerOptionsTest, EachCopyIsItsOwnFileAndTheOriginalKeepsItsMode) {
  const std::string given =
      reachable_sanitizer_options("suppressions=" + a.string() + ":suppressions=" + b.string() +
                                  ":suppressions='" + spaced.string() + "'");
  const auto copy_a = reachable_detail::readable_copy(a);
  const auto copy_b = reachable_detail::readable_copy(b);
  const auto copy_spaced = reachable_detail::readable_copy(spaced);
  ASSERT_TRUE(copy_a && copy_b && copy_spaced) << given;
  EXPECT_NE(*copy_a, *copy_b);
  EXPECT_EQ(contents(*copy_a), "leak:a\n");
  EXPECT_EQ(contents(*copy_b), "leak:b\n");
  EXPECT_EQ(contents(*copy_spaced), "leak:c\n");
  EXPECT_EQ(fs::status(a).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  if (::geteuid() != 0) return;
  const pid_t child = ::fork();
  if (child == 0) {
    if (!become_user(65534, 65534)) ::_exit(2);
    for (const auto& copy : {*copy_a, *copy_b, *copy_spaced})
      if (::access(copy.c_str(), R_OK) != 0) ::_exit(1);
    ::_exit(::access(a.c_str(), R_OK) == 0 ? 3 : 0);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0) << "1: another user cannot read a copy, 3: it could read the original";
}

// Two programs of one name are placed as two, and neither placing writes
// through the other's link into the build's own file.
TEST(ReachableProgramTest, TwoProgramsOfOneNameStayTwoAndTheBuildsFilesStayAsTheyWere) {
  TempDir dir;
  const fs::path first = dir.write("one/program", "first\n");
  const fs::path second = dir.write("two/program", "second\n");
  const fs::path placed_first = reachable_detail::place(first);
  const fs::path placed_second = reachable_detail::place(second);
  EXPECT_NE(placed_first, placed_second);
  EXPECT_EQ(contents(placed_first), "first\n");
  EXPECT_EQ(contents(placed_second), "second\n");
  EXPECT_EQ(contents(first), "first\n");
  EXPECT_EQ(contents(second), "second\n");
}

}  // namespace
}  // namespace tamsel::testing
