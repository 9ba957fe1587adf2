#pragma once

// The findings sheet: the redacted findings of the secret scan in a list, the
// chosen one in detail, and the three actions on it (follow it to its
// session, copy its redacted record, ignore it). It shows and copies only the
// finding record; the excerpt is the one the scanner already redacted.

#include <QAbstractListModel>
#include <QDialog>
#include <QStyledItemDelegate>
#include <functional>
#include <memory>
#include <optional>

#include "Models/SecurityReview.h"
#include "Support/AppLanguage.h"
#include "Views/Security/SecurityFindingsSelection.h"

class QBoxLayout;
class QFrame;
class QLabel;
class QListView;
class QPushButton;
class QScrollArea;
class QToolButton;
class QStackedWidget;
class QWidget;

namespace tamsel::app {

namespace platform {
class Clipboard;
}

// The list's rows, one per finding in the host's order; a row's identity is
// its finding's id.
class SecurityFindingListModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { findingIDRole = Qt::UserRole + 1, isSelectedRole };

  explicit SecurityFindingListModel(const SecurityFindingsSelection& selection,
                                    QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  const SecurityFinding* finding(int row) const;
  int rowOf(const QString& findingID) const;

  void setLanguage(AppLanguage language) { language_ = language; }
  AppLanguage language() const { return language_; }
  // The selection's list changed (rows come and go) or only its choice did.
  void reload();
  void selectionChanged();

 private:
  const SecurityFindingsSelection& selection_;
  AppLanguage language_ = AppLanguage::english;
};

// Paints `SecurityFindingListRow`s: the severity symbol, the label and the
// severity word, two lines of the excerpt and the agent's name, on the accent
// backdrop when chosen. Rows are painted only when they scroll into view.
class SecurityFindingListRow final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// One fact of the detail: a title in a narrow column and a selectable value.
class SecurityFindingDetailRow final : public QWidget {
  Q_OBJECT

 public:
  explicit SecurityFindingDetailRow(QWidget* parent = nullptr);
  void set(const QString& title, const QString& value);
  QString title() const;
  QString value() const;
  // The titles of the facts form one column, as wide as the widest.
  int titleWidthHint() const;
  void setTitleWidth(int width);

 private:
  QLabel* title_;
  QLabel* value_;
};

// A counter tile: symbol, value and title on one line that keeps its width.
class SecurityCompactMetric final : public QWidget {
  Q_OBJECT

 public:
  SecurityCompactMetric(const QString& title, const QString& value, const QString& systemImage,
                        QWidget* parent = nullptr);
  QString title() const;
  QString value() const;

 private:
  QLabel* value_;
  QLabel* title_;
};

class SecurityFindingsSheetView final : public QDialog {
  Q_OBJECT

 public:
  struct Arguments {
    QList<SecurityFinding> findings;
    // Every finding the scan counted; the list holds at most a first part of
    // them. Absent: the list is all.
    std::optional<qint64> totalCount;
    std::function<void(SecurityFinding)> onShowAffectedSession;
    std::function<void(SecurityFinding)> onIgnore;
  };

  SecurityFindingsSheetView(Arguments arguments, AppLanguage language,
                            std::shared_ptr<platform::Clipboard> clipboard,
                            QWidget* parent = nullptr);

  // A new list from the host (the scan or the ignored set changed).
  void setFindings(QList<SecurityFinding> findings, std::optional<qint64> totalCount = {});
  void setLanguage(AppLanguage language);
  // Without a scan summary the host keeps the sheet but gives it no content.
  void setContentShown(bool shown);

  const SecurityFindingsSelection& selection() const { return selection_; }
  std::optional<QString> selectedFindingID() const { return selection_.selectedFindingID(); }
  bool didCopy() const { return selection_.didCopy(); }
  std::optional<SecurityFinding> selectedFinding() const { return selection_.selectedFinding(); }

  // What a click on the list, the buttons and the close button does.
  void chooseRow(int row);
  void showAffectedSession();
  void copyRedactedDetails();
  void ignoreFinding();

  QListView* findingsList() const { return list_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fitToScreen();
  // The detail beside the list where the sheet is wide enough for it to be
  // at least as wide as the list, under it where not.
  void arrangeSplit();
  void render();
  // Puts the list's current row (the keyboard's) on the finding on display.
  void showChoiceInList();
  void renderDetail(const SecurityFinding& finding);
  QString emptyStateText() const;

  Arguments arguments_;
  AppLanguage language_;
  std::optional<qint64> totalCount_;
  std::shared_ptr<platform::Clipboard> clipboard_;
  SecurityFindingsSelection selection_;
  SecurityFindingListModel* model_;
  // The finding Ignore was pressed on, until the host's new list drops it.
  std::optional<QString> ignoredFindingID_;

  QWidget* content_;
  QLabel* title_;
  QLabel* subtitle_;
  QToolButton* closeButton_;
  QStackedWidget* body_;
  QLabel* placeholderText_;
  QListView* list_;
  QBoxLayout* splitRow_ = nullptr;
  QFrame* splitDivider_ = nullptr;
  QScrollArea* detailScroll_ = nullptr;
  QLabel* detailSymbol_;
  QLabel* detailLabel_;
  QLabel* detailSeverity_;
  QLabel* detailContext_;
  SecurityFindingDetailRow* agentRow_;
  SecurityFindingDetailRow* projectRow_;
  SecurityFindingDetailRow* sourceRow_;
  SecurityFindingDetailRow* sessionRow_;
  SecurityFindingDetailRow* messageRow_;
  QLabel* excerptHeading_;
  QLabel* excerpt_;
  QPushButton* openButton_;
  QPushButton* copyButton_;
  QPushButton* ignoreButton_;
  QWidget* copiedMark_;
  QLabel* copiedText_;
};

}  // namespace tamsel::app
