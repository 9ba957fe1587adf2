#pragma once

// The interfaces the app gives assistive tools: lists whose rows are read by
// their titles, rows built of widgets read as list items, tabs drawn as
// buttons that are page tabs, and choices of one read as radio groups.

#include <QAccessible>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

class QButtonGroup;

namespace tamsel::app::a11y {

// A list that marks its chosen row itself rather than through a selection
// (the sidebar's project) answers true for that row under this role, so
// assistive tools read the row as selected, as the eye sees it.
inline constexpr int chosenRowRole = Qt::UserRole + 0x0A11;

// A part of a widget with no object of its own (a list's row, a day of the
// heatmap), read through the widget that paints it: no children, focus or
// relations of its own unless a subclass says so.
class PartAccessible : public QAccessibleInterface {
 public:
  explicit PartAccessible(QWidget* owner) : owner_(owner) {}

  QObject* object() const override { return nullptr; }
  QWindow* window() const override;
  QList<std::pair<QAccessibleInterface*, QAccessible::Relation>> relations(
      QAccessible::Relation) const override {
    return {};
  }
  QAccessibleInterface* focusChild() const override { return nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override;
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  void setText(QAccessible::Text, const QString&) override {}

 protected:
  QPointer<QWidget> owner_;
};

// The parts a widget's interface hands out, made once each and registered
// with Qt (which owns them until this goes), so a tool asking twice gets the
// same object.
class PartCache {
 public:
  PartCache() = default;
  ~PartCache();
  PartCache(const PartCache&) = delete;
  PartCache& operator=(const PartCache&) = delete;

  QAccessibleInterface* part(int index, const std::function<QAccessibleInterface*()>& make);
  int indexOf(const QAccessibleInterface* part) const;
  // After the parts moved (rows inserted, removed, sorted, a new list):
  // each kept part is filed under `indexNow(part)`, and one that answers -1
  // (its item is gone) is dropped, so a tool holding it reads nothing rather
  // than whatever took its place.
  void refile(const std::function<int(QAccessibleInterface*)>& indexNow);

 private:
  QHash<int, QAccessible::Id> parts_;
};

// A widget standing as one row of a list (a search result, a source in
// Settings, a message) reads as the rows of a model's list do: a list item
// named by the texts it shows, in their order, read afresh each time; the
// buttons in it stay controls of their own. `place` ("3 of 12"), when set
// on the row as the property below, ends the name.
inline constexpr const char* rowPlaceProperty = "tamselRowPlace";
void readAsRow(QWidget* row);
// What `row` shows, as readAsRow names it: every label not hidden, in the
// order its layouts stand, its buttons left out.
QString shownLine(const QWidget* row);
// A widget holding such rows, read as their list.
void readAsList(QWidget* holder);

// Marks a checkable button as a page tab of its group rather than a toggle.
void markAsPageTab(QWidget* button);

// A choice of one drawn as segment buttons (an exclusive group): each button
// reads as a radio button, checked as drawn, and `holder`, named for what the
// choice steers, reads as their group. Page tabs keep their role.
void markAsChoiceOfOne(QWidget* holder, QButtonGroup* buttons);

// The texts a row or button shows, read as one line in their order: a part
// with nothing to read (blank, a lone separator) is left out, and no part
// ends in a separator, so nothing dangles.
QString spokenLine(const QStringList& parts);

// The names of one list's rows, in their order, told apart: a name another
// row reads too ends with its place ("2 of 5"). Two rows that show the same
// text (two sessions of one title, status and preview in a real history)
// are still two things to a reader. Model lists and rows read as rows
// (readAsRow) pass through it already; a list of buttons names its buttons
// with it.
QStringList namesApart(const QStringList& names);

}  // namespace tamsel::app::a11y
