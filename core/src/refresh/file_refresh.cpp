#include "refresh/file_refresh.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "amp/amp_reader.h"
#include "claude/reader.h"
#include "codex/threads.h"
#include "cursor/agent.h"
#include "cursor/workspace.h"
#include "factory/factory_reader.h"
#include "opencode/opencode_reader.h"
#include "persistent_index/index_file.h"
#include "persistent_index/metadata.h"
#include "persistent_index/read_index.h"
#include "persistent_index/rows.h"
#include "persistent_index/write.h"
#include "pi/reader.h"
#include "refresh/hash_input.h"
#include "support/paths.h"
#include "support/siphash.h"
#include "support/text.h"
#include "support/work_pool.h"

namespace tamsel::refresh {
namespace {

using models::AgentSession;
using persistent_index::kCompleteSourceMark;

std::int64_t modified_ns_of(const struct stat& st) {
#ifdef __APPLE__
  const struct timespec t = st.st_mtimespec;
#else
  const struct timespec t = st.st_mtim;
#endif
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::optional<FileFingerprint> file_row(AgentKind agent, const std::string& source,
                                        const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  FileFingerprint row;
  row.agent = agent;
  row.source = source;
  row.path = paths::display(file);
  row.size = static_cast<std::int64_t>(st.st_size);
  // The time, and who may read the file: an access change alone re-reads it.
  siphash::Hasher hasher;
  write_field(hasher, "file-status-v2");
  hasher.write_u64_le(static_cast<std::uint64_t>(modified_ns_of(st)));
  write_access_state(hasher, st, status_change_time_tells(file));
  row.modified_ns = static_cast<std::int64_t>(hasher.finish());
  return row;
}

// A file a reader reads beside the session files, as far as its status
// tells. The reader takes a missing or unreadable one as empty; only a
// missing one can be told apart from an earlier state by its status, so an
// unreadable one (or one that is not a plain file) is unknown.
enum class SideFile { Absent, Present, Unknown };

SideFile side_file(const std::filesystem::path& file, siphash::Hasher& hasher) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    if (errno != ENOENT) return SideFile::Unknown;
    hasher.write_byte(0);
    return SideFile::Absent;
  }
  if (!S_ISREG(st.st_mode) || ::access(file.c_str(), R_OK) != 0) return SideFile::Unknown;
  hasher.write_byte(1);
  hasher.write_u64_le(static_cast<std::uint64_t>(st.st_size));
  hasher.write_u64_le(static_cast<std::uint64_t>(modified_ns_of(st)));
  write_access_state(hasher, st, status_change_time_tells(file));
  return SideFile::Present;
}

Result<std::vector<std::filesystem::path>, IoError> session_files(
    AgentKind agent, const std::filesystem::path& source, files::SkippedFiles* skipped) {
  if (agent == AgentKind::PiAgent) return pi::pi_session_files(source, skipped);
  if (agent == AgentKind::Factory) return factory::factory_session_files(source, skipped);
  return claude::claude_session_files(source, skipped);
}

// Folds the status of the Factory settings file beside `file` into its row;
// false when that status is unknown.
bool add_settings_file(const std::filesystem::path& file, FileFingerprint& row) {
  siphash::Hasher hasher;
  write_field(hasher, "factory-settings-v1");
  hasher.write_u64_le(static_cast<std::uint64_t>(row.modified_ns));
  switch (side_file(factory::settings_file_of(file), hasher)) {
    case SideFile::Unknown:
      return false;
    case SideFile::Absent:
      return true;  // the row stays the file's own
    case SideFile::Present:
      break;
  }
  row.modified_ns = static_cast<std::int64_t>(hasher.finish());
  return true;
}

// The status of every sessions-index.json the Factory sessions of `files`
// may consult, for the source's own row; 0 when they consult none. None when
// one's status is unknown.
std::optional<std::int64_t> session_indexes_digest(
    const std::vector<std::filesystem::path>& files) {
  std::set<std::string> indexes;
  for (const auto& file : files)
    if (auto index = factory::session_index_file_of(file)) indexes.insert(index->native());
  if (indexes.empty()) return 0;
  siphash::Hasher hasher;
  write_field(hasher, "factory-session-indexes-v1");
  for (const auto& index : indexes) {
    write_field(hasher, index);
    if (side_file(index, hasher) == SideFile::Unknown) return std::nullopt;
  }
  return static_cast<std::int64_t>(hasher.finish());
}

bool is_source_row(const FileFingerprint& row) { return row.path.empty(); }

// A Codex state database's threads, one row per thread under its rollout
// file: the file's status and the thread's row in the table together, so a
// thread whose rollout grew or whose row changed (a rename, a later update)
// is read again alone. The source's own row carries the status of the
// index of thread names, which may retitle any thread. None where a thread
// is stored under the database itself (no rollout named), for a folder of
// rollouts, and where a status cannot be read.
std::optional<std::vector<FileFingerprint>> list_codex_threads(
    const std::filesystem::path& database) {
  auto threads = codex::thread_rows(database);
  if (!threads) return std::nullopt;
  siphash::Hasher names;
  write_field(names, "codex-thread-names-v1");
  if (side_file(codex::thread_names_file(database), names) == SideFile::Unknown)
    return std::nullopt;
  const std::string source_text = paths::display(database);
  std::vector<FileFingerprint> rows;
  rows.reserve(threads->size() + 1);
  rows.push_back(FileFingerprint{AgentKind::Codex, source_text, std::string(), kCompleteSourceMark,
                                 static_cast<std::int64_t>(names.finish())});
  for (const codex::ThreadRow& thread : *threads) {
    if (thread.rollout_path.empty()) return std::nullopt;
    const std::filesystem::path rollout(thread.rollout_path);
    FileFingerprint row;
    if (auto found = file_row(AgentKind::Codex, source_text, rollout)) {
      row = std::move(*found);
    } else if (errno == ENOENT) {
      // A thread whose rollout is gone reads as its preview, until it is back.
      row = FileFingerprint{AgentKind::Codex, source_text, paths::display(rollout), -1, 0};
    } else {
      return std::nullopt;
    }
    siphash::Hasher hasher;
    write_field(hasher, "codex-thread-v1");
    hasher.write_u64_le(static_cast<std::uint64_t>(row.modified_ns));
    hasher.write_u64_le(thread.digest);
    row.modified_ns = static_cast<std::int64_t>(hasher.finish());
    rows.push_back(std::move(row));
  }
  return rows;
}

// Whether a row of an Amp source is a JSON Lines file's.
bool is_amp_lines_row(const FileFingerprint& row) {
  return row.agent == AgentKind::Amp && row.path.ends_with(".jsonl");
}

// The threads a file of lines held when last read are kept in rows of their
// own beside the file's: its path, this separator and the thread, with a
// size no file has (another for a file that held none). A file of lines
// with no such rows was never read alone (an index written by a read of
// everything, or before these rows were kept).
constexpr char kThreadSeparator = '\x1F';
constexpr std::int64_t kLinesThreadMark = -3;
constexpr std::int64_t kLinesNoThreadMark = -4;

bool is_lines_thread_row(const FileFingerprint& row) {
  return row.agent == AgentKind::Amp &&
         (row.size == kLinesThreadMark || row.size == kLinesNoThreadMark);
}

// The rows of the threads a file of lines holds.
void add_lines_thread_rows(const std::string& source, const std::string& file,
                           const std::set<std::string>& threads,
                           std::vector<FileFingerprint>& rows) {
  if (threads.empty())
    rows.push_back(FileFingerprint{AgentKind::Amp, source, file + kThreadSeparator,
                                   kLinesNoThreadMark, 0});
  for (const auto& thread : threads)
    rows.push_back(FileFingerprint{AgentKind::Amp, source, file + kThreadSeparator + thread,
                                   kLinesThreadMark, 0});
}

// An Amp source's thread documents, logs and JSON Lines files, one row per
// file. A thread's files are read together, so one document rewritten, one
// log grown or one file of lines appended to reads that thread alone. A file
// of lines may hold any threads' lines, so the threads each held when last
// read are kept beside its row (see widen_to_threads). None when the folder
// cannot be walked whole, a status cannot be read, or a path holds the
// separator of those rows.
std::optional<std::vector<FileFingerprint>> list_amp_threads(const std::filesystem::path& root) {
  files::SkippedFiles skipped;
  auto lines = files::collect_source_files(
      root, [](const files::DirEntry& entry) { return files::has_extension(entry, "jsonl"); },
      &skipped);
  if (!lines || !skipped.empty()) return std::nullopt;
  const std::string source_text = paths::display(root);
  std::vector<FileFingerprint> rows;
  rows.push_back(
      FileFingerprint{AgentKind::Amp, source_text, std::string(), kCompleteSourceMark, 0});
  for (const auto& file : amp::thread_store_files(root)) {
    auto row = file_row(AgentKind::Amp, source_text, file);
    if (!row) return std::nullopt;
    rows.push_back(std::move(*row));
  }
  for (const auto& file : *lines) {
    auto row = file_row(AgentKind::Amp, source_text, file);
    if (!row) return std::nullopt;
    rows.push_back(std::move(*row));
  }
  for (const auto& row : rows)
    if (row.path.find(kThreadSeparator) != std::string::npos) return std::nullopt;
  return rows;
}

// The thread an Amp document or log belongs to, by its name ("T-<id>.json",
// "T-<id>.log"): a thread's document wins over its log, so both are read
// whenever either changes.
std::string thread_group(const std::string& path_text) {
  return paths::file_stem(std::filesystem::path(path_text));
}

// Adds to `out` every file of the threads a changed or removed Amp file held
// before or holds now, and of the threads those files hold in turn, so each
// thread read again is read from every file that holds its lines, as a read
// of everything reads it. Where a file of lines was never read alone, what
// it held is unknown: the whole source is read, which tells. The threads of
// the files of lines left unread are carried over. False when a changed file
// of lines cannot be read.
bool widen_to_threads(const SourceListing& listing, const std::string& source_text,
                      const std::map<std::string, const FileFingerprint*>& stored_files,
                      const std::set<std::string>& touched, ChangedFiles& out) {
  std::map<std::string, std::set<std::string>> held_before;
  for (const auto& [path, row] : stored_files) {
    if (!is_lines_thread_row(*row)) continue;
    const auto cut = path.find(kThreadSeparator);
    auto& threads = held_before[path.substr(0, cut)];
    if (row->size == kLinesThreadMark) threads.insert(path.substr(cut + 1));
  }
  const auto carry = [&](const std::string& file) {
    auto found = held_before.find(file);
    if (found != held_before.end())
      add_lines_thread_rows(source_text, file, found->second, out.rows);
  };
  if (touched.empty()) {
    for (const auto& row : *listing.files)
      if (is_amp_lines_row(row)) carry(row.path);
    return true;
  }
  const auto unknown = [&](const std::string& file) {
    const auto stored = stored_files.find(file);
    return stored != stored_files.end() && !held_before.contains(file);
  };
  bool whole = false;
  for (const auto& path : touched)
    if (path.ends_with(".jsonl") && unknown(path)) whole = true;
  // What each file of lines holds now: as last read where it is unchanged.
  std::map<std::string, std::set<std::string>> held_now;
  for (const auto& row : *listing.files) {
    if (!is_amp_lines_row(row) || whole) continue;
    if (!touched.contains(row.path)) {
      if (unknown(row.path)) {
        whole = true;
        continue;
      }
      held_now[row.path] = held_before[row.path];
      continue;
    }
    auto threads = amp::line_file_threads(row.path);
    if (!threads) return false;
    held_now[row.path] = std::move(*threads);
  }
  std::set<std::string> wanted;
  std::set<std::string> files;
  if (whole) {
    for (const auto& row : *listing.files)
      if (!is_source_row(row)) files.insert(row.path);
  } else {
    for (const auto& path : touched) {
      if (!path.ends_with(".jsonl")) {
        wanted.insert(thread_group(path));
        continue;
      }
      const auto& before = held_before[path];
      wanted.insert(before.begin(), before.end());
      if (auto now = held_now.find(path); now != held_now.end())
        wanted.insert(now->second.begin(), now->second.end());
      files.insert(path);
    }
    // Each file read brings its other threads along: a thread is read from
    // every file holding it, and those files' other threads with them.
    for (bool grew = true; grew;) {
      grew = false;
      for (const auto& [file, threads] : held_now) {
        if (files.contains(file)) {
          for (const auto& thread : threads) grew |= wanted.insert(thread).second;
          continue;
        }
        for (const auto& thread : threads)
          if (wanted.contains(thread)) {
            files.insert(file);
            grew = true;
            break;
          }
      }
    }
    for (const auto& row : *listing.files)
      if (!is_source_row(row) && !is_amp_lines_row(row) && wanted.contains(thread_group(row.path)))
        files.insert(row.path);
  }
  // This source's entries give way to the widened ones, in listing order:
  // of two documents of one thread the first listed wins.
  std::vector<std::filesystem::path> changed;
  std::vector<AgentKind> agents;
  std::vector<std::filesystem::path> sources;
  for (std::size_t i = 0; i < out.changed.size(); ++i)
    if (out.changed_agents[i] != AgentKind::Amp ||
        out.changed_sources[i] != listing.source.path) {
      changed.push_back(out.changed[i]);
      agents.push_back(out.changed_agents[i]);
      sources.push_back(out.changed_sources[i]);
    }
  for (const auto& row : *listing.files) {
    if (is_source_row(row)) continue;
    if (!files.contains(row.path)) {
      if (is_amp_lines_row(row)) carry(row.path);
      continue;
    }
    out.replaced.insert(row.path);
    changed.emplace_back(row.path);
    agents.push_back(AgentKind::Amp);
    sources.push_back(listing.source.path);
  }
  out.changed = std::move(changed);
  out.changed_agents = std::move(agents);
  out.changed_sources = std::move(sources);
  if (whole)
    out.amp_threads[listing.source.path] = std::nullopt;
  else
    out.amp_threads[listing.source.path] = std::move(wanted);
  return true;
}

// A source followed per session of its databases (OpenCode's database,
// Cursor's workspaces and global store): its sessions share their
// databases' paths, so each is known by its id.
bool follows_sessions(AgentKind agent) {
  return agent == AgentKind::OpenCode || agent == AgentKind::Cursor;
}

// A session row names its session after the source's path and this
// separator, which no session id of OpenCode's or Cursor's holds.
constexpr char kSessionRowSeparator = '\x1F';

// The digest of each session of a source followed per session: what its
// agent's reader says tells the session changed without reading its words;
// and the state of what the source reads as a whole (Cursor's agent folder),
// which may change any of its sessions.
struct SessionDigests {
  std::map<std::string, std::uint64_t> sessions;
  std::uint64_t shared = 0;
  // Files of Cursor's agent folder, each of one composer's conversation.
  std::vector<std::pair<std::filesystem::path, std::uint64_t>> files;
};
std::optional<SessionDigests> session_digests(AgentKind agent,
                                              const std::filesystem::path& source) {
  if (agent == AgentKind::OpenCode) {
    auto digests = opencode::session_digests(source);
    if (!digests) return std::nullopt;
    return SessionDigests{std::move(*digests), 0, {}};
  }
  auto digests = cursor::session_digests(source);
  if (!digests) return std::nullopt;
  return SessionDigests{std::move(digests->sessions), digests->shared,
                        std::move(digests->agent_files)};
}

// A source's sessions, one row per session, its digest as the row's state:
// a session grown, renamed or removed is read again or dropped alone. The
// source's own row carries the state of what it reads as a whole, so a
// change there reads the source anew. None when the digests cannot be taken.
std::optional<std::vector<FileFingerprint>> list_sessions(AgentKind agent,
                                                          const std::filesystem::path& source) {
  auto digests = session_digests(agent, source);
  if (!digests) return std::nullopt;
  const std::string source_text = paths::display(source);
  std::vector<FileFingerprint> rows;
  rows.reserve(digests->sessions.size() + 1);
  rows.push_back(FileFingerprint{agent, source_text, std::string(), kCompleteSourceMark,
                                 static_cast<std::int64_t>(digests->shared)});
  for (const auto& [id, digest] : digests->sessions) {
    if (id.find('\0') != std::string::npos) return std::nullopt;
    rows.push_back(FileFingerprint{agent, source_text, source_text + kSessionRowSeparator + id, 0,
                                   static_cast<std::int64_t>(digest)});
  }
  for (const auto& [file, digest] : digests->files)
    rows.push_back(FileFingerprint{agent, source_text, paths::display(file), 0,
                                   static_cast<std::int64_t>(digest)});
  return rows;
}

// The session a row of the source `source_text` names, for a source
// followed per session.
std::optional<std::string> session_of_row(AgentKind agent, const std::string& source_text,
                                          const std::string& row_path) {
  if (!follows_sessions(agent) || row_path.size() <= source_text.size() ||
      !row_path.starts_with(source_text) || row_path[source_text.size()] != kSessionRowSeparator)
    return std::nullopt;
  return row_path.substr(source_text.size() + 1);
}

// The composer a row of Cursor's agent folder holds a conversation of.
std::optional<std::string> composer_of_row(AgentKind agent, const std::string& row_path) {
  if (agent != AgentKind::Cursor) return std::nullopt;
  return cursor::agent_file_composer(std::filesystem::path(row_path));
}

// Adds to `out` every file and session of the composers of `touched` (the
// changed and removed files of Cursor's agent folder): a composer's
// conversation is merged from all its files, and the catalogue lists a
// composer only while the agent folder holds none of it, so its catalogue
// entry is read again too. False when a file's composer cannot be told.
bool widen_to_composers(const SourceListing& listing, const std::string& source_text,
                        const std::set<std::string>& touched, ChangedFiles& out) {
  if (touched.empty()) return true;
  std::set<std::string> composers;
  for (const auto& path : touched) {
    auto composer = composer_of_row(AgentKind::Cursor, path);
    if (!composer) return false;
    composers.insert(std::move(*composer));
  }
  std::set<std::string> already;
  for (std::size_t i = 0; i < out.changed.size(); ++i)
    if (out.changed_agents[i] == AgentKind::Cursor && out.changed_sources[i] == listing.source.path)
      already.insert(out.changed[i].native());
  for (const auto& row : *listing.files) {
    if (is_source_row(row) || already.contains(row.path)) continue;
    bool wanted = false;
    if (auto id = session_of_row(AgentKind::Cursor, source_text, row.path)) {
      for (const auto& composer : composers)
        if (cursor::is_composer_session(*id, composer)) wanted = true;
      if (wanted) out.replaced_sessions.insert(std::string(slug(AgentKind::Cursor)) + '\0' + *id);
    } else if (auto composer = composer_of_row(AgentKind::Cursor, row.path)) {
      wanted = composers.contains(*composer);
    }
    if (!wanted) continue;
    out.changed.emplace_back(row.path);
    out.changed_agents.push_back(AgentKind::Cursor);
    out.changed_sources.push_back(listing.source.path);
    out.replaced.insert(row.path);
  }
  return true;
}

// Deletes the sessions of `keys` (slug, id) from every table.
db::SqliteResult<Unit> delete_sessions(
    db::SqliteConnection& connection,
    const std::vector<std::pair<std::string, std::string>>& keys) {
  std::vector<AgentSession> sessions;
  for (const auto& [agent, id] : keys) {
    AgentSession key;
    key.agent = *persistent_index::parse_agent_slug(agent);
    key.id = id;
    sessions.push_back(std::move(key));
  }
  return persistent_index::delete_sessions_matching_ids(connection, sessions);
}

}  // namespace

