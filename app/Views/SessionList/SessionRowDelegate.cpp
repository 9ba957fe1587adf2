#include "Views/SessionList/SessionRowDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QToolTip>

#include "Platform/Qt/SymbolIcons.h"
#include "Views/SessionList/SessionListModel.h"
#include "Views/Shared/Style/ViewStyle.h"

namespace tamsel::app {

namespace {

constexpr int kPaddingX = 10;
constexpr int kPaddingY = 6;
constexpr int kLineSpacing = 6;
constexpr int kToggleSize = 16;
constexpr int kToggleSpacing = 4;
constexpr int kCaptionIcon = 12;
constexpr int kIconGap = 4;
constexpr int kMetadataSpacing = 12;
constexpr int kSummaryLines = 2;

struct RowFonts {
  QFont body, headline, caption;

  explicit RowFonts(const QFont& base) : body(base), headline(base), caption(base) {
    headline.setBold(true);
    if (base.pointSizeF() > 0) {
      headline.setPointSizeF(base.pointSizeF() * 1.05);
      caption.setPointSizeF(base.pointSizeF() * 0.88);
    } else if (base.pixelSize() > 0) {
      caption.setPixelSize(qMax(8, int(base.pixelSize() * 0.88)));
    }
  }
};

QColor roleColor(RowColor role, const QPalette& palette, bool selected) {
  const QColor text = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
  const QColor background = palette.color(selected ? QPalette::Highlight : QPalette::Base);
  const auto faded = [&](int alpha) { return style::dimmed(text, background, alpha / 255.0); };
  switch (role) {
    case RowColor::primary:
      return text;
    case RowColor::secondary:
      return faded(selected ? 215 : 165);
    case RowColor::tertiary:
      return faded(selected ? 190 : 120);
    case RowColor::accent:
      return selected ? text : style::legible(palette.color(QPalette::Highlight), palette);
    case RowColor::yellow:
      return selected ? text : style::legible(QColor(0xD9, 0xA4, 0x00), palette);
    case RowColor::orange:
      return selected ? text : style::legible(QColor(0xE6, 0x7E, 0x00), palette);
  }
  return text;
}

QString oneLine(QString text) {
  for (QChar& c : text)
    if (c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
      c = u' ';
  return text;
}

// Wrapped text of at most `maxLines` lines; the last line ends in an
// ellipsis when text remains. Formats are UTF-16 ranges of `text`.
struct WrappedText {
  static constexpr int kWordSlack = 64;

  QString text;
  QFont font;
  QList<QTextLayout::FormatRange> formats;
  int maxLines = 1;

  // Measuring and drawing wrap alike: at word boundaries, or inside a word
  // too long for the line.
  void prepare(QTextLayout& layout) const {
    layout.setFormats(formats);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
  }

  int lineCount(int width) const {
    if (text.isEmpty()) return 1;
    // No glyph is narrower than a pixel, so a text of more characters than
    // the line has pixels never fits on it, and what lies past the last line
    // shown (plus a word's slack) never changes how many lines it takes.
    if (text.size() <= width && formats.isEmpty() && !text.contains(QChar::LineSeparator) &&
        QFontMetrics(font).horizontalAdvance(text) <= width)
      return 1;
    const qsizetype bound = qsizetype(maxLines) * width + kWordSlack;
    QTextLayout layout(text.size() > bound && formats.isEmpty() ? text.left(bound) : text, font);
    prepare(layout);
    layout.beginLayout();
    int count = 0;
    while (count < maxLines) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      line.setLineWidth(width);
      ++count;
    }
    layout.endLayout();
    return qMax(1, count);
  }

  void draw(QPainter* painter, QPointF at, int width) const {
    QTextLayout layout(text, font);
    prepare(layout);
    layout.beginLayout();
    QList<QTextLine> lines;
    qreal y = 0;
    while (lines.size() < maxLines) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      line.setLineWidth(width);
      line.setPosition(QPointF(0, y));
      y += QFontMetrics(font).lineSpacing();
      lines.append(line);
    }
    layout.endLayout();
    if (lines.isEmpty()) return;
    const QTextLine last = lines.last();
    const bool truncated = last.textStart() + last.textLength() < text.size();
    for (qsizetype i = 0; i < lines.size() - (truncated ? 1 : 0); ++i) lines[i].draw(painter, at);
    if (!truncated) return;

    // The rest of the text on one line, cut with an ellipsis; the formats
    // that fall inside the kept part carry over.
    const int start = last.textStart();
    const QString rest = oneLine(text.mid(start));
    const QString elided = QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
    QList<QTextLayout::FormatRange> shifted;
    for (const auto& range : formats) {
      const int from = qMax(range.start - start, 0);
      const int to = qMin(range.start + range.length - start, int(elided.size()));
      if (to > from) shifted.append({from, to - from, range.format});
    }
    QTextLayout tail(elided, font);
    tail.setFormats(shifted);
    tail.beginLayout();
    QTextLine line = tail.createLine();
    line.setLineWidth(width * 2);  // already cut to fit
    line.setPosition(last.position());
    tail.endLayout();
    tail.draw(painter, at);
  }
};

// The positions of everything a row shows, for one width.
struct RowGeometry {
  int titleLineHeight = 0;
  int captionHeight = 0;
  int contentWidth = 0;
  int height = 0;
};

int captionLineHeight(const RowFonts& fonts) {
  return qMax(QFontMetrics(fonts.caption).height(), kCaptionIcon);
}

int titleLineHeight(const RowFonts& fonts) {
  return qMax(QFontMetrics(fonts.headline).height(), kToggleSize);
}

WrappedText summaryText(const SessionRowPresentation& row, const RowFonts& fonts) {
  return WrappedText{row.summary, fonts.body, {}, kSummaryLines};
}

WrappedText snippetText(const HighlightedSearchSnippet& snippet, const RowFonts& fonts,
                        const QColor& accent) {
  const StyledSnippet styled = snippet.highlightedText();
  WrappedText wrapped{styled.text, fonts.caption, {}, snippet.lineLimit};
  // Line breaks inside a note become forced breaks; offsets stay the same.
  for (QChar& c : wrapped.text)
    if (c == u'\n' || c == u'\r') c = QChar::LineSeparator;
  QTextCharFormat format;
  format.setFontWeight(QFont::Bold);
  format.setForeground(accent);
  for (const HighlightRun& run : styled.highlights)
    wrapped.formats.append({int(run.start), int(run.length), format});
  return wrapped;
}

// Where each metadata label sits on the last line, from `left`; labels that
// start past `right` are left out, the last one shown is cut at `right`.
QList<QRect> metadataRects(const SessionRowPresentation& row, const RowFonts& fonts, int left,
                           int right, int top) {
  const QFontMetrics metrics(fonts.caption);
  const int height = captionLineHeight(fonts);
  QList<QRect> rects;
  int x = left;
  for (const RowLabel& item : row.metadata) {
    if (x >= right) break;
    // A pixel or two of slack: the advance is rounded, and an exact fit would elide.
    const int width = kCaptionIcon + 3 + metrics.horizontalAdvance(item.text) + 2;
    rects.append(QRect(x, top, qMin(width, right - x), height));
    x += width + kMetadataSpacing;
  }
  return rects;
}

// Past this many remembered line counts the cache starts over, which bounds
// its memory when widths and contents keep changing.
constexpr qsizetype kMaxRememberedLineCounts = 50000;

// The lines a wrapped text takes at `width`, remembered by everything they
// depend on: a summary shown again (the same session in another list, the
// list after a reset) is not shaped again. `what` tells a summary from a
// snippet and holds the query a snippet's highlights come from; `make`
// builds the text on a miss.
template <class Make>
int rememberedLineCount(QHash<QString, int>& cache, const QFont& font, int width, int maxLines,
                        QStringView text, QStringView what, Make make) {
  QString key = font.key();
  for (const QString& part : {QString::number(width), QString::number(maxLines)}) {
    key += u'\x1f';
    key += part;
  }
  key += u'\x1f';
  key += what;
  key += u'\x1f';
  key += text;
  if (const auto it = cache.constFind(key); it != cache.cend()) return *it;
  const int lines = make().lineCount(width);
  if (cache.size() >= kMaxRememberedLineCounts) cache.clear();
  cache.insert(std::move(key), lines);
  return lines;
}

int summaryLines(const SessionRowPresentation& row, const RowFonts& fonts, int width,
                 QHash<QString, int>& lineCounts) {
  return rememberedLineCount(lineCounts, fonts.body, width, kSummaryLines, row.summary, u"s",
                             [&] { return summaryText(row, fonts); });
}

int snippetLines(const HighlightedSearchSnippet& snippet, const RowFonts& fonts, int width,
                 QHash<QString, int>& lineCounts) {
  return rememberedLineCount(lineCounts, fonts.caption, width, snippet.lineLimit, snippet.text,
                             QString(u'q' + snippet.query),
                             [&] { return snippetText(snippet, fonts, Qt::black); });
}

int rowHeight(const SessionRowPresentation& row, const RowFonts& fonts, int width,
              QHash<QString, int>& lineCounts) {
  const int contentWidth = qMax(40, width - 2 * kPaddingX);
  const int caption = captionLineHeight(fonts);
  int lines = 0;
  int height = 2 * kPaddingY;
  const auto add = [&](int h) {
    height += h + (lines > 0 ? kLineSpacing : 0);
    ++lines;
  };
  add(titleLineHeight(fonts));
  add(summaryLines(row, fonts, contentWidth, lineCounts) * QFontMetrics(fonts.body).lineSpacing());
  for (int i = 0; i < captionLinesBeforeSnippet(row).size(); ++i) add(caption);
  if (row.snippet) {
    add(snippetLines(*row.snippet, fonts, contentWidth - kCaptionIcon - kIconGap, lineCounts) *
        QFontMetrics(fonts.caption).lineSpacing());
  }
  if (row.note) add(caption);
  add(caption);  // metadata
  return height;
}

}  // namespace

