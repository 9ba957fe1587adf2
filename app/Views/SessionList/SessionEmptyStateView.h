#pragma once

// The two stand-ins of the session list's content: the empty state laid over
// an empty list (why it is empty, and the two ways out) and the placeholder
// rows shown while the main window recomputes the list.

#include <QStringList>
#include <QWidget>
#include <functional>

#include "Support/AppLanguage.h"
#include "Views/SessionList/SessionListPane.h"

class QLabel;
class QPushButton;

namespace tamsel::app {

class SessionEmptyStateView final : public QWidget {
  Q_OBJECT

 public:
  SessionEmptyStateView(std::function<void()> onRefresh, std::function<void()> onOpenSettings,
                        QWidget* parent = nullptr);

  // `searchedLocations`, given when the whole library is empty, are named
  // in the message; `noIndexYet` says there is no library to be empty yet.
  void update(bool isSearchingGlobally, bool hasError, AppLanguage language,
              const QStringList& searchedLocations = {}, bool noIndexYet = false,
              EmptyListScope scope = EmptyListScope::library);
  void setCallbacks(std::function<void()> onRefresh, std::function<void()> onOpenSettings);

  QLabel* titleLabel() const { return title_; }
  QLabel* messageLabel() const { return message_; }
  QPushButton* refreshButton() const { return refresh_; }
  QPushButton* sourcesButton() const { return sources_; }

 private:
  std::function<void()> onRefresh_;
  std::function<void()> onOpenSettings_;
  QLabel* image_;
  QLabel* title_;
  QLabel* message_;
  QPushButton* refresh_;
  QPushButton* sources_;
};

class SessionListSkeletonView final : public QWidget {
  Q_OBJECT

 public:
  explicit SessionListSkeletonView(QWidget* parent = nullptr);

  void setLanguage(AppLanguage language);
  QLabel* noteLabel() const { return note_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* note_;
};

}  // namespace tamsel::app
