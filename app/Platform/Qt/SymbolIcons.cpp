#include "Platform/Qt/SymbolIcons.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <utility>

namespace tamsel::app::platform {

namespace {

struct SymbolThemeName {
  QStringView symbol;
  QStringView themeName;
};

// Names from the freedesktop icon naming list where it has one, else
// the names the common desktop themes share.
constexpr SymbolThemeName kSymbolThemeNames[] = {
    // The agents.
    {u"sparkles", u"starred"},
    {u"terminal", u"utilities-terminal"},
    {u"cursorarrow", u"input-mouse"},
    {u"bolt", u"weather-storm"},
    {u"building.2", u"applications-engineering"},
    {u"circle.hexagongrid", u"applications-science"},
    {u"curlybraces", u"text-x-script"},
    // Actions.
    {u"doc.on.doc", u"edit-copy"},
    {u"folder", u"folder"},
    {u"folder.badge.gearshape", u"folder"},
    {u"doc.text.magnifyingglass", u"edit-find"},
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
    {u"clock.arrow.circlepath", u"document-open-recent"},
    {u"pencil", u"document-edit"},
    {u"square.and.pencil", u"document-edit"},
    {u"trash", u"user-trash"},
    {u"plus", u"list-add"},
    {u"xmark", u"window-close"},
    {u"xmark.circle", u"edit-clear"},
    {u"xmark.circle.fill", u"edit-clear"},
    {u"xmark.octagon", u"process-stop"},
    {u"chevron.up", u"go-up"},
    {u"chevron.down", u"go-down"},
    {u"chevron.down.circle", u"go-down"},
    {u"chevron.left", u"go-previous"},
    {u"line.3.horizontal.decrease.circle", u"view-filter"},
    {u"eye.slash", u"view-hidden"},
    // Marks and states.
    {u"star", u"non-starred"},
    {u"star.slash", u"non-starred"},
    {u"star.fill", u"starred"},
    {u"pin.fill", u"window-pin"},
    {u"pin.slash", u"window-unpin"},
    {u"archivebox.fill", u"package-x-generic"},
    {u"checkmark.circle", u"emblem-default"},
    {u"checkmark.seal", u"emblem-default"},
    {u"exclamationmark.triangle", u"dialog-warning"},
    {u"exclamationmark.triangle.fill", u"dialog-warning"},
    {u"exclamationmark.circle", u"dialog-warning"},
    {u"info.circle", u"dialog-information"},
    {u"questionmark.circle", u"help-contents"},
    {u"lock.shield", u"security-high"},
    // Things.
    {u"doc", u"text-x-generic"},
    {u"doc.text", u"text-x-generic"},
    {u"note.text", u"text-x-generic"},
    {u"text.bubble", u"mail-message"},
    {u"textformat", u"format-text-bold"},
    {u"text.alignleft", u"format-justify-left"},
    {u"bubble.left.and.bubble.right", u"mail-message"},
    {u"ellipsis.message", u"mail-message"},
    {u"clock", u"appointment-soon"},
    {u"calendar", u"x-office-calendar"},
    {u"chart.bar", u"view-statistics"},
    {u"chart.xyaxis.line", u"view-statistics"},
    {u"gearshape", u"preferences-system"},
    {u"wrench.and.screwdriver", u"applications-utilities"},
    {u"person.crop.circle", u"avatar-default"},
    {u"house", u"go-home"},
    {u"externaldrive", u"drive-harddisk"},
    {u"externaldrive.badge.checkmark", u"drive-harddisk"},
    {u"cpu", u"cpu"},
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

QIcon themedOr(QStringView symbol, const QString& fallbackMark) {
  const QString name = themeIconName(symbol);
  if (!name.isEmpty() && QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
  return QIcon(new DrawnSymbolEngine(fallbackMark));
}

QString initials(const QString& name) {
  const QStringList words = name.split(u' ', Qt::SkipEmptyParts);
  if (words.size() > 1) return QString(words[0].front()) + words[1].front();
  return name.left(2);
}

}  // namespace

QString themeIconName(QStringView symbol) {
  for (const auto& entry : kSymbolThemeNames)
    if (entry.symbol == symbol) return entry.themeName.toString();
  return QString();
}

QIcon symbolIcon(QStringView symbol) {
  return themedOr(symbol,
                  symbol.isEmpty() ? QStringLiteral("?") : symbol.left(1).toString().toUpper());
}

QIcon agentIcon(CodeAgent agent) {
  return themedOr(systemImage(agent), initials(displayName(agent)));
}

}  // namespace tamsel::app::platform
