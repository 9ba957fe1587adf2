#pragma once

// A line for the window's status bar that tells what the index is waiting
// for (another refresh holding the writer's turn, search tables of an earlier
// version being rebuilt) and hides while there is nothing to tell. It stands
// outside the routes, so it is seen wherever the user is.

#include <QLabel>

#include "Views/Shared/Accessibility/Announcements.h"

namespace tamsel::app {

class ConversationStore;
class Preferences;

class IndexNoticeLabel final : public QLabel {
  Q_OBJECT

 public:
  IndexNoticeLabel(const ConversationStore& store, Preferences& preferences,
                   QWidget* parent = nullptr);

 signals:
  void shownChanged(bool shown);

 protected:
  // A window opened while the index waits reads the line at once.
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();

  const ConversationStore& store_;
  Preferences& preferences_;
  a11y::StatusVoice voice_;
};

}  // namespace tamsel::app
