#include "screenshot.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHash>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOption>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <QWidget>
#include <QtMath>
#include <algorithm>
#include <vector>

#include "Views/Insights/InsightWidgets.h"
#include "Views/Shared/Layout/LayoutSettling.h"
#include "Views/Shared/Layout/PaintedLabels.h"
#include "Views/Shared/Style/SegmentButton.h"
#include "Views/Shared/Layout/TextFit.h"
#include "Views/Shared/Style/ViewStyle.h"
#include "on_display.h"

namespace tamsel::app::testing {
namespace {

// Room for rounding between the layout's whole pixels and measured text.
constexpr int slack = 1;

QString describe(const QWidget* widget) {
  QString name = widget->objectName();
  if (name.isEmpty()) name = QString::fromLatin1(widget->metaObject()->className());
  for (const QWidget* up = widget->parentWidget(); up && name.size() < 200; up = up->parentWidget())
    if (!up->objectName().isEmpty()) {
      name = up->objectName() + QStringLiteral(" > ") + name;
      break;
    }
  return name;
}

QString sizeText(QSize size) {
  return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// The room the label's text needs laid out as the label lays it out.
QSize neededForLabel(const QLabel& label, const QRect& room) {
  const QString text = label.text();
  const bool rich = label.textFormat() == Qt::RichText ||
                    (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
  if (rich) {
    QTextDocument document;
    document.setDefaultFont(label.font());
    document.setDocumentMargin(0);
    document.setHtml(text);
    if (label.wordWrap()) document.setTextWidth(room.width());
    return QSize(qCeil(document.idealWidth()), qCeil(document.size().height()));
  }
  const int flags =
      int(label.alignment()) | Qt::TextExpandTabs | (label.wordWrap() ? int(Qt::TextWordWrap) : 0);
  const int width = label.wordWrap() ? room.width() : 1 << 20;
  return label.fontMetrics().boundingRect(QRect(0, 0, width, 1 << 20), flags, text).size();
}

void checkLabel(const QLabel& label, QStringList& faults) {
  if (label.text().isEmpty()) return;
  QRect room = label.contentsRect();
  const int margin = label.margin();
  room.adjust(margin, margin, -margin, -margin);
  if (label.indent() > 0) room.setWidth(room.width() - label.indent());
  const QSize needed = neededForLabel(label, room);
  if (needed.width() > room.width() + slack || needed.height() > room.height() + slack)
    faults.append(
        QStringLiteral("%1: text \"%2\" needs %3, has %4")
            .arg(describe(&label), label.text().left(60), sizeText(needed), sizeText(room.size())));
}

// One line of text, after its icon if it has one, fits the room a control
// gives it.
void checkOneLine(const QWidget& widget, const QString& text, const QSize& iconSize,
                  const QRect& room, const QString& what, QStringList& faults) {
  int needed = widget.fontMetrics().horizontalAdvance(text);
  if (iconSize.isValid()) needed += iconSize.width() + 4;
  if (needed > room.width() + slack)
    faults.append(QStringLiteral("%1: %2 \"%3\" needs %4 px wide, has %5")
                      .arg(describe(&widget), what, text.left(60))
                      .arg(needed)
                      .arg(room.width()));
}

void checkButton(const QAbstractButton& button, QStringList& faults) {
  QString text = button.text();
  if (text.isEmpty()) return;
  if (auto* tool = qobject_cast<const QToolButton*>(&button);
      tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly)
    return;
  text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
  QStyleOptionButton option;
  option.initFrom(&button);
  option.text = text;
  option.icon = button.icon();
  option.iconSize = button.iconSize();
  QRect room = button.rect().adjusted(4, 0, -4, 0);
  if (qobject_cast<const QCheckBox*>(&button))
    room = button.style()->subElementRect(QStyle::SE_CheckBoxContents, &option, &button);
  else if (qobject_cast<const QRadioButton*>(&button))
    room = button.style()->subElementRect(QStyle::SE_RadioButtonContents, &option, &button);
  else if (qobject_cast<const QPushButton*>(&button))
    room = button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button);
  checkOneLine(button, text, button.icon().isNull() ? QSize() : button.iconSize(), room,
               QStringLiteral("text"), faults);
}

// A closed choice menu shows its current entry whole, after a switch of
// language as when first shown.
void checkComboBox(const QComboBox& box, QStringList& faults) {
  const QString text = box.currentText();
  if (text.isEmpty() || box.isEditable()) return;
  QStyleOptionComboBox option;
  option.initFrom(&box);
  option.editable = false;
  option.frame = box.hasFrame();
  option.currentText = text;
  option.currentIcon = box.itemIcon(box.currentIndex());
  option.iconSize = box.iconSize();
  const QRect room =
      box.style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &box);
  checkOneLine(box, text, option.currentIcon.isNull() ? QSize() : option.iconSize, room,
               QStringLiteral("choice"), faults);
}

// A label that shortens its text on purpose still has to show the lines it
// paints whole: a second line cut at the bottom takes the underscores and
// descenders of the text with it, and a wrapped line wider than the label is
// cut at the right.
void checkPaintedLines(const ElidedLabel& label, QStringList& faults) {
  const QRect room = label.contentsRect();
  const QStringList lines = label.shownLines();
  if (lines.isEmpty()) return;
  const QFontMetricsF metrics(label.font());
  // The last line's baseline as paintEvent places it (several lines from
  // the top, one line as the label aligns it), and the lowest row of its
  // ink: an underscore lies a row below the rounded descent in some fonts.
  const QFontMetrics whole = label.fontMetrics();
  int baseline = room.top() + whole.ascent();
  if (label.maximumLines() > 1)
    baseline += int(lines.size() - 1) * whole.lineSpacing();
  else if (label.alignment() & Qt::AlignBottom)
    baseline += room.height() - whole.height();
  else if (label.alignment() & Qt::AlignVCenter)
    baseline += (room.height() - whole.height()) / 2;
  const int inkBottom = baseline + whole.tightBoundingRect(lines.last()).bottom();
  if (inkBottom > label.rect().bottom())
    faults.append(QStringLiteral("%1: the ink of \"%2\" reaches row %3, the label ends at %4")
                      .arg(describe(&label), lines.last().left(60))
                      .arg(inkBottom)
                      .arg(label.rect().bottom()));
  for (const QString& line : lines)
    if (metrics.horizontalAdvance(line) > room.width() + slack)
      faults.append(QStringLiteral("%1: painted line \"%2\" needs %3 px wide, has %4")
                        .arg(describe(&label), line.left(60))
                        .arg(qCeil(metrics.horizontalAdvance(line)))
                        .arg(room.width()));
}

// The texts a widget painted itself (see PaintedLabels.h): each within the
// widget, none over another.
void checkPaintedLabels(const QWidget& widget, QStringList& faults) {
  const QList<PaintedLabel> labels = paintedLabels(&widget);
  const QRectF room = QRectF(widget.rect()).adjusted(-slack, -slack, slack, slack);
  for (qsizetype i = 0; i < labels.size(); ++i) {
    const PaintedLabel& label = labels[i];
    if (!room.contains(label.rect))
      faults.append(QStringLiteral("%1: painted \"%2\" at (%3,%4) %5x%6 runs out of %7")
                        .arg(describe(&widget), label.text)
                        .arg(label.rect.x())
                        .arg(label.rect.y())
                        .arg(label.rect.width())
                        .arg(label.rect.height())
                        .arg(sizeText(widget.size())));
    for (qsizetype j = i + 1; j < labels.size(); ++j)
      if (const QRectF both = label.rect & labels[j].rect;
          both.width() > 0.5 && both.height() > 0.5)
        faults.append(QStringLiteral("%1: painted \"%2\" and \"%3\" overlap")
                          .arg(describe(&widget), label.text, labels[j].text));
  }
}

// A child that runs past the right of a viewport that never scrolls
// sideways is cut there for good.
bool cutAtTheRight(const QWidget& viewport, const QWidget& child) {
  auto* area = qobject_cast<const QAbstractScrollArea*>(viewport.parentWidget());
  return area && area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff &&
         child.geometry().right() > viewport.rect().right() + slack;
}

// A scroll area's viewport shows part of a larger child on purpose.
bool scrollsItsChildren(const QWidget& widget) {
  auto* area = qobject_cast<const QAbstractScrollArea*>(widget.parentWidget());
  return area && area->viewport() == &widget;
}

void collect(const QWidget& parent, const QWidget& root, QStringList& faults) {
  const bool scrolls = scrollsItsChildren(parent);
  for (QObject* object : parent.children()) {
    auto* child = qobject_cast<QWidget*>(object);
    if (!child || child->isWindow() || !child->isVisibleTo(&root)) continue;
    // An empty widget (an accessibility marker) shows nothing to stick out.
    if (!scrolls && !child->size().isEmpty() &&
        !parent.rect().adjusted(-slack, -slack, slack, slack).contains(child->geometry()))
      faults.append(QStringLiteral("%1: %2 at (%3,%4) sticks out of %5 %6")
                        .arg(describe(child), sizeText(child->size()))
                        .arg(child->x())
                        .arg(child->y())
                        .arg(describe(&parent), sizeText(parent.size())));
    if (scrolls && cutAtTheRight(parent, *child))
      faults.append(QStringLiteral("%1: %2 at (%3,%4) runs past the right of %5 %6")
                        .arg(describe(child), sizeText(child->size()))
                        .arg(child->x())
                        .arg(child->y())
                        .arg(describe(&parent), sizeText(parent.size())));
    checkPaintedLabels(*child, faults);
    if (auto* elided = qobject_cast<ElidedLabel*>(child))
      checkPaintedLines(*elided, faults);
    else if (auto* count = dynamic_cast<ShrinkingLabel*>(child)) {
      // A figure shrinks to fit, but is never cut.
      if (const QString shown = count->shown().second; shown != count->text())
        faults.append(QStringLiteral("%1: \"%2\" shows as \"%3\" in %4 px")
                          .arg(describe(child), count->text(), shown)
                          .arg(child->width()));
    } else if (auto* segment = dynamic_cast<SegmentButton*>(child);
               segment && segment->shownText() != segment->text()) {
      faults.append(QStringLiteral("%1: segment \"%2\" shows as \"%3\" in %4 px")
                        .arg(describe(child), segment->text(), segment->shownText())
                        .arg(child->width()));
    } else if (!child->property(elidesTextProperty).toBool()) {
      if (auto* label = qobject_cast<QLabel*>(child))
        checkLabel(*label, faults);
      else if (auto* button = qobject_cast<QAbstractButton*>(child))
        checkButton(*button, faults);
      else if (auto* box = qobject_cast<QComboBox*>(child))
        checkComboBox(*box, faults);
    }
    collect(*child, root, faults);
  }
}

// --- Contrast -------------------------------------------------------------

// Pixels closer than this to the background (in the channel that differs
// most) are its own shading, not ink.
constexpr int inkDistance = 6;
// Fewer ink pixels than this is a speck or a border, not a text.
constexpr int leastInk = 12;

int distance(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                   std::abs(qBlue(a) - qBlue(b))});
}

