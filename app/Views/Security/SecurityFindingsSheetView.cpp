#include "Views/Security/SecurityFindingsSheetView.h"

#include <QApplication>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "Platform/Clipboard.h"
#include "Platform/Qt/SymbolIcons.h"
#include "Support/L10n.h"
#include "Views/Insights/InsightStyle.h"
#include "Views/Settings/SettingsWindowPlacement.h"
#include "Views/Shared/Accessibility/Accessibility.h"
#include "Views/Shared/Accessibility/AccessibleInterfaces.h"
#include "Views/Shared/Accessibility/KeyboardFollows.h"
#include "Views/Shared/Accessibility/Announcements.h"
#include "Views/Shared/Accessibility/InView.h"
#include "Views/Shared/Layout/FlowLayout.h"
#include "Views/Shared/Accessibility/KeyboardContextMenu.h"
#include "Views/Shared/Widgets/PlainText.h"
#include "Views/Shared/Widgets/Relabel.h"
#include "Views/Shared/Layout/ScreenRoom.h"
#include "Views/Shared/Layout/TextFit.h"
#include "Views/Shared/Style/ViewStyle.h"

namespace tamsel::app {

namespace {

constexpr int kSheetWidth = 860;
constexpr int kSheetHeight = 560;
constexpr int kListWidth = 280;

// The severity's word and symbol: on a chosen row the text colour of its
// fill, as the session list's marks take the row's.
QColor severityColor(const SecuritySeverityStyle& severity, const QPalette& palette,
                     const QColor& selectedText = {}) {
  if (selectedText.isValid()) return selectedText;
  return severity.isHigh ? style::legible(style::orange(), palette)
                         : insights::secondaryText(palette);
}

void setTextShade(QWidget* widget, const QColor& shade) {
  const QColor color = style::legible(shade, QApplication::palette());
  QPalette p = widget->palette();
  p.setColor(QPalette::WindowText, color);
  p.setColor(QPalette::Text, color);
  widget->setPalette(p);
}

QLabel* selectableLabel() {
  QLabel* label = plainLabel();
  // Selected with the mouse only: a label that took the keyboard would be a
  // Tab stop that shows no focus; the Copy button gives the whole record.
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setWordWrap(true);
  return label;
}

// At most `lines` lines of the label's font.
void limitLines(QLabel* label, int lines) {
  label->setMaximumHeight(QFontMetrics(label->font()).lineSpacing() * lines + 2);
}

QFrame* divider(QFrame::Shape shape) {
  auto* line = new QFrame;
  line->setFrameShape(shape);
  line->setFrameShadow(QFrame::Plain);
  QPalette p = line->palette();
  p.setColor(QPalette::WindowText, insights::quaternaryFill(p));
  line->setPalette(p);
  return line;
}

// Up to `maxLines` lines of `text` wrapped at `width`, the last one elided.
QStringList wrappedLines(const QString& text, const QFont& font, int width, int maxLines) {
  QString flat = text;
  flat.replace(u'\n', u' ');
  QTextLayout layout(flat, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList lines;
  layout.beginLayout();
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    if (lines.size() == maxLines - 1) {
      lines.append(
          QFontMetrics(font).elidedText(flat.mid(line.textStart()), Qt::ElideRight, width));
      break;
    }
    lines.append(flat.mid(line.textStart(), line.textLength()).trimmed());
  }
  layout.endLayout();
  return lines;
}

struct FindingRowFonts {
  QFont label;
  QFont word;
  QFont excerpt;
  QFont agent;
};

FindingRowFonts rowFonts(const QFont& base) {
  return {insights::scaledFont(base, 0.95, QFont::DemiBold),
          insights::scaledFont(base, 0.78, QFont::DemiBold), insights::captionFont(base),
          insights::scaledFont(base, 0.78)};
}

constexpr int kRowInset = 10;
constexpr int kRowSymbolBox = 18;
constexpr int kRowSpacing = 10;

}  // namespace

// ---- list model ----

SecurityFindingListModel::SecurityFindingListModel(const SecurityFindingsSelection& selection,
                                                   QObject* parent)
    : QAbstractListModel(parent), selection_(selection) {}

int SecurityFindingListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(selection_.findings().size());
}

