#include "Platform/Qt/SymbolIcons.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QSettings>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <utility>

// The compiled-in icons live in a static library, whose registration the
// linker would drop unless something calls it.
static void registerCompiledIcons() { Q_INIT_RESOURCE(tamsel_app_resources); }

namespace tamsel::app::platform {

namespace {

QIcon compiledIcon(const QString& path) {
  static const bool registered = (registerCompiledIcons(), true);
  (void)registered;
  return QIcon(path);
}

struct SymbolThemeName {
  QStringView symbol;
  QStringView themeName;
};

// Every symbol name the views use, with the icon name that stands for it.
// The names are Breeze's (the fallback theme), mostly from its monochrome
// "actions" set, because the views tint icons to a text colour: a
// many-coloured picture would become a blob. Where Breeze shares a name with
// the freedesktop naming list, the user's own theme can answer it first.
constexpr SymbolThemeName kSymbolThemeNames[] = {
    {u"sparkles", u"tools-wizard"},
    {u"sparkle", u"draw-star"},
    {u"terminal", u"dialog-scripts"},
    {u"cursorarrow", u"cursor-arrow"},
    {u"bolt", u"flash"},
    {u"building.2", u"office-chart-bar-stacked"},
    {u"circle.hexagongrid", u"code-block"},
    {u"curlybraces", u"code-context"},
    {u"doc.on.doc", u"edit-copy"},
    {u"folder", u"folder"},
    {u"folder.badge.gearshape", u"folder-open"},
    {u"doc.text.magnifyingglass", u"document-preview"},
    {u"magnifyingglass", u"edit-find"},
    {u"text.magnifyingglass", u"edit-find"},
    {u"square.and.arrow.down", u"document-save"},
    {u"square.and.arrow.down.on.square", u"document-save-as"},
    {u"tray.and.arrow.up", u"document-export"},
    {u"tray.and.arrow.down", u"document-import"},
    {u"arrow.up.forward.app", u"document-open"},
    {u"arrow.clockwise", u"view-refresh"},
    {u"arrow.triangle.2.circlepath", u"view-refresh"},
    {u"arrow.triangle.2.circlepath.circle", u"view-refresh"},
    {u"arrow.counterclockwise", u"edit-undo"},
    {u"arrow.triangle.branch", u"vcs-branch"},
    {u"clock.arrow.circlepath", u"document-open-recent"},
    {u"clock.badge.questionmark", u"clock"},
    {u"pencil", u"document-edit"},
    {u"square.and.pencil", u"document-edit"},
    {u"trash", u"edit-delete"},
    {u"plus", u"list-add"},
    {u"plus.square", u"list-add"},
    {u"plus.rectangle.on.folder", u"folder-add"},
    {u"xmark", u"window-close"},
    {u"xmark.circle", u"edit-clear"},
    {u"xmark.circle.fill", u"edit-clear"},
    {u"xmark.octagon", u"process-stop"},
    {u"chevron.up", u"go-up"},
    {u"chevron.down", u"go-down"},
    {u"chevron.down.circle", u"go-down"},
    {u"chevron.left", u"go-previous"},
    {u"line.3.horizontal.decrease.circle", u"view-filter"},
    {u"eye", u"view-visible"},
    {u"eye.slash", u"view-hidden"},
    {u"star", u"draw-star"},
    {u"star.slash", u"rating-unrated"},
    {u"star.fill", u"rating"},
    {u"pin", u"pin"},
    {u"pin.fill", u"window-pin"},
    {u"pin.slash", u"window-unpin"},
    {u"archivebox", u"project_archive"},
    {u"archivebox.fill", u"project_archive"},
    {u"checkmark.circle", u"dialog-ok-apply"},
    {u"checkmark.seal", u"dialog-ok-apply"},
    {u"checklist", u"view-task"},
    {u"checklist.checked", u"task-complete"},
    {u"exclamationmark.triangle", u"data-warning"},
    {u"exclamationmark.triangle.fill", u"data-warning"},
    {u"exclamationmark.circle", u"data-warning"},
    {u"info.circle", u"help-hint"},
    {u"questionmark.circle", u"help-contents"},
    {u"hand.raised", u"dialog-cancel"},
    {u"lock.shield", u"security-high"},
    {u"flame", u"security-low"},
    {u"doc", u"text-x-generic"},
    {u"doc.text", u"text-x-generic"},
    {u"note.text", u"view-pim-notes"},
    {u"text.bubble", u"view-conversation-balloon"},
    {u"text.badge.checkmark", u"text-field"},
    {u"textformat", u"format-text-bold"},
    {u"text.alignleft", u"format-justify-left"},
    {u"bubble.left.and.bubble.right", u"dialog-messages"},
    {u"bubble.left.and.exclamationmark.bubble.right", u"dialog-messages"},
    {u"ellipsis.message", u"mail-message"},
    {u"clock", u"clock"},
    {u"calendar", u"view-calendar"},
    {u"chart.bar", u"view-statistics"},
    {u"chart.xyaxis.line", u"office-chart-line"},
    {u"gearshape", u"configure"},
    {u"wrench.and.screwdriver", u"tools"},
    {u"person", u"user"},
    {u"person.crop.circle", u"user-identity"},
    {u"house", u"go-home"},
    {u"externaldrive", u"media-mount"},
    {u"externaldrive.badge.checkmark", u"media-mount"},
    {u"cpu", u"dialog-memory"},
    {u"brain", u"dialog-scripts"},
    {u"lightbulb", u"help-hint"},
    {u"target", u"crosshairs"},
    {u"globe", u"globe"},
    {u"photo", u"photo"},
    {u"bookmark", u"bookmarks"},
    {u"list.clipboard", u"edit-paste"},
    {u"list.bullet.clipboard", u"format-list-unordered"},
    {u"wand.and.stars", u"tools-wizard"},
    {u"square.split.2x1", u"view-split-left-right"},
    {u"sparkles.rectangle.stack", u"view-multiple-objects"},
    {u"point.3.connected.trianglepath.dotted", u"network-connect"},
    {u"rectangle.3.group", u"view-group"},
    {u"circle.lefthalf.filled", u"task-process-2"},
    {u"number", u"tag"},
};

// A short mark in a rounded frame, drawn at whatever size is asked for in the
// palette's text colour of the moment.
class DrawnSymbolEngine final : public QIconEngine {
 public:
  explicit DrawnSymbolEngine(QString mark) : mark_(std::move(mark)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    const QPalette palette = QGuiApplication::palette();
    const QColor color =
        palette.color(mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active,
                      mode == QIcon::Selected ? QPalette::HighlightedText : QPalette::WindowText);
    const qreal side = qMin(rect.width(), rect.height());
    if (side <= 0) return;
    const QRectF box(rect.x() + (rect.width() - side) / 2.0,
                     rect.y() + (rect.height() - side) / 2.0, side, side);
    const qreal stroke = qMax<qreal>(1.0, side / 16.0);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(color, stroke));
    painter->setBrush(Qt::NoBrush);
    const QRectF frame = box.adjusted(stroke, stroke, -stroke, -stroke);
    painter->drawRoundedRect(frame, side / 5.0, side / 5.0);
    QFont font = painter->font();
    font.setBold(true);
    font.setPixelSize(qMax(1, int(side * (mark_.size() > 1 ? 0.42 : 0.6))));
    painter->setFont(font);
    painter->drawText(frame, Qt::AlignCenter, mark_);
    painter->restore();
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return pixmap;
  }