QRgb commonestColour(const QImage& image, const QRect& area) {
  // Colours close enough share a bin, so a gentle gradient still has one
  // background; the bin's average is the colour.
  struct Bin {
    qint64 red = 0, green = 0, blue = 0, count = 0;
  };
  QHash<int, Bin> bins;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb p = line[x];
      Bin& bin = bins[(qRed(p) >> 3) << 10 | (qGreen(p) >> 3) << 5 | (qBlue(p) >> 3)];
      bin.red += qRed(p);
      bin.green += qGreen(p);
      bin.blue += qBlue(p);
      ++bin.count;
    }
  }
  Bin best;
  for (const Bin& bin : bins)
    if (bin.count > best.count) best = bin;
  if (best.count == 0) return qRgb(0, 0, 0);
  return qRgb(int(best.red / best.count), int(best.green / best.count),
              int(best.blue / best.count));
}

// The area of `widget`'s rectangle `rect` that shows in `root`'s picture:
// cut by every parent on the way up, as a scroll area cuts its content.
QRect shownArea(const QWidget& widget, const QRect& rect, const QWidget& root) {
  QRect area = rect.translated(widget.mapTo(&root, QPoint(0, 0)));
  for (const QWidget* up = widget.parentWidget(); up && up != &root; up = up->parentWidget())
    area &= up->rect().translated(up->mapTo(&root, QPoint(0, 0)));
  return area & root.rect();
}