int SessionRowDelegate::rememberedRowHeight(const SessionRowPresentation& row, const QFont& font,
                                            int width) const {
  return rowHeight(row, RowFonts(font), width, lineCounts_);
}

QPixmap SessionRowDelegate::tinted(const QString& symbol, int size, const QColor& color,
                                   qreal ratio) const {
  const QString key = symbol + u'|' + QString::number(size) + u'|' +
                      QString::number(color.rgba(), 16) + u'|' + QString::number(ratio);
  if (const auto it = pixmaps_.constFind(key); it != pixmaps_.cend()) return *it;
  QPixmap pixmap = platform::symbolIcon(symbol).pixmap(QSize(size, size), ratio);
  if (pixmap.isNull()) {
    pixmap = QPixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
  }
  QPainter painter(&pixmap);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(pixmap.rect(), color);
  painter.end();
  pixmaps_.insert(key, pixmap);
  return pixmap;
}

QList<QRect> SessionRowDelegate::toggleRects(const QRect& rowRect, const QFont& font) {
  const RowFonts fonts(font);
  const int lineHeight = titleLineHeight(fonts);
  const int top = rowRect.top() + kPaddingY + (lineHeight - kToggleSize) / 2;
  int right = rowRect.right() - kPaddingX + 1;
  QList<QRect> rects;
  for (int i = 0; i < 3; ++i) {
    rects.prepend(QRect(right - kToggleSize, top, kToggleSize, kToggleSize));
    right -= kToggleSize + kToggleSpacing;
  }
  return rects;
}

