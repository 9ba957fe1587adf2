#include "support/ways_to_start.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fixture_tree.h"
#include "support/test_support.h"

// The probe started every way root and a user start it: whose the process
// is shows in whose its index is, in what it could read (a history linked
// into root's private folder, open to root's group too) and in what it
// leaves in the user's home; a refused start makes nothing and says why in
// one line.
namespace tamsel::tamsel_probe {
namespace {

namespace fs = std::filesystem;
using testing::SharedMachine;
using testing::WayToStart;
using As = WayToStart::As;

constexpr const char* kRootsWord = "rootonlyquokka";

enum class Who { user, root, refused };

struct Outcome {
  int status;
  std::string out, err;
};

Outcome run_as(const WayToStart& way, const SharedMachine& m, std::vector<std::string> args) {
  args.insert(args.begin(), TAMSEL_PROBE_BINARY);
  testing::Started started = testing::start_way(way, m.user, m.user, m.tmp, args);
  Outcome result{-1, {}, {}};
  testing::read_streams(started, result.out, result.err);
  result.status = testing::finish(started);
  return result;
}

TEST(WaysToStart, TheProbeIsWhoeverOwnsTheFoldersItWasGivenOrRefuses) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting as root over a user's home needs root";
  using Env = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    uid_t user;
    As as;
    std::function<Env(const SharedMachine&)> environment;
    Who who;
    std::vector<std::string> said;  // parts of the refusal line
  };
  const auto home_kept = [](const SharedMachine& m) {
    return Env{{"HOME", m.home}, {"USER", "root"}, {"SUDO_USER", "user"}};
  };
  const auto users_xdg = [](const SharedMachine& m, const fs::path& home) {
    return Env{{"HOME", home},
               {"XDG_CONFIG_HOME", m.home / ".config"},
               {"XDG_DATA_HOME", m.home / ".local/share"},
               {"XDG_CACHE_HOME", m.home / ".cache"}};
  };
  const Case cases[] = {
      {"root with the user's HOME kept", testing::kKnownUser, As::root, home_kept, Who::user, {}},
      {"root with the HOME of a user the system does not know",
       testing::kUnknownUser,
       As::root,
       home_kept,
       Who::user,
       {}},
      {"root with HOME reset",
       testing::kKnownUser,
       As::root,
       [](const SharedMachine& m) {
         return Env{{"HOME", m.root_home}};
       },
       Who::root,
       {}},
      {"root with the user's HOME and XDG folders",
       testing::kKnownUser,
       As::root,
       [&](const SharedMachine& m) { return users_xdg(m, m.home); },
       Who::user,
       {}},
      {"root with HOME reset and the user's XDG folders",
       testing::kKnownUser,
       As::root,
       [&](const SharedMachine& m) { return users_xdg(m, m.root_home); },
       Who::refused,
       {"more than one user", "root: HOME",
        "nobody: XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME", "sudo -u nobody tamsel_probe"}},
      {"root with the folders of two users",
       testing::kKnownUser,
       As::root,
       [](const SharedMachine& m) {
         return Env{{"HOME", m.home}, {"XDG_DATA_HOME", m.other_home / ".local/share"}};
       },
       Who::refused,
       {"more than one user", "nobody: HOME", "uid 65533: XDG_DATA_HOME",
        "sudo -u nobody tamsel_probe"}},
      {"root without CAP_SETUID",
       testing::kUnknownUser,
       As::rootWithoutSetuid,
       home_kept,
       Who::refused,
       {"folders of uid 4242 (HOME)", "could not become uid 4242: Operation not permitted",
        "sudo -u #4242 tamsel_probe"}},
      {"sudo -u", testing::kKnownUser, As::theUser, home_kept, Who::user, {}},
      {"the user",
       testing::kKnownUser,
       As::theUser,
       [](const SharedMachine& m) {
         return Env{{"HOME", m.home}, {"USER", "nobody"}};
       },
       Who::user,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const SharedMachine m{dir.path(), c.user};
    dir.write("home/.config/amp/threads/T-1.jsonl", fixtures::amp_thread_lines());
    // Root's own session, behind the user's link into root's private folder.
    dir.write("secret/.claude/projects/-w-x/s-1.jsonl",
              R"({"cwd":"/w/x","sessionId":"s-1","type":"user","message":{"role":"user",)"
              R"("content":")" +
                  std::string(kRootsWord) +
                  R"("},"uuid":"r1","timestamp":"2025-01-15T10:00:00Z"})"
                  "\n");
    fs::create_directory_symlink(m.secret / ".claude", m.home / ".claude");
    fixtures::age_tree(dir.path());
    m.settle();

    const Outcome refresh = run_as({c.as, c.environment(m)}, m, {"--refresh-index"});
    const fs::path users_index = m.home / ".local/share/Tamsel/index.sqlite";
    const fs::path roots_index = m.root_home / ".local/share/Tamsel/index.sqlite";
    struct stat st {};
    switch (c.who) {
      case Who::refused:
        EXPECT_EQ(refresh.status, 1);
        EXPECT_EQ(std::count(refresh.err.begin(), refresh.err.end(), '\n'), 1) << refresh.err;
        for (const std::string& part : c.said)
          EXPECT_NE(refresh.err.find(part), std::string::npos) << part << "\n" << refresh.err;
        EXPECT_FALSE(fs::exists(m.home / ".local"));
        EXPECT_TRUE(fs::is_empty(m.root_home));
        break;
      case Who::root:
        EXPECT_EQ(refresh.status, 0) << refresh.err;
        ASSERT_EQ(::stat(roots_index.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_FALSE(fs::exists(m.home / ".local"));
        break;
      case Who::user:
        EXPECT_EQ(refresh.status, 0) << refresh.err;
        ASSERT_EQ(::stat(users_index.c_str(), &st), 0) << refresh.err;
        EXPECT_EQ(st.st_uid, c.user);
        EXPECT_EQ(st.st_gid, c.user);
        EXPECT_TRUE(fs::is_empty(m.root_home));
        // The user's next run reads the same index.
        const Outcome search =
            run_as({As::theUser, {{"HOME", m.home}}}, m, {"--search", "amp", "--json"});
        EXPECT_NE(search.out.find(R"("id":"T-1")"), std::string::npos) << search.out << search.err;
        break;
    }
    EXPECT_EQ(testing::roots_entries(m.home), std::vector<std::string>{});
    EXPECT_FALSE(testing::any_file_holds(m.home, kRootsWord));
    EXPECT_FALSE(testing::any_file_holds(m.tmp, kRootsWord));
    EXPECT_TRUE(fs::is_empty(m.tmp));
  }
}