QRect inPicture(const QRect& area, const QImage& picture) {
  const qreal ratio = picture.devicePixelRatio();
  const QRect scaled(qFloor(area.left() * ratio), qFloor(area.top() * ratio),
                     qFloor(area.width() * ratio), qFloor(area.height() * ratio));
  return scaled & picture.rect();
}

// Captions and times are set below the body size: they need the stronger
// contrast, body text and larger 3:1.
bool isSmall(const QFont& font) {
  return QFontInfo(font).pointSizeF() < QFontInfo(QApplication::font()).pointSizeF() - 0.1;
}

// Thin anti-aliased strokes paint lighter than their colour: a measure up
// to this much below what is needed still passes.
constexpr double strokeAllowance = 0.9;

// The desktop's own selection colours, the text on a selected row or a
// chosen chip: the scheme's choice (Breeze's is 2.4), shown alike in every
// application, not a colour of ours to mend.
bool isSelectionPair(const InkOnBackground& measured, const QWidget& widget) {
  const QPalette& palette = widget.palette();
  const auto near = [](const QColor& a, const QColor& b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                     std::abs(a.blue() - b.blue())}) <= 24;
  };
  return near(measured.background, palette.color(QPalette::Highlight)) &&
         near(measured.ink, palette.color(QPalette::HighlightedText));
}

