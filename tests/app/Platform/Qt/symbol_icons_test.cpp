#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QSet>

#include "Platform/Qt/SymbolIcons.h"
#include "app_test_support.h"

namespace tamsel::app::platform {
namespace {

QString qpath(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// A one-icon theme in a temporary folder, in force for the scope.
class ScopedIconTheme {
 public:
  explicit ScopedIconTheme(const QStringList& iconNames)
      : previousPaths_(QIcon::themeSearchPaths()), previousName_(QIcon::themeName()) {
    dir_.write("fixture-theme/index.theme",
               "[Icon Theme]\nName=fixture-theme\nDirectories=16x16/apps\n\n"
               "[16x16/apps]\nSize=16\nType=Fixed\n");
    dir_.mkdir("fixture-theme/16x16/apps");
    for (const QString& name : iconNames) {
      QImage image(16, 16, QImage::Format_ARGB32);
      image.fill(Qt::red);
      image.save(qpath(dir_.path() / "fixture-theme/16x16/apps") + "/" + name + ".png");
    }
    QIcon::setThemeSearchPaths({qpath(dir_.path())});
    QIcon::setThemeName("fixture-theme");
  }
  ~ScopedIconTheme() {
    QIcon::setThemeSearchPaths(previousPaths_);
    QIcon::setThemeName(previousName_);
  }

 private:
  tamsel::testing::TempDir dir_;
  QStringList previousPaths_;
  QString previousName_;
};

bool hasPaintedPixels(const QIcon& icon) {
  const QImage image = icon.pixmap(32, 32).toImage();
  if (image.isNull()) return false;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(image.pixel(x, y)) != 0) return true;
  return false;
}

TEST(SymbolIcons, EveryAgentSymbolHasAThemeName) {
  for (const auto& [agent, raw] : EnumRawValues<CodeAgent>::cases)
    EXPECT_FALSE(themeIconName(systemImage(agent)).isEmpty()) << raw.toString().toStdString();
  EXPECT_EQ(themeIconName(u"doc.on.doc"), "edit-copy");
  EXPECT_EQ(themeIconName(u"no.such.symbol"), "");
}

TEST(SymbolIcons, UseTheThemesIconWhereItHasOne) {
  ScopedIconTheme theme({"utilities-terminal", "edit-copy"});
  EXPECT_EQ(symbolIcon(u"doc.on.doc").name(), "edit-copy");
  EXPECT_EQ(agentIcon(CodeAgent::codex).name(), "utilities-terminal");
  EXPECT_TRUE(hasPaintedPixels(agentIcon(CodeAgent::codex)));
}

TEST(SymbolIcons, DrawAnIconWhereTheThemeHasNone) {
  ScopedIconTheme theme({});
  for (const QIcon& icon : {symbolIcon(u"doc.on.doc"), symbolIcon(u"no.such.symbol"),
                            symbolIcon(u""), agentIcon(CodeAgent::claudeCode)}) {
    EXPECT_FALSE(icon.isNull());
    EXPECT_TRUE(icon.name().isEmpty());
    EXPECT_TRUE(hasPaintedPixels(icon));
  }
  // The drawn agent badges tell the agents apart.
  QSet<QByteArray> looks;
  for (const auto& [agent, raw] : EnumRawValues<CodeAgent>::cases) {
    const QImage image = agentIcon(agent).pixmap(32, 32).toImage();
    looks.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
  }
  EXPECT_EQ(looks.size(), qsizetype(EnumRawValues<CodeAgent>::cases.size()));
}

}  // namespace
}  // namespace tamsel::app::platform
