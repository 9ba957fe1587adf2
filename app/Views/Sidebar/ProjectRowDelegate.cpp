/*
 * Paints each sidebar project row and turns clicks and tooltip requests on it into actions. Free
 * helpers derive every rectangle from the item rectangle and the font alone, so paint, editorEvent
 * and helpEvent find the same buttons without sharing state. sizeHint adds a 4-pixel gap and one
 * caption line for each mark ProjectRowMarks reports, and paint draws those marks under the first
 * line with the same measure. Clicks, the keyboard navigator and the context menu all end in
 * press, which hands copy and open to ProjectRowMarks and anything else to the onSelect hook.
 */
#include "Views/Sidebar/ProjectRowDelegate.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include "Models/CodeAgent.h"
#include "Platform/Qt/SymbolIcons.h"
#include "Support/L10n.h"
#include "Views/Shared/Style/ViewStyle.h"
#include "Views/Sidebar/ProjectListModel.h"
#include "Views/Sidebar/ProjectRowMarks.h"

namespace tamsel::app {

namespace {

// The list insets every row 8 on both sides and keeps 4 between rows (2 above
// and 2 below each row's own rectangle).
constexpr int listInsetH = 8;
constexpr int rowGap = 2;
constexpr int contentInsetH = 8;
// The content is inset 8 at the sides and 7 from the top. firstLine adds nothing at the bottom
// because sizeHint counts contentInsetV twice on its own.
constexpr int contentInsetV = 7;
constexpr int iconColumn = 16;
constexpr int buttonSize = 18;

// Scales the font to 85% of its point size. A font sized in pixels reports a point size of -1 and
// is returned unchanged.
QFont captionFont(const QFont& base) {
  QFont font = base;
  if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * 0.85);
  return font;
}

// The row's own rectangle inside the item rectangle the view gives.
QRect rowRect(const QRect& itemRect) {
  return itemRect.adjusted(listInsetH, rowGap, -listInsetH, -rowGap);
}

// The name, a 2-pixel gap and the caption stacked, but never less than one button tall: a name 16
// high and a caption 14 high give 32, which is above the button's 18.
int firstLineHeight(const QFont& font) {
  return std::max(buttonSize,
                  QFontMetrics(font).height() + 2 + QFontMetrics(captionFont(font)).height());
}

// Only the line's height comes from the font. Its top and width come from the content area, and
// the marks are drawn downward from its bottom.
QRect firstLine(const QRect& row, const QFont& font) {
  const QRect content = row.adjusted(contentInsetH, contentInsetV, -contentInsetH, 0);
  return QRect(content.left(), content.top(), content.width(), firstLineHeight(font));
}

// The top of the name, the name and the counts centred together on the line.
int textTop(const QRect& line, const QFont& font) {
  // Places half the stacked name-and-caption height above the line's centre, so the pair sits
  // vertically centred together.
  return line.center().y() -
         (QFontMetrics(font).height() + 2 + QFontMetrics(captionFont(font)).height()) / 2;
}

QString text(const char* english, AppLanguage language) {
  return L10n::text(QString::fromUtf8(english), language);
}

}  // namespace

// The marks are held by reference, so they must outlive the delegate.
ProjectRowDelegate::ProjectRowDelegate(ProjectRowMarks& marks, Hooks hooks, QObject* parent)
    : QStyledItemDelegate(parent), marks_(marks), hooks_(std::move(hooks)) {}

// Beside the name, not the counts: the counts line runs the row's width
// under the buttons, so a larger font or a long agent name keeps it whole.
QRect ProjectRowDelegate::openButtonRect(const QRect& itemRect, const QFont& font) {
  // The button's right edge meets the first line's right edge, and its centre sits on the name's
  // vertical centre: with line.right() at 200 the button spans 183 to 200.
  const QRect line = firstLine(rowRect(itemRect), font);
  const int nameCentre = textTop(line, font) + QFontMetrics(font).height() / 2;
  return QRect(line.right() - buttonSize + 1, nameCentre - buttonSize / 2, buttonSize, buttonSize);
}

QRect ProjectRowDelegate::copyButtonRect(const QRect& itemRect, const QFont& font) {
  // The copy button sits one button plus an 8-pixel gap, 26 pixels in all, to the left of the open
  // button.
  return openButtonRect(itemRect, font).translated(-(buttonSize + 8), 0);
}

