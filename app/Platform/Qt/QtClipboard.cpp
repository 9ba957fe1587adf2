#include "Platform/Qt/QtClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace tamsel::app::platform {

void QtClipboard::setText(const QString& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return;
  // New data holding only the text, so no format of an earlier copy survives.
  auto data = new QMimeData;  // the clipboard takes ownership
  data->setText(text);
  clipboard->setMimeData(data, QClipboard::Clipboard);
}

}  // namespace tamsel::app::platform