QSize SessionRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  const auto* model = qobject_cast<const SessionListModel*>(index.model());
  const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
  const int width = view ? view->viewport()->width() : option.rect.width();
  if (!model) return QStyledItemDelegate::sizeHint(option, index);
  if (index.data(SessionListModel::isCardRole).toBool()) {
    // The project memory card's slot is as tall as the card put into it, at
    // the list's width: narrower than the card would choose, its wrapped
    // texts need more lines, and a slot of the preferred height cut the last
    // of them (an underscore first).
    const QWidget* card = view ? view->indexWidget(index) : nullptr;
    if (!card) return QSize(width, 0);
    if (cardHeight_.card != card || cardHeight_.width != width) {
      const int height = card->hasHeightForWidth() ? card->heightForWidth(width) : -1;
      cardHeight_ = {card, width, std::max(height, card->sizeHint().height())};
    }
    return QSize(width, cardHeight_.height);
  }
  const SessionRowPresentation* row = model->presentation(index.row());
  if (!row) return QSize(width, 0);
  return QSize(width, rememberedRowHeight(*row, option.font, width));
}

void SessionRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
  const auto* model = qobject_cast<const SessionListModel*>(index.model());
  const SessionRowPresentation* row = model ? model->presentation(index.row()) : nullptr;
  if (!row) return;

  // The desktop's selection, moved until the row's texts read on it; the
  // style paints that fill too.
  const QPalette palette = style::withReadableSelection(option.palette, QPalette::Base);
  QStyleOptionViewItem background = option;
  initStyleOption(&background, index);
  background.text.clear();
  background.icon = QIcon();
  background.palette = palette;
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

  const bool selected = option.state & QStyle::State_Selected;
  // The screen the list shows on decides the pixmaps' resolution.
  const qreal ratio = widget ? widget->devicePixelRatioF() : painter->device()->devicePixelRatioF();
  const RowFonts fonts(option.font);
  const QRect area = option.rect.adjusted(kPaddingX, kPaddingY, -kPaddingX, -kPaddingY);
  const int caption = captionLineHeight(fonts);
  const QFontMetrics captionMetrics(fonts.caption);

  painter->save();
  painter->setClipRect(option.rect);
  int y = area.top();

  // 1. Title line: title, flexible space, relative time, three toggles.
  const int titleHeight = titleLineHeight(fonts);
  const QList<QRect> toggles = toggleRects(option.rect, option.font);
  for (int i = 0; i < toggles.size() && i < row->toggles.size(); ++i) {
    const RowToggle& toggle = row->toggles[i];
    painter->drawPixmap(toggles[i], tinted(toggle.symbol, kToggleSize,
                                           roleColor(toggle.color, palette, selected), ratio));
  }
  if (const int focused = focusedToggle ? focusedToggle(index) : -1;
      focused >= 0 && focused < toggles.size()) {
    // On a selected row the accent fill is behind: the ring stands apart from that.
    style::drawFocusRing(*painter, palette, QRectF(toggles[focused]).adjusted(-3, -3, 3, 3), 4,
                         selected ? palette.color(QPalette::Highlight) : QColor());
  }
  const int timeWidth = captionMetrics.horizontalAdvance(row->relativeTime);
  const int timeRight = toggles.first().left() - 8;
  painter->setFont(fonts.caption);
  painter->setPen(roleColor(RowColor::secondary, palette, selected));
  painter->drawText(QRect(timeRight - timeWidth, y, timeWidth, titleHeight),
                    Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, row->relativeTime);
  const int titleWidth = qMax(0, timeRight - timeWidth - 8 - area.left());
  painter->setFont(fonts.headline);
  painter->setPen(roleColor(RowColor::primary, palette, selected));
  painter->drawText(
      QRect(area.left(), y, titleWidth, titleHeight),
      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
      QFontMetrics(fonts.headline).elidedText(row->title, Qt::ElideRight, titleWidth));
  y += titleHeight + kLineSpacing;

  // 2. Summary.
  const WrappedText summary = summaryText(*row, fonts);
  painter->setFont(fonts.body);
  painter->setPen(roleColor(RowColor::secondary, palette, selected));
  summary.draw(painter, QPointF(area.left(), y), area.width());
  y += summaryLines(*row, fonts, area.width(), lineCounts_) *
           QFontMetrics(fonts.body).lineSpacing() +
       kLineSpacing;

  const auto drawLabel = [&](const RowLabel& label) {
    const QColor color = roleColor(label.color, palette, selected);
    painter->drawPixmap(
        QRect(area.left(), y + (caption - kCaptionIcon) / 2, kCaptionIcon, kCaptionIcon),
        tinted(label.symbol, kCaptionIcon, color, ratio));
    const int textLeft = area.left() + kCaptionIcon + kIconGap;
    const int textWidth = area.right() + 1 - textLeft;
    painter->setFont(fonts.caption);
    painter->setPen(color);
    painter->drawText(QRect(textLeft, y, textWidth, caption),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      captionMetrics.elidedText(oneLine(label.text), Qt::ElideRight, textWidth));
    y += caption + kLineSpacing;
  };

  // 3-6. Date, pinned mark, project, match reason.
  for (const RowLabel* label : captionLinesBeforeSnippet(*row)) drawLabel(*label);

  // 7. Snippet with the query's words in bold and the accent colour.
  if (row->snippet) {
    const QColor secondary = roleColor(RowColor::secondary, palette, selected);
    painter->drawPixmap(
        QRect(area.left(), y + (caption - kCaptionIcon) / 2, kCaptionIcon, kCaptionIcon),
        tinted(QStringLiteral("text.magnifyingglass"), kCaptionIcon, secondary, ratio));
    const int textLeft = area.left() + kCaptionIcon + kIconGap;
    const int textWidth = area.right() + 1 - textLeft;
    const WrappedText snippet =
        snippetText(*row->snippet, fonts, roleColor(RowColor::accent, palette, selected));
    painter->setFont(fonts.caption);
    painter->setPen(secondary);
    snippet.draw(painter, QPointF(textLeft, y), textWidth);
    y += snippetLines(*row->snippet, fonts, textWidth, lineCounts_) *
             QFontMetrics(fonts.caption).lineSpacing() +
         kLineSpacing;
  }

  // 8. Note.
  if (row->note) drawLabel(*row->note);

  // 9. Metadata.
  painter->setFont(fonts.caption);
  const QList<QRect> items = metadataRects(*row, fonts, area.left(), area.right() + 1, y);
  for (int i = 0; i < items.size(); ++i) {
    const RowLabel& item = row->metadata[i];
    const QColor color = roleColor(item.color, palette, selected);
    const QRect rect = items[i];
    painter->drawPixmap(
        QRect(rect.left(), y + (caption - kCaptionIcon) / 2, kCaptionIcon, kCaptionIcon),
        tinted(item.symbol, kCaptionIcon, color, ratio));
    const QRect text = rect.adjusted(kCaptionIcon + 3, 0, 0, 0);
    painter->setPen(color);
    painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      captionMetrics.elidedText(item.text, Qt::ElideRight, text.width()));
  }

  // A hairline between rows.
  QColor hairline = palette.color(QPalette::Text);
  hairline.setAlpha(36);
  painter->fillRect(QRect(area.left(), option.rect.bottom(), area.width(), 1), hairline);

  // The keyboard's row, once Tab has brought the focus into the list and no
  // toggle holds it: the selection fill alone does not say the list has the keys.
  if ((option.state & QStyle::State_HasFocus) && !(focusedToggle && focusedToggle(index) >= 0)) {
    style::drawFocusRing(
        *painter, palette, QRectF(option.rect).adjusted(2, 2, -2, -2), 6,
        selected ? palette.color(QPalette::Highlight) : palette.color(QPalette::Base));
  }
  painter->restore();
}

