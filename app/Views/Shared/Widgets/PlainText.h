#pragma once

// Labels for text that comes from outside (titles, paths, notes, messages,
// errors): always plain text, so markup found in a history file is shown as
// written and never rendered.

#include <QLabel>
#include <QString>

namespace tamsel::app {

inline QLabel* plainLabel(const QString& text = {}, QWidget* parent = nullptr) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

}  // namespace tamsel::app
