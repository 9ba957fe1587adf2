// bulk_insert_floor: the least a full index rewrite can cost. It reads the
// history under HOME with the same readers the probe uses, derives the same
// summaries and search texts, and then times only the insertion of those
// rows (sessions, messages and both full-text tables) with prepared
// statements in one transaction into a fresh index of the same schema,
// followed by the same FTS "optimize" and checkpoint (the file, new, takes the
// index's page size, and the full-text tables merge only at the end, as in a
// full rewrite). A refresh can then be judged as a ratio to what SQLite
// itself costs.
//
//   bulk_insert_floor --index FILE [--home DIR]
//
// Prints one line: sessions= messages= read_ms= derive_ms= insert_ms=

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "amp/amp_reader.h"
#include "claude/reader.h"
#include "cursor/locations.h"
#include "db/sqlite.h"
#include "factory/factory_reader.h"
#include "models/models.h"
#include "opencode/opencode_reader.h"
#include "parsers/parsers.h"
#include "persistent_index/rows.h"
#include "persistent_index/schema.h"
#include "pi/reader.h"
#include "sources/sources.h"

namespace {

using namespace tamsel;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::int64_t millis(models::Instant t) { return static_cast<std::int64_t>(models::to_millis(t)); }

struct Source {
  AgentKind agent;
  std::filesystem::path path;
};

// The default location of every agent, in the probe's reading order. The
// corpus has no profile folders, so profiles are not looked for.
std::vector<Source> default_sources() {
  std::vector<Source> out;
  auto add = [&](AgentKind agent, const std::optional<std::filesystem::path>& path) {
    if (path) out.push_back({agent, *path});
  };
  add(AgentKind::Codex, sources::latest_codex_state_database());
  add(AgentKind::ClaudeCode, claude::default_claude_projects_dir());
  add(AgentKind::Cursor, cursor::default_cursor_workspace_storage_dir());
  add(AgentKind::Amp, amp::default_amp_history_dir());
  add(AgentKind::Factory, factory::default_factory_history_dir());
  add(AgentKind::PiAgent, pi::default_pi_agent_sessions_dir());
  add(AgentKind::OpenCode, opencode::default_opencode_database());
  return out;
}

// What is derived per session before any row is written.
struct Derived {
  std::string summary;
  std::string search_body;
  std::vector<std::optional<std::string>> tool_names;
};

class Inserter {
 public:
  static db::SqliteResult<Inserter> prepare(db::SqliteConnection& c) {
    auto sessions = c.prepare(
        "INSERT OR REPLACE INTO sessions (agent, id, project_id, title, created_at_ms, "
        "updated_at_ms, model, input_tokens, output_tokens, cache_read_tokens, "
        "cache_creation_tokens, message_count, source_path, summary) VALUES (?1, ?2, ?3, ?4, ?5, "
        "?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
    if (!sessions) return make_err(sessions.error());
    auto session_fts = persistent_index::SessionSearchWriter::prepare(c);
    if (!session_fts) return make_err(session_fts.error());
    auto messages = c.prepare(
        "INSERT INTO messages (agent, session_id, id, role, tool_name, text, created_at_ms, "
        "message_order) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    if (!messages) return make_err(messages.error());
    auto message_fts = c.prepare(
        "INSERT INTO message_fts (agent, session_id, tool_name, text) VALUES (?1, ?2, ?3, ?4)");
    if (!message_fts) return make_err(message_fts.error());
    return Inserter(std::move(*sessions), std::move(*session_fts), std::move(*messages),
                    std::move(*message_fts));
  }

  db::SqliteResult<Unit> insert(const models::AgentSession& s, const Derived& d) {
    const std::string_view agent = slug(s.agent);
    const std::string source = s.source_path ? s.source_path->string() : std::string();
    const std::string model = s.model.value_or("");
    sessions_.reset();
    sessions_.bind_text(1, agent);
    sessions_.bind_text(2, s.id);
    sessions_.bind_text(3, s.project_path);
    sessions_.bind_text(4, s.title);
    sessions_.bind_int64(5, millis(s.created_at));
    sessions_.bind_int64(6, millis(s.updated_at));
    sessions_.bind_text(7, model);
    sessions_.bind_int64(8, s.input_tokens);
    sessions_.bind_int64(9, s.output_tokens);
    sessions_.bind_int64(10, s.cache_read_tokens);
    sessions_.bind_int64(11, s.cache_creation_tokens);
    sessions_.bind_int64(12, s.message_count);
    sessions_.bind_text(13, source);
    sessions_.bind_text(14, d.summary);
    if (auto r = sessions_.step(); !r) return make_err(r.error());

    // The session's search row as the writer stores it: its texts, the long
    // search text packed, and their words.
    using persistent_index::search_form;
    const std::string id = search_form(s.id), title = search_form(s.title),
                      project = search_form(s.project_path), model_text = search_form(model),
                      summary = search_form(d.summary), source_text = search_form(source),
                      body = search_form(d.search_body);
    if (auto r = session_fts_.insert(
            {agent, id, title, project, model_text, summary, source_text, body},
            persistent_index::packed_search_body(body));
        !r)
      return make_err(r.error());

    for (std::size_t i = 0; i < s.messages.size(); ++i) {
      const models::ConversationMessage& m = s.messages[i];
      const auto& tool = d.tool_names[i];
      messages_.reset();
      messages_.bind_text(1, agent);
      messages_.bind_text(2, s.id);
      messages_.bind_text(3, m.id);
      messages_.bind_text(4, models::role_name(m.role));
      if (tool) {
        messages_.bind_text(5, *tool);
      } else {
        messages_.bind_null(5);
      }
      messages_.bind_text(6, m.text);
      messages_.bind_int64(7, millis(m.created_at));
      messages_.bind_int64(8, static_cast<std::int64_t>(i));
      if (auto r = messages_.step(); !r) return make_err(r.error());

      message_fts_.reset();
      message_fts_.bind_text(1, agent);
      message_fts_.bind_text(2, s.id);
      message_fts_.bind_text(3, tool ? std::string_view(*tool) : std::string_view());
      message_fts_.bind_text(4, m.text);
      if (auto r = message_fts_.step(); !r) return make_err(r.error());
    }
    return Unit{};
  }

 private:
  Inserter(db::SqliteStatement a, persistent_index::SessionSearchWriter b, db::SqliteStatement c,
           db::SqliteStatement d)
      : sessions_(std::move(a)), session_fts_(std::move(b)), messages_(std::move(c)),
        message_fts_(std::move(d)) {}
  db::SqliteStatement sessions_;
  persistent_index::SessionSearchWriter session_fts_;
  db::SqliteStatement messages_;
  db::SqliteStatement message_fts_;
};

int fail(std::string_view what) {
  std::fprintf(stderr, "bulk_insert_floor: %.*s\n", static_cast<int>(what.size()), what.data());
  return 1;
}

int usage() {
  std::fprintf(stderr, "usage: bulk_insert_floor --index FILE [--home DIR]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path index_path;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--index" && i + 1 < argc) {
      index_path = argv[++i];
    } else if (arg == "--home" && i + 1 < argc) {
      ::setenv("HOME", argv[++i], 1);
    } else {
      return usage();
    }
  }
  if (index_path.empty()) return usage();
  std::error_code ec;
  if (std::filesystem::exists(index_path, ec)) {
    return fail(index_path.string() + " exists; the floor is measured on a fresh file");
  }
  std::filesystem::create_directories(index_path.parent_path(), ec);

  auto connection = db::SqliteConnection::open(index_path, db::kOpenReadWrite);
  if (!connection) return fail(connection.error().message);
  if (auto schema = persistent_index::ensure_schema(*connection); !schema) {
    return fail(schema.error().message);
  }
  auto inserter = Inserter::prepare(*connection);
  if (!inserter) return fail(inserter.error().message);

  double read_ms = 0;
  double derive_ms = 0;
  double insert_ms = 0;
  std::uint64_t session_count = 0;
  std::uint64_t message_count = 0;

  auto t = Clock::now();
  // As a full rewrite fills its new full-text tables: no merging until the
  // final "optimize", the stored settings put back before the commit.
  if (auto begun = connection->execute(
          "BEGIN IMMEDIATE TRANSACTION;"
          "INSERT INTO session_fts(session_fts, rank) VALUES('automerge', 0);"
          "INSERT INTO session_fts(session_fts, rank) VALUES('crisismerge', 64);"
          "INSERT INTO message_fts(message_fts, rank) VALUES('automerge', 0);"
          "INSERT INTO message_fts(message_fts, rank) VALUES('crisismerge', 64);");
      !begun) {
    return fail(begun.error().message);
  }
  insert_ms += ms_since(t);

  for (const Source& source : default_sources()) {
    t = Clock::now();
    auto sessions = parsers::parse_history_source(source.agent, source.path);
    read_ms += ms_since(t);
    if (!sessions) {
      return fail(parsers::source_failure_notice(source.agent, source.path, sessions.error()));
    }

    t = Clock::now();
    std::vector<Derived> derived;
    derived.reserve(sessions->size());
    for (const auto& s : *sessions) {
      Derived d;
      d.summary = persistent_index::session_summary(s);
      d.search_body = persistent_index::session_search_body(s, d.summary);
      d.tool_names.reserve(s.messages.size());
      for (const auto& m : s.messages) d.tool_names.push_back(persistent_index::indexed_tool_name(m));
      derived.push_back(std::move(d));
    }
    derive_ms += ms_since(t);

    t = Clock::now();
    for (std::size_t i = 0; i < sessions->size(); ++i) {
      if (auto done = inserter->insert((*sessions)[i], derived[i]); !done) {
        return fail(done.error().message);
      }
      session_count += 1;
      message_count += (*sessions)[i].messages.size();
    }
    insert_ms += ms_since(t);
  }

  // The same ending as a full rewrite: merge the full-text segments, commit,
  // and move the write-ahead log into the file.
  t = Clock::now();
  if (auto done = connection->execute("INSERT INTO session_fts(session_fts) VALUES('optimize');"
                                      "INSERT INTO message_fts(message_fts) VALUES('optimize');"
                                      "DELETE FROM session_fts_config WHERE k <> 'version';"
                                      "DELETE FROM message_fts_config WHERE k <> 'version';"
                                      "COMMIT;");
      !done) {
    return fail(done.error().message);
  }
  (void)connection->execute("PRAGMA wal_checkpoint(TRUNCATE);");
  insert_ms += ms_since(t);

  std::printf("sessions=%llu messages=%llu read_ms=%.1f derive_ms=%.1f insert_ms=%.1f\n",
              static_cast<unsigned long long>(session_count),
              static_cast<unsigned long long>(message_count), read_ms, derive_ms, insert_ms);
  return 0;
}
