#pragma once

// Every visible text is written in English and looked up here: the English
// text is the key into one fixed English-to-Simplified-Chinese table. A text
// the table lacks shows in English in both languages.

#include <QString>
#include <QStringList>

#include "Support/AppLanguage.h"

namespace tamsel::app {

class L10n {
 public:
  L10n() = delete;

  // The text to show in `language`; exact lookup (case, spaces and final
  // punctuation are part of the key). Formats keep their "%@" and "%d".
  static QString text(const QString& english, AppLanguage language);

  // text() in the stored language, read afresh at each call; for code that has
  // no window to ask.
  static QString resolve(const QString& english);

  // The stored language, read afresh: what resolve() translates into.
  static AppLanguage language();

  // Every English text asked for in Chinese since the last call that the
  // table lacks, so a test can show a screen and name what stayed English.
  static QStringList takeUntranslated();
};

}  // namespace tamsel::app
