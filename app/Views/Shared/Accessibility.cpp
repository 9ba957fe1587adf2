#include "Views/Shared/Accessibility.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QListView>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <QWindow>
#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "Support/L10n.h"

namespace tamsel::app::a11y {

namespace {

std::function<void(QAccessibleEvent*)>& eventObserver() {
  static std::function<void(QAccessibleEvent*)> observer;
  return observer;
}

// The object a focus event tells of, as who holds it and which of its parts
// (-1 for the object itself), with the name it was told by.
struct Focused {
  QPointer<QObject> holder;
  int part = -1;
  QString name;
  bool operator==(const Focused& other) const {
    return holder && holder == other.holder && part == other.part && name == other.name;
  }
};

Focused& lastFocused() {
  static Focused focused;
  return focused;
}

// Where the windows stand for a reader: the one whose focus it was last
// told, and a focus told in a window that did not have the keyboard yet (a
// row taking it back as its menu closes, before the window is active again).
struct Windows {
  QPointer<QWindow> toldActive;
  Focused held;
  QPointer<QWindow> heldIn;
};

Windows& windows() {
  static Windows state;
  return state;
}

// Whether a modal window keeps `window` from the keyboard: the one it opened
// over, or every other window for one modal to the whole app. A window over
// the modal one (its own dialog, a popup) is not kept.
bool blockedByModal(const QWindow* window) {
  const QWindow* modal = QGuiApplication::modalWindow();
  if (!modal || !window || modal == window) return false;
  for (const QWindow* up = window; up; up = up->transientParent())
    if (up == modal) return false;
  if (modal->modality() == Qt::ApplicationModal) return true;
  for (const QWindow* up = modal->transientParent(); up; up = up->transientParent())
    if (up == window) return true;
  return false;
}

// Every event for assistive tools passes here, Qt's and the app's, before
// the bridge: one key is heard as one thing. A focus event for an object
// that has a focused part of its own (a list and the keyboard's row) tells
// of the part, once: the list, then the row, then the row again, was three
// things heard for one key. An event whose object is gone is dropped.
// A focus in a window without the keyboard waits until the window takes
// it, and is told then: heard before, it was heard again once the window
// was active.
// On to the observer and the bridge, as Qt sends an event with no handler.
void pass(QAccessibleEvent* event) {
  if (eventObserver()) eventObserver()(event);
  const QAccessible::UpdateHandler self = QAccessible::installUpdateHandler(nullptr);
  QAccessible::updateAccessibility(event);
  QAccessible::installUpdateHandler(self);
}

bool passes(QAccessibleEvent* event) {
  switch (event->type()) {
    case QAccessible::PopupMenuStart:
    case QAccessible::PopupMenuEnd:
    case QAccessible::DialogStart:
    case QAccessible::DialogEnd:
      // A focus after a menu or dialog is heard anew, though it was before.
      lastFocused() = {};
      return true;
    case QAccessible::Focus:
      break;
    default:
      return true;
  }
  QAccessibleInterface* told = event->accessibleInterface();
  if (!told || !told->isValid()) return false;
  if (QAccessibleInterface* part = told->focusChild(); part && part->isValid()) told = part;
  if (!told->object() && !told->parent()) return false;
  Focused now = told->object()
                    ? Focused{told->object(), -1, {}}
                    : Focused{told->parent()->object(), told->parent()->indexOfChild(told), {}};
  now.name = told->text(QAccessible::Name);
  // What is not shown never holds the keyboard: a closed combo box's list
  // moves its row as a letter is typed on the box, and its row was heard as
  // a second thing and stayed focused beside the box.
  if (const auto* shown = qobject_cast<const QWidget*>(now.holder.data());
      shown && !shown->isVisible())
    return false;
  QWindow* at = told->window();
  // None in a window a modal one keeps from the keyboard (the window under
  // the welcome sheet, which the window manager may activate on the way).
  if (blockedByModal(at)) return false;
  if (at && at->type() != Qt::Popup && at != QGuiApplication::focusWindow()) {
    // Told once the window has the keyboard.
    windows().held = now;
    windows().heldIn = at;
    return false;
  }
  if (now == lastFocused()) return false;
  lastFocused() = now;
  windows().held = {};
  if (told != event->accessibleInterface()) {
    QAccessibleEvent asTold(told, QAccessible::Focus);
    pass(&asTold);
    return false;
  }
  return true;
}

void gate(QAccessibleEvent* event) {
  if (passes(event)) pass(event);
}

bool& listeningAsReader() {
  static bool listening = false;
  return listening;
}

// An event of the app's own: to Qt unless Qt sends it itself (`qtSends`, a
// widget shown), and through the gate to the observer; with no reader
// listening Qt sends nothing, and the observer has it here.
void send(QAccessibleEvent* event, bool qtSends = false) {
  if (QAccessible::isActive()) {
    if (!qtSends) QAccessible::updateAccessibility(event);
    return;
  }
  if (listeningAsReader()) {
    gate(event);
    return;
  }
  if (eventObserver()) eventObserver()(event);
}

const char* const pageTabProperty = "tamselPageTab";
const char* const choiceItemProperty = "tamselChoiceItem";
const char* const choiceGroupProperty = "tamselChoiceGroup";
const char* const rowProperty = "tamselListRow";
const char* const rowListProperty = "tamselRowList";

// `name` ended by its place in a list of `count`, "2 of 5".
QString withPlace(const QString& name, int place, int count) {
  return spokenLine(
      {name, L10n::text(QStringLiteral("%1 of %2"), L10n::language()).arg(place).arg(count)});
}

QString withoutMnemonic(QString text) {
  // "&&" is a shown ampersand; a lone "&" marks the mnemonic.
  for (qsizetype i = 0; i < text.size(); ++i)
    if (text[i] == u'&') text.remove(i, 1);
  return text;
}

// What a row of a list reads as by itself: its model's words for assistive
// tools, its title, or the name of the widget it holds.
QString ownName(const QListView* view, const QModelIndex& index) {
  QString name = index.data(Qt::AccessibleTextRole).toString();
  if (name.isEmpty()) name = index.data(Qt::DisplayRole).toString();
  if (QWidget* held = view->indexWidget(index); name.isEmpty() && held)
    name = held->accessibleName();
  return name;
}

// `name` of `view`'s row `row`, with its place when another row reads alike.
QString apartInList(const QListView* view, int row, const QString& name);

// A row of a list, read by the title its model gives assistive tools.
class ListRowAccessible final : public PartAccessible, public QAccessibleActionInterface {
 public:
  // Follows its item, not its row number: after the rows move it reads the
  // same item, and once the item is gone, nothing.
  ListRowAccessible(QListView* view, int row)
      : PartAccessible(view), item_(view->model()->index(row, 0, view->rootIndex())) {}

