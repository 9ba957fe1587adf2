#pragma once

// One text that names the whole set of sources a full refresh indexed.

#include <compare>
#include <string>
#include <vector>

#include "models/models.h"

namespace tamsel::refresh {

struct SignatureEntry {
  std::string slug;  // refresh slug
  std::string path;  // path text
  std::string fingerprint;

  // Member by member, each byte-wise as unsigned bytes (std::string order).
  auto operator<=>(const SignatureEntry&) const = default;
};

SignatureEntry signature_entry(const models::SourceSnapshot& snapshot);

// The decimal SipHash-1-3 (zero key) of S("tool-names-v2"), the entry count
// (u64 LE) and S(slug), S(path), S(fingerprint) of every entry in sorted
// order, so the order the sources were listed in plays no part.
std::string source_signature(const std::vector<models::SourceSnapshot>& snapshots);

}  // namespace tamsel::refresh