// A default folder the run cannot use sends the refresh to the fallback
// folder, and every mode that reads the index reads it there. An index
// already in the default folder stays the index when that folder is made
// read-only: every mode reads it, and the refresh says it cannot write it
// rather than start a second index in the fallback folder.
TEST(IndexLocation, EveryModeReadsTheIndexTheRefreshWrote) {
  const struct {
    const char* name;
    std::function<void(const fs::path& home)> make;
    bool written_before;  // a refresh wrote the index before `make`
  } cases[] = {
      {"a link to a folder that cannot be entered",
       [](const fs::path& home) {
         fs::create_directories(home / ".local/share");
         fs::create_directory(home / "closed");
         ::chmod((home / "closed").c_str(), 0600);
         fs::create_directory_symlink(home / "closed", home / ".local/share/Tamsel");
       },
       false},
      {"a folder that cannot be written",
       [](const fs::path& home) {
         fs::create_directories(home / ".local/share/Tamsel");
         ::chmod((home / ".local/share/Tamsel").c_str(), 0500);
       },
       false},
      {"a folder made read-only after the index was written in it",
       [](const fs::path& home) { ::chmod((home / ".local/share/Tamsel").c_str(), 0500); }, true},
  };
  const bool root = ::geteuid() == 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const SharedMachine m{dir.path(), root ? testing::kUnknownUser : ::geteuid()};
    dir.write("home/.config/amp/threads/T-1.jsonl", fixtures::amp_thread_lines());
    fixtures::age_tree(dir.path());
    m.settle();
    const WayToStart user{root ? As::theUser : As::root, {{"HOME", m.home}}};
    const fs::path fallback = m.tmp / ("Tamsel-" + std::to_string(m.user)) / "index.sqlite";
    const fs::path in_default = m.home / ".local/share/Tamsel/index.sqlite";
    const fs::path index = c.written_before ? in_default : fallback;
    if (c.written_before) {
      const Outcome first = run_as(user, m, {"--refresh-index"});
      ASSERT_NE(first.out.find("path=" + in_default.string()), std::string::npos)
          << first.out << first.err;
    }
    const pid_t maker = ::fork();
    if (maker == 0) {
      if (root && !testing::become_user(m.user, m.user)) ::_exit(1);
      c.make(m.home);
      ::_exit(0);
    }
    ASSERT_EQ(::waitpid(maker, nullptr, 0), maker);

    const Outcome refresh = run_as(user, m, {"--refresh-index"});
    if (c.written_before) {
      EXPECT_NE(refresh.status, 0);
      EXPECT_NE(refresh.err.find(in_default.string() + " cannot be written: its folder " +
                                 in_default.parent_path().string() +
                                 " is read-only (mode 0500)"),
                std::string::npos)
          << refresh.err;
      EXPECT_FALSE(fs::exists(fallback.parent_path())) << "a second index was started";
    } else {
      EXPECT_NE(refresh.out.find("path=" + fallback.string()), std::string::npos)
          << refresh.out << refresh.err;
    }
    const Outcome search = run_as(user, m, {"--search", "amp", "--json"});
    EXPECT_NE(search.out.find(R"("id":"T-1")"), std::string::npos) << search.out << search.err;
    const Outcome status = run_as(user, m, {"--index-status", "--json"});
    EXPECT_TRUE(status.out.starts_with(R"({"path":")" + index.string() + "\""))
        << status.out << status.err;
    EXPECT_EQ(run_as(user, m, {"--from-index"}).out, "sessions=1\n");
    ::chmod((m.home / "closed").c_str(), 0700);
    ::chmod((m.home / ".local/share/Tamsel").c_str(), 0700);
  }
}

}  // namespace
}  // namespace tamsel::tamsel_probe
