/*
 * Builds the strip above the session list: project, session and token counts on the left, and
 * copy, export and sort controls on the right, with a copied mark and an export status line below
 * them. The constructor lays the widgets out once and connects the buttons, the sort menu and the
 * shared feedback object's signals. update then fills every text, tooltip, accessible name and
 * sort choice for the current input and language, and it swaps in the sort binding. Copy and
 * export pass Markdown built from the stored input to SessionSummaryFeedback. That object's change
 * signals lead back to renderFeedback, which shows, hides and announces the two status rows.
 */
#include "Views/SessionList/SessionStatsBar.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "Platform/Qt/SymbolIcons.h"
#include "Support/L10n.h"
#include "Views/SessionList/ElidedComboBox.h"
#include "Views/SessionList/SessionListStyle.h"
#include "Views/Shared/Widgets/PlainText.h"
#include "Views/Shared/Layout/TextFit.h"
#include "Views/Shared/Style/ViewStyle.h"
#include "Views/Shared/Accessibility/Accessibility.h"
#include "Views/Shared/Accessibility/Announcements.h"
#include "Views/Shared/Widgets/ChoiceMenu.h"

namespace tamsel::app {

namespace {

// Icon-only, auto-raised 16-pixel button. It can still carry text, and update sets that text for
// the accessible name and tooltip.
QToolButton* iconButton(const char* objectName, const char* symbol, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QString::fromUtf8(objectName));
  button->setIcon(platform::symbolIcon(QString::fromUtf8(symbol)));
  button->setToolButtonStyle(Qt::ToolButtonIconOnly);
  button->setAutoRaise(true);
  button->setIconSize(QSize(16, 16));
  return button;
}

}  // namespace

