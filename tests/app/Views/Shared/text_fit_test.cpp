#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>

#include "Views/Shared/Layout/TextFit.h"

namespace tamsel::app {
namespace {

// Where a path too long for its room is cut: in its folders while the file
// name fits whole, in its middle when even the file name does not.
TEST(TextFit, APathIsCutInItsFoldersKeepingTheFileName) {
  const QFontMetricsF metrics(QApplication::font());
  const auto widthOf = [&](const QString& text) { return metrics.horizontalAdvance(text); };
  struct Case {
    QString path;
    qreal room;
    QString starts, ends;  // what the shown text starts and ends with
    bool cut;
  };
  const QString folders = QStringLiteral("/home/ada/.codex/sessions/2024/04/03");
  const QString longName = QStringLiteral("/rollout-2024-04-03T09-31-12-019d3a7b-5f0c-7c21.jsonl");
  const Case cases[] = {
      {folders + "/a1.jsonl", widthOf(folders + "/a1.jsonl") + 1, folders + "/a1.jsonl", "", false},
      {folders + "/a1.jsonl", widthOf("/home/ada/a1.jsonl"), "/home", "…/a1.jsonl", true},
      {folders + longName, widthOf(longName) / 2, "/home", ".jsonl", true},
      {QStringLiteral("no-slash-but-a-rather-long-name.txt"), 60, "no", ".txt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    const QString shown = elidedPath(c.path, metrics, c.room);
    EXPECT_LE(widthOf(shown), c.room);
    EXPECT_EQ(shown.contains(u'…'), c.cut) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(c.starts)) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(c.ends)) << shown.toStdString();
  }
}

// A label of two lines showing one is as tall as that line's lowest ink: the
// underscores of "sync_worker_loop" sit below the rounded descent in some
// fonts and sizes.
TEST(TextFit, ALabelIsTallEnoughForTheInkOfItsLastLine) {
  for (const int pixels : {9, 10, 11, 12, 13, 15, 17}) {
    SCOPED_TRACE(pixels);
    QFont font = QApplication::font();
    font.setPixelSize(pixels);
    for (const int lines : {1, 2}) {
      ElidedLabel label(QStringLiteral("sync_worker_loop typed gjpqy"), lines);
      label.setFont(font);
      const int height = label.heightForWidth(4000);
      const QFontMetrics metrics(font);
      EXPECT_GE(height, metrics.ascent() + metrics.tightBoundingRect(label.text()).bottom() + 1)
          << lines << " lines";
    }
  }
}

}  // namespace
}  // namespace tamsel::app
