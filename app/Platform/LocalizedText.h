#pragma once

// Locale-aware, case-insensitive text operations for user-visible text
// (search terms, local filters, title order). They follow the current locale
// (QLocale(), i.e. the system locale unless QLocale::setDefault changed it).

#include <QCollator>
#include <QStringView>

namespace tamsel::app::platform {

// True when `haystack` contains `needle` ignoring letter case, comparing
// canonically equal spellings alike. An empty needle is never contained.
bool localizedCaseInsensitiveContains(QStringView haystack, QStringView needle);

// A collator for the current locale that ignores letter case. Build one per
// sort: a collator must not be shared between threads.
QCollator localizedCaseInsensitiveCollator();

}  // namespace tamsel::app::platform
