/*
 * A status label that shows what the index is waiting for, read from the store's two flags. It
 * refreshes when either flag or the app language changes, shows or hides itself, and speaks each
 * change through its StatusVoice.
 */
#include "Views/Shared/Widgets/IndexNoticeLabel.h"

#include <QApplication>
#include <optional>

#include "Stores/ConversationStore.h"
#include "Support/AppLanguage.h"
#include "Support/L10n.h"
#include "Support/PreferenceKeys.h"
#include "Support/Preferences.h"
#include "Views/Shared/Style/ViewStyle.h"

namespace tamsel::app {

IndexNoticeLabel::IndexNoticeLabel(const ConversationStore& store, Preferences& preferences,
                                   QWidget* parent)
    : QLabel(parent), store_(store), preferences_(preferences) {
  setObjectName(QStringLiteral("index-notice"));
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setContentsMargins(8, 4, 8, 4);
  style::followPalette(this, [this] {
    style::setTextColor(this, style::legible(style::orange(), QApplication::palette()));
  });
  connect(&store_, &ConversationStore::isWaitingForAnotherRefreshChanged, this,
          &IndexNoticeLabel::refresh);
  connect(&store_, &ConversationStore::isUpdatingSearchTablesChanged, this,
          &IndexNoticeLabel::refresh);
  connect(&preferences_, &Preferences::changed, this, [this](const QString& key) {
    if (key == PreferenceKeys::appLanguage) refresh();
  });
  // Hidden explicitly so it stays hidden when its window is shown; only refresh's setVisible(true)
  // brings it up.
  hide();
  refresh();
}

void IndexNoticeLabel::refresh() {
  const AppLanguage language = storedAppLanguage(preferences_);
  std::optional<QString> notice;
  // Waiting for another refresh wins when both flags are set.
  if (store_.isWaitingForAnotherRefresh())
    notice =
        L10n::text(QStringLiteral("Waiting for another refresh of the index to finish."), language);
  else if (store_.isUpdatingSearchTables())
    notice = L10n::text(
        QStringLiteral("Rebuilding the search index of an earlier version; searches wait for it."),
        language);
  setText(notice.value_or(QString()));
  const bool shown = notice.has_value();
  if (shown != !isHidden()) {
    setVisible(shown);
    emit shownChanged(shown);
  }
  // isVisible is false while any ancestor is hidden, so a label in an unshown window hands the
  // voice nothing.
  voice_.show(this, isVisible() ? notice : std::nullopt);
}

void IndexNoticeLabel::showEvent(QShowEvent* event) {
  QLabel::showEvent(event);
  // Clearing first hands the current text over anew, not as a repeat of what the voice last held.
  voice_.show(this, std::nullopt);
  voice_.show(this, text());
}

}  // namespace tamsel::app