const SecurityFinding* SecurityFindingListModel::finding(int row) const {
  if (row < 0 || row >= selection_.findings().size()) return nullptr;
  return &selection_.findings()[row];
}

int SecurityFindingListModel::rowOf(const QString& findingID) const {
  const QList<SecurityFinding>& findings = selection_.findings();
  for (qsizetype i = 0; i < findings.size(); ++i)
    if (findings[i].id == findingID) return static_cast<int>(i);
  return -1;
}

QVariant SecurityFindingListModel::data(const QModelIndex& index, int role) const {
  const SecurityFinding* f = finding(index.row());
  if (!f) return {};
  switch (role) {
    case Qt::DisplayRole:
      return L10n::text(f->label, language_);
    case Qt::AccessibleTextRole: {
      // What the row shows beside its type: two findings of one type are
      // told apart by severity and where they were found.
      const QString project = QFileInfo(f->projectPath).fileName();
      QStringList parts{L10n::text(f->label, language_),
                        L10n::text(securitySeverityStyle(f->severity).word, language_),
                        displayName(f->agent)};
      if (!project.isEmpty()) parts.append(project);
      // The redacted excerpt shows on the row too; the name holds it, so
      // the row has no description to say it again.
      parts.append(f->excerpt);
      return a11y::spokenLine(parts);
    }
    case findingIDRole:
      return f->id;
    case isSelectedRole:
      return selection_.isSelected(*f);
    default:
      return {};
  }
}

void SecurityFindingListModel::reload() {
  beginResetModel();
  endResetModel();
}

void SecurityFindingListModel::selectionChanged() {
  if (rowCount() > 0) emit dataChanged(index(0), index(rowCount() - 1), {isSelectedRole});
}

// ---- list row ----

QSize SecurityFindingListRow::sizeHint(const QStyleOptionViewItem& option,
                                       const QModelIndex&) const {
  const FindingRowFonts fonts = rowFonts(option.font);
  const int height = kRowInset * 2 + QFontMetrics(fonts.label).height() + 4 +
                     QFontMetrics(fonts.excerpt).lineSpacing() * 2 + 4 +
                     QFontMetrics(fonts.agent).height();
  return {kListWidth - 32, height};
}

void SecurityFindingListRow::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  const auto* model = qobject_cast<const SecurityFindingListModel*>(index.model());
  const SecurityFinding* finding = model ? model->finding(index.row()) : nullptr;
  if (!finding) return;
  const AppLanguage language = model->language();
  const QPalette& palette = option.palette;
  const QRect rect = option.rect;
  painter->save();
  const bool selected = index.data(SecurityFindingListModel::isSelectedRole).toBool();
  // A chosen row is filled to stand apart from the others in every scheme (a
  // faint tint of the accent does not show in a high-contrast one), its small
  // texts reading on the fill.
  const style::SelectedColors chosen =
      style::selectedColors(palette, palette.color(QPalette::Window));
  const QColor under = selected ? chosen.fill : palette.color(QPalette::Window);
  if (selected) insights::fillRounded(*painter, QRectF(rect), 8, under);
  const QColor text = selected ? chosen.text : palette.color(QPalette::WindowText);
  const QColor alsoOn = selected ? QColor() : palette.color(QPalette::Base);
  const QColor secondary = style::dimmed(text, under, 0.6, style::readableContrast, alsoOn);
  const QColor tertiary = style::dimmed(text, under, 0.42, style::readableContrast, alsoOn);
  const SecuritySeverityStyle severity = securitySeverityStyle(finding->severity);
  const QColor severityColour = severityColor(severity, palette, selected ? text : QColor());
  const FindingRowFonts fonts = rowFonts(option.font);

  const int top = rect.top() + kRowInset;
  const QFontMetrics labelMetrics(fonts.label);
  const int symbolSize = 14;
  painter->drawPixmap(rect.left() + kRowInset + (kRowSymbolBox - symbolSize) / 2,
                      top + (labelMetrics.height() - symbolSize) / 2,
                      style::symbolPixmap(severity.systemImage, symbolSize, severityColour));

  const int left = rect.left() + kRowInset + kRowSymbolBox + kRowSpacing;
  const int width = qMax(10, rect.right() - kRowInset - left);
  // Label and severity word on one line; the label gives way to the word.
  const QString word = L10n::text(severity.word, language);
  const QFontMetrics wordMetrics(fonts.word);
  const int wordWidth = wordMetrics.horizontalAdvance(word);
  const QString label = labelMetrics.elidedText(L10n::text(finding->label, language),
                                                Qt::ElideRight, qMax(10, width - wordWidth - 6));
  painter->setFont(fonts.label);
  painter->setPen(text);
  painter->drawText(QPoint(left, top + labelMetrics.ascent()), label);
  painter->setFont(fonts.word);
  painter->setPen(severityColour);
  painter->drawText(
      QPoint(left + labelMetrics.horizontalAdvance(label) + 6,
             top + (labelMetrics.height() - wordMetrics.height()) / 2 + wordMetrics.ascent()),
      word);

  int y = top + labelMetrics.height() + 4;
  const QFontMetrics excerptMetrics(fonts.excerpt);
  painter->setFont(fonts.excerpt);
  painter->setPen(secondary);
  for (const QString& line : wrappedLines(finding->excerpt, fonts.excerpt, width, 2)) {
    painter->drawText(QPoint(left, y + excerptMetrics.ascent()), line);
    y += excerptMetrics.lineSpacing();
  }
  y = top + labelMetrics.height() + 4 + excerptMetrics.lineSpacing() * 2 + 4;
  const QFontMetrics agentMetrics(fonts.agent);
  painter->setFont(fonts.agent);
  painter->setPen(tertiary);
  painter->drawText(QPoint(left, y + agentMetrics.ascent()),
                    agentMetrics.elidedText(displayName(finding->agent), Qt::ElideRight, width));
  // The keyboard's row, while the list has the focus.
  if (option.state & QStyle::State_HasFocus)
    style::drawFocusRing(*painter, palette, QRectF(rect).adjusted(2, 2, -2, -2), 7, under);
  painter->restore();
}

