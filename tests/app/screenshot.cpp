#include "screenshot.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOption>
#include <QTextDocument>
#include <QToolButton>
#include <QWidget>
#include <QtMath>

#include "Views/Shared/TextFit.h"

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
    if (auto* elided = qobject_cast<ElidedLabel*>(child))
      checkPaintedLines(*elided, faults);
    else if (!child->property(elidesTextProperty).toBool()) {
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

}  // namespace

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

QString saveScreenshot(QWidget& widget, const QString& name) {
  QDir dir(QCoreApplication::applicationDirPath() + QStringLiteral("/../test-screenshots"));
  if (!dir.mkpath(QStringLiteral("."))) return {};
  const QString path = dir.absoluteFilePath(name + QStringLiteral(".png"));
  // A widget never shown has not laid itself out yet.
  widget.ensurePolished();
  if (QLayout* layout = widget.layout()) layout->activate();
  // Nested layouts settle on their posted requests; the picture and the
  // check see them settled.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  const bool saved = widget.grab().save(path);
  for (const QString& fault : clippedText(widget))
    ADD_FAILURE() << name.toStdString() << ": " << fault.toStdString();
  return saved ? path : QString();
}

}  // namespace tamsel::app::testing