bool SessionRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                     const QStyleOptionViewItem& option, const QModelIndex& index) {
  const auto type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
      type != QEvent::MouseButtonDblClick)
    return QStyledItemDelegate::editorEvent(event, model, option, index);
  const auto* listModel = qobject_cast<const SessionListModel*>(model);
  const SessionRowPresentation* row = listModel ? listModel->presentation(index.row()) : nullptr;
  const auto* mouse = static_cast<QMouseEvent*>(event);
  if (!row || mouse->button() != Qt::LeftButton)
    return QStyledItemDelegate::editorEvent(event, model, option, index);
  const QList<QRect> rects = toggleRects(option.rect, option.font);
  for (int i = 0; i < rects.size() && i < row->toggles.size(); ++i) {
    if (!rects[i].contains(mouse->position().toPoint())) continue;
    // A press on a toggle neither selects the row nor starts a drag.
    if (type == QEvent::MouseButtonRelease && onToggle)
      onToggle(row->toggles[i].kind, row->sessionID);
    return true;
  }
  return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool SessionRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                   const QStyleOptionViewItem& option, const QModelIndex& index) {
  const auto* model = qobject_cast<const SessionListModel*>(index.model());
  const SessionRowPresentation* row = model ? model->presentation(index.row()) : nullptr;
  if (!row || event->type() != QEvent::ToolTip)
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  const QList<QRect> rects = toggleRects(option.rect, option.font);
  for (int i = 0; i < rects.size() && i < row->toggles.size(); ++i) {
    if (rects[i].contains(event->pos())) {
      QToolTip::showText(event->globalPos(), row->toggles[i].toolTip, view, rects[i]);
      return true;
    }
  }
  // The metadata line is the last line of the row; its token label explains itself.
  const RowFonts fonts(option.font);
  const int metadataTop = option.rect.bottom() + 1 - kPaddingY - captionLineHeight(fonts);
  const QList<QRect> items = metadataRects(*row, fonts, option.rect.left() + kPaddingX,
                                           option.rect.right() + 1 - kPaddingX, metadataTop);
  for (int i = 0; i < items.size(); ++i) {
    if (!items[i].contains(event->pos()) || row->metadata[i].toolTip.isEmpty()) continue;
    QToolTip::showText(event->globalPos(), row->metadata[i].toolTip, view, items[i]);
    return true;
  }
  QToolTip::hideText();
  return true;
}

}  // namespace tamsel::app
