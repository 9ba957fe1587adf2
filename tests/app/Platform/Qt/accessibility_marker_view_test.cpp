/*
 * Checks AccessibilityMarkerView, a zero-sized child widget whose object name carries an
 * identifier for tools walking the accessibility tree. Without an action it appears as an
 * invisible, unnamed grouping with no actions. With an action it is a button whose press action
 * runs that action. updateMarker switches identifier, role and action in place, on the same widget
 * and accessible interface.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QPushButton>
#include <QVBoxLayout>

#include "Platform/Qt/AccessibilityMarkerView.h"

namespace tamsel::app::platform {
namespace {

QAccessibleInterface* accessible(QWidget* widget) {
  return QAccessible::queryAccessibleInterface(widget);
}

// The marker's interface as a tool walking the tree from the element finds it.
QAccessibleInterface* childWithName(QWidget* element, const QString& identifier) {
  QAccessibleInterface* parent = accessible(element);
  if (parent == nullptr) return nullptr;
  // Looks only at the element's direct accessible children and matches by object name, not by
  // accessible name.
  for (int i = 0; i < parent->childCount(); ++i) {
    QAccessibleInterface* child = parent->child(i);
    if (child != nullptr && child->object() != nullptr &&
        child->object()->objectName() == identifier)
      return child;
  }
  return nullptr;
}

TEST(AccessibilityMarkerView, WithoutAnActionIsAGroupThatAnswersAPressWithFalse) {
  QWidget element;
  element.setObjectName("detail-view");
  // Parented to element, so Qt deletes the marker along with it.
  auto* marker = new AccessibilityMarkerView("detail-view", {}, &element);
  element.resize(200, 100);
  element.show();

  EXPECT_EQ(marker->size(), QSize(0, 0));
  EXPECT_EQ(marker->objectName(), "detail-view");
  QAccessibleInterface* found = childWithName(&element, "detail-view");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->object(), marker);
  EXPECT_EQ(found->role(), QAccessible::Grouping);
  // Found by its object name; a screen reader neither reads nor lists it.
  EXPECT_EQ(found->text(QAccessible::Name), QString());
  EXPECT_TRUE(found->state().invisible);
  ASSERT_NE(found->actionInterface(), nullptr);
  EXPECT_TRUE(found->actionInterface()->actionNames().isEmpty());
  // With no action, a direct press reports false and runs nothing.
  EXPECT_FALSE(marker->accessibilityPerformPress());
}

TEST(AccessibilityMarkerView, WithAnActionIsAButtonAndOnePressRunsItOnce) {
  QWidget row;
  int presses = 0;
  auto* marker = new AccessibilityMarkerView(
      "global-search-result-codex:s1", [&] { ++presses; }, &row);
  row.show();

  QAccessibleInterface* found = accessible(marker);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->role(), QAccessible::Button);
  QAccessibleActionInterface* actions = found->actionInterface();
  ASSERT_NE(actions, nullptr);
  EXPECT_EQ(actions->actionNames(), QStringList({QAccessibleActionInterface::pressAction()}));

  // The interface's press action and the direct call reach the same action: two presses, two runs.
  actions->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(presses, 1);
  EXPECT_TRUE(marker->accessibilityPerformPress());
  EXPECT_EQ(presses, 2);
  // A click on the zero-sized marker reaches nothing.
  EXPECT_TRUE(marker->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST(AccessibilityMarkerView, AnUpdateSwitchesRoleAndIdentifierOnTheSameWidget) {
  QWidget row;
  auto* marker = new AccessibilityMarkerView("detail-message-1", {}, &row);
  QAccessibleInterface* before = accessible(marker);
  int presses = 0;

  marker->updateMarker("detail-message-2", [&] { ++presses; });
  EXPECT_EQ(accessible(marker), before);  // the same widget, the same interface
  EXPECT_EQ(marker->objectName(), "detail-message-2");
  EXPECT_EQ(before->role(), QAccessible::Button);
  EXPECT_TRUE(marker->accessibilityPerformPress());

  // An empty action turns the same marker back into a grouping, and the earlier action no longer
  // runs, so presses stays at 1.
  marker->updateMarker("detail-message-2", {});
  EXPECT_EQ(before->role(), QAccessible::Grouping);
  EXPECT_FALSE(marker->accessibilityPerformPress());
  EXPECT_EQ(presses, 1);
  // Still one marker under row, so updates change the existing widget rather than adding one.
  EXPECT_EQ(row.findChildren<AccessibilityMarkerView*>().size(), 1);
}

// The running action replaces the marker's own action. The log line proves the running callable
// outlives that update and finishes.
TEST(AccessibilityMarkerView, AnActionThatReplacesItsOwnMarkersActionRunsWhole) {
  QWidget row;
  AccessibilityMarkerView* marker = nullptr;
  QStringList log;
  marker = new AccessibilityMarkerView(
      "global-search-result-a",
      [&] {
        marker->updateMarker("global-search-result-b", {});
        log.append("ran to its end");
      },
      &row);
  EXPECT_TRUE(marker->accessibilityPerformPress());
  EXPECT_EQ(log, QStringList({"ran to its end"}));
}

}  // namespace
}  // namespace tamsel::app::platform