bool reads_per_file(AgentKind agent) {
  return agent == AgentKind::ClaudeCode || agent == AgentKind::PiAgent ||
         agent == AgentKind::Factory || agent == AgentKind::Codex || agent == AgentKind::Amp ||
         agent == AgentKind::OpenCode || agent == AgentKind::Cursor;
}

std::optional<std::vector<FileFingerprint>> list_source_files(AgentKind agent,
                                                              const std::filesystem::path& source) {
  if (!reads_per_file(agent)) return std::nullopt;
  if (agent == AgentKind::Codex) return list_codex_threads(source);
  if (agent == AgentKind::Amp) return list_amp_threads(source);
  if (follows_sessions(agent)) return list_sessions(agent, source);
  files::SkippedFiles skipped;
  auto listed = session_files(agent, source, &skipped);
  if (!listed || !skipped.empty()) return std::nullopt;
  const bool factory = agent == AgentKind::Factory;
  std::int64_t source_state = 0;
  if (factory) {
    auto digest = session_indexes_digest(*listed);
    if (!digest) return std::nullopt;
    source_state = *digest;
  }
  const std::string source_text = paths::display(source);
  std::vector<FileFingerprint> rows;
  rows.reserve(listed->size() + 1);
  rows.push_back(
      FileFingerprint{agent, source_text, std::string(), kCompleteSourceMark, source_state});
  // A side chat's tokens count in its caller's row, which the chat's own
  // file does not name: a change to any side chat reads the source anew.
  siphash::Hasher side_chats;
  bool any_side_chat = false;
  for (const auto& file : *listed) {
    auto row = file_row(agent, source_text, file);
    if (!row) return std::nullopt;
    if (factory && !add_settings_file(file, *row)) return std::nullopt;
    if (factory && factory::is_side_chat(file)) {
      if (!any_side_chat) write_field(side_chats, "factory-side-chats-v1");
      any_side_chat = true;
      write_field(side_chats, row->path);
      side_chats.write_u64_le(static_cast<std::uint64_t>(row->size));
      side_chats.write_u64_le(static_cast<std::uint64_t>(row->modified_ns));
    }
    rows.push_back(std::move(*row));
  }
  if (any_side_chat) {
    side_chats.write_u64_le(static_cast<std::uint64_t>(source_state));
    rows.front().modified_ns = static_cast<std::int64_t>(side_chats.finish());
  }
  return rows;
}