// The caption font is set on the bar itself, so the child labels inherit it unless one is given
// its own.
SessionStatsBar::SessionStatsBar(SessionSummaryFeedback& feedback, QWidget* parent)
    : QWidget(parent), feedback_(feedback) {
  setObjectName(QStringLiteral("session-stats-bar"));
  const QFont caption = sessionListCaptionFont(font());
  setFont(caption);
  // Taken from the application's palette again when it changes: a palette
  // set on the bar would otherwise keep the colour of the light one.
  style::followPalette(this,
                       [this] { setTextColor(this, secondaryTextColor(QApplication::palette())); });

  projectIcon_ = symbolLabel(QStringLiteral("folder"), this);
  projectCount_ = plainLabel({}, this);
  projectCount_->setObjectName(QStringLiteral("session-stats-project-count"));
  sessionIcon_ = symbolLabel(QStringLiteral("bubble.left.and.bubble.right"), this);
  sessionCount_ = plainLabel({}, this);
  sessionCount_->setObjectName(QStringLiteral("session-stats-session-count"));
  tokens_ = new QWidget(this);
  tokenIcon_ = symbolLabel(QStringLiteral("chart.bar"), tokens_);
  // A narrow column shortens the total ("…") rather than cutting it.
  tokenTotal_ = new ElidedLabel({}, 1, tokens_);
  tokenTotal_->setObjectName(QStringLiteral("session-stats-token-total"));
  auto* tokenLayout = new QHBoxLayout(tokens_);
  tokenLayout->setContentsMargins(0, 0, 0, 0);
  tokenLayout->setSpacing(4);
  tokenLayout->addWidget(tokenIcon_);
  tokenLayout->addWidget(tokenTotal_);

  // Both buttons start with no text; update gives them their titles and enables them.
  copyButton_ = iconButton("session-stats-copy-summary", "list.clipboard", this);
  exportButton_ = iconButton("session-stats-export-summary", "square.and.arrow.down", this);
  // A narrow column shortens the chosen order's name ("…") rather than
  // cutting it or pushing the counts out of the bar.
  sortMenu_ = new ElidedComboBox(this);
  sortMenu_->setObjectName(QStringLiteral("session-stats-sort"));

  // The figures apart, the tools together: what a narrow column leaves is
  // for the texts, not for gaps.
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  // Keeps each icon 4 pixels from its count, while the row puts 10 pixels between the groups.
  const auto pair = [](QLabel* icon, QLabel* text) {
    auto* layout = new QHBoxLayout;
    layout->setSpacing(4);
    layout->addWidget(icon);
    layout->addWidget(text);
    return layout;
  };
  row->addLayout(pair(projectIcon_, projectCount_));
  row->addLayout(pair(sessionIcon_, sessionCount_));
  row->addWidget(tokens_);
  row->addStretch(1);
  auto* tools = new QHBoxLayout;
  tools->setSpacing(2);
  tools->addWidget(copyButton_);
  tools->addWidget(exportButton_);
  tools->addWidget(sortMenu_);
  row->addLayout(tools);

  // A fixed icon and text in the non-error status colour. renderFeedback only toggles its
  // visibility, and update sets the localized text.
  copiedMark_ = new QWidget(this);
  copiedMark_->setObjectName(QStringLiteral("session-stats-copied-mark"));
  copiedText_ = plainLabel({}, copiedMark_);
  auto* copiedLayout = new QHBoxLayout(copiedMark_);
  copiedLayout->setContentsMargins(0, 0, 0, 0);
  copiedLayout->setSpacing(4);
  copiedLayout->addWidget(
      symbolLabel(QStringLiteral("checkmark.circle"), copiedMark_, statusColor(false)));
  copiedLayout->addWidget(copiedText_, 1);
  setTextColor(copiedText_, statusColor(false));

  // Its icon, text and colour are all set in renderFeedback, because they depend on the current
  // export status.
  exportStatus_ = new QWidget(this);
  exportStatus_->setObjectName(QStringLiteral("session-stats-export-status"));
  exportStatusIcon_ = new QLabel(exportStatus_);
  exportStatusText_ = plainLabel({}, exportStatus_);
  // Wraps so that a long status or error message grows the bar downward instead of widening it.
  exportStatusText_->setWordWrap(true);
  auto* statusLayout = new QHBoxLayout(exportStatus_);
  statusLayout->setContentsMargins(0, 0, 0, 0);
  statusLayout->setSpacing(4);
  statusLayout->addWidget(exportStatusIcon_, 0, Qt::AlignTop);
  statusLayout->addWidget(exportStatusText_, 1);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 8, 12, 8);
  layout->setSpacing(4);
  layout->addLayout(row);
  layout->addWidget(copiedMark_);
  layout->addWidget(exportStatus_);

  connect(copyButton_, &QToolButton::clicked, this, &SessionStatsBar::copySummary);
  connect(exportButton_, &QToolButton::clicked, this, &SessionStatsBar::exportSummary);
  // The stored item data is the integer value of a SessionSortOrder. It is cast back before being
  // written into the binding.
  connect(sortMenu_, &QComboBox::activated, this, [this](int index) {
    // While update refills the choices, an activation is not passed on to the binding.
    if (rendering_) return;
    sortOrder_.setValue(static_cast<SessionSortOrder>(sortMenu_->itemData(index).toInt()));
  });
  // Both feedback signals lead to one full re-render of the status rows.
  connect(&feedback_, &SessionSummaryFeedback::didCopySummaryChanged, this,
          &SessionStatsBar::renderFeedback);
  connect(&feedback_, &SessionSummaryFeedback::exportStatusChanged, this,
          &SessionStatsBar::renderFeedback);
  // Shows or hides the status rows to match the feedback's state before the first update.
  renderFeedback();
}

