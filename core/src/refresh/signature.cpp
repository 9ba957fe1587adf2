/*
 * Reduces a list of source snapshots to one decimal hash text: each snapshot becomes an entry of
 * slug, display path and fingerprint, and the entries are sorted, then hashed after a label and
 * their count.
 */
#include "refresh/signature.h"

#include <algorithm>

#include "refresh/hash_input.h"
#include "refresh/sources.h"
#include "support/paths.h"

namespace tamsel::refresh {

SignatureEntry signature_entry(const models::SourceSnapshot& snapshot) {
  return {std::string(refresh_slug(snapshot.agent)), paths::display(snapshot.path),
          snapshot.fingerprint};
}

std::string source_signature(const std::vector<models::SourceSnapshot>& snapshots) {
  std::vector<SignatureEntry> entries;
  entries.reserve(snapshots.size());
  for (const auto& s : snapshots) entries.push_back(signature_entry(s));
  std::sort(entries.begin(), entries.end());

  siphash::Hasher hasher;
  // Changing this label changes every signature, so one stored under other rules never matches.
  write_field(hasher, "tool-names-v2");
  hasher.write_u64_le(entries.size());
  for (const auto& e : entries) {
    write_field(hasher, e.slug);
    write_field(hasher, e.path);
    write_field(hasher, e.fingerprint);
  }
  return std::to_string(hasher.finish());
}

}  // namespace tamsel::refresh
