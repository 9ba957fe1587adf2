#pragma once

// What assistive tools read of the app's widgets where Qt's own interfaces
// say too little or too much: lists whose rows are read by their titles and
// whose keyboard row alone is focused, combo boxes named by their choice,
// tabs drawn as buttons that are page tabs, and the message list, a list.

#include <QAccessible>
#include <QHash>
#include <QListView>
#include <QPointer>
#include <functional>
#include <optional>

class QAbstractItemView;
class QAbstractScrollArea;
class QButtonGroup;
class QWidget;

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

// Installs the interfaces once for the whole process; every window that
// shows such widgets calls it before they are first read.
void installInterfaces();

// A list whose current row is announced as focused only while the list has
// the keyboard. QListView announces it on every change, one made elsewhere
// too (a sort, a selection in another column), and a screen reader then read
// a row the user was not on.
class KeyboardRowList : public QListView {
 public:
  using QListView::QListView;

 protected:
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  void announceCurrentRowSoon();
  bool rowAnnouncePending_ = false;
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

// Tab reaches only the chosen button of `buttons`, so the group is entered
// where the eye sees the choice; the arrows move the choice, as in a group of
// radio buttons.
void enterAtChosen(QButtonGroup* buttons);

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

// Says `text` to assistive tools as a status, without moving the focus: a
// polite one waits for the reader to finish, an assertive one (a refused
// save) interrupts. `from` is any widget of the window it concerns.
enum class Urgency { polite, assertive };
void announce(QWidget* from, const QString& text, Urgency urgency = Urgency::polite);

// A status line that shows after an action (a "copied" mark, an export's
// result): its text is said once as it appears or changes, not again while
// it stays; none means it is hidden.
// A status still shown across a change of the app's language is the same
// status in new words, and is not said again.
class StatusVoice {
 public:
  void show(QWidget* from, const std::optional<QString>& text, Urgency urgency = Urgency::polite);

 private:
  std::optional<QString> said_;
  QString language_;
};

// What the app itself tells assistive tools (statuses, a renamed row) is
// also handed to `observer` while one is set: Qt passes events on only
// while a screen reader listens, and a test listens here.
void setEventObserver(std::function<void(QAccessibleEvent*)> observer);

// Tells assistive tools `event` through the one gate every event passes
// (a focus told once, as the part focused within its object).
void tell(QAccessibleEvent* event);
// Whether a reader listens, or a test listens as one would: the app then
// tells what it tells a reader, through the gate, to the observer.
bool readerListens();
void listenAsReader(bool listening);

// Names `widget` for assistive tools, telling them only when the name changes:
// Qt announces every call, and a view that renders its texts again on each
// refresh would otherwise make a reader hear dozens of names that did not.
void setName(QWidget* widget, const QString& name);

// Tells assistive tools that `widget`'s description may have changed, where
// it has none of its own and is described by its tooltip, its placeholder or
// (a combo box) its name: Qt tells no change of those, and a reader keeps
// the description it read first ("搜索项目, Search projects" after a change
// of language). A tooltip's change is told by itself.
void describeAfresh(QWidget* widget);

// Return and Enter press the focused push, tool or row button, as Space does
// (a dialog's default button keeps them).
void pressButtonsWithReturn();

// Brings `part` of `widget` (all of it when null) into view in every scroll
// area it lies in, out to its window: each moves the least that shows it
// whole (its top where it is taller than the area). Shown in the nearest
// area alone, a list's row stayed below the window in a column that scrolls
// the list with the card above it. Every "brought into view" comes here.
void bringIntoView(QWidget* widget, const QRect& part = QRect());
// A row of an item view: the view scrolls to it by its own rule (a list laid
// out in batches waits for the row's place), then the row's rect is brought
// into view as above.
void bringIntoView(QAbstractItemView* view, const QModelIndex& index);
// The part of `part` of `widget` (in its coordinates) that shows, cut by the
// widget and every one it lies in out to its window (a scroll area's
// viewport among them); empty when none does, or the widget is hidden.
QRect shownPart(const QWidget* widget, const QRect& part);

}  // namespace tamsel::app::a11y