// ---- detail row ----

SecurityFindingDetailRow::SecurityFindingDetailRow(QWidget* parent)
    : QWidget(parent), title_(plainLabel()), value_(selectableLabel()) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  title_->setFont(insights::scaledFont(font(), 0.85, QFont::DemiBold));
  setTextShade(title_, insights::secondaryText(palette()));
  title_->setFixedWidth(72);
  title_->setAlignment(Qt::AlignLeading | Qt::AlignTop);
  value_->setFont(insights::captionFont(font()));
  value_->setAlignment(Qt::AlignLeading | Qt::AlignTop);
  row->addWidget(title_, 0, Qt::AlignTop);
  row->addWidget(value_, 1, Qt::AlignTop);
}

void SecurityFindingDetailRow::set(const QString& title, const QString& value) {
  title_->setText(title);
  value_->setText(value);
}

QString SecurityFindingDetailRow::title() const { return title_->text(); }
int SecurityFindingDetailRow::titleWidthHint() const {
  return title_->fontMetrics().horizontalAdvance(title_->text()) + 2;
}
void SecurityFindingDetailRow::setTitleWidth(int width) { title_->setFixedWidth(width); }
QString SecurityFindingDetailRow::value() const { return value_->text(); }

// ---- compact metric ----

SecurityCompactMetric::SecurityCompactMetric(const QString& title, const QString& value,
                                             const QString& systemImage, QWidget* parent)
    : QWidget(parent), value_(plainLabel(value)), title_(plainLabel(title)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  auto* symbol = new QLabel;
  symbol->setFixedWidth(16);
  symbol->setAlignment(Qt::AlignCenter);
  symbol->setPixmap(style::symbolPixmap(systemImage, 12, insights::secondaryText(palette())));
  QFont valueFont = insights::calloutFont(font());
  valueFont.setWeight(QFont::DemiBold);
  value_->setFont(valueFont);
  title_->setFont(insights::calloutFont(font()));
  setTextShade(title_, insights::secondaryText(palette()));
  row->addWidget(symbol);
  row->addWidget(value_);
  row->addWidget(title_);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString SecurityCompactMetric::title() const { return title_->text(); }
QString SecurityCompactMetric::value() const { return value_->text(); }

// ---- sheet ----

SecurityFindingsSheetView::SecurityFindingsSheetView(Arguments arguments, AppLanguage language,
                                                     std::shared_ptr<platform::Clipboard> clipboard,
                                                     QWidget* parent)
    : QDialog(parent),
      arguments_(std::move(arguments)),
      language_(language),
      totalCount_(arguments_.totalCount),
      clipboard_(std::move(clipboard)),
      selection_(arguments_.findings),
      model_(new SecurityFindingListModel(selection_, this)),
      content_(new QWidget(this)),
      title_(plainLabel()),
      subtitle_(plainLabel()),
      closeButton_(nullptr),
      body_(new QStackedWidget),
      placeholderText_(plainLabel()),
      list_(new a11y::KeyboardRowList),
      detailSymbol_(new QLabel),
      detailLabel_(plainLabel()),
      detailSeverity_(plainLabel()),
      detailContext_(plainLabel()),
      agentRow_(new SecurityFindingDetailRow),
      projectRow_(new SecurityFindingDetailRow),
      sourceRow_(new SecurityFindingDetailRow),
      sessionRow_(new SecurityFindingDetailRow),
      messageRow_(new SecurityFindingDetailRow),
      excerptHeading_(plainLabel()),
      excerpt_(selectableLabel()),
      openButton_(new QPushButton),
      copyButton_(new QPushButton),
      ignoreButton_(new QPushButton),
      copiedMark_(new QWidget),
      copiedText_(plainLabel()) {
  arguments_.findings.clear();  // the selection holds the list from here on
  setObjectName(QStringLiteral("security-findings-sheet"));
  a11y::installInterfaces();
  setWindowModality(Qt::WindowModal);
  setSizeGripEnabled(false);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(content_);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Header.
  auto* header = new QHBoxLayout;
  header->setContentsMargins(18, 18, 18, 18);
  header->setSpacing(12);
  auto* shield = new QLabel;
  shield->setPixmap(
      style::symbolPixmap(QStringLiteral("lock.shield"), 22, insights::secondaryText(palette())));
  header->addWidget(shield, 0, Qt::AlignVCenter);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  title_->setObjectName(QStringLiteral("security-sheet-title"));
  title_->setFont(insights::scaledFont(font(), 1.55, QFont::Bold));
  subtitle_->setObjectName(QStringLiteral("security-sheet-count"));
  subtitle_->setFont(insights::captionFont(font()));
  setTextShade(subtitle_, insights::secondaryText(palette()));
  titles->addWidget(title_);
  titles->addWidget(subtitle_);
  header->addLayout(titles);
  header->addStretch(1);
  auto* close = new QToolButton;
  close->setObjectName(QStringLiteral("security-sheet-close"));
  close->setAutoRaise(true);
  close->setIcon(platform::symbolIcon(QStringLiteral("xmark")));
  close->setToolButtonStyle(Qt::ToolButtonIconOnly);
  connect(close, &QToolButton::clicked, this, &QDialog::reject);
  header->addWidget(close, 0, Qt::AlignVCenter);
  closeButton_ = close;
  column->addLayout(header);
  column->addWidget(divider(QFrame::HLine));
  column->addWidget(body_, 1);

  // Empty state.
  auto* placeholder = new QWidget;
  placeholder->setObjectName(QStringLiteral("security-sheet-placeholder"));
  auto* placeholderColumn = new QVBoxLayout(placeholder);
  placeholderColumn->addStretch(1);
  auto* seal = new QLabel;
  seal->setPixmap(style::symbolPixmap(QStringLiteral("checkmark.seal"), 40,
                                      insights::secondaryText(palette())));
  seal->setAlignment(Qt::AlignCenter);
  placeholderColumn->addWidget(seal);
  placeholderText_->setAlignment(Qt::AlignCenter);
  placeholderText_->setWordWrap(true);
  placeholderText_->setFont(insights::headlineFont(font()));
  placeholderColumn->addWidget(placeholderText_);
  placeholderColumn->addStretch(1);
  body_->addWidget(placeholder);

  // List and detail.
  auto* split = new QWidget;
  auto* splitRow = new QHBoxLayout(split);
  splitRow->setContentsMargins(0, 0, 0, 0);
  splitRow->setSpacing(0);
  list_->setObjectName(QStringLiteral("security-findings-list"));
  list_->setModel(model_);
  list_->setItemDelegate(new SecurityFindingListRow(list_));
  list_->setFixedWidth(int(kListWidth * fontScale(font())));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setUniformItemSizes(true);
  list_->setSpacing(4);
  list_->viewport()->setAutoFillBackground(false);
  list_->setMouseTracking(true);
  connect(list_, &QListView::clicked, this,
          [this](const QModelIndex& index) { chooseRow(index.row()); });
  // The keys move the list's current row (arrows, Home, End, the page keys)
  // and the finding on display goes with it; Space and Return choose the
  // row they are on.
  // Only a move to another finding chooses: the list following a choice
  // made elsewhere must not choose again (that would take the copied mark).
  connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            const SecurityFinding* finding = model_->finding(current.row());
            if (finding && !selection_.isSelected(*finding)) chooseRow(current.row());
          });
  connect(list_, &QListView::activated, this,
          [this](const QModelIndex& index) { chooseRow(index.row()); });
  list_->installEventFilter(this);
  splitRow->addWidget(list_);
  splitRow_ = splitRow;
  splitDivider_ = divider(QFrame::VLine);
  splitRow->addWidget(splitDivider_);

  auto* detailScroll = new QScrollArea;
  detailScroll_ = detailScroll;
  detailScroll->setObjectName(QStringLiteral("security-finding-detail"));
  detailScroll->setWidgetResizable(true);
  detailScroll->setFrameShape(QFrame::NoFrame);
  detailScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // A value with nowhere to wrap (a long path or identifier) scrolls into
  // view rather than being cut where the sheet has no more room.
  detailScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // A Tab stop whose arrow and page keys scroll a long finding.
  detailScroll->setFocusPolicy(Qt::StrongFocus);
  style::showFocusRing(detailScroll);
  auto* detail = new QWidget;
  detail->setAutoFillBackground(false);
  auto* detailColumn = new QVBoxLayout(detail);
  detailColumn->setContentsMargins(18, 18, 18, 18);
  detailColumn->setSpacing(18);

  auto* titleBlock = new QHBoxLayout;
  titleBlock->setSpacing(12);
  detailSymbol_->setFixedWidth(28);
  detailSymbol_->setAlignment(Qt::AlignCenter);
  titleBlock->addWidget(detailSymbol_, 0, Qt::AlignTop);
  auto* titleColumn = new QVBoxLayout;
  titleColumn->setSpacing(4);
  auto* titleLine = new QHBoxLayout;
  titleLine->setSpacing(8);
  detailLabel_->setObjectName(QStringLiteral("security-finding-label"));
  detailLabel_->setFont(insights::headlineFont(font()));
  detailSeverity_->setObjectName(QStringLiteral("security-finding-severity"));
  detailSeverity_->setFont(insights::scaledFont(font(), 0.85, QFont::DemiBold));
  titleLine->addWidget(detailLabel_);
  titleLine->addWidget(detailSeverity_);
  titleLine->addStretch(1);
  titleColumn->addLayout(titleLine);
  detailContext_->setObjectName(QStringLiteral("security-finding-context"));
  detailContext_->setWordWrap(true);
  detailContext_->setFont(insights::captionFont(font()));
  setTextShade(detailContext_, insights::secondaryText(palette()));
  limitLines(detailContext_, 2);
  titleColumn->addWidget(detailContext_);
  titleBlock->addLayout(titleColumn, 1);
  detailColumn->addLayout(titleBlock);

  auto* facts = new QVBoxLayout;
  facts->setSpacing(10);
  const std::pair<SecurityFindingDetailRow*, const char*> rows[] = {
      {agentRow_, "security-fact-agent"},
      {projectRow_, "security-fact-project"},
      {sourceRow_, "security-fact-source"},
      {sessionRow_, "security-fact-session"},
      {messageRow_, "security-fact-message"}};
  for (const auto& [row, name] : rows) {
    row->setObjectName(QString::fromUtf8(name));
    facts->addWidget(row);
  }
  detailColumn->addLayout(facts);

  auto* excerptColumn = new QVBoxLayout;
  excerptColumn->setSpacing(8);
  excerptHeading_->setFont(insights::headlineFont(font()));
  excerptColumn->addWidget(excerptHeading_);
  auto* excerptPanel = new insights::RoundedPanel;
  auto* excerptPanelLayout = new QVBoxLayout(excerptPanel);
  excerptPanelLayout->setContentsMargins(12, 12, 12, 12);
  excerpt_->setObjectName(QStringLiteral("security-finding-excerpt"));
  excerpt_->setFont(insights::calloutFont(font()));
  setTextShade(excerpt_, insights::secondaryText(palette()));
  excerptPanelLayout->addWidget(excerpt_);
  excerptColumn->addWidget(excerptPanel);
  detailColumn->addLayout(excerptColumn);

  // The actions wrap onto a second line rather than run past a narrow sheet.
  auto* actionsRow = new QWidget;
  actionsRow->setObjectName(QStringLiteral("security-finding-actions"));
  auto* actions = new FlowLayout(actionsRow, 10);
  openButton_->setObjectName(QStringLiteral("security-open-session"));
  openButton_->setAutoDefault(false);
  // The prominent action: filled with the accent, its symbol in the fill's text colour.
  style::makeProminent(openButton_, u"arrow.up.forward.app");
  copyButton_->setObjectName(QStringLiteral("security-copy-details"));
  copyButton_->setIcon(platform::symbolIcon(QStringLiteral("doc.on.doc")));
  copyButton_->setAutoDefault(false);
  ignoreButton_->setObjectName(QStringLiteral("security-ignore-finding"));
  ignoreButton_->setIcon(platform::symbolIcon(QStringLiteral("eye.slash")));
  ignoreButton_->setAutoDefault(false);
  {
    // Red where it reads on the button's face and the window alike.
    QPalette p = ignoreButton_->palette();
    p.setColor(QPalette::ButtonText, style::legible(style::red(), p, p.color(QPalette::Button)));
    ignoreButton_->setPalette(p);
  }
  a11y::pressButtonsWithReturn();  // not default buttons: Return in the list sets none off
  connect(openButton_, &QPushButton::clicked, this, [this] { showAffectedSession(); });
  connect(copyButton_, &QPushButton::clicked, this, [this] { copyRedactedDetails(); });
  connect(ignoreButton_, &QPushButton::clicked, this, [this] { ignoreFinding(); });
  actions->addWidget(openButton_);
  actions->addWidget(copyButton_);
  actions->addWidget(ignoreButton_);
  detailColumn->addWidget(actionsRow);

  copiedMark_->setObjectName(QStringLiteral("security-copied-mark"));
  auto* copiedRow = new QHBoxLayout(copiedMark_);
  copiedRow->setContentsMargins(0, 0, 0, 0);
  copiedRow->setSpacing(6);
  auto* check = new QLabel;
  check->setPixmap(style::symbolPixmap(QStringLiteral("checkmark.circle"), 14,
                                       style::legible(style::green(), palette())));
  copiedText_->setFont(insights::captionFont(font()));
  setTextShade(copiedText_, style::green());
  copiedRow->addWidget(check);
  copiedRow->addWidget(copiedText_);
  copiedRow->addStretch(1);
  detailColumn->addWidget(copiedMark_);
  detailColumn->addStretch(1);
  detailScroll->setWidget(detail);
  splitRow->addWidget(detailScroll, 1);
  body_->addWidget(split);

  render();
  fitToScreen();
  keepSheetOnScreen(*this);
}