QString ProjectRowDelegate::countsLine(const QString& agent, qint64 sessionCount,
                                       AppLanguage language, const QFontMetrics& metrics,
                                       int width) {
  // The whole "agent · count" is returned when it fits. Otherwise the agent is elided into
  // whatever width the tail leaves.
  const QString count = ProjectListModel::sessionCountText(sessionCount, language);
  const QString tail = QStringLiteral(" \u00B7 ") + count;
  if (metrics.horizontalAdvance(agent + tail) <= width) return agent + tail;
  const QString shortAgent =
      metrics.elidedText(agent, Qt::ElideRight, width - metrics.horizontalAdvance(tail));
  // When eliding leaves one character or none, the agent is dropped. The count text is then shown
  // if it fits, and the bare number if even that does not.
  if (shortAgent.size() > 1) return shortAgent + tail;
  return metrics.horizontalAdvance(count) <= width ? count : QString::number(sessionCount);
}

// Height is both vertical insets, the first line, 4 plus one caption line per mark, and both row
// gaps: a 32-pixel first line gives 14 + 32 + 4 = 50, and a shown copy mark with a 14-pixel
// caption makes it 68.
QSize ProjectRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  // An index from another model, or one with no project, gets the height of a row without marks.
  const auto* model = qobject_cast<const ProjectListModel*>(index.model());
  const AgentProject* project = model ? model->project(index) : nullptr;
  int height = contentInsetV * 2 + firstLineHeight(option.font);
  if (project) {
    const auto marks = marks_.marks(project->id);
    const int markHeight = 4 + QFontMetrics(captionFont(option.font)).height();
    if (marks.copiedPath) height += markHeight;
    if (marks.openError) height += markHeight;
  }
  // While the view has not yet given a width, 200 is proposed.
  return {option.rect.width() > 0 ? option.rect.width() : 200, height + rowGap * 2};
}

void ProjectRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
  const auto* model = qobject_cast<const ProjectListModel*>(index.model());
  const AgentProject* project = model ? model->project(index) : nullptr;
  if (!project) return;
  // Restored at the end, so the font, pen and antialiasing set here do not carry into the view's
  // next row.
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const QRect row = rowRect(option.rect);
  // The list keeps no selection of its own; a row is drawn selected only when the hook's selection
  // equals this project's id.
  const std::optional<QString> selection = hooks_.selection ? hooks_.selection() : std::nullopt;
  const bool selected = selection && *selection == project->id;
  // The desktop's selection, moved until the row's texts read on it.
  const QPalette palette = style::withReadableSelection(option.palette, QPalette::Window);
  // The screen the list shows on decides the pixmaps' resolution.
  const qreal ratio =
      option.widget ? option.widget->devicePixelRatioF() : painter->device()->devicePixelRatioF();
  QColor primary = palette.color(selected ? QPalette::HighlightedText : QPalette::WindowText);
  const QColor secondary =
      style::dimmed(primary, palette.color(selected ? QPalette::Highlight : QPalette::Window),
                    selected ? 0.8 : 0.6);
  if (selected) {
    QPainterPath path;
    // The fill covers the row rectangle only, so the 8-pixel list insets and the row gaps stay
    // unpainted.
    path.addRoundedRect(QRectF(row), 8, 8);
    painter->fillPath(path, palette.color(QPalette::Highlight));
  }

  const QFont font = option.font;
  const QFont caption = captionFont(font);
  const QRect line = firstLine(row, font);
  // A 16-pixel symbol at the line's left, vertically centred on the line.
  const QRect iconRect(line.left(), line.center().y() - 8, iconColumn, 16);
  painter->drawPixmap(iconRect,
                      style::symbolPixmap(systemImage(project->agent), 16, secondary, ratio));

  const QRect copyRect = copyButtonRect(option.rect, font);
  const QRect openRect = openButtonRect(option.rect, font);
  // Text starts 8 pixels after the icon column, which is 24 pixels after the line's left edge.
  const int textLeft = iconRect.right() + 1 + 8;
  // The name stops 8 pixels short of the copy button; on a row too narrow for that, its width is
  // 0.
  const int textWidth = std::max(0, copyRect.left() - 8 - textLeft);
  const QFontMetrics nameMetrics(font);
  const QFontMetrics captionMetrics(caption);
  const int top = textTop(line, font);
  // The counts run to the line's right edge, under both buttons, so they get more room than the
  // name.
  const int countsWidth = std::max(0, line.right() + 1 - textLeft);
  painter->setFont(font);
  painter->setPen(primary);
  painter->drawText(
      QRect(textLeft, top, textWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
      nameMetrics.elidedText(shownHistoryText(project->name, language_), Qt::ElideRight, textWidth));
  painter->setFont(caption);
  painter->setPen(secondary);
  // The counts start 2 pixels below the name, the same gap that firstLineHeight and textTop count.
  painter->drawText(
      QRect(textLeft, top + nameMetrics.height() + 2, countsWidth, captionMetrics.height()),
      Qt::AlignLeft | Qt::AlignVCenter,
      countsLine(displayName(project->agent), project->sessionCount, language_, captionMetrics,
                 countsWidth));

  // Each symbol is 16 pixels, inset by 1 inside its 18-pixel button.
  painter->drawPixmap(copyRect.adjusted(1, 1, -1, -1),
                      style::symbolPixmap(u"doc.on.doc", buttonSize - 2, secondary, ratio));
  painter->drawPixmap(openRect.adjusted(1, 1, -1, -1),
                      style::symbolPixmap(u"folder", buttonSize - 2, secondary, ratio));

  // The sidebar's hook returns nullopt unless the list has the keyboard and this is the current
  // row.
  if (const auto focus = hooks_.keyboardFocus ? hooks_.keyboardFocus(index) : std::nullopt) {
    // A button's ring lies 3 pixels outside the button with radius 4; the row's ring (-1) lies 2
    // pixels inside the row with radius 7.
    const QRectF target = *focus == copyButton   ? QRectF(copyRect).adjusted(-3, -3, 3, 3)
                          : *focus == openButton ? QRectF(openRect).adjusted(-3, -3, 3, 3)
                                                 : QRectF(row).adjusted(2, 2, -2, -2);
    style::drawFocusRing(*painter, palette, target, *focus < 0 ? 7 : 4,
                         selected ? palette.color(QPalette::Highlight) : QColor());
  }

  const auto marks = marks_.marks(project->id);
  // Marks stack from just under the first line. Each takes a 4-pixel gap plus one caption line,
  // the same amount sizeHint adds per mark.
  int y = line.bottom() + 1;
  const auto drawMark = [&](QStringView symbol, const QString& label, const QColor& color) {
    y += 4;
    const int h = captionMetrics.height();
    // On the selection fill a mark takes the row's text colour, as the
    // session list's do.
    const QColor shown = selected ? primary : style::legible(color, palette);
    // A 12-pixel symbol centred in the caption line, with the label 16 pixels in and elided to the
    // remaining width.
    painter->drawPixmap(QRect(line.left(), y + (h - 12) / 2, 12, 12),
                        style::symbolPixmap(symbol, 12, shown, ratio));
    painter->setPen(shown);
    painter->drawText(QRect(line.left() + 16, y, line.width() - 16, h),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      captionMetrics.elidedText(label, Qt::ElideRight, line.width() - 16));
    y += h;
  };
  if (marks.copiedPath)
    drawMark(u"checkmark.circle", text("Path copied", language_), style::green());
  if (marks.openError)
    drawMark(u"exclamationmark.triangle", text("Project folder is not available", language_),
             style::red());
  painter->restore();
}