bool readsWell(const InkOnBackground& measured, double needed, const QWidget& widget) {
  return !measured.ink.isValid() || measured.contrast >= needed * strokeAllowance ||
         isSelectionPair(measured, widget);
}

void checkInk(const QImage& picture, const QRect& area, double needed, const QWidget& widget,
              const QString& what, QStringList& faults) {
  const InkOnBackground measured = measureInk(picture, inPicture(area, picture));
  if (readsWell(measured, needed, widget)) return;
  faults.append(QStringLiteral("%1: contrast %2 (ink %3 on %4), needs %5")
                    .arg(what)
                    .arg(measured.contrast, 0, 'f', 2)
                    .arg(measured.ink.name(), measured.background.name())
                    .arg(needed, 0, 'f', 1));
}

// The part of a field its text is drawn in: inside the frame, and past the
// buttons and symbols it holds at either end.
QRect fieldTextRect(const QLineEdit& field) {
  QStyleOptionFrame option;
  option.initFrom(&field);
  option.lineWidth = field.hasFrame()
                         ? field.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &field)
                         : 0;
  QRect text = field.style()->subElementRect(QStyle::SE_LineEditContents, &option, &field);
  for (QObject* object : field.children()) {
    auto* child = qobject_cast<QWidget*>(object);
    if (!child || !child->isVisible()) continue;
    const QRect g = child->geometry();
    if (g.center().x() < text.center().x())
      text.setLeft(std::max(text.left(), g.right() + 1));
    else
      text.setRight(std::min(text.right(), g.left() - 1));
  }
  return text;
}

