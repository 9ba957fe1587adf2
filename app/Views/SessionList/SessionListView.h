#pragma once

// The session list column: title, search field, sort order, status line and
// the rows. The rows live in a QListView over SessionListModel, so tens of
// thousands of sessions cost one model reset, not one widget each.

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "Models/AgentSession.h"
#include "Models/ConversationStats.h"
#include "Models/Filters.h"
#include "Support/AppLanguage.h"
#include "Views/Shared/Binding.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;

namespace tamsel::app {

// One row per session; Qt::DisplayRole is the display title, the session
// itself under sessionRole.
class SessionListModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  static constexpr int sessionRole = Qt::UserRole + 1;
  static constexpr int secondLineRole = Qt::UserRole + 2;

  using QAbstractListModel::QAbstractListModel;

  // Resets the model only when the rows or what they show changed.
  void setRows(const QList<AgentSession>& sessions, const QHash<QString, AgentProject>& projects,
               const QSet<QString>& favorites, const QSet<QString>& pinned,
               const QSet<QString>& archived, AppLanguage language);
  const QList<AgentSession>& sessions() const { return sessions_; }
  int rowOf(const QString& sessionID) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  QList<AgentSession> sessions_;
  QHash<QString, AgentProject> projects_;
  QSet<QString> favorites_;
  QSet<QString> pinned_;
  QSet<QString> archived_;
  AppLanguage language_ = AppLanguage::english;
};

class SessionListView final : public QWidget {
  Q_OBJECT

 public:
  struct Arguments {
    QList<AgentSession> sessions;
    Binding<std::optional<QString>> selection;
    Binding<QString> query;
    bool isRefreshing = false;
    bool isSearching = false;
    bool isFiltering = false;
    std::optional<QString> errorMessage;
    bool isSearchingGlobally = false;
    ConversationStats stats;
    std::optional<QString> titleOverride;
    std::optional<QString> backButtonTitle;
    Binding<SessionSortOrder> sortOrder;
    bool showsTokenStats = true;
    QHash<QString, AgentProject> projectsByID;
    QSet<QString> favoriteSessionIDs;
    QSet<QString> pinnedSessionIDs;
    QSet<QString> archivedSessionIDs;
    QHash<QString, QString> sessionNotes;
    QString activeSearchQuery;
    std::function<void(QString)> onTogglePinned;
    std::function<void(QString)> onToggleFavorite;
    std::function<void(QString)> onToggleArchive;
    std::function<void()> onRefresh;
    std::function<void()> onOpenSettings;
    std::function<void()> onNavigateBack;  // may be empty
    Binding<bool> isSearchFocused;
  };

  SessionListView(Arguments arguments, AppLanguage language, QWidget* parent = nullptr);

  void update(Arguments arguments, AppLanguage language);

  QListView* listView() const { return list_; }
  SessionListModel* model() const { return model_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void render();
  void showRowMenu(const QPoint& position);

  Arguments arguments_;
  AppLanguage language_;
  bool rendering_ = false;

  QPushButton* backButton_;
  QLabel* title_;
  QLabel* countLabel_;
  QPushButton* refreshButton_;
  QLineEdit* searchField_;
  QComboBox* sortMenu_;
  QLabel* statusLabel_;
  QListView* list_;
  SessionListModel* model_;
  QWidget* emptyState_;
  QLabel* emptyTitle_;
  QPushButton* sourcesButton_;
};

}  // namespace tamsel::app
