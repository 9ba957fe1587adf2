#include "Views/GlobalSearch/GlobalSearchResultViews.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>
#include <QVBoxLayout>

#include "Platform/Qt/AccessibilityMarkerView.h"
#include "Platform/Qt/SymbolIcons.h"
#include "Views/GlobalSearch/GlobalSearchStyle.h"
#include "Views/Shared/Layout/TextFit.h"
#include "Views/Shared/Style/ViewStyle.h"
#include "Views/Shared/Accessibility/AccessibleInterfaces.h"

namespace tamsel::app {

namespace {

using SearchTextStyle = globalsearchstyle::TextStyle;

constexpr int kRowOuterPadding = 8;
constexpr int kRowHorizontalPadding = 16;
constexpr int kRowVerticalPadding = 10;
constexpr int kRowCornerRadius = 8;

QLabel* iconLabel(const QIcon& icon, int width, int height) {
  auto* label = new QLabel;
  label->setPixmap(icon.pixmap(QSize(qMin(width, height), qMin(width, height))));
  label->setFixedWidth(width);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  return label;
}

// One line, ending in "…" when too long, never widening the row.
ElidedLabel* styledLabel(const QString& text, SearchTextStyle style, bool semibold,
                         const QColor& color = QColor()) {
  auto* label = new ElidedLabel(text);
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  label->setFont(globalsearchstyle::font(style, semibold));
  if (color.isValid()) globalsearchstyle::setTextColor(label, color);
  return label;
}

}  // namespace

GlobalSearchProjectHeader::GlobalSearchProjectHeader(const GlobalSearchProjectGroup& group,
                                                     bool isFirst, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("global-search-project-") + group.id);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 4 + (isFirst ? 0 : 8), 16, 4);
  row->setSpacing(8);

  auto* folder = iconLabel(platform::symbolIcon(u"folder"), 14, 14);
  folder->setAlignment(Qt::AlignCenter);
  row->addWidget(folder);

  auto* name = styledLabel(group.name, SearchTextStyle::caption, true);
  name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  name->setMaximumWidth(320);
  row->addWidget(name);

  count_ = new QLabel(QString::number(group.sessions.size()));
  count_->setTextFormat(Qt::PlainText);
  count_->setFont(globalsearchstyle::font(SearchTextStyle::caption2, true));
  count_->setContentsMargins(5, 1, 5, 1);
  count_->setAlignment(Qt::AlignCenter);
  const int capsule = count_->fontMetrics().height() / 2 + 1;
  count_->setStyleSheet(QStringLiteral("QLabel { background: rgba(128,128,128,0.18); "
                                       "border-radius: %1px; color: rgba(%2,%3,%4,0.6); }")
                            .arg(capsule)
                            .arg(palette().color(QPalette::WindowText).red())
                            .arg(palette().color(QPalette::WindowText).green())
                            .arg(palette().color(QPalette::WindowText).blue()));
  row->addWidget(count_);

  auto* path = styledLabel(group.path, SearchTextStyle::caption2, false,
                           globalsearchstyle::tertiaryText(palette()));
  row->addWidget(path, 1);
}

QString GlobalSearchProjectHeader::countText() const { return count_->text(); }

