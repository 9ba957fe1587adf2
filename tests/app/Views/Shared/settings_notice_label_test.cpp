#include <gtest/gtest.h>

#include <cerrno>

#include "Stores/SessionMarks.h"
#include "Support/PreferenceKeys.h"
#include "Support/Preferences.h"
#include "Views/Shared/Widgets/SettingsNoticeLabel.h"
#include "app_test_support.h"

namespace tamsel::app {
namespace {

class SwitchableDisk : public SettingsFileSystem {
 public:
  ssize_t write(int fd, const void* data, size_t size) override {
    if (!full) return SettingsFileSystem::write(fd, data, size);
    errno = ENOSPC;
    return -1;
  }
  std::atomic<bool> full = false;
};

// The line shows while the file cannot be written, in the chosen language,
// and goes once a write succeeds.
TEST(SettingsNoticeLabel, ShowsWhileTheFileCannotBeWritten) {
  tamsel::testing::TempDir dir;
  const QString path = QString::fromStdString((dir.path() / "Tamsel.conf").string());
  auto disk = std::make_shared<SwitchableDisk>();
  auto shared = std::make_shared<Preferences>(path, disk);
  Preferences& preferences = *shared;
  // The language is read from the standard preferences.
  const auto previous = Preferences::exchangeStandard(shared);
  struct Restore {
    std::shared_ptr<Preferences> previous;
    ~Restore() { Preferences::exchangeStandard(previous); }
  } restore{previous};
  SettingsNoticeLabel label(preferences);
  EXPECT_TRUE(label.isHidden());

  disk->full = true;
  toggleFavorite(preferences, "codex:s1");
  ASSERT_FALSE(preferences.sync());
  EXPECT_FALSE(label.isHidden());
  EXPECT_TRUE(label.text().contains(path)) << label.text().toStdString();
  EXPECT_TRUE(label.text().contains("Could not save")) << label.text().toStdString();

  preferences.setString(PreferenceKeys::appLanguage, "simplifiedChinese");
  EXPECT_TRUE(label.text().startsWith(QString::fromUtf8("无法保存"))) << label.text().toStdString();

  disk->full = false;
  toggleFavorite(preferences, "codex:s2");
  ASSERT_TRUE(preferences.sync());
  EXPECT_TRUE(label.isHidden());
  EXPECT_EQ(favoriteSessionIDs(Preferences(path)), (QSet<QString>{"codex:s1", "codex:s2"}));
}

}  // namespace
}  // namespace tamsel::app