  bool isValid() const override {
    return view() && item_.isValid() && item_.model() == view()->model();
  }
  int row() const { return isValid() ? item_.row() : -1; }
  // A row that holds a widget (a card heading the list) has it as its child.
  QAccessibleInterface* child(int i) const override {
    QWidget* held = i == 0 && isValid() ? view()->indexWidget(index()) : nullptr;
    return held ? QAccessible::queryAccessibleInterface(held) : nullptr;
  }
  int childCount() const override { return isValid() && view()->indexWidget(index()) ? 1 : 0; }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return child && child == this->child(0) ? 0 : -1;
  }

  QString text(QAccessible::Text t) const override {
    if (!isValid()) return {};
    const QModelIndex index = this->index();
    if (t == QAccessible::Name) return readName_ = name();
    if (t == QAccessible::Description) return index.data(Qt::AccessibleDescriptionRole).toString();
    return {};
  }
  QRect rect() const override {
    if (!isValid()) return {};
    const QRect local = view()->visualRect(index());
    return QRect(view()->viewport()->mapToGlobal(local.topLeft()), local.size());
  }
  QAccessible::Role role() const override { return QAccessible::ListItem; }
  QAccessible::State state() const override {
    QAccessible::State state;
    if (!isValid()) {
      state.invalid = true;
      return state;
    }
    const QModelIndex index = this->index();
    state.selectable = true;
    state.focusable = true;
    if ((view()->selectionModel() && view()->selectionModel()->isSelected(index)) ||
        index.data(chosenRowRole).toBool())
      state.selected = true;
    // Only the row the keyboard is on, and only while the list has it: a
    // list's remembered row is no focus of its own.
    if (view()->hasFocus() && view()->currentIndex() == index) state.focused = true;
    if (view()->isRowHidden(item_.row()) ||
        !view()->viewport()->rect().intersects(view()->visualRect(index)))
      state.offscreen = true;
    return state;
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                : nullptr;
  }
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    if (name != pressAction() || !isValid()) return;
    view()->setCurrentIndex(index());
    emit view()->activated(index());
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

  // Whether the name differs from the one last read or told (a change that
  // leaves it alike, a count elsewhere, a repaint, is not worth telling);
  // the new one counts as told.
  bool takeNameChange() {
    if (!isValid()) return false;
    const QString now = name();
    if (now == readName_) return false;
    readName_ = now;
    return true;
  }

 private:
  QString name() const { return apartInList(view(), item_.row(), ownName(view(), index())); }
  QListView* view() const { return static_cast<QListView*>(owner_.data()); }
  QModelIndex index() const { return item_; }

  mutable QString readName_;

  QPersistentModelIndex item_;
};

// A list with its rows as children. Qt's own table interface marks the
// current row focused even while another control has the keyboard, so a
// window with three lists had three focused objects.
class ListAccessible final : public QAccessibleWidget {
 public:
  explicit ListAccessible(QListView* view) : QAccessibleWidget(view, QAccessible::List) {
    watchModel();
  }

