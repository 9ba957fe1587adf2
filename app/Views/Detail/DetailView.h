#pragma once

// The detail pane of one session: its title and facts, the mark buttons, the
// private note, the message search field and the loaded messages, with a
// footer that loads more. Identifiers for tests and assistive tools:
// "detail-view" on the pane, "detail-message-search-field" on the search
// field and "detail-message-<id>" on each shown message, each also carried by
// a zero-size marker.

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "Models/AgentSession.h"
#include "Models/SecurityReview.h"
#include "Models/SessionFileEdit.h"
#include "Support/AppLanguage.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace tamsel::app {

class DetailView final : public QWidget {
  Q_OBJECT

 public:
  struct Arguments {
    std::optional<AgentSession> session;
    bool isLoadingDetails = false;
    bool showsTokenStats = true;
    bool isFavorite = false;
    bool isPinned = false;
    bool isArchived = false;
    QString note;
    QList<SessionFileEdit> fileEdits;
    bool canLoadMoreMessages = false;
    bool isLoadingMoreMessages = false;
    bool isLoadingAllMessages = false;
    QString suggestedMessageSearchQuery;
    std::optional<SecurityNavigationTarget> focusedMessage;
    std::function<void(QString, QString)> onUpdateNote;
    std::function<void(QString)> onTogglePinned;
    std::function<void(QString)> onToggleFavorite;
    std::function<void(QString)> onToggleArchive;
    std::function<void(QString)> onLoadMoreMessages;
    std::function<void(QString)> onLoadAllMessages;
  };

  DetailView(Arguments arguments, AppLanguage language, QWidget* parent = nullptr);

  void update(Arguments arguments, AppLanguage language);

  // The pane's own message search text.
  QString messageSearchText() const;

 private:
  void render();
  void rebuildMessages();

  Arguments arguments_;
  AppLanguage language_;
  bool rendering_ = false;
  std::optional<QString> appliedSuggestedQuery_;
  std::optional<QString> shownSessionID_;
  QList<ConversationMessage> shownMessages_;
  std::optional<AppLanguage> shownLanguage_;

  QStackedWidget* pages_;
  QLabel* emptyState_;
  QLabel* title_;
  QLabel* facts_;
  QPushButton* pinButton_;
  QPushButton* favoriteButton_;
  QPushButton* archiveButton_;
  QLabel* noteTitle_;
  QPlainTextEdit* noteEditor_;
  QPushButton* clearNoteButton_;
  QLineEdit* searchField_;
  QLabel* loadingLabel_;
  QScrollArea* messagesArea_;
  QWidget* messagesContainer_;
  QVBoxLayout* messagesLayout_;
  QPushButton* loadMoreButton_;
  QPushButton* loadAllButton_;
};

}  // namespace tamsel::app
