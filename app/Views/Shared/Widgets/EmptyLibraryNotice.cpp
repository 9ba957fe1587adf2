/*
 * Builds the titles and notices for an empty library and for a missing index, each passed through
 * L10n::text in the given language.
 */
#include "Views/Shared/Widgets/EmptyLibraryNotice.h"

#include "Support/L10n.h"

namespace tamsel::app {

QString emptyLibraryTitle(AppLanguage language) {
  return L10n::text(QStringLiteral("No Sessions Found"), language);
}

QString emptyLibraryNotice(const QStringList& searchedLocations, AppLanguage language) {
  QString out = L10n::text(QStringLiteral("Tamsel found no sessions. It looked in:"), language);
  for (QString location : searchedLocations) {
    // A zero-width space after each slash lets a line break there; with no locations, only the
    // sentence is returned.
    location.replace(u'/', QStringLiteral("/\u200B"));
    out += u'\n' + location;
  }
  return out;
}

QString noIndexTitle(AppLanguage language) {
  return L10n::text(QStringLiteral("No Index Yet"), language);
}

QString noIndexNotice(AppLanguage language) {
  return L10n::text(QStringLiteral("Use Refresh in the sidebar to build the index."), language);
}

}  // namespace tamsel::app
