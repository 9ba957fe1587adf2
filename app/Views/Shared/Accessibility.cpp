#include "Views/Shared/Accessibility.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QHash>
#include <QListView>
#include <QPointer>
#include <QScrollBar>
#include <QWindow>

namespace tamsel::app::a11y {

namespace {

const char* const pageTabProperty = "tamselPageTab";

QString withoutMnemonic(QString text) {
  // "&&" is a shown ampersand; a lone "&" marks the mnemonic.
  for (qsizetype i = 0; i < text.size(); ++i)
    if (text[i] == u'&') text.remove(i, 1);
  return text;
}

// A row of a list, read by the title its model gives assistive tools.
class ListRowAccessible final : public PartAccessible, public QAccessibleActionInterface {
 public:
  ListRowAccessible(QListView* view, int row) : PartAccessible(view), row_(row) {}

  bool isValid() const override {
    return view() && view()->model() && row_ < view()->model()->rowCount(view()->rootIndex());
  }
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
    if (t == QAccessible::Name) {
      QString name = index.data(Qt::AccessibleTextRole).toString();
      if (name.isEmpty()) name = index.data(Qt::DisplayRole).toString();
      if (QWidget* held = view()->indexWidget(index); name.isEmpty() && held)
        name = held->accessibleName();
      return name;
    }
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
    if (view()->isRowHidden(row_) ||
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

 private:
  QListView* view() const { return static_cast<QListView*>(owner_.data()); }
  QModelIndex index() const { return view()->model()->index(row_, 0, view()->rootIndex()); }

  int row_;
};

// A list with its rows as children. Qt's own table interface marks the
// current row focused even while another control has the keyboard, so a
// window with three lists had three focused objects.
class ListAccessible final : public QAccessibleWidget {
 public:
  explicit ListAccessible(QListView* view) : QAccessibleWidget(view, QAccessible::List) {}

  int childCount() const override {
    return view()->model() ? view()->model()->rowCount(view()->rootIndex()) : 0;
  }
  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= childCount()) return nullptr;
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

 private:
  QListView* view() const { return static_cast<QListView*>(widget()); }
  mutable PartCache rows_;
};

// A combo box named by its label, its choice as its value. Qt names it by
// its choice on Linux and leaves the label to a relation some tools skip.
class ComboAccessible final : public QAccessibleWidget {
 public:
  explicit ComboAccessible(QComboBox* combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return combo()->currentText();
    if (t == QAccessible::Name) {
      const QString name = combo()->accessibleName();
      return name.isEmpty() ? combo()->currentText() : name;
    }
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.expandable = true;
    const bool open = combo()->view() && combo()->view()->isVisible();
    state.expanded = open;
    state.collapsed = !open;
    return state;
  }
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
};

// A button drawn as a tab: a page tab, selected while its page shows.
class PageTabAccessible final : public QAccessibleWidget {
 public:
  explicit PageTabAccessible(QAbstractButton* button)
      : QAccessibleWidget(button, QAccessible::PageTab) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) {
      const QString name = button()->accessibleName();
      return name.isEmpty() ? withoutMnemonic(button()->text()) : name;
    }
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.selectable = true;
    state.selected = button()->isChecked();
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
  if (auto* button = qobject_cast<QAbstractButton*>(object))
    return button->property(pageTabProperty).toBool() ? new PageTabAccessible(button) : nullptr;
  if (auto* combo = qobject_cast<QComboBox*>(object)) return new ComboAccessible(combo);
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

void installInterfaces() {
  static const bool installed = [] {
    QAccessible::installFactory(factory);
    return true;
  }();
  Q_UNUSED(installed);
}

void KeyboardRowList::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  if (hasFocus())
    QListView::currentChanged(current, previous);
  else
    QAbstractItemView::currentChanged(current, previous);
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