  QIconEngine* clone() const override { return new DrawnSymbolEngine(mark_); }
  QString key() const override { return QStringLiteral("tamsel-drawn-symbol"); }

 private:
  QString mark_;
};

// The fallback theme's own icon for a name, read from its folders. Qt asks
// the fallback theme only for a desktop theme that names no parent; a theme
// that inherits hicolor alone (Adwaita does) would otherwise never reach it.
QIcon fallbackThemeIcon(const QString& name) {
  const QString theme = QIcon::fallbackThemeName();
  if (theme.isEmpty() || name.isEmpty()) return {};
  for (const QString& root : QIcon::themeSearchPaths()) {
    const QString folder = root + u'/' + theme;
    const QString index = folder + QStringLiteral("/index.theme");
    if (!QFileInfo::exists(index)) continue;
    const QSettings settings(index, QSettings::IniFormat);
    QIcon icon;
    for (const QString& sub : settings.value(QStringLiteral("Icon Theme/Directories")).toStringList()) {
      // Scaled folders repeat a size for high-density screens; the SVGs
      // scale by themselves.
      if (settings.value(sub + QStringLiteral("/Scale"), 1).toInt() != 1) continue;
      const QString file = folder + u'/' + sub + u'/' + name + QStringLiteral(".svg");
      if (!QFileInfo::exists(file)) continue;
      const int size = settings.value(sub + QStringLiteral("/Size")).toInt();
      icon.addFile(file, QSize(size, size));
    }
    if (!icon.isNull()) return icon;
  }
  return {};
}

// Looking an icon up reads files; the views ask for the same few dozen names
// over and over, from the GUI thread only.
QIcon themedIcon(const QString& name) {
  if (name.isEmpty()) return {};
  static QHash<QString, QIcon> cache;
  const QString key = QIcon::themeName() + u'|' + QIcon::fallbackThemeName() + u'|' +
                      QIcon::themeSearchPaths().join(u':') + u'|' + name;
  if (auto found = cache.constFind(key); found != cache.constEnd()) return *found;
  QIcon icon;
  if (QIcon::hasThemeIcon(name))
    icon = QIcon::fromTheme(name);
  else
    icon = fallbackThemeIcon(name);
  cache.insert(key, icon);
  return icon;
}

// A theme's monochrome glyph drawn in the palette's text colour of the
// moment. Breeze draws its glyphs in its own light scheme's text colour and
// leaves the recolouring to KDE's icon loader, which a plain Qt program lacks:
// under a dark palette they stood dark on dark. Grey pixels take the text
// colour; coloured ones (a red warning, a blue accent) keep theirs.
class PaletteSymbolEngine final : public QIconEngine {
 public:
  explicit PaletteSymbolEngine(QIcon source) : source_(std::move(source)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QPixmap drawn = scaledPixmap(rect.size(), mode, state, ratio);
    painter->drawPixmap(rect, drawn);
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return scaledPixmap(size, mode, state, 1.0);
  }

  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                       qreal scale) override {
    const QPalette palette = QGuiApplication::palette();
    const QColor ink =
        palette.color(mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active,
                      mode == QIcon::Selected ? QPalette::HighlightedText : QPalette::WindowText);
    const QString key = QStringLiteral("%1x%2@%3|%4|%5|%6")
                            .arg(size.width())
                            .arg(size.height())
                            .arg(scale)
                            .arg(int(mode))
                            .arg(int(state))
                            .arg(ink.rgba());
    if (auto found = cache_.constFind(key); found != cache_.constEnd()) return *found;
    // Asked for in the normal mode: the theme's own disabled rendering would
    // grey the glyph again after it takes the disabled text colour.
    QPixmap source = source_.pixmap(size, scale, QIcon::Normal, state);
    QImage image = source.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x) {
        const int alpha = qAlpha(line[x]);
        if (alpha == 0) continue;
        const QColor pixel = QColor::fromRgba(qUnpremultiply(line[x]));
        if (pixel.hsvSaturation() > 60) continue;
        const int a = alpha * ink.alpha() / 255;
        line[x] = qPremultiply(qRgba(ink.red(), ink.green(), ink.blue(), a));
      }
    }
    QPixmap out = QPixmap::fromImage(std::move(image));
    out.setDevicePixelRatio(source.devicePixelRatio());
    if (cache_.size() > 64) cache_.clear();
    cache_.insert(key, out);
    return out;
  }

  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return source_.actualSize(size, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return source_.availableSizes(mode, state);
  }
  bool isNull() override { return source_.isNull(); }
  QString iconName() override { return source_.name(); }
  QIconEngine* clone() const override { return new PaletteSymbolEngine(source_); }
  QString key() const override { return QStringLiteral("tamsel-palette-symbol"); }

 private:
  QIcon source_;
  QHash<QString, QPixmap> cache_;
};

}  // namespace

