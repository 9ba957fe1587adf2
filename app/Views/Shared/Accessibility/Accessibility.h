#pragma once

// What assistive tools read of the app's widgets where Qt's own interfaces
// say too little or too much: the interfaces installed once, and names and
// descriptions told only when they change.

#include <QString>

class QWidget;

namespace tamsel::app::a11y {

// Installs the interfaces once for the whole process; every window that
// shows such widgets calls it before they are first read.
void installInterfaces();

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

}  // namespace tamsel::app::a11y