  int childCount() const override {
    return view()->model() ? view()->model()->rowCount(view()->rootIndex()) : 0;
  }
  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= childCount()) return nullptr;
    if (view()->model() != watched_) const_cast<ListAccessible*>(this)->watchModel();
    return rows_.part(index, [&] { return new ListRowAccessible(view(), index); });
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return rows_.indexOf(child);
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    const QModelIndex index = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
    return index.isValid() ? child(index.row()) : nullptr;
  }
  QAccessibleInterface* focusChild() const override {
    const QModelIndex current = view()->currentIndex();
    return view()->hasFocus() && current.isValid() ? child(current.row()) : nullptr;
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    // The keyboard's row carries the focus; the list only while it has none.
    if (view()->currentIndex().isValid()) state.focused = false;
    return state;
  }

  // How many rows read `name` by themselves, counted once per change of the
  // list, when first asked.
  int rowsNamed(const QString& name) const {
    const QAbstractItemModel* model = view()->model();
    // A model not watched yet tells no change: counted, not kept.
    const bool kept = model && model == watched_;
    if (!ownNames_ || !kept) {
      QHash<QString, int> counted;
      for (int r = 0; model && r < model->rowCount(view()->rootIndex()); ++r)
        ++counted[ownName(view(), model->index(r, 0, view()->rootIndex()))];
      if (!kept) return counted.value(name);
      ownNames_ = std::move(counted);
    }
    return ownNames_->value(name);
  }

 private:
  QListView* view() const { return static_cast<QListView*>(widget()); }

  // As Qt's item views do: the cached rows follow the model's changes, and
  // a new list (a reset, a new model) drops them all.
  void watchModel() {
    watcher_ = std::make_unique<QObject>();
    watched_ = view()->model();
    rows_.refile([](QAccessibleInterface*) { return -1; });
    if (!watched_) return;
    QAbstractItemModel* model = watched_;
    ownNames_.reset();
    const auto refile = [this] {
      ownNames_.reset();
      rows_.refile([](QAccessibleInterface* part) {
        return static_cast<ListRowAccessible*>(part)->row();
      });
    };
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
      QObject::connect(model, signal, watcher_.get(), refile);
    QObject::connect(model, &QAbstractItemModel::rowsMoved, watcher_.get(), refile);
    QObject::connect(model, &QAbstractItemModel::layoutChanged, watcher_.get(), refile);
    QObject::connect(model, &QAbstractItemModel::modelReset, watcher_.get(), refile);
    // A row renamed under the keyboard is told, as its new name.
    QObject::connect(model, &QAbstractItemModel::dataChanged, watcher_.get(),
                     [this](const QModelIndex& from, const QModelIndex& to) {
                       ownNames_.reset();
                       const QModelIndex current = view()->currentIndex();
                       if (!view()->hasFocus() || !current.isValid() ||
                           current.row() < from.row() || current.row() > to.row())
                         return;
                       auto* row = static_cast<ListRowAccessible*>(child(current.row()));
                       if (row && row->takeNameChange()) {
                         QAccessibleEvent event(row, QAccessible::NameChanged);
                         send(&event);
                       }
                     });
  }

  mutable PartCache rows_;
  QPointer<QAbstractItemModel> watched_;
  std::unique_ptr<QObject> watcher_;
  mutable std::optional<QHash<QString, int>> ownNames_;
};

QString apartInList(const QListView* view, int row, const QString& name) {
  auto* list = dynamic_cast<ListAccessible*>(
      QAccessible::queryAccessibleInterface(const_cast<QListView*>(view)));
  if (!list || name.isEmpty() || list->rowsNamed(name) < 2) return name;
  return withPlace(name, row + 1, list->childCount());
}

// A combo box reads as Qt's own does on Linux: named by its choice, which
// Qt tells again as the choice changes, its list its child. What it is for
// stands beside its choice, never in its place: a label shown beside it (its
// buddy) is its Label relation, and a label it is only given (its description,
// or its accessible name where nothing shows one) is its description. Named
// by its label, it was heard as "Agent" at every choice and never said one.
class ComboAccessible final : public QAccessibleWidget {
 public:
  explicit ComboAccessible(QComboBox* combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {}

  QString text(QAccessible::Text t) const override {
    const QString chosen = combo()->currentText();
    switch (t) {
      case QAccessible::Value: return chosen;
      // With nothing chosen, what it is for.
      case QAccessible::Name: return chosen.isEmpty() ? label() : chosen;
      case QAccessible::Description: {
        if (!combo()->accessibleDescription().isEmpty()) return combo()->accessibleDescription();
        if (!shownLabel() && !combo()->accessibleName().isEmpty()) return combo()->accessibleName();
        // A narrow combo box's tooltip is its whole choice, already its name.
        const QString tip = QAccessibleWidget::text(t);
        return tip == chosen ? QString() : tip;
      }
      default: return QAccessibleWidget::text(t);
    }
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.expandable = true;
    const bool open = combo()->view() && combo()->view()->isVisible();
    state.expanded = open;
    state.collapsed = !open;
    return state;
  }
  // Its list of choices, as Qt's own combo box has it: the list's interface
  // names the combo box its parent.
  int childCount() const override { return combo()->view() ? 1 : 0; }
  QAccessibleInterface* child(int index) const override {
    return index == 0 && combo()->view() ? QAccessible::queryAccessibleInterface(combo()->view())
                                         : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return child && combo()->view() && child->object() == combo()->view() ? 0 : -1;
  }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QStringList actionNames() const override {
    return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& name) override {
    if (name == showMenuAction() || name == pressAction())
      combo()->showPopup();
    else
      QAccessibleWidget::doAction(name);
  }

 private:
  QComboBox* combo() const { return static_cast<QComboBox*>(widget()); }
  QLabel* shownLabel() const {
    for (const auto& [other, relation] : relations(QAccessible::Label))
      if (auto* label = qobject_cast<QLabel*>(other->object()); label && !label->text().isEmpty())
        return label;
    return nullptr;
  }
  QString label() const {
    if (QLabel* shown = shownLabel()) return withoutMnemonic(shown->text());
    return combo()->accessibleDescription().isEmpty() ? combo()->accessibleName()
                                                      : combo()->accessibleDescription();
  }
};

// A progress bar gives its value as its text shows it (Qt gives the bare
// number). One with no range, a busy indicator, has no value to give (Qt
// read it as "-1"): it reads as busy while it shows.
class ProgressAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit ProgressAccessible(QProgressBar* bar)
      : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ValueInterface && !busy())
      return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return busy() ? QString() : bar()->text();
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.busy = busy() && bar()->isVisible();
    return state;
  }
  QVariant currentValue() const override { return bar()->value(); }
  void setCurrentValue(const QVariant&) override {}
  QVariant maximumValue() const override { return bar()->maximum(); }
  QVariant minimumValue() const override { return bar()->minimum(); }
  QVariant minimumStepSize() const override { return 1; }

 private:
  QProgressBar* bar() const { return static_cast<QProgressBar*>(widget()); }
  bool busy() const { return bar()->minimum() == bar()->maximum(); }
};