void useFallbackIconTheme() {
  // Breeze's glyphs are drawn for a light or a dark window; the palette at
  // start says which one the desktop uses.
  const QColor window = QGuiApplication::palette().color(QPalette::Window);
  QIcon::setFallbackThemeName(window.lightness() < 128 ? QStringLiteral("breeze-dark")
                                                       : kFallbackIconTheme.toString());
  // The app's own icon, installed beside the program under any prefix, and
  // the system's icon folder where the environment does not name it.
  QStringList paths = QIcon::themeSearchPaths();
  for (const QString& path :
       {QCoreApplication::applicationDirPath() + QStringLiteral("/../share/icons"),
        QStringLiteral("/usr/share/icons")}) {
    const QString clean = QDir::cleanPath(path);
    if (QFileInfo(clean).isDir() && !paths.contains(clean)) paths.append(clean);
  }
  QIcon::setThemeSearchPaths(paths);
}

QStringList knownSymbols() {
  QStringList out;
  for (const auto& entry : kSymbolThemeNames) out.append(entry.symbol.toString());
  return out;
}

QString themeIconName(QStringView symbol) {
  for (const auto& entry : kSymbolThemeNames)
    if (entry.symbol == symbol) return entry.themeName.toString();
  return QString();
}

bool isDrawnSymbol(QStringView symbol) { return themedIcon(themeIconName(symbol)).isNull(); }

QIcon symbolIcon(QStringView symbol) {
  QIcon icon = themedIcon(themeIconName(symbol));
  if (!icon.isNull()) return QIcon(new PaletteSymbolEngine(std::move(icon)));
  return QIcon(new DrawnSymbolEngine(
      symbol.isEmpty() ? QStringLiteral("?") : symbol.left(1).toString().toUpper()));
}

QIcon agentIcon(CodeAgent agent) {
  return compiledIcon(QStringLiteral(":/tamsel/agents/%1.svg").arg(rawValue(agent)));
}

QIcon applicationIcon() {
  const QIcon bundled = compiledIcon(QStringLiteral(":/tamsel/app-icon.svg"));
  const QString installed = QGuiApplication::desktopFileName();
  if (installed.isEmpty()) return bundled;
  return QIcon::fromTheme(installed, bundled);
}

}  // namespace tamsel::app::platform