// The rectangle of `widget` its text is painted in, and whether it shows
// text at all.
std::optional<QRect> textRect(QWidget& widget) {
  if (auto* label = qobject_cast<QLabel*>(&widget)) {
    if (label->text().trimmed().isEmpty()) return std::nullopt;
    return label->contentsRect();
  }
  if (auto* button = qobject_cast<QAbstractButton*>(&widget)) {
    if (button->text().isEmpty()) return std::nullopt;
    if (auto* tool = qobject_cast<QToolButton*>(button))
      return tool->toolButtonStyle() == Qt::ToolButtonIconOnly
                 ? std::nullopt
                 : std::optional<QRect>(tool->rect().adjusted(3, 3, -3, -3));
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const QStyle::SubElement element =
        qobject_cast<QCheckBox*>(button)      ? QStyle::SE_CheckBoxContents
        : qobject_cast<QRadioButton*>(button) ? QStyle::SE_RadioButtonContents
                                              : QStyle::SE_PushButtonContents;
    // Inside a rounded button's corners, where the window shows through,
    // and past its symbol, which is no text and may be drawn in another colour.
    QRect text = button->style()->subElementRect(element, &option, button) &
                 button->rect().adjusted(5, 4, -5, -4);
    if (!button->icon().isNull() && element == QStyle::SE_PushButtonContents) {
      // Symbol and text are centred together; the text starts after the symbol.
      const int textWidth = button->fontMetrics().horizontalAdvance(button->text());
      text.setLeft(std::max(text.left(),
                            text.center().x() + (button->iconSize().width() + 4 - textWidth) / 2));
    } else if (!button->icon().isNull()) {
      text.setLeft(text.left() + button->iconSize().width() + 2);
    }
    return text;
  }
  if (auto* field = qobject_cast<QLineEdit*>(&widget)) {
    if (field->text().isEmpty() && field->placeholderText().isEmpty()) return std::nullopt;
    if (field->echoMode() == QLineEdit::NoEcho) return std::nullopt;
    return fieldTextRect(*field);
  }
  if (auto* edit = qobject_cast<QTextEdit*>(&widget)) {
    if (edit->document()->isEmpty() && edit->placeholderText().isEmpty()) return std::nullopt;
    return edit->viewport()->geometry();
  }
  if (auto* edit = qobject_cast<QPlainTextEdit*>(&widget)) {
    if (edit->document()->isEmpty() && edit->placeholderText().isEmpty()) return std::nullopt;
    return edit->viewport()->geometry();
  }
  if (auto* box = qobject_cast<QComboBox*>(&widget)) {
    if (box->isEditable() || box->currentText().isEmpty()) return std::nullopt;
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.frame = box->hasFrame();
    return box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField,
                                        box);
  }
  return std::nullopt;
}

// A row a delegate paints holds several texts side by side and one below
// another (a title, a path, a time); each is a band of ink rows split where
// a gap wider than a word's space opens, and each is measured alone, as a
// faint time beside a bold title would hide in the row's strongest ink.
QList<QRect> inkRuns(const QImage& picture, const QRect& row) {
  const QRgb background = commonestColour(picture, row);
  const auto inkAt = [&](int x, int y) {
    return distance(reinterpret_cast<const QRgb*>(picture.constScanLine(y))[x], background) >
           inkDistance;
  };
  QList<QRect> runs;
  int y = row.top();
  while (y <= row.bottom()) {
    const auto rowHasInk = [&](int at) {
      for (int x = row.left(); x <= row.right(); ++x)
        if (inkAt(x, at)) return true;
      return false;
    };
    if (!rowHasInk(y)) {
      ++y;
      continue;
    }
    const int top = y;
    while (y <= row.bottom() && rowHasInk(y)) ++y;
    const int height = y - top;
    // Hairlines and focus rings are not text.
    if (height < 5) continue;
    const int gap = std::max(6, height * 2 / 3);
    int x = row.left(), start = -1, blank = 0;
    for (; x <= row.right() + 1; ++x) {
      bool ink = false;
      for (int at = top; at < y && x <= row.right(); ++at) ink = ink || inkAt(x, at);
      if (ink) {
        if (start < 0) start = x;
        blank = 0;
      } else if (start >= 0 && (++blank > gap || x > row.right())) {
        runs.append(QRect(QPoint(start, top), QPoint(x - blank, y - 1)));
        start = -1;
        blank = 0;
      }
    }
  }
  return runs;
}