// A button drawn as one of several where one is chosen: a page tab,
// selected while its page shows, or a segment of a choice of one, a radio
// button checked as it is drawn.
class ChosenButtonAccessible final : public QAccessibleWidget {
 public:
  ChosenButtonAccessible(QAbstractButton* button, QAccessible::Role role)
      : QAccessibleWidget(button, role) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) {
      const QString name = button()->accessibleName();
      return name.isEmpty() ? withoutMnemonic(button()->text()) : name;
    }
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    if (role() == QAccessible::PageTab) {
      state.selectable = true;
      state.selected = button()->isChecked();
      // The button tells its change as "checked", and the bridge reads this
      // state for it: a tab left unchecked here was heard unchecked as it
      // was chosen.
      state.checked = button()->isChecked();
    } else {
      state.checkable = true;
      state.checked = button()->isChecked();
    }
    return state;
  }
  QStringList actionNames() const override {
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& name) override {
    if (name == pressAction())
      button()->click();
    else
      QAccessibleWidget::doAction(name);
  }

 private:
  QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

// What holds a choice of one: a group named for what it steers, which the
// reader says as the keyboard enters it.
class ChoiceGroupAccessible final : public QAccessibleWidget {
 public:
  explicit ChoiceGroupAccessible(QWidget* holder) : QAccessibleWidget(holder, QAccessible::Grouping) {}
};

// The window's spoken status. AT-SPI in this Qt has no announcement event,
// and Orca ignores a name change of anything but the focus; what it does
// speak, wherever the focus is, is a notification (or an alert) becoming
// shown. So the status is a notification named by its text, hidden and
// shown again for each message.
class Announcement final : public QWidget {
 public:
  explicit Announcement(QWidget* window) : QWidget(window) {
    setObjectName(QStringLiteral("a11y-announcement"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // Nothing to see: the eye has the status where the action showed it.
    setGeometry(0, 0, 0, 0);
    window->installEventFilter(this);
  }

  // A window shown again would show its last status again, and a reader
  // would hear it anew: the status goes with the window. A status said as a
  // window opens waits for it to be active: a reader speaks the window
  // then, and would cut a status said before.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != parent()) return false;
    switch (event->type()) {
      case QEvent::Hide:
        if (!isHidden()) hide();
        waiting_.reset();
        break;
      case QEvent::Show:
        opening_ = true;
        break;
      case QEvent::WindowActivate:
        opening_ = false;
        if (waiting_) {
          const auto [text, how] = *std::exchange(waiting_, std::nullopt);
          say(text, how);
        }
        break;
      default:
        break;
    }
    return false;
  }

  Urgency urgency = Urgency::polite;
  QString said() const { return said_; }

  void say(const QString& text, Urgency how) {
    if (opening_ && !parentWidget()->isActiveWindow()) {
      waiting_ = std::pair(text, how);
      return;
    }
    urgency = how;
    const bool wasShown = isVisible();
    if (wasShown) {
      QAccessibleEvent hide(this, QAccessible::ObjectHide);
      send(&hide);
    }
    if (said_ != text) {
      said_ = text;
      QAccessibleEvent renamed(this, QAccessible::NameChanged);
      send(&renamed);
    }
    if (!wasShown) show();
    QAccessibleEvent shown(this, QAccessible::ObjectShow);
    send(&shown, !wasShown);  // show() sends its own
  }

 private:
  QString said_;
  // Shown and not yet active since; a window made for a status is opening
  // unless it is active already.
  bool opening_ = true;
  std::optional<std::pair<QString, Urgency>> waiting_;
};

class AnnouncementAccessible final : public QAccessibleWidget {
 public:
  explicit AnnouncementAccessible(Announcement* announcement)
      : QAccessibleWidget(announcement, QAccessible::Notification) {}
  QAccessible::Role role() const override {
    return announcement()->urgency == Urgency::assertive ? QAccessible::AlertMessage
                                                         : QAccessible::Notification;
  }
  QString text(QAccessible::Text t) const override {
    return t == QAccessible::Name ? announcement()->said() : QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.offscreen = false;
    return state;
  }

 private:
  Announcement* announcement() const { return static_cast<Announcement*>(widget()); }
};

// A widget that stands as a row of a list: named by what it shows, and
// pressed as it is clicked when it is a button.
class WidgetRowAccessible final : public QAccessibleWidget {
 public:
  explicit WidgetRowAccessible(QWidget* row) : QAccessibleWidget(row, QAccessible::ListItem) {}

