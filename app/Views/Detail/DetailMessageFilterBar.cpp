/*
 * Builds the filter bar above the message list: a kind chip per filter, a search field, copy and
 * export buttons, a count summary and feedback labels. setInputs is the only way state flows in.
 * It reuses or recomputes the chip counts, updates every chip and the field, and enables the
 * buttons only when messages are visible. User edits leave the bar through onQueryChanged and
 * onKindFilterChanged, and are shown only once the pane calls setInputs back. Copy and export
 * produce Markdown through withMarkdown, either at once or through per-action LatestResult
 * builders when buildOn was called. Their results reach the clipboard, a file, the feedback labels
 * and an announcement.
 */
#include "Views/Detail/DetailMessageFilterBar.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <tuple>

#include "Platform/Qt/AccessibilityMarkerView.h"
#include "Platform/Qt/SymbolIcons.h"
#include "Platform/SystemLocale.h"
#include "Support/Formatting.h"
#include "Support/L10n.h"
#include "Support/MarkdownExport.h"
#include "Views/Detail/DetailWidgets.h"
#include "Views/Shared/Accessibility/Accessibility.h"
#include "Views/Shared/Accessibility/Announcements.h"
#include "Views/Shared/Layout/FlowLayout.h"
#include "Views/Shared/Widgets/Relabel.h"
#include "Views/Shared/Style/ViewStyle.h"

namespace tamsel::app {

namespace {

// The filter's underlying value indexes the seven-slot chips_ and counts_ arrays.
int indexOf(DetailMessageKindFilter filter) { return static_cast<int>(filter); }

// Alpha is written as a fraction with three decimals, so an alpha of 0.08 becomes "0.080" in the
// style sheet.
QString rgba(const QColor& c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)")
      .arg(c.red())
      .arg(c.green())
      .arg(c.blue())
      .arg(c.alphaF(), 0, 'f', 3);
}

}  // namespace

MessageKindChip::MessageKindChip(DetailMessageKindFilter filter, QWidget* parent)
    : QPushButton(parent), filter_(filter) {
  setObjectName(QStringLiteral("detail-message-kind-") + rawValue(filter));
  setIcon(platform::symbolIcon(systemImage(filter)));
  setIconSize(QSize(14, 14));
  setFont(detail::font(detail::TextStyle::callout, QFont::Medium));
  setCursor(Qt::PointingHandCursor);
  // A click leaves the keyboard where it was; Tab still reaches the chip.
  setFocusPolicy(Qt::TabFocus);
  // A toggle to assistive tools, checked while its kind is shown.
  setCheckable(true);
  // count_ starts at -1, so this first call never takes setState's early return and always labels
  // the chip.
  setState(0, false, AppLanguage::english);
  // Re-styles the chip whenever the palette changes, such as on a switch between light and dark
  // schemes.
  style::followPalette(this, [this] { applyStyle(); });
}

// The drawn text separates title and count with two spaces; the accessible name uses one space and
// the tooltip carries only the title.
void MessageKindChip::setState(int count, bool isSelected, AppLanguage language) {
  // The title is part of what is drawn: a language switch with the same
  // count must relabel the chip too.
  if (count == count_ && isSelected == isSelected_ && language == language_) return;
  count_ = count;
  isSelected_ = isSelected;
  language_ = language;
  const QString shownTitle = L10n::text(title(filter_), language);
  const QString shownCount = groupedInteger(count, platform::currentLocale());
  setToolTip(shownTitle);
  a11y::setName(this, shownTitle + QStringLiteral(" ") + shownCount);
  setText(shownTitle + QStringLiteral("  ") + shownCount);
  setChecked(isSelected);
  applyStyle();
}