void checkItemView(QAbstractItemView& view, const QWidget& root, const QImage& picture,
                   QStringList& faults) {
  QAbstractItemModel* model = view.model();
  QWidget* viewport = view.viewport();
  if (!model) return;
  const qreal ratio = picture.devicePixelRatio();
  for (int r = 0; r < model->rowCount(view.rootIndex()); ++r) {
    const QModelIndex index = model->index(r, 0, view.rootIndex());
    const QRect rect = view.visualRect(index) & viewport->rect();
    if (rect.isEmpty()) continue;
    const QRect area = inPicture(shownArea(*viewport, rect, root), picture);
    if (area.isEmpty()) continue;
    for (const QRect& run : inkRuns(picture, area)) {
      // A symbol beside a text is no text of its own.
      if (run.width() <= run.height() * 3 / 2) continue;
      const QRect logical(qFloor(run.left() / ratio), qFloor(run.top() / ratio),
                          qCeil(run.width() / ratio), qCeil(run.height() / ratio));
      const InkOnBackground measured = measureInk(picture, run.adjusted(-2, -2, 2, 2) & area);
      if (readsWell(measured, style::readableContrast, view)) continue;
      faults.append(QStringLiteral("%1 row %2 at (%3,%4) %5: contrast %6 (ink %7 on %8), needs %9")
                        .arg(describe(&view))
                        .arg(r)
                        .arg(logical.x())
                        .arg(logical.y())
                        .arg(sizeText(logical.size()))
                        .arg(measured.contrast, 0, 'f', 2)
                        .arg(measured.ink.name(), measured.background.name())
                        .arg(style::readableContrast, 0, 'f', 1));
    }
  }
}

// Whether a sibling stacked above `widget` or above one of its parents
// overlaps it, as a panel over a dimmed window does: what shows there is
// the sibling's.
bool covered(const QWidget& widget, const QWidget& root) {
  for (const QWidget* w = &widget; w && w != &root; w = w->parentWidget()) {
    const QWidget* parent = w->parentWidget();
    if (!parent) break;
    const QObjectList& siblings = parent->children();
    for (qsizetype i = siblings.indexOf(const_cast<QWidget*>(w)) + 1; i < siblings.size(); ++i) {
      auto* above = qobject_cast<QWidget*>(siblings[i]);
      if (above && !above->isWindow() && above->isVisibleTo(&root) &&
          above->geometry().intersects(w->geometry()))
        return true;
    }
  }
  return false;
}

void collectFaint(QWidget& parent, QWidget& root, const QImage& picture, QStringList& faults) {
  for (QObject* object : parent.children()) {
    auto* child = qobject_cast<QWidget*>(object);
    if (!child || child->isWindow() || !child->isVisibleTo(&root)) continue;
    if (covered(*child, root)) continue;
    // Inactive controls are dimmed on purpose.
    if (child->isEnabled()) {
      if (auto* view = qobject_cast<QAbstractItemView*>(child))
        checkItemView(*view, root, picture, faults);
      else if (const std::optional<QRect> rect = textRect(*child);
               rect && shownArea(*child, *rect, root).height() >= child->fontMetrics().height()) {
        // A text a scroll area shows less than a line of (a field at its
        // edge) shows the rims of its letters, lighter than their colour:
        // it is judged where it shows.
        const QString text =
            qobject_cast<QLineEdit*>(child) && static_cast<QLineEdit*>(child)->text().isEmpty()
                ? QStringLiteral("placeholder \"%1\"")
                      .arg(static_cast<QLineEdit*>(child)->placeholderText())
                : QStringLiteral("text");
        checkInk(picture, shownArea(*child, *rect, root), isSmall(child->font()) ? 4.5 : 3.0,
                 *child, QStringLiteral("%1: %2").arg(describe(child), text), faults);
      }
    }
    collectFaint(*child, root, picture, faults);
  }
}

// --- Field borders ----------------------------------------------------------

// The outline that shows where a field is: its own frame, or the box a
// frameless field sits in (a search field in a rounded box, about its
// height). None for a frameless field elsewhere (a combo box's, a panel's
// headline field, a table's editor) or a text one only reads.
const QWidget* fieldOutline(const QWidget& widget) {
  if (auto* field = qobject_cast<const QLineEdit*>(&widget)) {
    if (field->hasFrame()) return field;
    auto* box = qobject_cast<const QFrame*>(field->parentWidget());
    if (!box || scrollsItsChildren(*box) || qobject_cast<const QAbstractScrollArea*>(box) ||
        box->height() > 2 * field->height())
      return nullptr;
    return box;
  }
  const auto* area = qobject_cast<const QAbstractScrollArea*>(&widget);
  if (!area || area->frameShape() == QFrame::NoFrame) return nullptr;
  if (auto* edit = qobject_cast<const QPlainTextEdit*>(area); edit && !edit->isReadOnly())
    return area;
  if (auto* edit = qobject_cast<const QTextEdit*>(area); edit && !edit->isReadOnly()) return area;
  return nullptr;
}

