/*
 * Builds the sidebar's section header, a titled section that puts that header over its content,
 * and a selectable row that paints its own symbol, text, selection fill and focus ring. The
 * header's colour is set through style::followPalette to the application palette's secondary
 * colour. The row's selected state changes only through setSelected, never by being clicked.
 */
#include "Views/Sidebar/SidebarParts.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "Platform/Qt/SymbolIcons.h"
#include "Views/Shared/Layout/TextFit.h"
#include "Views/Shared/Style/ViewStyle.h"

namespace tamsel::app {

SidebarSectionHeader::SidebarSectionHeader(const QString& title, QWidget* parent) : QLabel(parent) {
  // Plain text, so a title is never read as rich-text markup.
  setTextFormat(Qt::PlainText);
  setText(title);
  setFont(style::scaled(this, 0.85, QFont::DemiBold));
  style::followPalette(
      this, [this] { style::setTextColor(this, style::secondary(QApplication::palette())); });
}

SidebarSection::SidebarSection(const QString& title, QWidget* content, QWidget* parent)
    : QWidget(parent), header_(new SidebarSectionHeader(title, this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // 7 pixels between the header and its content, with no outer margins.
  layout->setSpacing(7);
  layout->addWidget(header_);
  layout->addWidget(content);
}

void SidebarSection::setTitle(const QString& title) { header_->setText(title); }

void SidebarSection::labelControl(QWidget* control) { header_->setBuddy(control); }

namespace {
constexpr int rowInsetH = 10;
constexpr int rowInsetV = 7;
constexpr int rowIconSize = 16;
}  // namespace

SidebarSelectionRow::SidebarSelectionRow(const QString& title, const QString& systemImage,
                                         QWidget* parent)
    : QAbstractButton(parent), systemImage_(systemImage) {
  setText(title);
  markElidesText(this);
  setCursor(Qt::PointingHandCursor);
  // Assistive tools read its text, which follows the language; a name set
  // here would keep the first one.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SidebarSelectionRow::setSelected(bool selected) {
  // Repaints only when the state actually changes.
  if (selected_ == selected) return;
  selected_ = selected;
  update();
}

// Insets of 10 and 7, a 16-pixel icon and a 6-pixel gap around the full text: text 60 pixels wide
// in a font 17 high gives 102 by 31.
QSize SidebarSelectionRow::sizeHint() const {
  const QFontMetrics metrics(font());
  return {rowInsetH * 2 + rowIconSize + 6 + metrics.horizontalAdvance(text()),
          rowInsetV * 2 + std::max(rowIconSize, metrics.height())};
}

void SidebarSelectionRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The desktop's selection, moved until the row's text reads on it.
  const QPalette palette = style::withReadableSelection(this->palette(), QPalette::Window);
  const QColor foreground =
      palette.color(selected_ ? QPalette::HighlightedText : QPalette::WindowText);
  if (selected_) {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(path, palette.color(QPalette::Highlight));
  }
  const QRect content = rect().adjusted(rowInsetH, rowInsetV, -rowInsetH, -rowInsetV);
  // The icon is centred on the content vertically and moved 1 pixel down.
  const QRect iconRect(content.left(), content.center().y() - rowIconSize / 2 + 1, rowIconSize,
                       rowIconSize);
  painter.drawPixmap(
      iconRect, style::symbolPixmap(systemImage_, rowIconSize, foreground, devicePixelRatioF()));
  painter.setPen(foreground);
  // The text starts after the icon and the 6-pixel gap, and is elided to the width that remains.
  const QRect textRect = content.adjusted(rowIconSize + 6, 0, 0, 0);
  painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                   fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
  // The ring is drawn 2 pixels inside the row with radius 7, tinted with the selection colour
  // while the row is selected.
  if (hasFocus())
    style::drawFocusRing(painter, palette, QRectF(rect()).adjusted(2, 2, -2, -2), 7,
                         selected_ ? palette.color(QPalette::Highlight) : QColor());
}

}  // namespace tamsel::app
