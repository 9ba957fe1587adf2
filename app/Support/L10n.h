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
  // punctuation are part of the key). Formats keep their "%@" and "%d". The
  // one way into the table: a view passes the language its window shows, so
  // a switch reaches every text it draws again.
  static QString text(const QString& english, AppLanguage language);

  // `shown` (a count as the view writes it) and the noun for `count` in
  // `language`: "1 session", "2 sessions".
  static QString counted(qint64 count, const QString& shown, const QString& singular,
                         const QString& plural, AppLanguage language);

  // The stored language, read afresh: what code with no window to ask (a
  // model's fallback text, a system dialog, the update service) passes in.
  static AppLanguage language();

  // Every English text asked for in Chinese since the last call that the
  // table lacks, so a test can show a screen and name what stayed English.
  static QStringList takeUntranslated();
};

}  // namespace tamsel::app