// Whether the edge of `area` (a field's outline in the picture) stands 3:1
// apart from what lies around it: along each side, away from the rounded
// corners, one of the two outermost pixels inside (the border, or the fill
// where there is none) against the commonest colour of a band outside.
std::optional<QString> fadedEdge(const QImage& picture, const QRect& area) {
  const QRect outside = area.adjusted(-3, -3, 3, 3) & picture.rect();
  QHash<QRgb, int> counts;
  for (int y = outside.top(); y <= outside.bottom(); ++y)
    for (int x = outside.left(); x <= outside.right(); ++x)
      if (!area.adjusted(-1, -1, 1, 1).contains(x, y)) ++counts[picture.pixel(x, y)];
  if (counts.isEmpty()) return std::nullopt;
  QRgb around = counts.begin().key();
  for (auto it = counts.begin(); it != counts.end(); ++it)
    if (it.value() > counts.value(around)) around = it.key();
  // Inward steps from each side, and the points along it.
  struct Side {
    QPoint start, along, inward;
    int length;
  };
  const int corner = 10;
  const Side sides[] = {
      {area.topLeft() + QPoint(corner, 0), {1, 0}, {0, 1}, area.width() - 2 * corner},
      {area.bottomLeft() + QPoint(corner, 0), {1, 0}, {0, -1}, area.width() - 2 * corner},
      {area.topLeft() + QPoint(0, corner), {0, 1}, {1, 0}, area.height() - 2 * corner},
      {area.topRight() + QPoint(0, corner), {0, 1}, {-1, 0}, area.height() - 2 * corner},
  };
  int points = 0, standing = 0;
  double weakest = 21;
  for (const Side& side : sides)
    for (int i = 0; i < side.length; ++i) {
      double best = 1;
      for (int depth = 0; depth < 2; ++depth) {
        const QPoint at = side.start + side.along * i + side.inward * depth;
        if (picture.rect().contains(at))
          best = std::max(best, style::contrast(QColor(picture.pixel(at)), QColor(around)));
      }
      ++points;
      weakest = std::min(weakest, best);
      if (best >= style::indicatorContrast - 0.05) ++standing;
    }
  if (points == 0 || standing >= points * 9 / 10) return std::nullopt;
  return QStringLiteral("edge stands 3:1 apart from %1 at %2 of %3 points (weakest %4)")
      .arg(QColor(around).name())
      .arg(standing)
      .arg(points)
      .arg(weakest, 0, 'f', 2);
}

void collectFadedFields(QWidget& parent, QWidget& root, const QImage& picture,
                        QStringList& faults) {
  for (QObject* object : parent.children()) {
    auto* child = qobject_cast<QWidget*>(object);
    if (!child || child->isWindow() || !child->isVisibleTo(&root)) continue;
    if (covered(*child, root)) continue;
    if (const QWidget* outline = child->isEnabled() ? fieldOutline(*child) : nullptr) {
      const QRect full = outline->rect().translated(outline->mapTo(&root, QPoint(0, 0)));
      // A field partly scrolled away shows no whole edge to measure.
      if (shownArea(*outline, outline->rect(), root) == full)
        if (const std::optional<QString> fault = fadedEdge(picture, inPicture(full, picture)))
          faults.append(QStringLiteral("%1: border %2").arg(describe(child), *fault));
    }
    collectFadedFields(*child, root, picture, faults);
  }
}

}  // namespace

