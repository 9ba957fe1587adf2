#include "Support/L10n.h"

#include <QHash>

#include "Support/L10nTable.h"
#include "Support/Preferences.h"

namespace tamsel::app {

namespace {

// Built once on first use; a function-local static is initialised thread-safely.
const QHash<QString, QString>& zhHans() {
  static const QHash<QString, QString> table = [] {
    QHash<QString, QString> built;
    built.reserve(static_cast<qsizetype>(kL10nPairCount));
    for (std::size_t i = 0; i < kL10nPairCount; ++i)
      built.insert(QString::fromUtf16(kL10nPairs[i].english),
                   QString::fromUtf16(kL10nPairs[i].chinese));
    return built;
  }();
  return table;
}

}  // namespace

QString L10n::text(const QString& english, AppLanguage language) {
  if (languageCode(language) != u"zh") return english;
  return zhHans().value(english, english);
}

QString L10n::resolve(const QString& english) {
  return text(english, storedAppLanguage(*Preferences::standard()));
}

}  // namespace tamsel::app
