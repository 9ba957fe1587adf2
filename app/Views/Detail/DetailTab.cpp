/*
 * Maps each detail tab to its English title and to the symbol name its segment shows; the picker
 * translates the title later.
 */
#include "Views/Detail/DetailTab.h"

namespace tamsel::app {

QString title(DetailTab tab) {
  switch (tab) {
    case DetailTab::overview:
      return QStringLiteral("Overview");
    case DetailTab::files:
      return QStringLiteral("Files");
    case DetailTab::messages:
      return QStringLiteral("Messages");
  }
  // Reached only for a value outside the three cases, which gets an empty string.
  return {};
}

QString systemImage(DetailTab tab) {
  switch (tab) {
    case DetailTab::overview:
      return QStringLiteral("info.circle");
    case DetailTab::files:
      return QStringLiteral("folder");
    case DetailTab::messages:
      return QStringLiteral("bubble.left.and.bubble.right");
  }
  return {};
}

}  // namespace tamsel::app