// Must run before copy or export can do anything, since both return early while input_ holds no
// sessions.
void SessionStatsBar::update(SessionSummaryInput input, Binding<SessionSortOrder> sortOrder,
                             AppLanguage language) {
  // Stays set until the end of this method, so the sort handler ignores any activation in between.
  rendering_ = true;
  input_ = std::move(input);
  sortOrder_ = std::move(sortOrder);
  language_ = language;

  // The counts are bare digits; only the token total carries grouping.
  projectCount_->setText(QString::number(input_.stats.projectCount));
  sessionCount_->setText(QString::number(input_.stats.sessionCount));
  // With token stats off, the whole group hides: icon, total and tooltip together.
  tokens_->setVisible(input_.showsTokenStats);
  const QString total = tokenTotalText(input_.stats, language_);
  tokenTotal_->setText(total);
  // Squeezed, the total keeps its first digits and "…", never less: a bare
  // icon would read as no total at all.
  const QString shortest = total.size() <= 4 ? total : total.left(3) + u'…';
  // A total of up to four characters is kept whole. A longer one such as "12,345" gives "12,…",
  // and that width plus one pixel becomes the label's floor.
  tokenTotal_->setMinimumWidth(tokenTotal_->fontMetrics().horizontalAdvance(shortest) + 1);
  // The label's size hint can lag a language switch (the digits then come
  // from another font): asked again, the row gives it the room it needs.
  tokenTotal_->updateGeometry();
  tokens_->setToolTip(tokenTotalToolTip(input_.stats, language_));

  // With no visible sessions, both buttons are disabled, matching the early returns in copySummary
  // and exportSummary.
  const bool hasSessions = !input_.sessions.isEmpty();
  const QString copyTitle = L10n::text(QStringLiteral("Copy Summary"), language_);
  copyButton_->setText(copyTitle);
  a11y::setName(copyButton_, copyTitle);
  copyButton_->setToolTip(
      L10n::text(QStringLiteral("Copy visible sessions as Markdown"), language_));
  copyButton_->setEnabled(hasSessions);
  const QString exportTitle = L10n::text(QStringLiteral("Export Summary"), language_);
  exportButton_->setText(exportTitle);
  a11y::setName(exportButton_, exportTitle);
  exportButton_->setToolTip(
      L10n::text(QStringLiteral("Export visible sessions as Markdown"), language_));
  exportButton_->setEnabled(hasSessions);

  // No label shows beside it: this one is read beside its choice.
  a11y::setName(sortMenu_, L10n::text(QStringLiteral("Sort"), language_));
  // The menu's item data holds each order's integer value, and the bound order is selected by that
  // value.
  MenuChoices orders;
  for (const SortMenuItem& item : sortMenuItems(language_))
    orders.append({item.title, int(item.order)});
  setChoices(sortMenu_, orders, int(sortOrder_.value()));

  copiedText_->setText(L10n::text(QStringLiteral("Summary copied"), language_));
  // Re-rendered so that the export status text follows a language switch.
  renderFeedback();
  rendering_ = false;
}

QString SessionStatsBar::markdownSummary() const { return app::markdownSummary(input_, language_); }

// Builds the Markdown now and hands the finished text to feedback_.
void SessionStatsBar::copySummary() {
  if (input_.sessions.isEmpty()) return;
  feedback_.copySummary(markdownSummary());
}

void SessionStatsBar::exportSummary() {
  if (input_.sessions.isEmpty()) return;
  // Passes a function instead of text, so feedback_ decides when the Markdown is built. The
  // language is passed along with it.
  feedback_.exportSummary([this] { return markdownSummary(); }, language_);
}

void SessionStatsBar::renderFeedback() {
  copiedMark_->setVisible(feedback_.didCopySummary());
  const auto& status = feedback_.exportStatus();
  exportStatus_->setVisible(status.has_value());
  // An empty optional tells the voice there is nothing to say; otherwise it is given the copied
  // label's current text.
  copiedVoice_.show(this, feedback_.didCopySummary() ? std::optional(copiedText_->text())
                                                     : std::nullopt);
  // Export errors are announced assertively and other statuses politely.
  exportVoice_.show(this, status ? std::optional(status->text(language_)) : std::nullopt,
                    status && status->isError ? a11y::Urgency::assertive : a11y::Urgency::polite);
  // With no status the row is already hidden, so its last icon and text are left as they were.
  if (!status) return;
  const QColor color = statusColor(status->isError);
  // The 12-pixel icon is tinted in the status colour at the label's own device pixel ratio, so it
  // stays sharp on high-density screens.
  exportStatusIcon_->setPixmap(
      tintedSymbol(status->systemImage, 12, color, exportStatusIcon_->devicePixelRatioF()));
  exportStatusText_->setText(status->text(language_));
  setTextColor(exportStatusText_, color);
}

}  // namespace tamsel::app
