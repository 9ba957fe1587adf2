#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>

#include "Platform/Qt/SymbolIcons.h"
#include "app_test_support.h"
#include "screenshot.h"
#include "tamsel_test_paths.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QWidget>

namespace tamsel::app::platform {
namespace {
namespace symbol_icons_test {

QString qpath(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// A one-folder theme in a temporary folder, in force for the scope. Its
// icons are plain red squares, so a test can tell them from Breeze's.
class ScopedIconTheme {
 public:
  struct Options {
    QStringList iconNames;
    QString inherits;               // the theme's parents; none when empty
    bool keepSystemFolders = false;  // whether the installed themes stay found
  };

  explicit ScopedIconTheme(const Options& options)
      : previousPaths_(QIcon::themeSearchPaths()),
        previousName_(QIcon::themeName()),
        previousFallback_(QIcon::fallbackThemeName()) {
    QString index = "[Icon Theme]\nName=fixture-theme\nDirectories=16x16/apps\n";
    if (!options.inherits.isEmpty()) index += "Inherits=" + options.inherits + "\n";
    index += "\n[16x16/apps]\nSize=16\nType=Fixed\n";
    dir_.write("fixture-theme/index.theme", index.toStdString());
    dir_.mkdir("fixture-theme/16x16/apps");
    for (const QString& name : options.iconNames) {
      QImage image(16, 16, QImage::Format_ARGB32);
      image.fill(Qt::red);
      image.save(qpath(dir_.path() / "fixture-theme/16x16/apps") + "/" + name + ".png");
    }
    QStringList paths{qpath(dir_.path())};
    if (options.keepSystemFolders) paths += previousPaths_;
    QIcon::setThemeSearchPaths(paths);
    QIcon::setThemeName("fixture-theme");
    QIcon::setFallbackThemeName(kFallbackIconTheme.toString());
  }
  ~ScopedIconTheme() {
    QIcon::setThemeSearchPaths(previousPaths_);
    QIcon::setThemeName(previousName_);
    QIcon::setFallbackThemeName(previousFallback_);
  }

 private:
  tamsel::testing::TempDir dir_;
  QStringList previousPaths_;
  QString previousName_;
  QString previousFallback_;
};

bool hasPaintedPixels(const QIcon& icon, int side = 32) {
  const QImage image = icon.pixmap(side, side).toImage();
  if (image.isNull()) return false;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(image.pixel(x, y)) != 0) return true;
  return false;
}

QRgb centrePixel(const QIcon& icon) {
  const QImage image = icon.pixmap(16, 16).toImage();
  return image.pixel(image.width() / 2, image.height() / 2);
}

bool fallbackThemeInstalled() {
  for (const QString& root : QIcon::themeSearchPaths())
    if (QFile::exists(root + "/" + kFallbackIconTheme.toString() + "/index.theme")) return true;
  return false;
}

// Texts with dots that look like symbol names but are not.
const QSet<QString> kDottedTextsThatAreNoSymbols = {
    "web.run",            // a tool's name in the histories
    "tamsel.navigation",  // a property name
};

// The symbol names the app's sources use, read from the sources themselves so
// that a name added to a view without a table entry is found:
// - every literal shaped like a dotted symbol name ("doc.on.doc");
// - every literal in the body of a function named ...systemImage or ...Symbol
//   (they return symbol names);
// - the first argument of the helpers that draw a symbol, also as either side
//   of a choice (`symbolIcon(pinned ? u"pin.fill" : u"pin")`).
QMap<QString, QString> symbolNamesInSources() {
  static const QRegularExpression dotted(R"re("([a-z][a-z0-9]*(?:\.[a-z0-9]+)+)")re");
  static const QRegularExpression anyName(R"re("([a-z][a-z0-9]*(?:\.[a-z0-9]+)*)")re");
  static const QRegularExpression symbolFunction(
      R"re(^\S[^;]*\b\w*(?:systemImage|SystemImage|Symbol)\s*\([^;]*\)\s*(?:const\s*)?\{\s*$)re");
  static const QRegularExpression helperArgument(
      R"re(\b(?:symbolIcon|symbolPixmap|tintedSymbol|symbolLabel|SymbolLabel|symbolTextRow|smallButton|iconButton|tinted)\s*\(\s*(?:u|QStringLiteral\(\s*)?"([a-z][a-z0-9.]*)")re");
  static const QRegularExpression helperChoice(
      R"re(\b(?:symbolIcon|symbolPixmap|tintedSymbol)\s*\([^()"]*\?\s*u"([a-z][a-z0-9.]*)"\s*:\s*u"([a-z][a-z0-9.]*)")re");

