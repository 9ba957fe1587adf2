#pragma once

// Text rules the model shares, in the sense the desktop platform gives them:
// white space is Unicode white space and line breaks, a "character" is a
// user-perceived character (grapheme cluster), lower-casing is full Unicode
// lower-casing.

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace tamsel::app::platform {

// LF, VT, FF, CR, U+0085, U+2028 or U+2029.
bool isLineBreak(char32_t scalar);

// Unicode white space or a line break (tab, LF, VT, FF, CR, U+0085, Z*).
bool isWhitespaceOrNewline(QChar c);

// The pieces between runs of white space or line breaks; empty pieces dropped.
QStringList words(QStringView text);

// Counts user-perceived characters, stopping once `limit` is passed (so a long
// text costs only as much as its first `limit` + 1 characters).
qsizetype characterCount(QStringView text, qsizetype limit);

// The first `count` user-perceived characters of `text`.
QStringView characterPrefix(QStringView text, qsizetype count);

// The lines of `text`, split at LF, VT, FF, CR, U+0085, U+2028 and U+2029,
// empty pieces kept (a CR LF pair yields an extra empty line).
QList<QStringView> lines(QStringView text);

// Removes the characters of `set` from both ends.
QStringView trimmedOf(QStringView text, QStringView set);

// `text` in Unicode's composed form (NFC), composed as the core composes the
// index's text: in time proportional to the text, where Qt's own
// normalisation takes the square of a run of combining marks (seconds for a
// pasted run of a few thousand).
QString composedText(QStringView text);

// The key under which texts count as duplicates: lower-cased and
// NFC-normalised, so canonically equal spellings of one text are one entry.
QString caseInsensitiveKey(QStringView text);

// The key under which texts count as equal (NFC-normalised, case kept).
QString canonicalKey(QStringView text);

// Orders by Unicode scalar values (not locale-aware, not UTF-16 unit order).
bool unicodeScalarLess(QStringView a, QStringView b);

}  // namespace tamsel::app::platform