InkOnBackground measureInk(const QImage& source, const QRect& area) {
  InkOnBackground out;
  const QImage picture =
      source.format() == QImage::Format_RGB32 || source.format() == QImage::Format_ARGB32
          ? source
          : source.convertToFormat(QImage::Format_RGB32);
  const QRect room = area & picture.rect();
  if (room.isEmpty()) return out;
  const QRgb background = commonestColour(picture, room);
  out.background = QColor(background);
  std::vector<std::pair<int, QRgb>> ink;
  for (int y = room.top(); y <= room.bottom(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
    for (int x = room.left(); x <= room.right(); ++x)
      if (const int d = distance(line[x], background); d > inkDistance)
        ink.emplace_back(d, line[x]);
  }
  if (int(ink.size()) < leastInk) return out;
  const auto strongest = ink.begin() + std::max<std::ptrdiff_t>(3, std::ssize(ink) / 30);
  std::partial_sort(ink.begin(), strongest, ink.end(),
                    [](const auto& a, const auto& b) { return a.first > b.first; });
  qint64 red = 0, green = 0, blue = 0;
  for (auto it = ink.begin(); it != strongest; ++it) {
    red += qRed(it->second);
    green += qGreen(it->second);
    blue += qBlue(it->second);
  }
  const qint64 count = strongest - ink.begin();
  out.ink = QColor(int(red / count), int(green / count), int(blue / count));
  out.contrast = style::contrast(out.ink, out.background);
  return out;
}

QStringList faintText(QWidget& root, const QImage& source) {
  QStringList faults;
  const QImage picture = source.convertToFormat(QImage::Format_RGB32);
  collectFaint(root, root, picture, faults);
  return faults;
}

QStringList fadedFieldBorders(QWidget& root, const QImage& source) {
  QStringList faults;
  const QImage picture = source.convertToFormat(QImage::Format_RGB32);
  collectFadedFields(root, root, picture, faults);
  return faults;
}

QStringList clippedText(QWidget& root) {
  QStringList faults;
  if (auto* elided = qobject_cast<ElidedLabel*>(&root))
    checkPaintedLines(*elided, faults);
  else if (auto* label = qobject_cast<QLabel*>(&root);
           label && !label->property(elidesTextProperty).toBool())
    checkLabel(*label, faults);
  collect(root, root, faults);
  return faults;
}

namespace {

// A QListView laying its rows out batch by batch draws none of them until
// the last batch is done: a picture taken in between shows an empty list.
// The wait is bounded, so a list that never finishes is pictured as it is.
void waitForBatchedLists(QWidget& widget) {
  const auto unfinished = [&widget] {
    for (const QListView* list : widget.findChildren<QListView*>()) {
      const QAbstractItemModel* model = list->model();
      if (!list->isVisible() || list->layoutMode() != QListView::Batched || !model) continue;
      const int last = model->rowCount(list->rootIndex()) - 1;
      if (last < 0 || list->isRowHidden(last)) continue;
      if (list->visualRect(model->index(last, list->modelColumn(), list->rootIndex())).isNull())
        return true;
    }
    return false;
  };
  QElapsedTimer waited;
  waited.start();
  while (unfinished() && waited.elapsed() < 2000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace

QString saveScreenshot(QWidget& widget, const QString& name) {
  QDir dir(QCoreApplication::applicationDirPath() + QStringLiteral("/../test-screenshots"));
  if (!dir.mkpath(QStringLiteral("."))) return {};
  const QString path = dir.absoluteFilePath(name + QStringLiteral(".png"));
  // On X the window's size is the window manager's to give; the picture
  // waits for its last answer (the checks below read the layout it gives).
  QWidget* top = widget.window();
  (void)QTest::qWaitFor([top] { return windowSystemHoldsSize(*top); }, windowSystemPatience);
  // A widget never shown has not laid itself out yet.
  widget.ensurePolished();
  if (QLayout* layout = widget.layout()) layout->activate();
  // Nested layouts settle on their posted requests, a pass per level; the
  // picture and the check see them settled, as a window paints them.
  settleLayouts();
  waitForBatchedLists(widget);
  setNotingPaintedLabels(true);
  const QPixmap picture = widget.grab();
  const bool saved = picture.save(path);
  for (const QString& fault : clippedText(widget) + faintText(widget, picture.toImage()))
    ADD_FAILURE() << name.toStdString() << ": " << fault.toStdString();
  return saved ? path : QString();
}

}  // namespace tamsel::app::testing
