#include "screenshot.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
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
  int needed = button.fontMetrics().horizontalAdvance(text);
  if (!button.icon().isNull()) needed += button.iconSize().width() + 4;
  if (needed > room.width() + slack)
    faults.append(QStringLiteral("%1: text \"%2\" needs %3 px wide, has %4")
                      .arg(describe(&button), text.left(60))
                      .arg(needed)
                      .arg(room.width()));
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
    if (!child->property(elidesTextProperty).toBool()) {
      if (auto* label = qobject_cast<QLabel*>(child))
        checkLabel(*label, faults);
      else if (auto* button = qobject_cast<QAbstractButton*>(child))
        checkButton(*button, faults);
    }
    collect(*child, root, faults);
  }
}

}  // namespace

QStringList clippedText(QWidget& root) {
  QStringList faults;
  if (auto* label = qobject_cast<QLabel*>(&root);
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
