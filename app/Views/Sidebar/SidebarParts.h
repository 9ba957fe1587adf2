#pragma once

// The pieces the whole sidebar is drawn from: a section header shown exactly
// as given (never upper-cased), a titled section, and a selectable row with
// a symbol whose background is the accent colour while it is selected.

#include <QAbstractButton>
#include <QLabel>
#include <QString>
#include <QWidget>

namespace tamsel::app {

class SidebarSectionHeader final : public QLabel {
  Q_OBJECT

 public:
  explicit SidebarSectionHeader(const QString& title, QWidget* parent = nullptr);
};

class SidebarSection final : public QWidget {
  Q_OBJECT

 public:
  // Takes ownership of `content`.
  SidebarSection(const QString& title, QWidget* content, QWidget* parent = nullptr);
  void setTitle(const QString& title);
  // The title labels `control`, a control with a value: a reader names the
  // control by its value and gives the title beside it.
  void labelControl(QWidget* control);

 private:
  SidebarSectionHeader* header_;
};

class SidebarSelectionRow final : public QAbstractButton {
  Q_OBJECT

 public:
  SidebarSelectionRow(const QString& title, const QString& systemImage, QWidget* parent = nullptr);

  bool isSelected() const { return selected_; }
  void setSelected(bool selected);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString systemImage_;
  bool selected_ = false;
};

}  // namespace tamsel::app
