#pragma once

// Draws one project row of the sidebar (agent symbol, name, "agent · n
// sessions", the copy and open buttons, and the row's marks) and handles the
// clicks on it: a button runs its own action, anywhere else selects the row.

#include <QStyledItemDelegate>
#include <functional>
#include <optional>

#include "Support/AppLanguage.h"

namespace tamsel::app {

class ProjectRowMarks;

class ProjectRowDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  struct Hooks {
    std::function<std::optional<QString>()> selection;
    std::function<void(const QString& projectID)> onSelect;
    // The button of the row that has the keyboard (0 copy, 1 open), -1 for
    // the row itself, nullopt when the list does not have the keyboard.
    std::function<std::optional<int>(const QModelIndex&)> keyboardFocus;
  };

  enum Button { copyButton = 0, openButton = 1, buttonCount = 2 };

  // What a button does, as the row's click and the keyboard's press share it.
  void press(const QModelIndex& index, int button);

  ProjectRowDelegate(ProjectRowMarks& marks, Hooks hooks, QObject* parent = nullptr);

  void setLanguage(AppLanguage language) { language_ = language; }
  void setKeyboardFocus(std::function<std::optional<int>(const QModelIndex&)> keyboardFocus) {
    hooks_.keyboardFocus = std::move(keyboardFocus);
  }

  // Where the two buttons of a row drawn in `rowRect` lie.
  static QRect copyButtonRect(const QRect& rowRect, const QFont& font);
  static QRect openButtonRect(const QRect& rowRect, const QFont& font);
  // "agent · n sessions" in `width` pixels: the agent's name gives way
  // first, so the count is always read whole.
  static QString countsLine(const QString& agent, qint64 sessionCount, AppLanguage language,
                            const QFontMetrics& metrics, int width);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

 private:
  ProjectRowMarks& marks_;
  Hooks hooks_;
  AppLanguage language_ = AppLanguage::system;
};

}  // namespace tamsel::app