// A selected chip uses the chosen fill for both background and border, and draws its symbol as a
// pixmap tinted with the chosen text colour. Unselected chips use the faint accent tint, a
// secondary border and the plain symbol icon.
void MessageKindChip::applyStyle() {
  using N = NamedColor::Name;
  const QPalette palette = QApplication::palette();
  // A chosen chip stands apart from the others' faint tint in every scheme,
  // its text and symbol reading on its fill.
  const QColor unselected = detail::color({N::accent, 0.08}, palette);
  const style::SelectedColors chosen = style::selectedColors(palette, unselected);
  const QColor fill = isSelected_ ? chosen.fill : unselected;
  const QColor border = isSelected_ ? chosen.fill : detail::color({N::secondary, 0.18}, palette);
  const QColor text = isSelected_ ? chosen.text : palette.color(QPalette::WindowText);
  setIcon(isSelected_ ? QIcon(style::symbolPixmap(systemImage(filter_), iconSize().width(), text,
                                                  devicePixelRatioF()))
                      : platform::symbolIcon(systemImage(filter_)));
  // The focus ring is the application style's, drawn inside the fill.
  setStyleSheet(QStringLiteral("QPushButton { background: %1; border: 1px solid %2; "
                               "border-radius: 7px; padding: 6px 10px; color: %3; }")
                    .arg(rgba(fill), rgba(border), rgba(text)));
}

// With Clearing::always, the oldest running timer clears the mark. For example, copies at 0 ms and
// 600 ms leave the mark shown until 1000 ms, not 1600 ms.
DetailMessageFilterBar::DetailMessageFilterBar(platform::Clipboard& clipboard,
                                               platform::FileDialog& fileDialog,
                                               platform::Clock& clock, QWidget* parent)
    : QWidget(parent),
      clipboard_(clipboard),
      fileDialog_(fileDialog),
      copied_(clock, CopyFeedback::Clearing::always) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);

  // A narrow pane, or longer titles in another language, wrap the chips onto
  // a second line: every chip stays in view without a scroll bar.
  auto* kindRow = new QWidget(this);
  kindRow->setObjectName(QStringLiteral("detail-message-kind-row"));
  auto* kindLayout = new FlowLayout(kindRow, 8);
  totalLabel_ = new detail::SymbolLabel(QStringLiteral("line.3.horizontal.decrease.circle"),
                                        QString(), kindRow);
  totalLabel_->setTextFont(detail::font(detail::TextStyle::callout, QFont::Medium));
  totalLabel_->setColor(NamedColor{NamedColor::Name::secondary, 1.0});
  totalLabel_->setContentsMargins(0, 0, 4, 0);
  kindLayout->addWidget(totalLabel_);
  for (const auto filter : allCases<DetailMessageKindFilter>()) {
    auto* chip = new MessageKindChip(filter, kindRow);
    chips_[indexOf(filter)] = chip;
    kindLayout->addWidget(chip);
    // A click only reports the filter. The chip's checked state changes when the pane answers with
    // setInputs, because nextCheckState does nothing.
    connect(chip, &QPushButton::clicked, this, [this, filter] {
      if (onKindFilterChanged) onKindFilterChanged(filter);
    });
  }
  layout->addWidget(kindRow);

  auto* searchRow = new QHBoxLayout;
  searchRow->setSpacing(10);
  search_ = new QLineEdit(this);
  search_->setObjectName(QStringLiteral("detail-message-search-field"));
  // The same English text serves as the field's placeholder and its accessible name; setLabel is
  // given the property to set each time.
  setLabel(search_, QStringLiteral("Search messages in this session"), AppLanguage::english,
           "placeholderText");
  setLabel(search_, QStringLiteral("Search messages in this session"), AppLanguage::english,
           "accessibleName");
  style::enableClearButton(search_);
  if (QAction* clear = style::clearAction(search_)) {
    setLabel(clear, QStringLiteral("Clear Search"), AppLanguage::english);
    setLabel(clear, QStringLiteral("Clear search"), AppLanguage::english, "toolTip");
  }
  auto* marker = new platform::AccessibilityMarkerView(search_->objectName(), {}, search_);
  marker->setGeometry(0, 0, 0, 0);
  copyButton_ = detail::iconButton(QStringLiteral("list.clipboard"), QString(), QString(), this);
  exportButton_ =
      detail::iconButton(QStringLiteral("square.and.arrow.down"), QString(), QString(), this);
  // Each button gets its title as the label and the accessible name, and the longer help text as
  // its tooltip.
  for (auto [button, title, help] :
       {std::tuple{copyButton_, "Copy Visible Messages", "Copy visible messages as Markdown"},
        std::tuple{exportButton_, "Export Visible Messages",
                   "Export visible messages as Markdown"}}) {
    setLabel(button, QString::fromUtf8(title), AppLanguage::english);
    setLabel(button, QString::fromUtf8(title), AppLanguage::english, "accessibleName");
    setLabel(button, QString::fromUtf8(help), AppLanguage::english, "toolTip");
  }
  // With auto-raise off, the two buttons keep a visible frame at all times, not only under the
  // pointer.
  for (QToolButton* b : {copyButton_, exportButton_}) b->setAutoRaise(false);
  searchRow->addWidget(search_, 1);
  searchRow->addWidget(copyButton_);
  searchRow->addWidget(exportButton_);
  layout->addLayout(searchRow);

  summary_ =
      new detail::SymbolLabel(QStringLiteral("line.3.horizontal.decrease.circle"), QString(), this);
  summary_->setTextFont(detail::font(detail::TextStyle::caption));
  summary_->setColor(NamedColor{NamedColor::Name::secondary, 1.0});
  // A narrow pane at a large font wraps the counts rather than cut them.
  summary_->textLabel()->setWordWrap(true);
  layout->addWidget(summary_);
  copiedMark_ =
      setLabel(new detail::SymbolLabel(QStringLiteral("checkmark.circle"), QString(), this),
               QStringLiteral("Visible messages copied"), AppLanguage::english);
  copiedMark_->setTextFont(detail::font(detail::TextStyle::caption));
  copiedMark_->setColor(NamedColor{NamedColor::Name::green, 1.0});
  layout->addWidget(copiedMark_);
  status_ = new detail::SymbolLabel(QString(), QString(), this);
  status_->setTextFont(detail::font(detail::TextStyle::caption));
  layout->addWidget(status_);

  // Any change of the field's text counts, typed or set by assistive tools,
  // except the pane's own update of it.
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
    // applyingInputs_ suppresses the echo of setInputs writing the field. The equality check drops
    // changes that restore the text the bar already holds.
    if (applyingInputs_ || text == inputs_.query) return;
    inputs_.query = text;
    if (onQueryChanged) onQueryChanged(text);
  });
  connect(copyButton_, &QToolButton::clicked, this, [this] { copyVisibleMessages(); });
  connect(exportButton_, &QToolButton::clicked, this, [this] { exportVisibleMessages(); });
  // Any show or clear of the copy mark redraws the feedback labels.
  copied_.onChange = [this] { refreshFeedback(); };
  // Starts from empty inputs: both buttons are disabled, all counts are zero and the field is
  // empty.
  setInputs({});
}

