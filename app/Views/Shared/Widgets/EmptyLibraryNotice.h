#pragma once

// What an empty library says wherever it shows: that no sessions were found,
// and where Tamsel looked for them.

#include <QString>
#include <QStringList>

#include "Support/AppLanguage.h"

namespace tamsel::app {

QString emptyLibraryTitle(AppLanguage language);

// The sentence, then one searched location a line. A location may break
// after each "/", so a long one wraps in a narrow column.
QString emptyLibraryNotice(const QStringList& searchedLocations, AppLanguage language);

// What the library says before any index exists: not an empty library, and
// the way to build one. The global search panel says the same.
QString noIndexTitle(AppLanguage language);
QString noIndexNotice(AppLanguage language);

}  // namespace tamsel::app
