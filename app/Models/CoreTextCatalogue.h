#pragma once

// The core's texts about sources and the index, read back in the
// interface's language. The index and the probe keep them in English, each
// made from a form with numbered places ("%1 source failed at %2: %3"); the
// forms are the translation table's keys, and what fills a place (an
// agent's name, a path, the system's own words for an error) is shown as it
// stands, unless it is one of these texts itself.

#include <QString>
#include <optional>

#include "Support/AppLanguage.h"

namespace tamsel::app {

// `text` in `language` when it is made from one of the core's forms; none
// when it is not. Reached through shownIssueText().
std::optional<QString> catalogueText(const QString& text, AppLanguage language);

}  // namespace tamsel::app