void SecurityFindingsSheetView::fitToScreen() {
  // What the content asks, at least the roomy default (grown with a large
  // font), within the screen the
  // sheet opens on (less a window frame's worth): what does not fit scrolls
  // in the detail pane, as a large desktop font needs.
  const QSize shownOn = windowRoom(parentWidget() ? parentWidget() : this);
  const QSize room = shownOn.isValid() ? shownOn : QSize(kSheetWidth, kSheetHeight);
  const double scale = fontScale(font());
  const QSize wanted =
      QSize(int(kSheetWidth * scale), int(kSheetHeight * scale)).expandedTo(sizeHint());
  setFixedSize(wanted.boundedTo(room));
  // Placed by the program, over its window's middle and wholly on the
  // screen: a window manager centring a sheet this tall over a window near
  // the screen's top puts its title bar above the screen (openbox does).
  if (isVisible() && parentWidget()) placeSettingsWindow(*this, parentWidget()->window());
}

void SecurityFindingsSheetView::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  arrangeSplit();
}

// A large font at twice the scale on a laptop left the detail beside the
// list a strip a few letters wide, its buttons cut at both sides.
void SecurityFindingsSheetView::arrangeSplit() {
  if (!splitRow_) return;
  const int listWidth = int(kListWidth * fontScale(font()));
  const bool stacked = width() - listWidth - splitDivider_->sizeHint().width() < listWidth;
  const auto direction = stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
  if (splitRow_->direction() == direction && (stacked || list_->width() == listWidth)) return;
  splitRow_->setDirection(direction);
  splitDivider_->setFrameShape(stacked ? QFrame::HLine : QFrame::VLine);
  if (stacked) {
    // A few rows of the list over the detail, which takes the rest.
    const int row = list_->sizeHintForRow(0) > 0 ? list_->sizeHintForRow(0) + 2 * list_->spacing()
                                                 : QFontMetrics(font()).height() * 4;
    list_->setMinimumWidth(0);
    list_->setMaximumWidth(QWIDGETSIZE_MAX);
    list_->setFixedHeight(std::max(row, std::min(2 * row, height() / 3)));
  } else {
    list_->setMinimumHeight(0);
    list_->setMaximumHeight(QWIDGETSIZE_MAX);
    list_->setFixedWidth(listWidth);
  }
}