std::vector<SourceListing> list_per_file_sources(const std::vector<RefreshSource>& sources) {
  std::vector<SourceListing> out;
  std::set<FingerprintSource> seen;
  for (const auto& source : sources) {
    if (!reads_per_file(source.agent)) continue;
    if (!seen.emplace(source.agent, paths::display(source.path)).second) continue;
    out.push_back(SourceListing{source, std::nullopt});
  }
  // Each listing stats every file of its source; sources are few, so they
  // run side by side.
  work_pool::for_each_index(out.size(), [&](std::size_t i) {
    out[i].files = list_source_files(out[i].source.agent, out[i].source.path);
  });
  return out;
}

std::string session_key(const AgentSession& session) {
  std::string key(slug(session.agent));
  key.push_back('\0');
  key.append(text::without_nul(session.id));
  return key;
}

std::vector<FileFingerprint> per_file_rows(const std::vector<SourceListing>& listings,
                                           const std::vector<AgentSession>& read) {
  std::unordered_map<std::string, std::size_t> key_count;
  for (const auto& s : read) ++key_count[session_key(s)];
  std::unordered_map<std::string, std::size_t> source_of_file;
  for (std::size_t i = 0; i < listings.size(); ++i) {
    if (!listings[i].files) continue;
    for (const auto& row : *listings[i].files)
      if (!is_source_row(row)) source_of_file.emplace(row.path, i);
  }
  std::vector<bool> usable(listings.size());
  for (std::size_t i = 0; i < listings.size(); ++i) usable[i] = listings[i].files.has_value();
  for (const auto& s : read) {
    if (key_count[session_key(s)] < 2 || !s.source_path) continue;
    auto found = source_of_file.find(paths::display(*s.source_path));
    if (found != source_of_file.end()) usable[found->second] = false;
  }
  std::vector<FileFingerprint> rows;
  for (std::size_t i = 0; i < listings.size(); ++i) {
    if (!usable[i]) continue;
    // A read of everything tells not which file holds which thread's
    // lines: an Amp file of lines is stored with no threads kept, so the
    // next change to the source reads it whole once, which tells.
    rows.insert(rows.end(), listings[i].files->begin(), listings[i].files->end());
  }
  return rows;
}

