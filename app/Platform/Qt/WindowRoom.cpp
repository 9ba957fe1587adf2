#include "Platform/Qt/WindowRoom.h"

#include <QAbstractScrollArea>
#include <QComboBox>
#include <QDialog>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

namespace tamsel::app {

QSize windowRoom(const QWidget* near) {
  const QScreen* shownOn = near ? near->screen() : nullptr;
  if (!shownOn) return {};
  return shownOn->availableGeometry().size() - windowFrameAllowance;
}

void fitDialogToScreen(QDialog& dialog, const QWidget* near) {
  const QSize room = windowRoom(near ? near : &dialog);
  if (!room.isValid()) return;
  QLayout* layout = dialog.layout();
  const auto fits = [&] {
    if (layout) layout->activate();
    const QSize least = dialog.minimumSizeHint().expandedTo(dialog.minimumSize());
    return least.width() <= room.width() && least.height() <= room.height();
  };
  // A box of folders fills in once the dialog reads the folder, and asked
  // for the width of the longest path then: it shows its choice cut.
  for (auto* box : dialog.findChildren<QComboBox*>()) {
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(8);
  }
  if (!fits())
    // The lists scroll their rows: they give way to the buttons.
    for (auto* list : dialog.findChildren<QAbstractScrollArea*>())
      if (list->window() == &dialog) list->setMinimumSize(QSize(40, 40));
  // Qt fixes its tool buttons' size for a small font: at a large one their
  // icons were cut.
  for (auto* button : dialog.findChildren<QToolButton*>())
    if (button->minimumSize() == button->maximumSize())
      button->setFixedSize(button->size().expandedTo(button->minimumSizeHint()));
  if (layout && !fits()) {
    // Still more than the room: the dialog's content scrolls within it.
    auto* content = new QWidget;
    content->setLayout(layout);  // taken from the dialog, widgets and all
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("dialog-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    auto* outer = new QVBoxLayout(&dialog);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
    scroll->setMinimumSize(QSize(0, 0));
  }
  dialog.setMinimumSize(dialog.minimumSize().boundedTo(room));
  dialog.setMaximumSize(room.expandedTo(QSize(1, 1)));
  dialog.resize(dialog.sizeHint().expandedTo(dialog.minimumSizeHint()).boundedTo(room));
}

}  // namespace tamsel::app
