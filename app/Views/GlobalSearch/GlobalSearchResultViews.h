#pragma once

// The widgets of the global search result list: a header per project group
// and a clickable row per session. Every text from the index is plain text.

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>
#include <functional>

#include "Models/AgentSession.h"
#include "Views/GlobalSearch/GlobalSearchResults.h"

namespace tamsel::app {

namespace platform {
class AccessibilityMarkerView;
}

// The project name, its session count and its path.
class GlobalSearchProjectHeader final : public QWidget {
  Q_OBJECT

 public:
  GlobalSearchProjectHeader(const GlobalSearchProjectGroup& group, bool isFirst,
                            QWidget* parent = nullptr);

  QString countText() const;

 private:
  QLabel* count_;
};

// One result: the agent's icon, title, agent and time, why it matched, a
// snippet and the project path. A click, Space, Return or Enter, or a press
// of its marker, selects it.
class GlobalSearchResultRow final : public QAbstractButton {
  Q_OBJECT

 public:
  using SelectAction = std::function<void()>;

  GlobalSearchResultRow(const GlobalSearchResultRowContent& content, const QString& sessionID,
                        SelectAction onSelect, QWidget* parent = nullptr);

  bool isHovering() const { return isHovering_; }
  platform::AccessibilityMarkerView* marker() const { return marker_; }
  // The row's words anew (another language), on the same widgets: a row
  // holding the keyboard keeps it.
  void setContent(const GlobalSearchResultRowContent& content);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool hitButton(const QPoint& pos) const override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QRect backgroundRect() const;

  bool isHovering_ = false;
  platform::AccessibilityMarkerView* marker_;
  QLabel* title_;
  QLabel* agentName_;
  QLabel* age_;
  QLabel* match_ = nullptr;  // none when the row was built without a reason
  QLabel* snippet_;
  QLabel* path_;
};

}  // namespace tamsel::app