  QString text(QAccessible::Text t) const override {
    if (t != QAccessible::Name) return QAccessibleWidget::text(t);
    const QString place = widget()->property(rowPlaceProperty).toString();
    if (!place.isEmpty() || !widget()->parent()) return spokenLine({shownLine(widget()), place});
    // Rows that show the same text are told apart by their place among the
    // rows of their list.
    QList<QWidget*> rows;
    for (QObject* sibling : widget()->parent()->children())
      if (auto* row = qobject_cast<QWidget*>(sibling);
          row && !row->isHidden() && row->property(rowProperty).toBool())
        rows << row;
    QStringList names;
    for (const QWidget* row : rows) names << spokenLine({shownLine(row)});
    return namesApart(names).value(rows.indexOf(widget()), spokenLine({shownLine(widget())}));
  }
  QStringList actionNames() const override {
    QStringList names = QAccessibleWidget::actionNames();
    if (qobject_cast<QAbstractButton*>(widget())) names.prepend(pressAction());
    return names;
  }
  void doAction(const QString& name) override {
    if (auto* button = qobject_cast<QAbstractButton*>(widget()); button && name == pressAction())
      button->click();
    else
      QAccessibleWidget::doAction(name);
  }
};

// A scroll area that lists messages: a list, named and described by its owner.
class MessageListAccessible final : public QAccessibleWidget {
 public:
  explicit MessageListAccessible(QWidget* list) : QAccessibleWidget(list, QAccessible::List) {}
};

// A scroll area's viewport hands the keyboard to its area, and Qt counts it
// focused along with the area: one of the two is enough.
class ViewportAccessible final : public QAccessibleWidget {
 public:
  explicit ViewportAccessible(QWidget* viewport) : QAccessibleWidget(viewport) {}
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.focused = false;
    state.focusable = false;
    return state;
  }
};

// A scroll area that takes the keyboard to scroll a page of figures: a
// pane, named by its owner, rather than a filler.
class ScrollPaneAccessible final : public QAccessibleWidget {
 public:
  explicit ScrollPaneAccessible(QWidget* area) : QAccessibleWidget(area, QAccessible::Pane) {}
};

// A chart painted by hand: a chart, named by the section it stands in; its
// owner describes what it shows.
class ChartAccessible final : public QAccessibleWidget {
 public:
  explicit ChartAccessible(QWidget* chart) : QAccessibleWidget(chart, QAccessible::Chart) {}
  QString text(QAccessible::Text t) const override {
    if (t != QAccessible::Name) return QAccessibleWidget::text(t);
    for (const QWidget* at = widget(); at; at = at->parentWidget())
      if (!at->accessibleName().isEmpty()) return at->accessibleName();
    return {};
  }
};

bool isChart(const QString& className) {
  return className == QLatin1String("tamsel::app::AgentUsageChart") ||
         className == QLatin1String("tamsel::app::ModelUsageChart") ||
         className == QLatin1String("tamsel::app::RankingCard");
}

bool isViewport(QObject* object) {
  auto* area = qobject_cast<QAbstractScrollArea*>(object->parent());
  return area && area->viewport() == object;
}

QAccessibleInterface* factory(const QString& className, QObject* object) {
  if (!object || !object->isWidgetType()) return nullptr;
  // Called once for each class from the most derived up: answer the first.
  if (className != QLatin1String(object->metaObject()->className())) return nullptr;
  if (object->property(rowProperty).toBool())
    return new WidgetRowAccessible(static_cast<QWidget*>(object));
  if (object->property(rowListProperty).toBool())
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::List);
  if (auto* button = qobject_cast<QAbstractButton*>(object)) {
    if (button->property(pageTabProperty).toBool())
      return new ChosenButtonAccessible(button, QAccessible::PageTab);
    if (button->property(choiceItemProperty).toBool())
      return new ChosenButtonAccessible(button, QAccessible::RadioButton);
    return nullptr;
  }
  if (auto* announcement = dynamic_cast<Announcement*>(object))
    return new AnnouncementAccessible(announcement);
  if (object->property(choiceGroupProperty).toBool())
    return new ChoiceGroupAccessible(static_cast<QWidget*>(object));
  if (auto* combo = qobject_cast<QComboBox*>(object)) return new ComboAccessible(combo);
  if (auto* bar = qobject_cast<QProgressBar*>(object)) return new ProgressAccessible(bar);
  if (className == QLatin1String("tamsel::app::MessageListView"))
    return new MessageListAccessible(static_cast<QWidget*>(object));
  if (isChart(className)) return new ChartAccessible(static_cast<QWidget*>(object));
  if (className == QLatin1String("QWidget") && isViewport(object))
    return new ViewportAccessible(static_cast<QWidget*>(object));
  if (className == QLatin1String("QScrollArea") &&
      static_cast<QWidget*>(object)->focusPolicy() != Qt::NoFocus)
    return new ScrollPaneAccessible(static_cast<QWidget*>(object));
  // A combo box's popup list keeps Qt's own interface, which the combo box's reads.
  if (auto* list = qobject_cast<QListView*>(object))
    if (!list->parent() || !qobject_cast<QComboBox*>(list->parent()->parent()))
      return new ListAccessible(list);
  return nullptr;
}

