#pragma once

// Why a session matched a search. The rules that produce a kind are in
// SearchMatchReason.

#include <QString>
#include <optional>

#include "Models/RawValueEnum.h"

namespace tamsel::app {

enum class SearchMatchKind {
  title,
  note,
  file,
  source,
  project,
  command,
  error,
  summary,
  message,
  tool
};

// The English label of the kind ("Matched title", ...), to be localised by the view.
QString titleKey(SearchMatchKind kind);

// The symbol drawn beside a match label of this kind.
QString matchKindSymbol(SearchMatchKind kind);

// The kind for the core library's match-kind text: trimmed and lower-cased
// first; "model" counts as summary; absent or unknown text gives no kind.
std::optional<SearchMatchKind> searchMatchKindFromBackendValue(
    const std::optional<QString>& backendValue);

}  // namespace tamsel::app