std::optional<ChangedFiles> compare_files(const std::vector<SourceListing>& listings,
                                          const std::vector<FileFingerprint>& stored) {
  std::map<FingerprintSource, std::map<std::string, const FileFingerprint*>> by_source;
  for (const auto& row : stored) by_source[{row.agent, row.source}][row.path] = &row;
  const auto is_file = [](const std::string& path, const FileFingerprint& row) {
    return !path.empty() && !is_lines_thread_row(row);
  };

  ChangedFiles out;
  std::unordered_set<std::string> listed_files;
  // A session listed by two sources is one a full read keeps once, and
  // which copy is not this step's to decide.
  std::unordered_set<std::string> listed_sessions;
  for (const auto& listing : listings) {
    if (!listing.files) return std::nullopt;
    const FingerprintSource key{listing.source.agent, paths::display(listing.source.path)};
    auto found = by_source.find(key);
    if (found == by_source.end()) return std::nullopt;
    auto& stored_files = found->second;
    auto mark = stored_files.find(std::string());
    if (mark == stored_files.end() || mark->second->size != kCompleteSourceMark)
      return std::nullopt;
    std::unordered_set<std::string> current;
    for (const auto& row : *listing.files) {
      if (is_source_row(row)) {
        // What the source's own row describes may change any of its sessions.
        if (row.modified_ns != mark->second->modified_ns) return std::nullopt;
        continue;
      }
      if (!listed_files.insert(row.path).second) return std::nullopt;
      auto session = session_of_row(listing.source.agent, key.second, row.path);
      if (session &&
          !listed_sessions.insert(std::string(slug(listing.source.agent)) + '\0' + *session).second)
        return std::nullopt;
      current.insert(row.path);
      auto before = stored_files.find(row.path);
      if (before != stored_files.end() && before->second->size == row.size &&
          before->second->modified_ns == row.modified_ns)
        continue;
      out.changed.emplace_back(row.path);
      out.changed_agents.push_back(listing.source.agent);
      out.changed_sources.push_back(listing.source.path);
      out.replaced.insert(row.path);
      if (session)
        out.replaced_sessions.insert(std::string(slug(listing.source.agent)) + '\0' + *session);
    }
    std::set<std::string> touched;
    for (const auto& [path, row] : stored_files)
      if (is_file(path, *row) && !current.contains(path)) {
        out.replaced.insert(path);
        touched.insert(path);
        if (auto id = session_of_row(listing.source.agent, key.second, path))
          out.replaced_sessions.insert(std::string(slug(listing.source.agent)) + '\0' + *id);
      }
    if (listing.source.agent == AgentKind::Amp) {
      for (std::size_t i = 0; i < out.changed.size(); ++i)
        if (out.changed_agents[i] == AgentKind::Amp && out.changed_sources[i] == listing.source.path)
          touched.insert(out.changed[i].native());
      if (!widen_to_threads(listing, key.second, stored_files, touched, out)) return std::nullopt;
    }
    if (listing.source.agent == AgentKind::Cursor) {
      std::set<std::string> agent_files;
      for (const auto& path : touched)
        if (!session_of_row(AgentKind::Cursor, key.second, path)) agent_files.insert(path);
      for (std::size_t i = 0; i < out.changed.size(); ++i)
        if (out.changed_agents[i] == AgentKind::Cursor &&
            out.changed_sources[i] == listing.source.path &&
            !session_of_row(AgentKind::Cursor, key.second, out.changed[i].native()))
          agent_files.insert(out.changed[i].native());
      if (!widen_to_composers(listing, key.second, agent_files, out)) return std::nullopt;
    }
    out.sources.push_back(key);
    out.rows.insert(out.rows.end(), listing.files->begin(), listing.files->end());
  }
  return out;
}

