#include "support/fs_identity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "support/test_support.h"

namespace tamsel::fs_identity {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kUser = 65534;
constexpr uid_t kOther = 65533;

// Whose identity root's file work takes, for each shape of the path as
// given: the nearest entry that is not root's, a link by its maker, a link
// root made by who controls where it leads (there yet or not), else by
// where it stands.
TEST(FsIdentity, APathCountsByItsNearestEntryNotRootsAndALinkByItsMaker) {
  if (::geteuid() != 0) GTEST_SKIP() << "the rule only applies to root";
  const auto link = [](const fs::path& target, const fs::path& at, uid_t maker) {
    fs::create_symlink(target, at);
    ASSERT_EQ(::lchown(at.c_str(), maker, maker), 0);
  };
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* given;
    uid_t expected;
  } cases[] = {
      {"a new file in the user's folder", [](const fs::path&) {}, "user/new.md", kUser},
      {"a new file in root's folder", [](const fs::path&) {}, "root/new.md", 0},
      {"the user's link into root's folder",
       [&](const fs::path& d) { link(d / "root/x.md", d / "user/x.md", kUser); }, "user/x.md",
       kUser},
      {"root's link to a new file in the user's folder",
       [&](const fs::path& d) { link(d / "user/new.md", d / "root/to-new.md", 0); },
       "root/to-new.md", kUser},
      {"root's link to root's file, standing in the user's folder",
       [&](const fs::path& d) { link(d / "root/secret.md", d / "user/secret.md", 0); },
       "user/secret.md", kUser},
      {"root's link to root's file, standing in root's folder",
       [&](const fs::path& d) { link(d / "root/secret.md", d / "root/secret-link.md", 0); },
       "root/secret-link.md", 0},
      {"root's relative links one through another into the user's folder",
       [&](const fs::path& d) {
         link("../user/far.md", d / "root/hop.md", 0);
         link("hop.md", d / "root/chain.md", 0);
       },
       "root/chain.md", kUser},
      {"root's folder link to the user's folder, a new file below it",
       [&](const fs::path& d) { link(d / "user", d / "root/user-folder", 0); },
       "root/user-folder/new.md", kUser},
      {"the user's folder link into root's folder, a file of another user's there",
       [&](const fs::path& d) { link(d / "root", d / "user/to-root", kUser); },
       "user/to-root/others.md", kUser},
      {"the user's folder link into another user's private folder, their file below it",
       [&](const fs::path& d) { link(d / "other", d / "user/to-other", kUser); },
       "user/to-other/private.md", kUser},
      {"the user's folder link into another user's folder, a new file below it",
       [&](const fs::path& d) { link(d / "other", d / "user/to-other", kUser); },
       "user/to-other/new.md", kUser},
      {"up out of the user's folder link into another user's folder",
       [&](const fs::path& d) { link(d / "other/sub", d / "user/to-other", kUser); },
       "user/to-other/../private.md", kUser},
      {"root's folder link to another user's folder, their file below it",
       [&](const fs::path& d) { link(d / "other", d / "user/to-other", 0); },
       "user/to-other/private.md", kOther},
      {"root's links in a loop",
       [&](const fs::path& d) {
         link("b", d / "root/a", 0);
         link("a", d / "root/b", 0);
       },
       "root/a", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tamsel::testing::TempDir dir;
    dir.write("root/secret.md", "root's");
    const fs::path user = dir.mkdir("user");
    ASSERT_EQ(::chown(user.c_str(), kUser, kUser), 0);
    dir.write("root/others.md", "another user's");
    ASSERT_EQ(::chown((dir.path() / "root/others.md").c_str(), kOther, kOther), 0);
    dir.write("other/private.md", "another user's");
    const fs::path other = dir.path() / "other";
    ASSERT_EQ(::mkdir((other / "sub").c_str(), 0700), 0);
    for (const fs::path& p : {other, other / "private.md", other / "sub"})
      ASSERT_EQ(::chown(p.c_str(), kOther, kOther), 0);
    ASSERT_EQ(::chmod(other.c_str(), 0700), 0);
    c.make(dir.path());
    EXPECT_EQ(is_another_users(dir.path() / c.given), c.expected != 0);
    {
      const AsFolderOwner owner(dir.path() / c.given);
      EXPECT_TRUE(owner.ok());
      EXPECT_EQ(current_uid(), c.expected);
    }
    EXPECT_EQ(current_uid(), 0u);
  }
}

}  // namespace
}  // namespace tamsel::fs_identity