GlobalSearchResultRow::GlobalSearchResultRow(const GlobalSearchResultRowContent& content,
                                             const QString& sessionID, SelectAction onSelect,
                                             QWidget* parent)
    : QAbstractButton(parent) {
  const QString identifier = QStringLiteral("global-search-result-") + sessionID;
  setObjectName(identifier);
  // A button keeps at least its preferred width by default, which for a long
  // title is wider than the card; the row takes the list's width instead.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  // Read as it shows, title first: a title alone ("." for one) says nothing
  // of which session it is.
  a11y::readAsRow(this);
  connect(this, &QAbstractButton::clicked, this, [onSelect] {
    if (onSelect) onSelect();
  });
  marker_ = new platform::AccessibilityMarkerView(identifier, onSelect, this);

  const QPalette pal = palette();
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kRowOuterPadding + kRowHorizontalPadding, kRowVerticalPadding,
                          kRowOuterPadding + kRowHorizontalPadding, kRowVerticalPadding);
  row->setSpacing(12);
  row->setAlignment(Qt::AlignTop);

  row->addWidget(iconLabel(platform::agentIcon(content.agent), 18, 18), 0, Qt::AlignTop);

  auto* column = new QVBoxLayout;
  column->setSpacing(5);
  row->addLayout(column, 1);

  auto* firstLine = new QHBoxLayout;
  firstLine->setSpacing(8);
  title_ = styledLabel({}, SearchTextStyle::callout, true);
  title_->setObjectName(QStringLiteral("global-search-result-title"));
  title_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  firstLine->addWidget(title_, 1);
  agentName_ =
      styledLabel({}, SearchTextStyle::caption, false, globalsearchstyle::secondaryText(pal));
  agentName_->setObjectName(QStringLiteral("global-search-result-agent"));
  // The agent and the age keep their whole width (see setContent); the title gives way.
  agentName_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  firstLine->addWidget(agentName_);
  firstLine->addStretch(0);
  age_ = styledLabel({}, SearchTextStyle::caption, false, globalsearchstyle::tertiaryText(pal));
  age_->setObjectName(QStringLiteral("global-search-result-age"));
  age_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  age_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  firstLine->addWidget(age_);
  column->addLayout(firstLine);

  if (content.matchLabel) {
    const QColor color = content.matchLabel->isWarning ? globalsearchstyle::warningText()
                                                       : globalsearchstyle::secondaryText(pal);
    auto* line = new QHBoxLayout;
    line->setSpacing(4);
    const int side = QFontMetrics(globalsearchstyle::font(SearchTextStyle::caption)).height();
    auto* icon = iconLabel(platform::symbolIcon(content.matchLabel->symbol), side, side);
    line->addWidget(icon);
    match_ = styledLabel({}, SearchTextStyle::caption, false, color);
    match_->setObjectName(QStringLiteral("global-search-result-match"));
    line->addWidget(match_, 1);
    column->addLayout(line);
  }

  // At most two lines, the second ending in "…" when the snippet goes on.
  snippet_ = new ElidedLabel({}, 2);
  snippet_->setObjectName(QStringLiteral("global-search-result-snippet"));
  snippet_->setFont(globalsearchstyle::font(SearchTextStyle::caption));
  globalsearchstyle::setTextColor(snippet_, globalsearchstyle::secondaryText(pal));
  column->addWidget(snippet_);

  path_ = styledLabel({}, SearchTextStyle::caption2, false, globalsearchstyle::tertiaryText(pal));
  column->addWidget(path_);
  setContent(content);
}

void GlobalSearchResultRow::setContent(const GlobalSearchResultRowContent& content) {
  const auto show = [](QLabel* label, const QString& text) {
    if (label && label->text() != text) label->setText(text);
  };
  show(title_, content.title);
  show(agentName_, content.agentName);
  show(age_, content.updatedText);
  // The agent and the age keep their whole width, in whichever language.
  agentName_->setMinimumWidth(agentName_->fontMetrics().horizontalAdvance(content.agentName) + 2);
  age_->setMinimumWidth(age_->fontMetrics().horizontalAdvance(content.updatedText) + 2);
  if (content.matchLabel) show(match_, content.matchLabel->text);
  show(snippet_, content.snippet);
  show(path_, content.projectPath);
}

QSize GlobalSearchResultRow::sizeHint() const {
  return layout() ? layout()->sizeHint() : QAbstractButton::sizeHint();
}

QRect GlobalSearchResultRow::backgroundRect() const {
  return rect().adjusted(kRowOuterPadding, 0, -kRowOuterPadding, 0);
}

void GlobalSearchResultRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(backgroundRect()), kRowCornerRadius, kRowCornerRadius);
  if (isHovering_ || isDown()) {
    QColor accent = palette().color(QPalette::Highlight);
    accent.setAlphaF(0.10);
    painter.fillPath(shape, accent);
  }
  if (hasFocus())
    style::drawFocusRing(painter, palette(), QRectF(backgroundRect()), kRowCornerRadius);
}

void GlobalSearchResultRow::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      modifiers == Qt::NoModifier) {
    event->accept();
    if (!event->isAutoRepeat()) click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

bool GlobalSearchResultRow::hitButton(const QPoint& pos) const {
  QPainterPath shape;
  shape.addRoundedRect(QRectF(backgroundRect()), kRowCornerRadius, kRowCornerRadius);
  return shape.contains(pos);
}

void GlobalSearchResultRow::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  isHovering_ = true;
  update();
}

void GlobalSearchResultRow::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  isHovering_ = false;
  update();
}

}  // namespace tamsel::app
