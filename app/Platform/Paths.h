#pragma once

// Path text operations that the model needs from the platform: tilde expansion
// and lexical standardisation. Nothing here touches the file system except the
// user database lookup for "~name".

#include <QString>
#include <QStringView>

namespace tamsel::app::platform {

// The user's home folder (HOME, as the rest of Tamsel reads it).
QString homeDirectory();

// "~" and "~/x" become the home folder (and below); "~name/x" becomes that
// user's home folder when the user exists. Anything else comes back unchanged.
QString expandingTildeInPath(const QString& path);

// Removes "." components, folds ".." into their parent, collapses repeated
// separators and drops a trailing separator.
QString standardizedPath(const QString& path);

// `component` appended to `folder` as a path component, then standardised.
QString appendingPathComponent(const QString& folder, const QString& component);

}  // namespace tamsel::app::platform