void ProjectRowDelegate::press(const QModelIndex& index, int button) {
  const auto* projects = qobject_cast<const ProjectListModel*>(index.model());
  const AgentProject* project = projects ? projects->project(index) : nullptr;
  if (!project) return;
  // Copy the project first: an action may change the list.
  const AgentProject chosen = *project;
  // Any button value other than copy or open, -1 included, selects the row.
  if (button == copyButton)
    marks_.copyPath(chosen);
  else if (button == openButton)
    marks_.openProject(chosen);
  else if (hooks_.onSelect)
    hooks_.onSelect(chosen.id);
}

bool ProjectRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                     const QStyleOptionViewItem& option, const QModelIndex& index) {
  // Actions run on the left button's release; presses and other buttons are left to the view's
  // default handling.
  if (event->type() != QEvent::MouseButtonRelease) return false;
  auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->button() != Qt::LeftButton) return false;
  const auto* projects = qobject_cast<const ProjectListModel*>(model);
  const AgentProject* project = projects ? projects->project(index) : nullptr;
  if (!project) return false;
  const QPoint at = mouse->position().toPoint();
  // A release in the gaps and insets around the row rectangle does not count as a click on the
  // row.
  if (!rowRect(option.rect).contains(at)) return false;
  if (copyButtonRect(option.rect, option.font).contains(at))
    press(index, copyButton);
  else if (openButtonRect(option.rect, option.font).contains(at))
    press(index, openButton);
  else
    press(index, -1);
  // Returning true tells the view the release was consumed by the row.
  return true;
}

bool ProjectRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                   const QStyleOptionViewItem& option, const QModelIndex& index) {
  // Over a button the tip names that button's action; anywhere else in the row, any shown tip is
  // hidden.
  if (event->type() == QEvent::ToolTip) {
    QString tip;
    if (copyButtonRect(option.rect, option.font).contains(event->pos()))
      tip = text("Copy Project Path", language_);
    else if (openButtonRect(option.rect, option.font).contains(event->pos()))
      tip = text("Open project folder", language_);
    if (tip.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(event->globalPos(), tip, view);
    // The tooltip event counts as handled even when there is no tip, so the base class shows
    // nothing for it.
    return true;
  }
  return QStyledItemDelegate::helpEvent(event, view, option, index);
}

}  // namespace tamsel::app