  QMap<QString, QString> found;  // name -> first place it is used
  const QString root = QStringLiteral(TAMSEL_APP_SOURCE_DIR);
  for (const char* area : {"Views", "Models", "App"}) {
    QDirIterator files(root + "/" + QString::fromLatin1(area), {"*.cpp", "*.h"}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
      const QString path = files.next();
      QFile file(path);
      if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) continue;
      QTextStream in(&file);
      bool inSymbolFunction = false;
      int lineNumber = 0;
      while (!in.atEnd()) {
        const QString line = in.readLine();
        ++lineNumber;
        if (line.trimmed().startsWith("//")) continue;
        const QString place = path.mid(root.size() + 1) + ":" + QString::number(lineNumber);
        const auto add = [&](const QString& name) { found.insert(name, found.value(name, place)); };
        if (symbolFunction.match(line).hasMatch()) inSymbolFunction = true;
        for (const auto& m : dotted.globalMatch(line))
          if (!kDottedTextsThatAreNoSymbols.contains(m.captured(1))) add(m.captured(1));
        if (inSymbolFunction)
          for (const auto& m : anyName.globalMatch(line)) add(m.captured(1));
        for (const auto& m : helperArgument.globalMatch(line)) add(m.captured(1));
        for (const auto& m : helperChoice.globalMatch(line)) {
          add(m.captured(1));
          add(m.captured(2));
        }
        if (line.startsWith("}")) inSymbolFunction = false;
      }
    }
  }
  return found;
}

TEST(SymbolIcons, TheTableNamesAThemeIconForEverySymbol) {
  for (const auto& [agent, raw] : EnumRawValues<CodeAgent>::cases)
    EXPECT_FALSE(themeIconName(systemImage(agent)).isEmpty()) << raw.toString().toStdString();
  EXPECT_EQ(themeIconName(u"doc.on.doc"), "edit-copy");
  EXPECT_EQ(themeIconName(u"no.such.symbol"), "");
  const QStringList known = knownSymbols();
  EXPECT_EQ(QSet<QString>(known.begin(), known.end()).size(), known.size())
      << "a symbol is listed twice";
}

// The promise to the user: with Breeze installed no button shows a drawn
// letter. Walks the whole table and every symbol name the sources use.
TEST(SymbolIcons, EverySymbolTheAppUsesHasARealIconWhenTheFallbackThemeIsInstalled) {
  if (!fallbackThemeInstalled()) GTEST_SKIP() << "breeze-icon-theme is not installed";
  QMap<QString, QString> names = symbolNamesInSources();
  ASSERT_TRUE(names.contains("doc.on.doc")) << "the source scan found nothing";
  ASSERT_TRUE(names.contains("person")) << "the scan missed a symbol function";
  ASSERT_TRUE(names.contains("pin")) << "the scan missed a helper's choice";
  for (const QString& symbol : knownSymbols())
    names.insert(symbol, names.value(symbol, "the symbol table"));
  for (auto it = names.cbegin(); it != names.cend(); ++it) {
    const std::string where = it.key().toStdString() + " (used at " + it.value().toStdString() + ")";
    EXPECT_FALSE(themeIconName(it.key()).isEmpty()) << where << " is missing from the table";
    EXPECT_FALSE(isDrawnSymbol(it.key()))
        << where << ": the themes have no icon " << themeIconName(it.key()).toStdString();
    EXPECT_TRUE(hasPaintedPixels(symbolIcon(it.key()), 16)) << where << " paints nothing";
  }
}

TEST(SymbolIcons, TheUsersThemeWinsWhereItHasTheIcon) {
  ScopedIconTheme theme({{themeIconName(u"terminal"), "edit-copy"}, {}, true});
  for (const QStringView symbol : {u"doc.on.doc", u"terminal"}) {
    EXPECT_EQ(symbolIcon(symbol).name(), themeIconName(symbol));
    EXPECT_EQ(centrePixel(symbolIcon(symbol)), qRgb(255, 0, 0)) << symbol.toString().toStdString();
  }
}

// A theme that names its parents (Adwaita inherits hicolor only) keeps Qt
// from asking the fallback theme; the app still finds Breeze's icon.
TEST(SymbolIcons, BreezeAnswersWhatTheUsersThemeLacksEvenWhenItNamesParents) {
  if (!fallbackThemeInstalled()) GTEST_SKIP() << "breeze-icon-theme is not installed";
  for (const QString& inherits : {QString(), QStringLiteral("hicolor")}) {
    ScopedIconTheme theme({{"edit-copy"}, inherits, true});
    EXPECT_FALSE(isDrawnSymbol(u"trash")) << inherits.toStdString();
    EXPECT_TRUE(hasPaintedPixels(symbolIcon(u"trash"), 16)) << inherits.toStdString();
    EXPECT_NE(centrePixel(symbolIcon(u"trash")), qRgb(255, 0, 0));
  }
}

TEST(SymbolIcons, DrawAnIconWhereNoThemeHasOne) {
  ScopedIconTheme theme({{}, {}, false});
  for (const QStringView symbol : {u"doc.on.doc", u"no.such.symbol", u""}) {
    EXPECT_TRUE(isDrawnSymbol(symbol)) << symbol.toString().toStdString();
    const QIcon icon = symbolIcon(symbol);
    EXPECT_FALSE(icon.isNull());
    EXPECT_TRUE(icon.name().isEmpty());
    EXPECT_TRUE(hasPaintedPixels(icon));
  }
}

// The agents' marks and the app's icon are compiled in: they show on a
// machine without any icon theme, at the smallest size used.
TEST(SymbolIcons, TheAppsOwnMarksNeedNoTheme) {
  ScopedIconTheme theme({{}, {}, false});
  QSet<QByteArray> looks;
  for (const auto& [agent, raw] : EnumRawValues<CodeAgent>::cases) {
    const QIcon icon = agentIcon(agent);
    EXPECT_TRUE(hasPaintedPixels(icon, 16)) << raw.toString().toStdString();
    const QImage image = icon.pixmap(32, 32).toImage();
    looks.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
  }
  EXPECT_EQ(looks.size(), qsizetype(EnumRawValues<CodeAgent>::cases.size()))
      << "two agents share a mark";
  EXPECT_TRUE(hasPaintedPixels(applicationIcon(), 16));
  EXPECT_TRUE(hasPaintedPixels(applicationIcon(), 256));
}

// Every symbol as the views show it: tinted to the text colour at 16 pixels,
// beside its name, for a person to look over.
TEST(SymbolIcons, ScreenshotOfEverySymbol) {
  if (!fallbackThemeInstalled()) GTEST_SKIP() << "breeze-icon-theme is not installed";
  QWidget sheet;
  auto* grid = new QGridLayout(&sheet);
  const QStringList symbols = knownSymbols();
  const int rows = (symbols.size() + 3) / 4;
  for (int i = 0; i < symbols.size(); ++i) {
    QPixmap tinted = symbolIcon(symbols[i]).pixmap(16, 16);
    QPainter painter(&tinted);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(tinted.rect(), sheet.palette().color(QPalette::WindowText));
    painter.end();
    auto* icon = new QLabel;
    icon->setPixmap(tinted);
    auto* plain = new QLabel;
    plain->setPixmap(symbolIcon(symbols[i]).pixmap(16, 16));
    grid->addWidget(icon, i % rows, (i / rows) * 3);
    grid->addWidget(plain, i % rows, (i / rows) * 3 + 1);
    grid->addWidget(new QLabel(symbols[i]), i % rows, (i / rows) * 3 + 2);
  }
  for (const auto& [agent, raw] : EnumRawValues<CodeAgent>::cases) {
    auto* mark = new QLabel;
    mark->setPixmap(agentIcon(agent).pixmap(16, 16));
    grid->addWidget(mark, rows + 1, int(agent) * 1);
  }
  auto* appIcon = new QLabel;
  appIcon->setPixmap(applicationIcon().pixmap(64, 64));
  grid->addWidget(appIcon, rows + 2, 0, 1, 3);
  sheet.adjustSize();
  EXPECT_FALSE(tamsel::app::testing::saveScreenshot(sheet, "symbol-icons").isEmpty());
}

}  // namespace symbol_icons_test
}  // namespace
}  // namespace tamsel::app::platform
