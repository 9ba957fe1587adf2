#pragma once

// The global search panel on screen: a dimmed backdrop over the whole window
// and a card with the search bar and the result area. It presents a
// GlobalSearchPanel, which it owns, and forwards what the user does to it.

#include <QFrame>
#include <QPixmap>
#include <QWidget>
#include <memory>
#include <optional>

#include "Models/SameShownSession.h"
#include "Views/GlobalSearch/GlobalSearchPanel.h"
#include "Views/Shared/Accessibility/Announcements.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QScrollArea;
class QToolButton;
class QVariantAnimation;
class QVBoxLayout;

namespace tamsel::app {

class GlobalSearchResultRow;

class GlobalSearchPanelWidget final : public QWidget {
  Q_OBJECT

 public:
  // The card's size where the window has room for it; less where not.
  static constexpr int cardWidth = 720;
  static constexpr int resultAreaHeight = 420;

  GlobalSearchPanelWidget(std::unique_ptr<GlobalSearchPanel> panel, QWidget* parent = nullptr);
  ~GlobalSearchPanelWidget() override;

  GlobalSearchPanel& panel() const { return *panel_; }
  QFrame* card() const { return card_; }
  QLineEdit* searchField() const { return field_; }
  QToolButton* closeButton() const { return closeButton_; }
  // The result list's scroll area; null while a placeholder shows.
  QScrollArea* resultsArea() const { return results_; }
  // How far the entrance has come (0 to 1) while it runs; none otherwise.
  std::optional<qreal> entranceProgress() const;
  void finishEntrance();
  // The controls Tab and Shift+Tab cycle through while the panel is open,
  // in the order they stand: the field, the close button, the results.
  QList<QWidget*> tabStops() const;
  // Puts the keyboard in the search field (Ctrl+F while the panel is open).
  void focusSearchField();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void buildSearchBar(QVBoxLayout* cardLayout);
  void placeCard();
  void startEntrance();
  void refreshResultArea();
  void buildResultArea();
  // The texts in the panel's language: on building, and again on a switch.
  void applyLanguage();
  void relabelResultArea();
  void announceResults();
  void showPlaceholder(const QString& symbol, const QString& title, const QString& description);
  void showResultList();
  void discardResultContent();
  QString text(const char* english) const;

  std::unique_ptr<GlobalSearchPanel> panel_;
  QFrame* card_;
  QHBoxLayout* bar_ = nullptr;
  QPixmap shadow_;  // the card's, drawn for its size
  QLineEdit* field_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QToolButton* closeButton_ = nullptr;
  QWidget* resultArea_;
  QVBoxLayout* resultAreaLayout_;
  QWidget* resultContent_ = nullptr;  // the placeholder or the scroll area
  QScrollArea* results_ = nullptr;
  // The result list's heading and rows, with the session each row shows.
  QLabel* resultsTitle_ = nullptr;
  QList<std::pair<GlobalSearchResultRow*, AgentSession>> rows_;
  QVariantAnimation* entrance_ = nullptr;

  // What the result area was last built for, so typing that changes neither
  // the results nor the trimmed query rebuilds nothing.
  struct Built {
    GlobalSearchPanel::ResultContent content;
    QString trimmedQuery;
    QList<AgentSession> results;
    std::optional<QString> searchError;
    // The results compare as shown, never by their messages' texts.
    bool operator==(const Built& other) const {
      return content == other.content && trimmedQuery == other.trimmedQuery &&
             sameShownSessions(results, other.results) && searchError == other.searchError;
    }
  };
  std::optional<Built> built_;
  a11y::StatusVoice resultVoice_;
};

}  // namespace tamsel::app