std::optional<std::vector<AgentSession>> read_changed_files(
    ChangedFiles& changes, persistent_index::HistorySources* history_sources) {
  if (changes.changed_agents.size() != changes.changed.size() ||
      changes.changed_sources.size() != changes.changed.size())
    return std::nullopt;
  // A Codex database's changed threads are read together, by their rows,
  // the other threads' rollouts left unread.
  std::map<std::filesystem::path, std::set<std::string>> codex_threads;
  for (std::size_t i = 0; i < changes.changed.size(); ++i)
    if (changes.changed_agents[i] == AgentKind::Codex)
      codex_threads[changes.changed_sources[i]].insert(changes.changed[i].native());
  std::vector<AgentSession> sessions;
  // An Amp source's changed threads are read together from their files,
  // every form of a thread weighed as the whole read weighs them.
  std::map<std::filesystem::path, std::vector<std::filesystem::path>> amp_files;
  for (std::size_t i = 0; i < changes.changed.size(); ++i)
    if (changes.changed_agents[i] == AgentKind::Amp)
      amp_files[changes.changed_sources[i]].push_back(changes.changed[i]);
  for (const auto& [source, source_files] : amp_files) {
    files::SkippedFiles skipped;
    amp::LineFileThreads held;
    auto read = amp::read_amp_thread_files(source_files, &skipped, &held);
    if (!skipped.empty()) return std::nullopt;
    // A document or log is known by its name; one that names another
    // thread cannot be followed by it.
    for (const auto& s : read)
      if (!s.source_path || (!s.source_path->native().ends_with(".jsonl") &&
                             thread_group(paths::display(*s.source_path)) != s.id))
        return std::nullopt;
    // A file of lines that holds a thread the comparison did not see in it
    // changed since: the thread's other files were not read.
    const auto wanted = changes.amp_threads.find(source);
    if (wanted == changes.amp_threads.end()) return std::nullopt;
    const std::string source_text = paths::display(source);
    for (const auto& [file, threads] : held) {
      for (const auto& thread : threads)
        if (thread.find('\0') != std::string::npos) return std::nullopt;
      if (wanted->second)
        for (const auto& thread : threads)
          if (!wanted->second->contains(thread)) return std::nullopt;
      add_lines_thread_rows(source_text, paths::display(file), threads, changes.rows);
    }
    for (auto& s : read) sessions.push_back(std::move(s));
  }
  // A source's changed sessions are read together, by id, where it is
  // followed per session.
  // Cursor's agent folder, read by the composers its changed files hold.
  std::map<std::pair<AgentKind, std::filesystem::path>, std::set<std::string>> by_session,
      by_composer;
  for (std::size_t i = 0; i < changes.changed.size(); ++i)
    if (follows_sessions(changes.changed_agents[i])) {
      const std::pair<AgentKind, std::filesystem::path> source{changes.changed_agents[i],
                                                               changes.changed_sources[i]};
      auto& ids = by_session[source];  // a source with changed files is read by sessions too
      if (auto id = session_of_row(source.first, paths::display(source.second),
                                   paths::display(changes.changed[i]))) {
        ids.insert(std::move(*id));
      } else if (auto composer =
                     composer_of_row(source.first, paths::display(changes.changed[i]))) {
        by_composer[source].insert(std::move(*composer));
      } else {
        return std::nullopt;
      }
    }
  for (const auto& [source, ids] : by_session) {
    files::SkippedFiles skipped;
    std::vector<AgentSession> read;
    if (source.first == AgentKind::OpenCode) {
      auto sessions_read = opencode::read_opencode_sessions(source.second, &skipped, &ids);
      if (!sessions_read) return std::nullopt;
      read = std::move(*sessions_read);
    } else {
      const auto composers = by_composer.find(source);
      auto sessions_read = cursor::read_cursor_workspace_sessions(
          source.second, &skipped, &ids,
          composers == by_composer.end() ? nullptr : &composers->second);
      if (!sessions_read) return std::nullopt;
      read = std::move(*sessions_read);
    }
    if (!skipped.empty()) return std::nullopt;
    for (auto& s : read) sessions.push_back(std::move(s));
  }
  for (const auto& [database, rollouts] : codex_threads) {
    files::SkippedFiles skipped;
    auto read = codex::read_thread_summaries_of(database, rollouts, &skipped);
    if (!read || !skipped.empty()) return std::nullopt;
    for (auto& s : *read) {
      if (history_sources)
        history_sources->insert_or_assign(persistent_index::history_source_key(s.agent, s.id),
                                          paths::display(database));
      sessions.push_back(std::move(s));
    }
  }
  auto reads = work_pool::map_in_order<std::optional<std::vector<AgentSession>>>(
      changes.changed.size(), [&](std::size_t i) -> std::optional<std::vector<AgentSession>> {
        const auto& file = changes.changed[i];
        switch (changes.changed_agents[i]) {
          case AgentKind::Codex:
          case AgentKind::Amp:
          case AgentKind::OpenCode:
          case AgentKind::Cursor:
            return std::vector<AgentSession>();  // read above
          case AgentKind::ClaudeCode: {
            auto read = claude::read_claude_jsonl_session(file);
            if (!read) return std::nullopt;
            return std::move(*read);
          }
          case AgentKind::PiAgent: {
            auto read = pi::read_pi_agent_session_file(file);
            if (!read) return std::nullopt;
            std::vector<AgentSession> one;
            if (*read) one.push_back(std::move(**read));
            return one;
          }
          case AgentKind::Factory: {
            auto read = factory::read_factory_session_file(file);
            if (!read) return std::nullopt;
            std::vector<AgentSession> one;
            if (*read) one.push_back(std::move(**read));
            return one;
          }
          default:
            return std::nullopt;
        }
      });
  for (auto& read : reads) {
    if (!read) return std::nullopt;
    for (auto& s : *read) sessions.push_back(std::move(s));
  }
  return sessions;
}

