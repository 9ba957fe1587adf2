#include "Support/L10n.h"

#include <QHash>
#include <QMutex>
#include <QSet>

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

// Misses are rare once the table is complete, so the lock costs nothing on
// the path every lookup takes. Texts already shown in Chinese may pass through
// again; the bound keeps a long session from collecting them without end.
QMutex untranslatedMutex;
QSet<QString> untranslated;
constexpr qsizetype untranslatedLimit = 512;

void noteUntranslated(const QString& english) {
  const QMutexLocker lock(&untranslatedMutex);
  if (untranslated.size() < untranslatedLimit) untranslated.insert(english);
}

}  // namespace

QString L10n::text(const QString& english, AppLanguage language) {
  if (languageCode(language) != u"zh") return english;
  const auto it = zhHans().constFind(english);
  if (it != zhHans().cend()) return *it;
  noteUntranslated(english);
  return english;
}

AppLanguage L10n::language() { return storedAppLanguage(*Preferences::standard()); }

QStringList L10n::takeUntranslated() {
  const QMutexLocker lock(&untranslatedMutex);
  QStringList out(untranslated.cbegin(), untranslated.cend());
  untranslated.clear();
  out.sort();
  return out;
}

QString L10n::counted(qint64 count, const QString& shown, const QString& singular,
                      const QString& plural, AppLanguage language) {
  return shown + u' ' + text(count == 1 ? singular : plural, language);
}

}  // namespace tamsel::app