void DetailMessageFilterBar::setInputs(Inputs inputs) {
  // Counting classifies every loaded message per chip; skip it while the
  // loaded list is the same one.
  const bool sameMessages = inputs.allMessages.size() == inputs_.allMessages.size() &&
                            inputs.allMessages.constData() == inputs_.allMessages.constData();
  inputs_ = std::move(inputs);
  // Counts supplied by the caller win outright. Otherwise they are recomputed when the list
  // changed, or when the first slot no longer equals the list size; on the first call both lists
  // are empty and the zeroed counts already match.
  if (inputs_.counts)
    counts_ = *inputs_.counts;
  else if (!sameMessages || counts_[0] != inputs_.allMessages.size())
    counts_ = countPerFilter(inputs_.allMessages);
  totalLabel_->setText(groupedInteger(inputs_.allMessages.size(), platform::currentLocale()));
  for (const auto filter : allCases<DetailMessageKindFilter>())
    chips_[indexOf(filter)]->setState(counts_[indexOf(filter)], inputs_.kindFilter == filter,
                                      inputs_.language);
  // The field is written only when its text differs, under applyingInputs_, so the pane's own
  // update is not reported back through onQueryChanged.
  if (search_->text() != inputs_.query) {
    applyingInputs_ = true;
    search_->setText(inputs_.query);
    applyingInputs_ = false;
  }
  // Copy and export act on the visible messages only, so both stay disabled while the filters
  // leave none.
  const bool hasVisible = !inputs_.messages.isEmpty();
  copyButton_->setEnabled(hasVisible);
  exportButton_->setEnabled(hasVisible);
  summary_->setText(countSummary());
  // Re-applies the export status text, which follows inputs_.language and so changes with a
  // language switch.
  refreshFeedback();
}

int DetailMessageFilterBar::count(DetailMessageKindFilter filter) const {
  return counts_[indexOf(filter)];
}

QString DetailMessageFilterBar::countSummary() const {
  return tamsel::app::countSummary(inputs_.visibleCount, inputs_.matchedCount, inputs_.totalCount,
                                   platform::currentLocale(), inputs_.language);
}

