#pragma once

// The English-to-Simplified-Chinese pairs, in the order of l10n_table.tsv.
// The array is generated at build time from that file.

#include <cstddef>

namespace tamsel::app {

struct L10nPair {
  const char16_t* english;
  const char16_t* chinese;
};

extern const L10nPair kL10nPairs[];
extern const std::size_t kL10nPairCount;

}  // namespace tamsel::app
