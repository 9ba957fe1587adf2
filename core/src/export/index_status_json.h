#pragma once

// The index status as one compact JSON object, in the wire format the
// application decodes.

#include <string>

#include "persistent_index/status.h"

namespace tamsel::export_ {

// {"path", "lastIndexedAtMs", "refreshStrategy", "isStale", "sessionCount",
//  "messageCount", "agents": [...], "issues": [...]} in this order; absent
// values are written as null. Cannot fail.
std::string index_status_to_json(const persistent_index::IndexStatus& status);

}  // namespace tamsel::export_
