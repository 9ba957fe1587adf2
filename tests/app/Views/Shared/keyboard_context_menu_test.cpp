#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QListView>
#include <QStringListModel>

#include "Views/Shared/Accessibility/KeyboardContextMenu.h"

namespace tamsel::app {
namespace {

// The keyboard's menu is the current row's, even while a batched list is
// still placing its rows (when no row is found by position) and whatever
// point the request carries; a mouse's menu is the clicked row's.
TEST(KeyboardContextMenu, TheKeyboardsMenuIsTheCurrentRowsWhileTheListIsStillLaidOut) {
  QStringList rows;
  for (int i = 0; i < 2000; ++i) rows << QStringLiteral("session %1").arg(i);
  QStringListModel model(rows);
  QListView view;
  view.setLayoutMode(QListView::Batched);
  view.setBatchSize(10);
  view.resize(300, 200);
  QList<int> asked;
  openRowMenus(view, [&](const QModelIndex& row, const QPoint&) { asked << row.row(); });
  view.setModel(&model);
  view.setCurrentIndex(model.index(3));
  view.show();

  requestKeyboardContextMenu(view);
  QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(-50, -50), QPoint(-50, -50));
  QCoreApplication::sendEvent(&view, &menuKey);
  EXPECT_EQ(asked, (QList<int>{3, 3}));

  asked.clear();
  view.setLayoutMode(QListView::SinglePass);
  view.doItemsLayout();
  const QRect fifth = view.visualRect(model.index(4));
  ASSERT_TRUE(fifth.isValid());
  emit view.customContextMenuRequested(fifth.center());
  EXPECT_EQ(asked, (QList<int>{4}));
}

}  // namespace
}  // namespace tamsel::app