// The keyboard as the windows come and go, for the eye and the ear alike.
// A window that takes the keyboard after the keyboard was elsewhere has its
// focus heard anew, though it is where it was (back from another window,
// another app, a menu); a window a modal one keeps from the keyboard is
// passed over, as the modal one comes back. A dialog or sheet that closes
// with no window of the app taking the keyboard after it gives it to the
// window it was opened over. A control the keyboard reaches, by any key or
// action, is scrolled into view in every scroll area it lies in; a click
// reaches only what shows already.
class KeyboardFollows final : public QObject {
 public:
  explicit KeyboardFollows(QObject* parent) : QObject(parent) {
    // The window system answers a closed dialog with no window at all a
    // moment later (X: once no window took the keyboard in its wait).
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [](QWindow* now) {
      QPointer<QWidget> over = std::exchange(handBackTo(), nullptr);
      if (!now && over && over->isVisible()) over->activateWindow();
    });
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::FocusIn:
        if (watched->isWindowType())
          windowTookKeyboard(static_cast<QWindow*>(watched));
        else if (watched->isWidgetType() && reachedAnew(static_cast<QFocusEvent*>(event)))
          bringIntoView(static_cast<QWidget*>(watched));
        break;
      case QEvent::FocusOut:
        if (watched->isWindowType()) windowLeftKeyboard(static_cast<QWindow*>(watched));
        break;
      case QEvent::Hide:
        if (watched->isWidgetType()) {
          auto* closed = static_cast<QWidget*>(watched);
          if (closed->isWindow() && closed->windowType() != Qt::Popup &&
              closed->windowType() != Qt::ToolTip && closed->parentWidget())
            handBackAfter(closed);
        }
        break;
      default:
        break;
    }
    return false;
  }

 private:
  // A click reaches what shows; the keyboard coming back to a window or
  // from a menu finds its control where the user left the view.
  static bool reachedAnew(const QFocusEvent* event) {
    return event->reason() != Qt::MouseFocusReason &&
           event->reason() != Qt::ActiveWindowFocusReason &&
           event->reason() != Qt::PopupFocusReason;
  }

  static void windowTookKeyboard(QWindow* window) {
    Windows& w = windows();
    if (blockedByModal(window)) return;
    if (window != w.toldActive) {
      w.toldActive = window;
      lastFocused() = {};
    }
    // After the window is told active (Qt tells it once this event is
    // handled) and after Qt has put the keyboard back in it.
    QMetaObject::invokeMethod(qApp, [window = QPointer<QWindow>(window)] { tellHeld(window); },
                              Qt::QueuedConnection);
  }

  static void windowLeftKeyboard(QWindow* window) {
    Windows& w = windows();
    // The keyboard went where the reader hears of it: another app, or a
    // window of this one that may take it.
    if (window != w.toldActive || blockedByModal(QGuiApplication::focusWindow())) return;
    w.toldActive = nullptr;
  }

  static void tellHeld(const QPointer<QWindow>& window) {
    Windows& w = windows();
    const Focused held = w.held;
    if (!window || window != w.heldIn || !held.holder) return;
    w.held = {};
    // Only where the keyboard still is: a focus told since went elsewhere.
    QWidget* keyboard = QApplication::focusWidget();
    if (!keyboard || held.holder != keyboard) return;
    QAccessibleEvent focus(held.holder, QAccessible::Focus);
    if (held.part >= 0) focus.setChild(held.part);
    tell(&focus);
  }

  // The window a dialog that just closed was opened over, until some window
  // has the keyboard after it.
  static QPointer<QWidget>& handBackTo() {
    static QPointer<QWidget> over;
    return over;
  }

  static void handBackAfter(QWidget* closed) {
    QPointer<QWidget> over = closed->parentWidget()->window();
    handBackTo() = over;
    QMetaObject::invokeMethod(
        qApp,
        [over] {
          if (!over || !over->isVisible() || handBackTo() != over) return;
          const QWindow* now = QGuiApplication::focusWindow();
          if (now && now->isVisible()) return;
          over->activateWindow();
        },
        Qt::QueuedConnection);
  }

  static void bringIntoView(QWidget* control) {
    QWidget* inner = control;
    for (QWidget* up = control->parentWidget(); up && !up->isWindow(); up = up->parentWidget()) {
      auto* area = qobject_cast<QAbstractScrollArea*>(up);
      if (!area || !area->viewport()->isAncestorOf(inner)) continue;
      if (auto* view = qobject_cast<QAbstractItemView*>(area);
          view && view->verticalScrollMode() == QAbstractItemView::ScrollPerItem) {
        const QModelIndex index =
            view->indexAt(inner->mapTo(view->viewport(), inner->rect().center()));
        if (index.isValid()) view->scrollTo(index);
      } else {
        scrollIntoView(area, inner);
      }
      inner = area;
    }
    // A list brings the row the keyboard is on into view with it.
    if (auto* view = qobject_cast<QAbstractItemView*>(control);
        view && view->currentIndex().isValid())
      view->scrollTo(view->currentIndex());
  }
};

class DescriptionFollows final : public QObject {
 public:
  using QObject::QObject;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ToolTipChange && watched->isWidgetType())
      describeAfresh(static_cast<QWidget*>(watched));
    return false;
  }
};

}  // namespace

QWindow* PartAccessible::window() const {
  return owner_ && owner_->window() ? owner_->window()->windowHandle() : nullptr;
}

QAccessibleInterface* PartAccessible::parent() const {
  return owner_ ? QAccessible::queryAccessibleInterface(owner_.data()) : nullptr;
}

PartCache::~PartCache() {
  for (QAccessible::Id id : std::as_const(parts_)) QAccessible::deleteAccessibleInterface(id);
}

QAccessibleInterface* PartCache::part(int index,
                                      const std::function<QAccessibleInterface*()>& make) {
  if (auto it = parts_.constFind(index); it != parts_.constEnd())
    return QAccessible::accessibleInterface(*it);
  QAccessibleInterface* made = make();
  parts_.insert(index, QAccessible::registerAccessibleInterface(made));
  return made;
}

int PartCache::indexOf(const QAccessibleInterface* part) const {
  for (auto it = parts_.cbegin(); it != parts_.cend(); ++it)
    if (QAccessible::accessibleInterface(*it) == part) return it.key();
  return -1;
}

