#pragma once

// The two small views between the bubbles of the Messages tab: the day
// separator that opens each day's run, and the paging footer that offers
// the next page or the rest of the session while more can be loaded.

#include <QLocale>
#include <QWidget>
#include <functional>

#include "Support/AppLanguage.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace tamsel::app {

namespace detail {
class SymbolLabel;
}

class MessageDateSeparatorView final : public QWidget {
  Q_OBJECT

 public:
  explicit MessageDateSeparatorView(const QString& title, QWidget* parent = nullptr);
  QString title() const;

 private:
  detail::SymbolLabel* label_;
};

class LoadMoreMessagesView final : public QWidget {
  Q_OBJECT

 public:
  struct Inputs {
    qint64 shownCount = 0;
    qint64 totalCount = 0;
    bool isLoadingMore = false;
    bool isLoadingAll = false;
    bool canLoadAll = true;
    std::function<void()> onLoadMore;
    std::function<void()> onLoadAll;
  };

  explicit LoadMoreMessagesView(QWidget* parent = nullptr);
  void setInputs(Inputs inputs, AppLanguage language);

  QString line() const;
  bool showsProgress() const;
  QPushButton* loadMoreButton() const { return loadMore_; }
  QPushButton* loadAllButton() const { return loadAll_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Inputs inputs_;
  detail::SymbolLabel* line_;
  QProgressBar* progress_;
  QPushButton* loadMore_;
  QPushButton* loadAll_;
};

}  // namespace tamsel::app