void SecurityFindingsSheetView::showEvent(QShowEvent* event) {
  fitToScreen();
  QDialog::showEvent(event);
  selection_.appear();
  model_->selectionChanged();
  render();
}

bool SecurityFindingsSheetView::eventFilter(QObject* watched, QEvent* event) {
  // Space on the list chooses its current row; the view itself would only
  // search for a row starting with a blank.
  if (watched == list_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space &&
      static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
    if (list_->currentIndex().isValid()) chooseRow(list_->currentIndex().row());
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void SecurityFindingsSheetView::showChoiceInList() {
  const std::optional<QString> id = selection_.selectedFindingID();
  const int row = id ? model_->rowOf(*id) : -1;
  if (row < 0 || list_->currentIndex().row() == row) return;
  const QModelIndex index = model_->index(row);
  list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
  a11y::bringIntoView(list_, index);
}

void SecurityFindingsSheetView::setFindings(QList<SecurityFinding> findings,
                                            std::optional<qint64> totalCount) {
  if (findings == selection_.findings() && totalCount == totalCount_) return;
  totalCount_ = totalCount;
  selection_.setFindings(std::move(findings));
  model_->reload();
  // The finding the user ignored went: the keyboard follows to what shows
  // now, the next finding, or Close with the empty state read beside it. It
  // goes before the detail hides, which would hand it to whatever is next.
  const bool ignoredGone = ignoredFindingID_ && model_->rowOf(*ignoredFindingID_) < 0;
  if (ignoredGone) ignoredFindingID_.reset();
  const bool noneLeft = !selection_.selectedFinding();
  if (ignoredGone && noneLeft) {
    closeButton_->setAccessibleDescription(emptyStateText());
    closeButton_->setFocus(Qt::OtherFocusReason);
  }
  render();
  if (ignoredGone && !noneLeft) {
    list_->setFocus(Qt::OtherFocusReason);
    announceKeyboardRow(*list_);
  }
}

void SecurityFindingsSheetView::setLanguage(AppLanguage language) {
  if (language == language_) return;
  language_ = language;
  render();
}

void SecurityFindingsSheetView::setContentShown(bool shown) { content_->setVisible(shown); }

void SecurityFindingsSheetView::chooseRow(int row) {
  const SecurityFinding* finding = model_->finding(row);
  if (!finding) return;
  selection_.choose(finding->id);
  model_->selectionChanged();
  render();
}

void SecurityFindingsSheetView::showAffectedSession() {
  const std::optional<SecurityFinding> finding = selection_.selectedFinding();
  if (finding && arguments_.onShowAffectedSession) arguments_.onShowAffectedSession(*finding);
}

void SecurityFindingsSheetView::copyRedactedDetails() {
  if (!clipboard_) return;
  selection_.copySelected(*clipboard_);
  render();
  if (selection_.didCopy()) a11y::announce(this, copiedText_->text());
}

void SecurityFindingsSheetView::ignoreFinding() {
  const std::optional<SecurityFinding> finding = selection_.selectedFinding();
  if (!finding || !arguments_.onIgnore) return;
  ignoredFindingID_ = finding->id;
  arguments_.onIgnore(*finding);
}

QString SecurityFindingsSheetView::emptyStateText() const {
  return L10n::text(QStringLiteral("No obvious sensitive values were found in indexed messages."),
                    language_);
}

void SecurityFindingsSheetView::render() {
  const AppLanguage language = language_;
  const auto text = [language](const char* english) {
    return L10n::text(QString::fromUtf8(english), language);
  };
  model_->setLanguage(language);
  setLabel(this, QStringLiteral("Risk Details"), language, "windowTitle");
  title_->setText(text("Risk Details"));
  // The dashboard counts every finding of the scan; the list may hold only
  // its first part, and then says how many more there are, so the two agree.
  const qint64 listed = selection_.findings().size();
  const qint64 total = std::max(listed, totalCount_.value_or(listed));
  QString subtitle = L10n::counted(total, QString::number(total), QStringLiteral("finding"),
                                   QStringLiteral("findings"), language);
  if (total > listed)
    subtitle += QStringLiteral(" \u00B7 ") +
                L10n::counted(total - listed, QString::number(total - listed),
                              QStringLiteral("more finding is hidden."),
                              QStringLiteral("more findings are hidden."), language);
  subtitle_->setText(subtitle);
  // The list is read by the heading over it.
  a11y::setName(list_, subtitle);
  closeButton_->setToolTip(text("Close"));
  a11y::setName(closeButton_, text("Close"));
  placeholderText_->setText(emptyStateText());

  const std::optional<SecurityFinding> finding = selection_.selectedFinding();
  body_->setCurrentIndex(finding ? 1 : 0);
  // With nothing listed, Close is all there is to reach: it says why.
  closeButton_->setAccessibleDescription(finding ? QString() : emptyStateText());
  if (finding) renderDetail(*finding);
  showChoiceInList();
  list_->viewport()->update();
}

void SecurityFindingsSheetView::renderDetail(const SecurityFinding& finding) {
  const AppLanguage language = language_;
  const auto text = [language](const char* english) {
    return L10n::text(QString::fromUtf8(english), language);
  };
  const SecuritySeverityStyle severity = securitySeverityStyle(finding.severity);
  const QColor colour = severityColor(severity, palette());
  detailSymbol_->setPixmap(style::symbolPixmap(severity.systemImage, 22, colour));
  detailLabel_->setText(L10n::text(finding.label, language));
  // The scrolled detail is read by the finding it shows.
  if (auto* detail = findChild<QWidget*>(QStringLiteral("security-finding-detail")))
    a11y::setName(detail, detailLabel_->text());
  detailSeverity_->setText(L10n::text(severity.word, language));
  setTextShade(detailSeverity_, colour);
  const QString agent = displayName(finding.agent);
  detailContext_->setText(agent + QStringLiteral(" · ") + finding.projectPath);

  agentRow_->set(text("Agent"), agent);
  projectRow_->set(text("Project"), finding.projectPath);
  const std::optional<QString> source = securitySourceRowValue(finding.sourcePath);
  sourceRow_->setVisible(source.has_value());
  sourceRow_->set(text("Source"), source.value_or(QString()));
  sessionRow_->set(text("Session"), finding.sessionID);
  messageRow_->set(text("Message"), finding.messageID);
  // 72 at the default font; a larger one widens the column to its titles.
  int titleWidth = 72;
  for (const SecurityFindingDetailRow* row :
       {agentRow_, projectRow_, sourceRow_, sessionRow_, messageRow_})
    titleWidth = std::max(titleWidth, row->titleWidthHint());
  for (SecurityFindingDetailRow* row :
       {agentRow_, projectRow_, sourceRow_, sessionRow_, messageRow_})
    row->setTitleWidth(titleWidth);

  excerptHeading_->setText(text("Redacted Excerpt"));
  excerpt_->setText(finding.excerpt);
  openButton_->setText(text("Open Affected Session"));
  copyButton_->setText(text("Copy Redacted Details"));
  ignoreButton_->setText(text("Ignore Finding"));
  copiedText_->setText(text("Redacted details copied"));
  copiedMark_->setVisible(selection_.didCopy());
}

}  // namespace tamsel::app