void PartCache::refile(const std::function<int(QAccessibleInterface*)>& indexNow) {
  QHash<int, QAccessible::Id> kept;
  for (QAccessible::Id id : std::as_const(parts_)) {
    QAccessibleInterface* part = QAccessible::accessibleInterface(id);
    const int index = part ? indexNow(part) : -1;
    if (index < 0 || kept.contains(index)) {
      if (part) QAccessible::deleteAccessibleInterface(id);
      continue;
    }
    kept.insert(index, id);
  }
  parts_ = kept;
}

void installInterfaces() {
  static const bool installed = [] {
    QAccessible::installFactory(factory);
    QAccessible::installUpdateHandler(gate);
    if (qApp) {
      qApp->installEventFilter(new DescriptionFollows(qApp));
      qApp->installEventFilter(new KeyboardFollows(qApp));
    }
    return true;
  }();
  Q_UNUSED(installed);
  pressButtonsWithReturn();
}

// The reader hears the row the keyboard is on when the list takes the
// keyboard and when its row changes, as Qt's item views tell it, but once
// for a burst (a list replaced under the keyboard moves the row more than
// once in one turn) and by the row's place in the model: Qt names the row by
// its laid-out place, which a batched list has not given it yet, and the
// reader then hears only the list.
void KeyboardRowList::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  if (hasFocus()) announceCurrentRowSoon();
  QAbstractItemView::currentChanged(current, previous);
}

void KeyboardRowList::focusInEvent(QFocusEvent* event) {
  QListView::focusInEvent(event);
  announceCurrentRowSoon();
}

void KeyboardRowList::announceCurrentRowSoon() {
  if (rowAnnouncePending_ || !readerListens()) return;
  rowAnnouncePending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        rowAnnouncePending_ = false;
        const QModelIndex current = currentIndex();
        if (!hasFocus() || !current.isValid()) return;
        QAccessibleEvent focus(this, QAccessible::Focus);
        focus.setChild(current.row());
        tell(&focus);
      },
      Qt::QueuedConnection);
}

namespace {

// Forgets an interface made before the widget was marked: it keeps the role
// it was made with, and the next one asked for is made anew.
void forgetInterface(QWidget* widget);

void collectShown(const QWidget* widget, QStringList& texts);

void collectShown(const QLayout* layout, QStringList& texts) {
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (const QWidget* w = item->widget())
      collectShown(w, texts);
    else if (const QLayout* inner = item->layout())
      collectShown(inner, texts);
  }
}

void collectShown(const QWidget* widget, QStringList& texts) {
  // A button in a row is a control of its own, read by its own name.
  if (widget->isHidden() || qobject_cast<const QAbstractButton*>(widget)) return;
  if (const auto* label = qobject_cast<const QLabel*>(widget)) {
    const QString text = label->text();
    texts << (label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text))
                  ? QTextDocumentFragment::fromHtml(text).toPlainText()
                  : text);
    return;
  }
  if (const QLayout* layout = widget->layout()) {
    collectShown(layout, texts);
    return;
  }
  for (const QObject* child : widget->children())
    if (child->isWidgetType()) collectShown(static_cast<const QWidget*>(child), texts);
}

}  // namespace

QString shownLine(const QWidget* row) {
  QStringList texts;
  if (const QLayout* layout = row->layout())
    collectShown(layout, texts);
  else
    for (const QObject* child : row->children())
      if (child->isWidgetType()) collectShown(static_cast<const QWidget*>(child), texts);
  return spokenLine(texts);
}

void readAsRow(QWidget* row) {
  installInterfaces();
  row->setProperty(rowProperty, true);
  forgetInterface(row);
}

void readAsList(QWidget* holder) {
  installInterfaces();
  holder->setProperty(rowListProperty, true);
  forgetInterface(holder);
}

void markAsPageTab(QWidget* button) {
  installInterfaces();
  button->setProperty(pageTabProperty, true);
  // An interface made already (for an event of the button's construction)
  // keeps the role it was made with: it goes, and the next is a tab's.
  if (!QAccessible::isActive()) return;
  if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(button);
      made && made->role() != QAccessible::PageTab)
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

namespace {

void forgetInterface(QWidget* widget) {
  if (!QAccessible::isActive()) return;
  if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget))
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

// The arrows of a choice of one: the next or previous button is chosen, then
// takes the keyboard, so a reader told of the focus hears it checked (focused
// first, it was heard "not checked"); the ends hold.
class ChoiceKeys final : public QObject {
 public:
  explicit ChoiceKeys(QButtonGroup* buttons) : QObject(buttons), buttons_(buttons) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() & ~Qt::KeypadModifier) return false;
    int step = 0;
    const bool rightToLeft = static_cast<QWidget*>(watched)->layoutDirection() == Qt::RightToLeft;
    switch (key->key()) {
      case Qt::Key_Left: step = rightToLeft ? 1 : -1; break;
      case Qt::Key_Right: step = rightToLeft ? -1 : 1; break;
      case Qt::Key_Up: step = -1; break;
      case Qt::Key_Down: step = 1; break;
      default: return false;
    }
    const QList<QAbstractButton*> all = buttons_->buttons();
    for (qsizetype i = all.indexOf(static_cast<QAbstractButton*>(watched)) + step;
         i >= 0 && i < all.size(); i += step) {
      QPointer<QAbstractButton> next = all[i];
      if (!next->isEnabled() || next->isHidden()) continue;
      next->click();
      if (next && next->isVisible())
        next->setFocus(step < 0 ? Qt::BacktabFocusReason : Qt::TabFocusReason);
      break;
    }
    return true;
  }

 private:
  QButtonGroup* buttons_;
};

