#include "Views/SessionList/ElidedComboBox.h"

#include <QStyleOptionComboBox>
#include <QStylePainter>

#include "Views/Shared/Layout/TextFit.h"

namespace tamsel::app {

namespace {

// The least it shows: a couple of letters and the ellipsis.
constexpr int shortestLetters = 2;

}  // namespace

ElidedComboBox::ElidedComboBox(QWidget* parent) : QComboBox(parent) {
  setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // Its text is shortened on purpose; the whole of it is the tooltip.
  markElidesText(this);
  connect(this, &QComboBox::currentIndexChanged, this, [this] { updateToolTip(); });
  watchModel();
}

void ElidedComboBox::setModel(QAbstractItemModel* model) {
  QComboBox::setModel(model);
  watchModel();
  updateToolTip();
}

// A renamed entry changes the text but not the current index.
void ElidedComboBox::watchModel() {
  disconnect(modelChanged_);
  modelChanged_ =
      connect(model(), &QAbstractItemModel::dataChanged, this, [this] { updateToolTip(); });
}

int ElidedComboBox::textRoom() const {
  QStyleOptionComboBox option;
  initStyleOption(&option);
  return style()
      ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this)
      .width();
}

QString ElidedComboBox::shownText() const {
  const QString text = currentText();
  return fontMetrics().elidedText(text, Qt::ElideRight, textRoom());
}

QSize ElidedComboBox::minimumSizeHint() const {
  QStyleOptionComboBox option;
  initStyleOption(&option);
  const QFontMetrics metrics = fontMetrics();
  int width = metrics.horizontalAdvance(u'M') * shortestLetters + metrics.horizontalAdvance(u'…');
  if (!option.currentIcon.isNull()) width += option.iconSize.width() + 4;
  const QSize contents(width, std::max(metrics.height(), option.iconSize.height()));
  return style()->sizeFromContents(QStyle::CT_ComboBox, &option, contents, this);
}

void ElidedComboBox::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  painter.setPen(palette().color(QPalette::Text));
  QStyleOptionComboBox option;
  initStyleOption(&option);
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  option.currentText = shownText();
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void ElidedComboBox::resizeEvent(QResizeEvent* event) {
  QComboBox::resizeEvent(event);
  updateToolTip();
}

void ElidedComboBox::updateToolTip() {
  const QString text = currentText();
  setToolTip(shownText() == text ? QString() : text);
}

}  // namespace tamsel::app
