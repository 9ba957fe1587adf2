/*
 * Checks that QtClipboard::setText replaces whatever rich content the system clipboard held (HTML,
 * text, URLs) with one plain text, kept verbatim even when it looks like markup, and that an empty
 * QString leaves the clipboard text empty.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include "Platform/Qt/QtClipboard.h"

namespace tamsel::app::platform {
namespace {

TEST(QtClipboard, ReplacesEverythingTheClipboardHeldWithOnePlainText) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  ASSERT_NE(clipboard, nullptr);
  auto earlier = new QMimeData;
  earlier->setHtml("<b>rich</b>");
  earlier->setText("rich");
  earlier->setUrls({QUrl("file:///tmp/x")});
  clipboard->setMimeData(earlier);

  QtClipboard copy;
  const QString path = QString::fromUtf8("/Users/me/项目 <b>not markup</b>");
  copy.setText(path);
  const QMimeData* now = clipboard->mimeData();
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->text(), path);
  EXPECT_FALSE(now->hasHtml());
  EXPECT_FALSE(now->hasUrls());

  copy.setText(QString());
  EXPECT_EQ(clipboard->text(), "");
}

}  // namespace
}  // namespace tamsel::app::platform
