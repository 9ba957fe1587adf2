// Times the app's in-process refresh of the default index (the core call the
// app makes, without Qt). HOME and TAMSEL_INDEX_PATH choose the histories and
// the index. Prints one line:
//   sessions=<n> strategy=<stored strategy> refresh_ms=<wall time of the call>
// Exits 1 when the refresh fails.

#include <chrono>
#include <cstdio>

#include "persistent_index/index_file.h"
#include "persistent_index/metadata.h"
#include "refresh/full_refresh.h"

int main() {
  using namespace tamsel;
  const auto start = std::chrono::steady_clock::now();
  auto sessions = refresh::refresh_default_index({});
  const auto end = std::chrono::steady_clock::now();
  if (!sessions.ok()) {
    std::fprintf(stderr, "refresh failed: %s\n", sessions.error().c_str());
    return 1;
  }
  std::string strategy = "?";
  if (auto connection =
          persistent_index::open_index_read_only(persistent_index::default_index_path());
      connection.ok()) {
    auto stored =
        persistent_index::read_metadata_value(*connection, persistent_index::kRefreshStrategyKey);
    if (stored.ok() && *stored) strategy = **stored;
  }
  const double ms = std::chrono::duration<double, std::milli>(end - start).count();
  std::printf("sessions=%zu strategy=%s refresh_ms=%.1f\n", sessions->size(), strategy.c_str(), ms);
  return 0;
}