std::optional<db::SqliteResult<Unit>> replace_changed_files(
    const std::filesystem::path& index_path, const ChangedFiles& changes,
    const std::vector<AgentSession>& sessions, const std::string& signature,
    const persistent_index::HistorySources* history_sources) {
  std::unordered_set<std::string> keys;
  for (const auto& s : sessions) {
    if ((!s.source_path || !changes.replaced.contains(paths::display(*s.source_path))) &&
        !changes.replaced_sessions.contains(session_key(s)))
      return std::nullopt;
    if (!keys.insert(session_key(s)).second) return std::nullopt;
  }

  auto connection = persistent_index::open_index_for_write(index_path);
  if (!connection.ok()) return db::SqliteResult<Unit>(make_err(std::move(connection).error()));
  bool declined = false;
  auto written =
      persistent_index::in_immediate_transaction(*connection, [&]() -> db::SqliteResult<Unit> {
        // Every stored session that goes: those of replaced files, and any
        // stored copy of a session about to be written. A copy stored from a
        // file that stays means the full rebuild would have to choose
        // between the two; that is not this step's to decide.
        std::vector<std::pair<std::string, std::string>> doomed;
        {
          auto select = connection->prepare("SELECT agent, id, source_path FROM sessions");
          if (!select.ok()) return make_err(std::move(select).error());
          for (;;) {
            auto step = select->step();
            if (!step.ok()) return make_err(std::move(step).error());
            if (*step == db::StepResult::Done) break;
            const std::string agent(select->column_raw_text(0).value_or(""));
            const std::string id(select->column_raw_text(1).value_or(""));
            const std::string source(select->column_raw_text(2).value_or(""));
            const bool from_replaced = changes.replaced.contains(source) ||
                                       changes.replaced_sessions.contains(agent + '\0' + id);
            const bool rewritten = keys.contains(agent + '\0' + id);
            if (rewritten && !from_replaced) {
              declined = true;
              return make_err(db::SqliteError{"declined"});
            }
            if (!from_replaced || !persistent_index::parse_agent_slug(agent)) continue;
            // An Amp thread stored from a document that names another
            // thread: the document's own name tells not which thread goes.
            if (agent == slug(AgentKind::Amp) && !source.ends_with(".jsonl") &&
                thread_group(source) != id) {
              declined = true;
              return make_err(db::SqliteError{"declined"});
            }
            doomed.emplace_back(agent, id);
          }
        }  // the scan is finalised before the writes
        // A conversation the app stored whole stays only while its files do.
        if (auto aside = persistent_index::set_whole_conversations_aside(*connection, sessions);
            !aside.ok())
          return aside;
        // Every stored copy of a session written below is among them.
        if (auto r = delete_sessions(*connection, doomed); !r.ok()) return r;
        auto rows = persistent_index::insert_sessions(*connection, sessions, history_sources);
        if (!rows.ok()) return make_err(std::move(rows).error());
        if (auto whole = persistent_index::put_whole_conversations_back(*connection); !whole.ok())
          return make_err(std::move(whole).error());
        if (auto r = persistent_index::replace_file_fingerprints(
                *connection, false, changes.sources, changes.rows, signature);
            !r.ok())
          return r;
        return persistent_index::write_last_indexed_at(*connection);
      });
  if (declined) return std::nullopt;
  return written;
}

bool stored_issues_empty(const std::filesystem::path& index_path) {
  auto connection = persistent_index::open_index_read_only(index_path);
  if (!connection.ok()) return false;
  auto issues =
      persistent_index::read_metadata_value(*connection, persistent_index::kParseIssuesKey);
  if (!issues.ok()) return false;
  return !*issues || (*issues)->empty();
}

}  // namespace tamsel::refresh
