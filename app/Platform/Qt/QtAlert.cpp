#include "Platform/Qt/QtAlert.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "Support/L10n.h"

namespace tamsel::app::platform {

namespace {

// Beside the title a window manager puts the window's icon and its buttons
// (minimise, maximise, close), in KDE's and openbox's frames alike.
constexpr int kTitleBarExtras = 160;

}  // namespace

int QtAlert::titleRoom(const QString& title, const QFont& font) {
  QFont bold = font;
  bold.setBold(true);
  return QFontMetrics(bold).horizontalAdvance(title) + kTitleBarExtras;
}

std::unique_ptr<QMessageBox> QtAlert::makeMessageBox(QWidget* parent, const QString& title,
                                                     const QString& message,
                                                     const QStringList& buttons) {
  auto box = std::make_unique<QMessageBox>(parent);
  box->setIcon(QMessageBox::NoIcon);
  box->setWindowTitle(title);
  box->setTextFormat(Qt::PlainText);
  box->setText(title);
  box->setInformativeText(message);
  // setTextFormat reaches the main text only; the informative label would
  // still guess at markup in, say, release notes.
  for (QLabel* label : box->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
  // A message box is as wide as its texts, and the window manager cuts a
  // title longer than that in the middle: a strut as wide as the title and
  // the title bar's buttons keeps the whole title in view.
  if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
    grid->addItem(
        new QSpacerItem(titleRoom(title, box->font()), 0, QSizePolicy::Fixed, QSizePolicy::Fixed),
        grid->rowCount(), 0, 1, grid->columnCount());

  const QStringList titles =
      buttons.isEmpty() ? QStringList{L10n::text(QStringLiteral("Close"), L10n::language())}
                        : buttons;
  for (qsizetype i = 0; i < titles.size(); ++i) {
    // One role for all keeps the buttons in the order given; a button box
    // would move the accept and reject roles to the platform's places.
    QPushButton* button = box->addButton(titles[i], QMessageBox::ActionRole);
    button->setProperty("buttonIndex", int(i));
    if (i == 0) box->setDefaultButton(button);
    if (i == titles.size() - 1) box->setEscapeButton(button);
  }
  return box;
}

int QtAlert::show(const QString& title, const QString& message, const QStringList& buttons) {
  const auto box = makeMessageBox(parent_.data(), title, message, buttons);
  box->exec();
  const QAbstractButton* clicked = box->clickedButton();
  if (clicked == nullptr) return -1;
  bool ok = false;
  const int index = clicked->property("buttonIndex").toInt(&ok);
  return ok ? index : -1;
}

}  // namespace tamsel::app::platform
