#include "support/process_identity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include "support/test_support.h"

namespace tamsel::process_identity {
namespace {

namespace fs = std::filesystem;
using tamsel::testing::ScopedEnv;

constexpr uid_t kUser = 65534;    // known to the password database: group 65534
constexpr uid_t kUnknown = 4242;  // not known: its folder's group
constexpr gid_t kUnknownsGroup = 4343;

// Which folders decide and what root does about them, for each shape of
// what it was given: a folder not there yet counts by the nearest one
// above it, links are followed, a relative XDG folder and a folder anyone
// may write in count for nobody, the index by its folder.
TEST(ProcessIdentity, RootBecomesTheOneOwnerOfItsFoldersStaysForItsOwnAndRefusesAMix) {
  if (::geteuid() != 0) {
    EXPECT_EQ(decide(given_folders(), "tamsel_probe").kind, Decision::Kind::stay);
    GTEST_SKIP() << "only root's start is decided";
  }
  using Kind = Decision::Kind;
  struct Given {
    std::optional<std::string> home, config, data, cache, index;
  };
  const struct {
    const char* name;
    std::function<Given(const fs::path&)> given;
    Kind kind;
    uid_t uid;
    gid_t gid;
  } cases[] = {
      {"nothing given",
       [](const fs::path&) {
         return Given{{}, {}, {}, {}, {}};
       },
       Kind::stay, 0, 0},
      {"root's own home",
       [](const fs::path& d) {
         return Given{(d / "root").string(), {}, {}, {}, {}};
       },
       Kind::stay, 0, 0},
      {"the user's home",
       [](const fs::path& d) {
         return Given{(d / "user").string(), {}, {}, {}, {}};
       },
       Kind::become, kUser, kUser},
      {"an unknown user's home",
       [](const fs::path& d) {
         return Given{(d / "unknown").string(), {}, {}, {}, {}};
       },
       Kind::become, kUnknown, kUnknownsGroup},
      {"the user's home through root's link",
       [](const fs::path& d) {
         return Given{(d / "root/to-user").string(), {}, {}, {}, {}};
       },
       Kind::become, kUser, kUser},
      {"the user's XDG folders not made yet",
       [](const fs::path& d) {
         return Given{(d / "user").string(),
                      (d / "user/.config").string(),
                      (d / "user/.local/share").string(),
                      (d / "user/.cache").string(),
                      {}};
       },
       Kind::become, kUser, kUser},
      {"a relative XDG folder beside root's home",
       [](const fs::path& d) {
         return Given{(d / "root").string(), {}, std::string("user/.local/share"), {}, {}};
       },
       Kind::stay, 0, 0},
      {"a relative HOME, the working folder's",
       [](const fs::path&) {
         return Given{std::string("user"), {}, {}, {}, {}};
       },
       Kind::stay, 0, 0},
      {"the index in a folder anyone may write in",
       [](const fs::path& d) {
         return Given{(d / "user").string(), {}, {}, {}, (d / "shared/index.sqlite").string()};
       },
       Kind::become, kUser, kUser},
      {"the user's index file in a folder anyone may write in, beside root's home",
       [](const fs::path& d) {
         return Given{(d / "root").string(), {}, {}, {}, (d / "shared/users.sqlite").string()};
       },
       Kind::refuse, 0, 0},
      {"the index in root's folder",
       [](const fs::path& d) {
         return Given{(d / "user").string(), {}, {}, {}, (d / "root/x/index.sqlite").string()};
       },
       Kind::refuse, 0, 0},
      {"root's home and the user's data folder",
       [](const fs::path& d) {
         return Given{(d / "root").string(), {}, (d / "user/.local/share").string(), {}, {}};
       },
       Kind::refuse, 0, 0},
      {"two users' folders",
       [](const fs::path& d) {
         return Given{(d / "user").string(), {}, (d / "unknown/data").string(), {}, {}};
       },
       Kind::refuse, 0, 0},
  };
  tamsel::testing::TempDir dir;
  for (const char* folder : {"root", "user", "unknown", "shared"}) dir.mkdir(folder);
  ASSERT_EQ(::chown((dir.path() / "user").c_str(), kUser, kUser), 0);
  ASSERT_EQ(::chown((dir.path() / "unknown").c_str(), kUnknown, kUnknownsGroup), 0);
  ASSERT_EQ(::chmod((dir.path() / "shared").c_str(), 01777), 0);
  dir.write("shared/users.sqlite", "");
  ASSERT_EQ(::chown((dir.path() / "shared/users.sqlite").c_str(), kUser, kUser), 0);
  fs::create_directory_symlink(dir.path() / "user", dir.path() / "root/to-user");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Given given = c.given(dir.path());
    ScopedEnv home("HOME", given.home);
    ScopedEnv config("XDG_CONFIG_HOME", given.config);
    ScopedEnv data("XDG_DATA_HOME", given.data);
    ScopedEnv cache("XDG_CACHE_HOME", given.cache);
    ScopedEnv index("TAMSEL_INDEX_PATH", given.index);
    const Decision decision = decide(given_folders(), "tamsel_probe");
    EXPECT_EQ(decision.kind, c.kind) << decision.refusal;
    if (c.kind == Kind::become) {
      EXPECT_EQ(decision.uid, c.uid);
      EXPECT_EQ(decision.gid, c.gid);
    }
    EXPECT_EQ(decision.refusal.empty(), c.kind != Kind::refuse) << decision.refusal;
    if (c.kind == Kind::stay) {
      // Root's run keeps no folder given relative, which Qt would take from
      // the working folder (the user's home, perhaps) though it counted for
      // nobody here.
      ASSERT_TRUE(settle("tamsel_probe").ok());
      for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const char* value = std::getenv(variable);
        EXPECT_TRUE(!value || fs::path(value).is_absolute()) << variable << "=" << value;
      }
    }
  }
}

}  // namespace
}  // namespace tamsel::process_identity
