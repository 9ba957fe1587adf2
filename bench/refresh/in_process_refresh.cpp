// Times the app's in-process refresh of the default index (the core calls the
// app makes, without Qt). HOME and TAMSEL_INDEX_PATH choose the histories and
// the index.
//
//   in_process_refresh
//     One refresh. Prints
//       sessions=<n> strategy=<stored strategy> refresh_ms=<wall time>
//   in_process_refresh --check <runs>
//     The source change check the auto-refresh loop asks, <runs> times.
//     Prints
//       check_runs=<n> files=<files it covers> changed=<0|1> p50_ms=<ms> max_ms=<ms>
//   in_process_refresh --follow <minutes> <session file> <session id>
//     The auto-refresh loop while an agent appends one line to the session
//     file every 2 s: each minute one check and, when it finds the change,
//     one refresh. Prints one line per minute and then
//       follow_minutes=<n> cpu_ms_per_minute=<mean> last_strategy=<strategy>
//     where the CPU time is this process's (user and system) over the whole
//     minute, appending included.
//   in_process_refresh --append <session file> <session id>
//     Appends one message to the Claude Code session file (its time set 2 s
//     back, as after the agent's write), then refreshes as the app does:
//     through the bridge call its service makes, answer included. Prints
//       strategy=<stored strategy> refresh_ms=<wall> cpu_ms=<user+system>
//       peak_rss_mb=<this process's peak> answer_bytes=<reply size>
//   in_process_refresh --append-changes <session file> <session id>
//     The same, the app's lists already read (their generation taken before
//     the append, not timed): the refresh that answers only what changed
//     since them, as the app's service asks it once it shows lists. Prints
//     the same line.
// Exits 1 when a refresh fails.

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge/operations.h"
#include "persistent_index/index_file.h"
#include "persistent_index/metadata.h"
#include "refresh/full_refresh.h"
#include "refresh/snapshots.h"
#include "sources/history_files.h"

namespace {

using namespace tamsel;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string stored_strategy() {
  if (auto connection =
          persistent_index::open_index_read_only(persistent_index::default_index_path());
      connection.ok()) {
    auto stored =
        persistent_index::read_metadata_value(*connection, persistent_index::kRefreshStrategyKey);
    if (stored.ok() && *stored) return **stored;
  }
  return "?";
}

double cpu_ms() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

int refresh_once() {
  const auto start = Clock::now();
  auto sessions = refresh::refresh_default_index({});
  const double ms = ms_since(start);
  if (!sessions.ok()) {
    std::fprintf(stderr, "refresh failed: %s\n", sessions.error().c_str());
    return 1;
  }
  std::printf("sessions=%zu strategy=%s refresh_ms=%.1f\n", sessions->size(),
              stored_strategy().c_str(), ms);
  return 0;
}

int check(int runs) {
  std::size_t covered = 0;
  for (const auto& snapshot : refresh::collect_source_snapshots({}))
    covered += sources::history_files(snapshot.agent, snapshot.path).size();
  std::vector<double> times;
  bool changed = false;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    changed = refresh::has_source_changes({});
    times.push_back(ms_since(start));
  }
  std::sort(times.begin(), times.end());
  std::printf("check_runs=%d files=%zu changed=%d p50_ms=%.1f max_ms=%.1f\n", runs, covered,
              changed ? 1 : 0, times[times.size() / 2], times.back());
  return 0;
}

int follow(int minutes, const std::string& file, const std::string& session) {
  std::atomic<bool> stop{false};
  std::thread agent([&] {
    int line = 0;
    while (!stop) {
      std::ofstream(file, std::ios::app)
          << R"({"sessionId":")" << session
          << R"(","type":"user","message":{"role":"user","content":"bench: the agent writes line )"
          << ++line << R"("},"uuid":"bench-follow-)" << line
          << R"(","timestamp":"2026-01-01T00:00:00.000Z"})"
          << "\n";
      for (int i = 0; i < 20 && !stop; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  double total_cpu = 0;
  int status = 0;
  for (int minute = 1; minute <= minutes && status == 0; ++minute) {
    const double cpu_before = cpu_ms();
    std::this_thread::sleep_for(std::chrono::seconds(60));
    const auto start = Clock::now();
    const bool changed = refresh::has_source_changes({});
    const double check_ms = ms_since(start);
    double refresh_ms = 0;
    if (changed) {
      const auto refresh_start = Clock::now();
      auto sessions = refresh::refresh_default_index({});
      refresh_ms = ms_since(refresh_start);
      if (!sessions.ok()) {
        std::fprintf(stderr, "refresh failed: %s\n", sessions.error().c_str());
        status = 1;
      }
    }
    const double cpu = cpu_ms() - cpu_before;
    total_cpu += cpu;
    std::printf("minute=%d changed=%d check_ms=%.1f refresh_ms=%.1f cpu_ms=%.0f strategy=%s\n",
                minute, changed ? 1 : 0, check_ms, refresh_ms, cpu, stored_strategy().c_str());
    std::fflush(stdout);
  }
  stop = true;
  agent.join();
  std::printf("follow_minutes=%d cpu_ms_per_minute=%.0f last_strategy=%s\n", minutes,
              total_cpu / minutes, stored_strategy().c_str());
  return status;
}

std::string appended_line(const std::string& session, const std::string& id) {
  return R"({"sessionId":")" + session +
         R"(","type":"user","message":{"role":"user","content":"bench: one more request"},"uuid":")" +
         id + R"(","timestamp":"2026-01-01T00:00:00.000Z"})" + "\n";
}

int append_and_refresh(const std::string& file, const std::string& session, bool changes) {
  std::uint64_t listed = 0;
  if (changes) {
    auto generation =
        persistent_index::read_index_generation(persistent_index::default_index_path());
    if (!generation.ok()) {
      std::fprintf(stderr, "no index generation: %s\n", generation.error().message.c_str());
      return 1;
    }
    listed = *generation;
  }
  std::ofstream(file, std::ios::app) << appended_line(
      session, "bench-append-" + std::to_string(Clock::now().time_since_epoch().count()));
  namespace fs = std::filesystem;
  fs::last_write_time(file, fs::last_write_time(file) - std::chrono::seconds(2));
  const double cpu_before = cpu_ms();
  const auto start = Clock::now();
  const std::string answer = changes ? bridge::tamsel_refresh_index_changes_json("", listed)
                                     : bridge::tamsel_refresh_index_json("");
  const double ms = ms_since(start);
  const double cpu = cpu_ms() - cpu_before;
  if (answer.find("\"error\"") != std::string::npos && answer.size() < 4096) {
    std::fprintf(stderr, "refresh failed: %s\n", answer.c_str());
    return 1;
  }
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("strategy=%s refresh_ms=%.1f cpu_ms=%.0f peak_rss_mb=%.0f answer_bytes=%zu\n",
              stored_strategy().c_str(), ms, cpu, usage.ru_maxrss / 1024.0, answer.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--check" && argc == 3) return check(std::max(1, std::atoi(argv[2])));
  if (mode == "--follow" && argc == 5)
    return follow(std::max(1, std::atoi(argv[2])), argv[3], argv[4]);
  if (mode == "--append" && argc == 4) return append_and_refresh(argv[2], argv[3], false);
  if (mode == "--append-changes" && argc == 4) return append_and_refresh(argv[2], argv[3], true);
  if (argc == 1) return refresh_once();
  std::fprintf(stderr,
               "usage: in_process_refresh [--check RUNS | --follow MINUTES FILE SESSION |"
               " --append FILE SESSION | --append-changes FILE SESSION]\n");
  return 2;
}
