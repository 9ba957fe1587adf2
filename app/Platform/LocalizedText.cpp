#include "Platform/LocalizedText.h"

#include <QString>

#include "Platform/SystemLocale.h"
#include "Platform/Text.h"

namespace tamsel::app::platform {

namespace {

// Text made only of characters below U+0300 is in NFC already: composition
// needs a combining mark or a Hangul jamo, which all lie above.
bool isTriviallyNormalized(QStringView text) {
  for (QChar c : text)
    if (c.unicode() >= 0x0300) return false;
  return true;
}

}  // namespace

bool localizedCaseInsensitiveContains(QStringView haystack, QStringView needle) {
  if (needle.isEmpty()) return false;
  if (isTriviallyNormalized(haystack) && isTriviallyNormalized(needle))
    return haystack.contains(needle, Qt::CaseInsensitive);
  // Compared composed only: in decomposed text "и" would be found in "й",
  // and a lone accent in every accented letter.
  const QString h = composedText(haystack);
  const QString n = composedText(needle);
  return h.contains(n, Qt::CaseInsensitive);
}

QCollator localizedCaseInsensitiveCollator() {
  QCollator collator{currentLocale()};
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  return collator;
}

}  // namespace tamsel::app::platform