QString DetailMessageFilterBar::markdownSummary() const {
  return tamsel::app::markdownSummary(inputs_.sessionTitle, inputs_.messages,
                                      platform::currentLocale());
}

MessageKindChip* DetailMessageFilterBar::chip(DetailMessageKindFilter filter) const {
  return chips_[indexOf(filter)];
}

// Copies and exports get separate builders, so a newer copy does not discard an export that is
// still building, or the other way round.
void DetailMessageFilterBar::buildOn(platform::Executor& executor, qsizetype offThreadFrom) {
  offThreadFrom_ = offThreadFrom;
  copies_ = std::make_unique<platform::LatestResult<QString>>(executor);
  exports_ = std::make_unique<platform::LatestResult<QString>>(executor);
}

void DetailMessageFilterBar::withMarkdown(platform::LatestResult<QString>* builds,
                                          std::function<void(QString)> done) {
  // Builds synchronously when buildOn was never called or the visible messages are below the
  // threshold; otherwise the build runs on the executor.
  if (!builds || smallEnoughAtOnce(inputs_.messages, offThreadFrom_)) return done(markdownSummary());
  // The messages as they are at the click: a later search or session does
  // not change what was asked for.
  builds->request(
      [title = inputs_.sessionTitle, messages = inputs_.messages,
       locale = platform::currentLocale()] {
        return tamsel::app::markdownSummary(title, messages, locale);
      },
      std::move(done));
}

void DetailMessageFilterBar::copyVisibleMessages() {
  withMarkdown(copies_.get(), [this](QString markdown) { copied(markdown); });
}

// Runs when the Markdown is ready. It fills the clipboard, shows the mark for one second and
// announces the copy in the current language.
void DetailMessageFilterBar::copied(const QString& markdown) {
  clipboard_.setText(markdown);
  copied_.show();
  a11y::announce(this, L10n::text(QStringLiteral("Visible messages copied"), inputs_.language));
}

void DetailMessageFilterBar::exportVisibleMessages() {
  // The previous export status is cleared before the dialog opens, so a cancelled dialog leaves no
  // stale message.
  exportStatus_.reset();
  refreshFeedback();
  // The proposed name is derived from inputs_.fileName; the dialog returns the chosen path, or
  // nothing when cancelled.
  const std::optional<QString> chosen = fileDialog_.saveMarkdownFile(
      L10n::text(QStringLiteral("Export Visible Messages"), inputs_.language),
      visibleMessagesFileName(inputs_.fileName));
  // A cancelled dialog leaves an earlier export still building to its file.
  if (!chosen || chosen->isEmpty()) return;
  // The chosen path is captured with the callback, so the write goes to that path even if a later
  // export picks another.
  withMarkdown(exports_.get(), [this, path = *chosen](QString markdown) {
    exported(writeMarkdownExport(path, markdown, AppLanguage::english));
  });
}

void DetailMessageFilterBar::exported(const MarkdownExportResult& result) {
  // A cancelled write leaves the status empty and announces nothing. Success and failure each set
  // a status that is announced, with failures announced assertively.
  switch (result.outcome) {
    case MarkdownExportResult::Outcome::cancelled:
      break;
    case MarkdownExportResult::Outcome::exported:
      exportStatus_ = ExportStatus::exported(QStringLiteral("Visible messages exported"));
      break;
    case MarkdownExportResult::Outcome::failed:
      exportStatus_ = ExportStatus::failed(result.failureReason);
      break;
  }
  refreshFeedback();
  if (exportStatus_)
    a11y::announce(this, exportStatus_->text(inputs_.language),
                   exportStatus_->isError ? a11y::Urgency::assertive : a11y::Urgency::polite);
}

// The status label's text, symbol and colour are set only while a status exists; otherwise the
// label is just hidden.
void DetailMessageFilterBar::refreshFeedback() {
  copiedMark_->setVisible(copied_.isShowing());
  status_->setVisible(exportStatus_.has_value());
  if (exportStatus_) {
    status_->setText(exportStatus_->text(inputs_.language));
    status_->setSystemImage(exportStatus_->systemImage);
    status_->setColor(
        detail::color(exportStatus_->isError ? NamedColor::Name::red : NamedColor::Name::green));
  }
}

}  // namespace tamsel::app
