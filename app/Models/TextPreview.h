#pragma once

// The two text helpers that rows, search explanations and summaries share.

#include <QString>
#include <QStringList>
#include <QStringView>

namespace tamsel::app {

// Collapses every run of white space and line breaks to one space (none at the
// ends); a result longer than `maxLength` characters is cut to that many,
// trimmed, and ended with "..." (so it may be maxLength + 3 long).
QString singleLinePreview(QStringView text, qsizetype maxLength);

// Trimmed, non-empty entries in first-seen order, dropping every entry whose
// lower-cased form was seen before.
QStringList uniquePreservingCaseInsensitiveOrder(const QStringList& entries);

}  // namespace tamsel::app