void tabOnlyToChosen(QButtonGroup* buttons) {
  QAbstractButton* chosen = buttons->checkedButton();
  for (QAbstractButton* button : buttons->buttons())
    button->setFocusPolicy(button == chosen || !chosen ? Qt::StrongFocus : Qt::ClickFocus);
}

// Return and Enter on a button press it as Space does, where the button
// itself leaves them (a push button in a dialog, a row that opens what it
// names, keep their own): the button is asked first, and pressed only if it
// ignores the key. A check box or radio button leaves them to its dialog.
class ReturnPresses final : public QObject {
 public:
  using QObject::QObject;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
        (key->modifiers() & ~Qt::KeypadModifier))
      return false;
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (!button || !button->hasFocus() || !button->isEnabled() ||
        qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button))
      return false;
    if (auto* push = qobject_cast<QPushButton*>(button);
        push && (push->autoDefault() || push->isDefault()))
      return false;
    key->accept();
    static_cast<QObject*>(button)->event(key);
    if (key->isAccepted()) return true;
    key->accept();
    if (key->isAutoRepeat()) return true;
    if (auto* tool = qobject_cast<QToolButton*>(button);
        tool && tool->menu() && tool->popupMode() != QToolButton::DelayedPopup)
      tool->showMenu();
    else
      button->click();
    return true;
  }
};

}  // namespace

void markAsChoiceOfOne(QWidget* holder, QButtonGroup* buttons) {
  installInterfaces();
  holder->setProperty(choiceGroupProperty, true);
  forgetInterface(holder);
  for (QAbstractButton* button : buttons->buttons()) {
    button->setProperty(choiceItemProperty, true);
    forgetInterface(button);
  }
  enterAtChosen(buttons);
}

void enterAtChosen(QButtonGroup* buttons) {
  if (buttons->findChild<ChoiceKeys*>()) return;
  auto* keys = new ChoiceKeys(buttons);
  for (QAbstractButton* button : buttons->buttons()) button->installEventFilter(keys);
  tabOnlyToChosen(buttons);
  QObject::connect(buttons, &QButtonGroup::buttonToggled, keys,
                   [buttons] { tabOnlyToChosen(buttons); });
}

QString spokenLine(const QStringList& parts) {
  static const QString separators = QStringLiteral(",;:\u00B7\u3001\uFF0C\uFF1B\uFF1A-\u2013\u2014 ");
  QStringList kept;
  for (const QString& part : parts) {
    QString text = part.simplified();
    while (!text.isEmpty() && separators.contains(text.back())) text.chop(1);
    while (!text.isEmpty() && separators.contains(text.front())) text.remove(0, 1);
    const bool readable =
        std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isLetterOrNumber(); });
    if (readable) kept << text;
  }
  return kept.join(QStringLiteral(", "));
}

QStringList namesApart(const QStringList& names) {
  QHash<QString, int> read;
  for (const QString& name : names) ++read[name];
  QStringList apart;
  for (qsizetype i = 0; i < names.size(); ++i)
    apart << (read.value(names[i]) > 1 && !names[i].isEmpty()
                  ? withPlace(names[i], int(i) + 1, int(names.size()))
                  : names[i]);
  return apart;
}

void announce(QWidget* from, const QString& text, Urgency urgency) {
  if (!from || text.trimmed().isEmpty()) return;
  installInterfaces();
  QWidget* window = from->window();
  Announcement* status = nullptr;
  for (QObject* child : window->children())
    if ((status = dynamic_cast<Announcement*>(child))) break;
  if (!status) status = new Announcement(window);
  status->say(text.simplified(), urgency);
}

void StatusVoice::show(QWidget* from, const std::optional<QString>& text, Urgency urgency) {
  if (text && !text->trimmed().isEmpty() && text != said_) announce(from, *text, urgency);
  said_ = text && !text->trimmed().isEmpty() ? text : std::nullopt;
}

void setEventObserver(std::function<void(QAccessibleEvent*)> observer) {
  eventObserver() = std::move(observer);
}

void tell(QAccessibleEvent* event) {
  if (QAccessible::isActive())
    QAccessible::updateAccessibility(event);
  else if (listeningAsReader())
    gate(event);
}

void listenAsReader(bool listening) {
  installInterfaces();
  listeningAsReader() = listening;
  if (!listening) lastFocused() = {};
}

bool readerListens() { return QAccessible::isActive() || listeningAsReader(); }

void setName(QWidget* widget, const QString& name) {
  if (widget->accessibleName() == name) return;
  widget->setAccessibleName(name);
  describeAfresh(widget);
}

void describeAfresh(QWidget* widget) {
  if (!widget->accessibleDescription().isEmpty() || !readerListens()) return;
  QAccessibleEvent event(widget, QAccessible::DescriptionChanged);
  tell(&event);
}

void pressButtonsWithReturn() {
  static QPointer<ReturnPresses> filter;
  if (filter || !qApp) return;
  filter = new ReturnPresses(qApp);
  qApp->installEventFilter(filter);
}

void scrollIntoView(QAbstractScrollArea* area, QWidget* control) {
  if (!area || !control || !area->viewport()->isAncestorOf(control)) return;
  const QRect shown(control->mapTo(area->viewport(), QPoint()), control->size());
  const QRect room = area->viewport()->rect();
  int delta = 0;
  if (shown.top() < room.top() || shown.height() > room.height())
    delta = shown.top() - room.top();
  else if (shown.bottom() > room.bottom())
    delta = shown.bottom() - room.bottom();
  if (delta != 0) area->verticalScrollBar()->setValue(area->verticalScrollBar()->value() + delta);
}

}  // namespace tamsel::app::a11y
