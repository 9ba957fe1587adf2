#pragma once

// Texts a built view shows, kept on their widgets as the English keys they
// came from, so a switch of language relabels every one of them in place:
// buttons, placeholders, tooltips and headings built once would otherwise
// keep the language they were built in.

#include <QObject>
#include <QString>

#include "Support/AppLanguage.h"

namespace tamsel::app {

// Sets `object`'s `property` ("text", "placeholderText", "toolTip",
// "accessibleName", "windowTitle", "title") to `english` in `language` and
// keeps the key for relabel(). Returns the object.
template <class Object>
Object* setLabel(Object* object, const QString& english, AppLanguage language,
                 const char* property = "text");

// Shows every kept key of `root` and of the objects under it in `language`.
void relabel(QObject* root, AppLanguage language);
// Shows each window's own kept keys (its title, and so the name a reader
// gives it) in `language`: every open window, whoever made it, follows a
// switch of language as its texts do.
void relabelWindows(AppLanguage language);

namespace relabeling {
void keep(QObject* object, const char* property, const QString& english, AppLanguage language);
}

template <class Object>
Object* setLabel(Object* object, const QString& english, AppLanguage language,
                 const char* property) {
  relabeling::keep(object, property, english, language);
  return object;
}

}  // namespace tamsel::app
