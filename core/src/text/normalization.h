#pragma once

// Unicode's composed form (NFC). Text reaches the index in either form: macOS
// writes decomposed names, some editors decomposed text, keyboards composed
// letters. The index's tokenizer compares code points, so the full-text
// tables are given composed text and a query is composed before it is
// searched; the two forms of a word are then one word.

#include <string>
#include <string_view>

namespace tamsel::text {

// Whether text holding `c` might read differently once composed: a
// combining mark, a character that composes with the one before it, or one
// that is never left as it is.
bool may_change_when_composed(char32_t c);

// Whether `text` has a character that may change (may_change_when_composed):
// without one it is already composed. Nearly all text is ASCII, checked a
// byte at a time.
bool may_need_composing(std::string_view text);

// `text` composed. Invalid UTF-8 becomes U+FFFD, as the tokenizer reads it.
std::string composed(std::string_view text);

// `text` composed when it needs it, else `text` itself: `storage` holds the
// composed copy when one is made.
std::string_view composed_view(std::string_view text, std::string& storage);

}  // namespace tamsel::text
