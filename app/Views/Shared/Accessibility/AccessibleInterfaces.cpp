// The interfaces assistive tools read of the app's own widgets: list rows
// by their titles, combo boxes by their choice, page tabs and choices of
// one, rows made of widgets, and what they show read as one line.

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QHash>
#include <QLabel>
#include <QLayout>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QWindow>
#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "Support/L10n.h"
#include "Views/Shared/Accessibility/Accessibility.h"
#include "Views/Shared/Accessibility/AccessibleInterfaces.h"
#include "Views/Shared/Accessibility/KeyboardFollows.h"
#include "Views/Shared/Accessibility/InView.h"
#include "Views/Shared/Accessibility/AccessibilityInternals.h"

namespace tamsel::app::a11y {

namespace detail {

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

void forgetInterface(QWidget* widget) {
  if (!QAccessible::isActive()) return;
  if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget))
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

}  // namespace detail

using namespace detail;

namespace {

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
    // Showing only where the eye finds it: in the list and in every scroll
    // area the list lies in (a column that scrolls the list with its card).
    if (view()->isRowHidden(item_.row()) ||
        shownPart(view()->viewport(), view()->visualRect(index)).isEmpty())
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
  // A combo box's list is its box's child, as assistive tools know it.
  QAccessibleInterface* parent() const override {
    QObject* holder = view()->parent() ? view()->parent()->parent() : nullptr;
    if (auto* combo = qobject_cast<QComboBox*>(holder))
      return QAccessible::queryAccessibleInterface(combo);
    return QAccessibleWidget::parent();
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
  // Showing only where the eye finds it, as a model list's row: a message
  // or a result scrolled out of its list is still a shown widget to Qt.
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    if (!state.invisible && shownPart(widget(), widget()->rect()).isEmpty()) state.offscreen = true;
    return state;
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

// An entry of the menu bar: named by its title, the menu it opens its child.
// Focused only while the bar itself has the keyboard on it and its menu is
// closed: Qt's own entry read focused whenever it was lit, so a menu opened
// by F10 over a row left the row and the entry both focused.
class MenuBarEntryAccessible final : public PartAccessible, public QAccessibleActionInterface {
 public:
  MenuBarEntryAccessible(QMenuBar* bar, QAction* entry) : PartAccessible(bar), entry_(entry) {}

  bool isValid() const override { return bar() && entry_ && bar()->actions().contains(entry_); }
  QAction* entry() const { return entry_; }

  QString text(QAccessible::Text t) const override {
    return isValid() && t == QAccessible::Name ? withoutMnemonic(entry_->text()) : QString();
  }
  QRect rect() const override {
    if (!isValid()) return {};
    const QRect local = bar()->actionGeometry(entry_);
    return QRect(bar()->mapToGlobal(local.topLeft()), local.size());
  }
  QAccessible::Role role() const override { return QAccessible::MenuItem; }
  QAccessible::State state() const override {
    QAccessible::State state;
    if (!isValid()) {
      state.invalid = true;
      return state;
    }
    state.focusable = true;
    state.hasPopup = entry_->menu() != nullptr;
    state.disabled = !entry_->isEnabled();
    state.invisible = !entry_->isVisible() || !bar()->isVisible();
    const bool open = entry_->menu() && entry_->menu()->isVisible();
    state.expanded = open;
    if (bar()->activeAction() == entry_ && !open && bar()->hasFocus()) state.focused = true;
    return state;
  }
  int childCount() const override { return isValid() && entry_->menu() ? 1 : 0; }
  QAccessibleInterface* child(int i) const override {
    return i == 0 && childCount() == 1 ? QAccessible::queryAccessibleInterface(entry_->menu())
                                       : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return child && child == this->child(0) ? 0 : -1;
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                : nullptr;
  }
  QStringList actionNames() const override { return {showMenuAction()}; }
  void doAction(const QString& name) override {
    if (name != showMenuAction() || !isValid()) return;
    if (entry_->menu())
      bar()->setActiveAction(entry_);
    else
      entry_->trigger();
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  QMenuBar* bar() const { return static_cast<QMenuBar*>(owner_.data()); }
  QPointer<QAction> entry_;
};

// The menu bar, named as one (Qt leaves it nameless), its entries as
// children. The bar itself is never the focus: while it has the keyboard,
// its lit entry is.
class MenuBarAccessible final : public QAccessibleWidget {
 public:
  explicit MenuBarAccessible(QMenuBar* bar) : QAccessibleWidget(bar, QAccessible::MenuBar) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
      return L10n::text(QStringLiteral("Menu Bar"), L10n::language());
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.focused = false;
    return state;
  }
  int childCount() const override { return int(bar()->actions().size()); }
  QAccessibleInterface* child(int index) const override {
    const QList<QAction*> entries = bar()->actions();
    if (index < 0 || index >= entries.size()) return nullptr;
    // Entries added or taken since: the parts are made again.
    if (madeFor_ != entries) {
      entries_.refile([](QAccessibleInterface*) { return -1; });
      madeFor_ = entries;
    }
    return entries_.part(index, [&] { return new MenuBarEntryAccessible(bar(), entries[index]); });
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return entries_.indexOf(child);
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    QAction* at = bar()->actionAt(bar()->mapFromGlobal(QPoint(x, y)));
    return at ? child(int(bar()->actions().indexOf(at))) : nullptr;
  }
  QAccessibleInterface* focusChild() const override {
    QAction* lit = bar()->activeAction();
    if (!lit || !bar()->hasFocus()) return nullptr;
    return child(int(bar()->actions().indexOf(lit)));
  }

 private:
  QMenuBar* bar() const { return static_cast<QMenuBar*>(widget()); }
  mutable PartCache entries_;
  mutable QList<QAction*> madeFor_;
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

}  // namespace

namespace detail {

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
  if (QAccessibleInterface* status = announcementInterface(object)) return status;
  if (object->property(choiceGroupProperty).toBool())
    return new ChoiceGroupAccessible(static_cast<QWidget*>(object));
  if (auto* combo = qobject_cast<QComboBox*>(object)) return new ComboAccessible(combo);
  if (auto* bar = qobject_cast<QMenuBar*>(object)) return new MenuBarAccessible(bar);
  if (auto* bar = qobject_cast<QProgressBar*>(object)) return new ProgressAccessible(bar);
  if (className == QLatin1String("tamsel::app::MessageListView"))
    return new MessageListAccessible(static_cast<QWidget*>(object));
  if (isChart(className)) return new ChartAccessible(static_cast<QWidget*>(object));
  if (className == QLatin1String("QWidget") && isViewport(object))
    return new ViewportAccessible(static_cast<QWidget*>(object));
  // Any scroll area of ours too: the welcome sheet's was read as a bare
  // client, with no role, when the keyboard stopped on it.
  if (auto* area = qobject_cast<QScrollArea*>(object); area && area->focusPolicy() != Qt::NoFocus)
    return new ScrollPaneAccessible(area);
  // A combo box's list too, read as the box's child: Qt's own went on
  // reading its row focused once the list had closed on a choice, beside
  // the box that then had the keyboard.
  if (auto* list = qobject_cast<QListView*>(object)) return new ListAccessible(list);
  return nullptr;
}

}  // namespace detail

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

namespace {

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

}  // namespace tamsel::app::a11y
