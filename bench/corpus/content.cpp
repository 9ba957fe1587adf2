/*
 * Generates the synthetic text of benchmark sessions from fixed tables: words, file names, code
 * lines, commands and errors for each language, plus a list of sixteen projects. SessionText
 * composes these into prompts, notes, answers, command output, diffs and file reads. Every choice
 * is a draw from rng_, and the larger builders such as prompt and assistant_answer call the
 * smaller ones (sentence, expand, code_line, error_line). So the text depends on the order and
 * number of calls as much as on the seed. A SessionText fixes its vocabulary of 28 domain words
 * and 4 identifiers at construction, and every builder appends to the caller's string.
 */
#include "corpus/content.h"

#include <charconv>
#include <iterator>

namespace tamsel::bench {

namespace {

using sv = std::string_view;

// The 24-byte buffer holds the 20 digits of the largest uint64_t, so to_chars can't run out of
// room and its error code is ignored.
void append_uint(std::string& out, std::uint64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out.append(buf, end);
}

// Words every session uses.
const sv kFunctionWords[] = {
    "the", "a", "is", "are", "was", "be", "it", "this", "that", "we", "so", "but", "and", "or",
    "with", "without", "before", "after", "when", "because", "then", "now", "still", "again",
    "only", "every", "each", "first", "last", "next", "should", "could", "would", "must",
    "never", "always", "probably", "actually", "in", "on", "of", "to", "for", "from", "by",
    "get", "set", "run", "call", "return", "check", "keep", "add", "remove", "handle", "skip",
};

// Words a session is about; each session draws on a few dozen of them, so a
// search for one finds some sessions, not nearly all.
const sv kDomainWords[] = {
    "index", "session", "writer", "query", "result", "cache", "refresh", "parser", "scanner",
    "request", "response", "handler", "timeout", "retry", "connection", "pool", "database",
    "schema", "migration", "rollback", "deploy", "build", "test", "flaky", "integration",
    "config", "value", "field", "column", "row", "batch", "transaction", "lock", "thread",
    "worker", "queue", "event", "message", "payload", "token", "user", "account", "billing",
    "export", "import", "upload", "download", "stream", "buffer", "file", "folder", "path",
    "module", "function", "method", "type", "struct", "class", "interface", "trait", "error",
    "warning", "failure", "panic", "crash", "leak", "memory", "latency", "throughput",
    "benchmark", "profile", "regression", "fix", "patch", "change", "update", "rename", "move",
    "split", "merge", "extract", "inline", "simplify", "refactor", "document", "README",
    "comment", "log", "metric", "trace", "span", "endpoint", "route", "client", "server",
    "socket", "header", "cookie", "auth", "middleware", "permission", "role", "scope", "tenant",
    "project", "workspace", "branch", "commit", "rebase", "conflict", "review", "release",
    "version", "dependency", "package", "lockfile", "script", "command", "shell", "terminal",
    "output", "input", "argument", "option", "flag", "default", "fallback", "edge", "case",
    "null", "empty", "missing", "invalid", "stale", "current", "previous", "quickly", "slowly",
    "safely", "correctly", "properly", "open", "close", "start", "stop", "drop", "replace",
    "wait", "load", "save", "sync", "parse", "render", "format", "encode", "decode", "hash",
    "sort", "filter", "map", "reduce", "collect", "count", "sum", "limit", "offset", "page",
    "order", "key", "id", "name", "title", "summary", "snippet", "preview", "detail", "list",
    "table", "view", "screen", "button", "dialog", "settings", "sidebar", "toolbar", "search",
    "webhook", "invoice", "locale", "timezone", "cursor", "pagination", "backoff", "jitter", "quota", "throttle", "shard", "replica", "snapshot", "checkpoint",
    "vacuum", "compaction", "serializer", "validator", "fixture", "mock", "stub", "harness",
};

// Fills {topic} placeholders. Unlike identifiers, topics are drawn from the whole table every
// time.
const sv kTopics[] = {
    "session index", "search results", "cache layer", "refresh job", "parser", "scanner",
    "webhook handler", "auth middleware", "billing export", "sync worker", "upload pipeline",
    "settings screen", "database schema", "rollback script", "migration runner", "retry policy",
    "connection pool", "message list", "release build", "integration tests",
};

// Each SessionText keeps 4 of these 20 for {id} and identifier(), so one session repeats a small
// set of names.
const sv kIdentifiers[] = {
    "parse_rfc3339_millis", "PersistentIndexWriter", "useRefreshQueue", "SessionStore",
    "read_thread_summaries", "ConnectionPool", "acquire_connection", "handle_webhook_event",
    "renderMessageList", "kMaxBatchRows", "fetchUserProfile", "retry_with_backoff",
    "MigrationRunner", "flushPendingRows", "decode_cursor_blob", "IndexWriterTests",
    "SearchQuerySpec", "build_summary_text", "applyThemeTokens", "sync_worker_loop",
};

// One file table per language; file() picks from the table for the project's language, and
// README.md appears in every table.
const sv kRustFiles[] = {
    "src/main.rs", "src/lib.rs", "src/index/writer.rs", "src/index/search.rs",
    "src/parser/scanner.rs", "src/db/pool.rs", "Cargo.toml", "README.md",
    "tests/integration.rs", "migrations/0007_add_sessions.sql", "src/api/webhook.rs",
};
const sv kTsFiles[] = {
    "src/App.tsx", "src/components/MessageList.tsx", "src/hooks/useRefreshQueue.ts",
    "src/api/client.ts", "package.json", "tsconfig.json", "README.md", "src/server/routes.ts",
    "tests/api.test.ts", "src/lib/format.ts",
};
const sv kSwiftFiles[] = {
    "Sources/App/ContentView.swift", "Sources/App/SessionStore.swift",
    "Sources/Core/PersistentIndexWriter.swift", "Package.swift", "README.md",
    "Tests/CoreTests/IndexWriterTests.swift", "Sources/Core/SearchQuerySpec.swift",
};
const sv kPythonFiles[] = {
    "app/main.py", "app/db.py", "app/migrations/env.py", "tests/test_api.py",
    "pyproject.toml", "README.md", "app/workers/sync.py", "app/billing/export.py",
};
const sv kGoFiles[] = {
    "cmd/server/main.go", "internal/store/pool.go", "internal/api/handler.go", "go.mod",
    "README.md", "internal/webhook/event.go", "internal/store/migrate.go",
};

// Code lines per language. Entries with {id} get one of the session's identifiers when passed
// through expand; other braces stay as written.
const sv kRustCode[] = {
    "pub fn {id}(rows: &[Row]) -> Result<usize, IndexError> {",
    "    let mut batch = Vec::with_capacity(rows.len());",
    "    for row in rows {",
    "        batch.push(row.to_values()?);",
    "    }",
    "    if batch.len() >= MAX_BATCH_ROWS {",
    "        self.flush(&mut batch)?;",
    "    let conn = pool.acquire().await.context(\"connection pool exhausted\")?;",
    "    tracing::debug!(count = batch.len(), \"flushing rows\");",
    "    Ok(batch.len())",
    "}",
    "#[test]",
    "fn flushes_in_batches_of_one_thousand() {",
    "    assert_eq!(writer.{id}(&rows).unwrap(), 2500);",
    "impl Drop for PersistentIndexWriter {",
    "    let deadline = Instant::now() + Duration::from_secs(30);",
    "    match parse_rfc3339_millis(text) {",
    "        None => return Err(ParseError::Timestamp(text.to_owned())),",
    "use std::collections::HashMap;",
    "#[derive(Debug, Clone, PartialEq)]",
};
const sv kTsCode[] = {
    "export function {id}(items: Message[]): RenderResult {",
    "  const [queue, setQueue] = useState<RefreshJob[]>([]);",
    "  useEffect(() => {",
    "    const timer = setTimeout(flush, 250);",
    "    return () => clearTimeout(timer);",
    "  }, [queue]);",
    "  if (!response.ok) throw new Error(`request failed: ${response.status}`);",
    "  const rows = await db.query(sql, [sessionId]);",
    "}",
    "import { useRefreshQueue } from '../hooks/useRefreshQueue';",
    "export default function MessageList({ messages }: Props) {",
    "  return messages.map((m) => <MessageRow key={m.id} message={m} />);",
    "describe('{id}', () => {",
    "  it('retries with backoff when the pool is exhausted', async () => {",
    "    expect(await client.fetchUserProfile('u1')).toEqual(profile);",
    "  });",
};
const sv kSwiftCode[] = {
    "func {id}(_ rows: [Row]) throws -> Int {",
    "    var batch: [Row] = []",
    "    batch.reserveCapacity(rows.count)",
    "    guard let connection = pool.acquire() else { throw IndexError.poolExhausted }",
    "    for row in rows where !row.isEmpty {",
    "        try connection.execute(row.insertStatement)",
    "    }",
    "    return batch.count",
    "}",
    "@MainActor final class SessionStore: ObservableObject {",
    "    @Published private(set) var sessions: [Session] = []",
    "    func testFlushWritesAllRows() throws {",
    "        XCTAssertEqual(try writer.{id}(rows), 2500)",
    "struct ContentView: View {",
    "    var body: some View { List(store.sessions) { SessionRow(session: $0) } }",
};
const sv kPythonCode[] = {
    "def {id}(rows: list[Row]) -> int:",
    "    batch = []",
    "    for row in rows:",
    "        batch.append(row.to_values())",
    "    with engine.begin() as conn:",
    "        conn.execute(insert(sessions), batch)",
    "    return len(batch)",
    "@retry(stop=stop_after_attempt(5), wait=wait_exponential(multiplier=0.5))",
    "async def handle_webhook_event(request: Request) -> Response:",
    "    payload = await request.json()",
    "    if payload.get(\"type\") not in HANDLED_EVENTS:",
    "        raise HTTPException(status_code=422, detail=\"unknown event\")",
    "class MigrationRunner:",
    "    def upgrade(self, revision: str = \"head\") -> None:",
    "def test_retry_with_backoff(monkeypatch):",
    "    assert {id}(rows) == 2500",
};
const sv kGoCode[] = {
    "func {id}(ctx context.Context, rows []Row) (int, error) {",
    "\tconn, err := pool.Acquire(ctx)",
    "\tif err != nil {",
    "\t\treturn 0, fmt.Errorf(\"acquire connection: %w\", err)",
    "\t}",
    "\tdefer conn.Release()",
    "\tfor _, row := range rows {",
    "\t\tbatch.Queue(insertSQL, row.Values()...)",
    "\treturn len(rows), nil",
    "}",
    "func TestPoolExhausted(t *testing.T) {",
    "\tif got := {id}(ctx, rows); got != 2500 {",
    "\t\tt.Fatalf(\"got %d rows, want 2500\", got)",
    "type SyncWorker struct {",
    "\tqueue chan Event",
};

// Phrases in three scripts; cjk_text joins two to four of them.
const sv kCjkPhrases[] = {
    "重建索引失败", "请帮我修复这个测试", "数据库迁移", "连接池耗尽", "然后运行测试",
    "我们需要重构解析器", "搜索结果不正确", "这个函数太慢了", "部署到测试环境",
    "テストが失敗しました", "インデックスを再構築してください", "データベースの移行",
    "キャッシュを無効にする", "このエラーの原因は何ですか", "테스트가 실패했습니다",
};

// Sentences as people write them between two languages: a Chinese term
// inside English text, accented and Cyrillic words, a Turkish capital İ.
const sv kMixedSentences[] = {
    "The 缓存失效 path in {file} still returns the old rows after a refresh.",
    "Please also 更新文档 for {id} once the {topic} works again.",
    "I think the 失效问题 comes from {id}, not from the {topic}.",
    "The résumé export in {file} breaks on names like café and naïve.",
    "Users in İstanbul see the wrong timezone in the {topic}.",
    "The log says Ошибка кэша when {id} runs twice.",
    "Der Über-Cache in {file} ist nach dem Neustart leer.",
};

// Each opener holds at most one placeholder, and one begins every prompt that isn't CJK-only.
const sv kPromptOpeners[] = {
    "Can you fix the failing test in {file}?",
    "Refactor {id} so it no longer blocks the {topic}.",
    "Why does the {topic} time out on CI but pass locally?",
    "Add a migration for the {topic} and update the README.",
    "The integration test for {id} is flaky; find out why and make it deterministic.",
    "Implement retry with backoff in {file} when the database connection pool is exhausted.",
    "Rename {id} to something clearer and update every call site.",
    "Profile the {topic}; it got slow after the last refactor of the parser and scanner.",
    "Deploy is broken after my last change to {file}.",
    "Review {file} and tell me whether the rollback path is safe.",
    "Write tests for {id} covering the empty, stale and invalid cases.",
    "Explain what {id} does and where it is called from.",
};

const sv kNoteOpeners[] = {
    "Let me look at {file} first.",
    "I'll run the tests to see the current failure.",
    "The error points at {id}; checking its callers.",
    "Now I'll apply the change to {file}.",
    "Searching for other uses of {id}.",
    "That fixed the compile error; running the full suite again.",
    "The timeout comes from the connection pool, not the query itself.",
    "I need to see how the {topic} is wired up.",
};

// Build and test commands per language, used by shell_command when it doesn't choose a generic
// command.
const sv kRustCommands[] = {"cargo test", "cargo build --release", "cargo clippy -- -D warnings",
                            "cargo test -p harbor-core --lib index::writer"};
const sv kTsCommands[] = {"npm test", "pnpm build", "npx tsc --noEmit", "yarn lint",
                          "npm run test -- tests/api.test.ts"};
const sv kSwiftCommands[] = {"swift build", "swift test",
                             "xcodebuild -scheme App -destination 'platform=macOS' test"};
const sv kPythonCommands[] = {"pytest -q", "pytest tests/test_api.py -x", "alembic upgrade head",
                              "python -m app.main --dry-run"};
const sv kGoCommands[] = {"go test ./...", "go build ./...", "go vet ./...",
                          "go test ./internal/store -run TestPool"};

// Crate names for the Compiling lines of output_line, used whatever the project's language.
const sv kRustCrates[] = {"tokio", "serde", "rusqlite", "tracing", "anyhow", "clap", "axum"};

// Errors per language, some spanning several lines. Their {file} placeholders are filled only when
// the text goes through expand.
const sv kRustErrors[] = {
    "error[E0308]: mismatched types\n  --> {file}:88:14\n   |\n88 |     let rows: usize = "
    "writer.flush(&batch);\n   |               -----   ^^^^^^^^^^^^^^^^^^^^ expected `usize`, "
    "found `Result<usize, IndexError>`",
    "error[E0425]: cannot find value `pending_rows` in this scope\n  --> {file}:121:9",
    "thread 'index::writer::tests::flushes_in_batches' panicked at {file}:212:10:\ncalled "
    "`Result::unwrap()` on an `Err` value: PoolExhausted",
    "error: could not compile `harbor-api` (lib) due to 2 previous errors",
    "test result: FAILED. 41 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out",
};
const sv kTsErrors[] = {
    "error TS2345: Argument of type 'string | undefined' is not assignable to parameter of type "
    "'string'.",
    " FAIL  tests/api.test.ts\n  ● client › retries with backoff\n    Error: Timeout - Async "
    "callback was not invoked within the 5000 ms timeout",
    "npm ERR! code ELIFECYCLE\nnpm ERR! errno 1\nnpm ERR! Exit status 1",
    "TypeError: Cannot read properties of undefined (reading 'id')\n    at MessageList "
    "(src/components/MessageList.tsx:42:17)",
};
const sv kSwiftErrors[] = {
    "{file}:57:21: error: cannot find 'pendingRows' in scope",
    "Test Case '-[CoreTests.IndexWriterTests testFlushWritesAllRows]' failed (0.214 seconds).",
    "error: fatalError in SessionStore.swift: database is locked",
};
const sv kPythonErrors[] = {
    "FAILED tests/test_api.py::test_retry_with_backoff - TimeoutError: connection pool "
    "exhausted",
    "E   sqlalchemy.exc.OperationalError: (psycopg.OperationalError) connection refused",
    "Traceback (most recent call last):\n  File \"app/main.py\", line 88, in <module>\n    "
    "main()\nKeyError: 'tenant_id'",
    "ERROR: permission denied for table sessions",
};
const sv kGoErrors[] = {
    "--- FAIL: TestPoolExhausted (0.02s)\n    pool_test.go:41: got 2499 rows, want 2500",
    "panic: runtime error: invalid memory address or nil pointer dereference",
    "{file}:33:2: undefined: pendingRows",
};
// Language-independent errors, which error_line chooses a quarter of the time.
const sv kCommonErrors[] = {
    "bash: ./scripts/deploy.sh: Permission denied",
    "fatal: not a git repository (or any of the parent directories): .git",
    "error: failed to push some refs to 'origin'",
    "curl: (7) Failed to connect to localhost port 8080: Connection refused",
    "warning: LF will be replaced by CRLF in {file}",
};

// Uniform choice from a fixed table; N comes from the array type, so a table can grow without
// changes to its callers.
template <std::size_t N>
sv pick(Rng& rng, const sv (&items)[N]) {
  return items[rng.below(N)];
}

// Draws count entries without repeats by swap-removal: the picked slot is overwritten with the
// last entry and the pool shrinks. Example: from pool {a,b,c,d}, k = 1 takes b and leaves {a,d,c}.
// Asking for more than N returns all N in random order.
template <std::size_t N>
std::vector<sv> distinct_subset(Rng& rng, const sv (&items)[N], std::size_t count) {
  std::vector<sv> pool(std::begin(items), std::end(items));
  std::vector<sv> out;
  for (std::size_t i = 0; i < count && !pool.empty(); ++i) {
    const std::size_t k = rng.below(pool.size());
    out.push_back(pool[k]);
    pool[k] = pool.back();
    pool.pop_back();
  }
  return out;
}

// Tag for the Markdown code fence; the empty string after the switch is reached only for a value
// outside the five languages.
sv fence_name(Language language) {
  switch (language) {
    case Language::Rust: return "rust";
    case Language::TypeScript: return "ts";
    case Language::Swift: return "swift";
    case Language::Python: return "python";
    case Language::Go: return "go";
  }
  return "";
}

}  // namespace

// Built once, on the first call, as a function-local static and kept for the program's life. Each
// path is the root plus the name, such as /Users/dev/src/harbor-api. Entry order matters because
// pick_project favours earlier entries.
const std::vector<Project>& projects() {
  static const std::vector<Project> list = [] {
    struct Seed {
      const char* name;
      Language language;
      const char* root;
    };
    const Seed seeds[] = {
        {"harbor-api", Language::Rust, "/Users/dev/src/"},
        {"lumen-web", Language::TypeScript, "/Users/dev/src/"},
        {"atlas-ios", Language::Swift, "/Users/dev/src/"},
        {"ledger-service", Language::Go, "/Users/dev/work/"},
        {"orbit-cli", Language::Rust, "/Users/dev/src/"},
        {"pixel-forge", Language::TypeScript, "/Users/dev/src/"},
        {"quarry-etl", Language::Python, "/home/dev/projects/"},
        {"signal-desk", Language::TypeScript, "/Users/dev/work/"},
        {"tidepool", Language::Go, "/Users/dev/src/"},
        {"nimbus-sync", Language::Python, "/Users/dev/src/"},
        {"copper-ui", Language::Swift, "/Users/dev/src/"},
        {"fjord-db", Language::Rust, "/home/dev/projects/"},
        {"meadow-docs", Language::TypeScript, "/Users/dev/src/"},
        {"kestrel-bot", Language::Python, "/Users/dev/work/"},
        {"ember-game", Language::Rust, "/Users/dev/play/"},
        {"granite-infra", Language::Go, "/Users/dev/work/"},
    };
    std::vector<Project> out;
    for (const Seed& s : seeds) {
      out.push_back(Project{s.name, std::string(s.root) + s.name, s.language});
    }
    return out;
  }();
  return list;
}

const Project& pick_project(Rng& rng) {
  const auto& list = projects();
  // Squaring a uniform number favours the front of the list.
  const double u = rng.unit();
  // The index is floor(u² · 16) with 16 projects. Example: u = 0.5 gives index 4. Index 0 needs u
  // < 0.25, a 25% chance against 6.25% for a uniform pick. The cast stays in range only if unit()
  // returns less than 1.
  return list[static_cast<std::size_t>(u * u * static_cast<double>(list.size()))];
}

// The subset draws happen at construction, before any text, so they come first in the random
// sequence and fix the session's vocabulary.
SessionText::SessionText(Rng& rng, const Project& project)
    : rng_(rng),
      project_(project),
      subject_words_(distinct_subset(rng, kDomainWords, 28)),
      identifiers_(distinct_subset(rng, kIdentifiers, 4)) {}

std::string_view SessionText::file() {
  switch (project_.language) {
    case Language::Rust: return pick(rng_, kRustFiles);
    case Language::TypeScript: return pick(rng_, kTsFiles);
    case Language::Swift: return pick(rng_, kSwiftFiles);
    case Language::Python: return pick(rng_, kPythonFiles);
    case Language::Go: return pick(rng_, kGoFiles);
  }
  return kRustFiles[0];
}

// Draws from the 4 identifiers chosen at construction, never the whole table.
std::string_view SessionText::identifier() { return rng_.pick(identifiers_); }

// 45% of words come from the shared function words and the rest from the session's 28 subject
// words, so each domain word in a session's text belongs to its own subset.
std::string_view SessionText::word() {
  return rng_.chance(0.45) ? pick(rng_, kFunctionWords) : rng_.pick(subject_words_);
}

std::string_view SessionText::code_line() {
  switch (project_.language) {
    case Language::Rust: return pick(rng_, kRustCode);
    case Language::TypeScript: return pick(rng_, kTsCode);
    case Language::Swift: return pick(rng_, kSwiftCode);
    case Language::Python: return pick(rng_, kPythonCode);
    case Language::Go: return pick(rng_, kGoCode);
  }
  return kRustCode[0];
}

std::string_view SessionText::error_line() {
  // A quarter of errors are language-independent; the rest match the project's language.
  if (rng_.chance(0.25)) return pick(rng_, kCommonErrors);
  switch (project_.language) {
    case Language::Rust: return pick(rng_, kRustErrors);
    case Language::TypeScript: return pick(rng_, kTsErrors);
    case Language::Swift: return pick(rng_, kSwiftErrors);
    case Language::Python: return pick(rng_, kPythonErrors);
    case Language::Go: return pick(rng_, kGoErrors);
  }
  return kCommonErrors[0];
}

// Copies pattern to out, replacing {file}, {id} and {topic} with fresh draws. Any other brace
// pair, such as { messages } or ${response.status}, is copied through its closing brace. A '{'
// with no later '}' ends the scan, and the rest is copied unchanged. Example: "Let me look at
// {file} first." appends "Let me look at ", a file name, then " first.".
void SessionText::expand(std::string& out, std::string_view pattern) {
  std::size_t i = 0;
  while (i < pattern.size()) {
    const std::size_t open = pattern.find('{', i);
    if (open == sv::npos) break;
    const std::size_t close = pattern.find('}', open);
    if (close == sv::npos) break;
    const sv name = pattern.substr(open + 1, close - open - 1);
    // The name runs to the first '}' after the '{', so a nested pair like "{ List(...) { Row } }"
    // is copied in pieces, each ending at a '}'.
    if (name != "file" && name != "id" && name != "topic") {
      out.append(pattern.substr(i, close + 1 - i));
      i = close + 1;
      continue;
    }
    out.append(pattern.substr(i, open - i));
    if (name == "file") out += file();
    if (name == "id") out += identifier();
    if (name == "topic") out += pick(rng_, kTopics);
    i = close + 1;
  }
  out.append(pattern.substr(i));
}

void SessionText::output_line(std::string& out) {
  // Six line shapes, drawn as below(6): a Compiling line, a passing test named from the session's
  // identifiers and words, a file:line: code hit, a git status entry, a log line, or eight words.
  // Each line ends with a newline, so every call adds at least one byte.
  switch (rng_.below(6)) {
    case 0:
      out += "   Compiling ";
      out += pick(rng_, kRustCrates);
      out += " v1.";
      append_uint(out, rng_.below(40));
      out += ".";
      append_uint(out, rng_.below(10));
      break;
    case 1:
      out += "test ";
      out += identifier();
      out += "::";
      out += rng_.pick(subject_words_);
      out += "_";
      out += rng_.pick(subject_words_);
      out += " ... ok";
      break;
    case 2:
      out += file();
      out += ":";
      append_uint(out, 1 + rng_.below(400));
      out += ":    ";
      out += code_line();
      break;
    case 3:
      out += " M ";
      out += file();
      break;
    case 4:
      // Each digit is a separate draw: month 01 to 09, day 10 to 19, hour 10 to 19, minute 30 to
      // 39, second 00 to 09.
      out += "[2025-0";
      append_uint(out, 1 + rng_.below(9));
      out += "-1";
      append_uint(out, rng_.below(10));
      out += "T1";
      append_uint(out, rng_.below(10));
      out += ":3";
      append_uint(out, rng_.below(10));
      out += ":0";
      append_uint(out, rng_.below(10));
      out += "Z INFO  sync_worker] processed ";
      append_uint(out, rng_.below(5000));
      out += " events in ";
      append_uint(out, rng_.below(900));
      out += "ms";
      break;
    default:
      for (int w = 0; w < 8; ++w) {
        if (w) out.push_back(' ');
        out += word();
      }
  }
  out.push_back('\n');
}

void SessionText::sentence(std::string& out) {
  // A sentence has rng.between(6, 18) words, and each word has a 4% chance of being a backticked
  // identifier instead. One sentence in ten ends with '?'.
  const int words = static_cast<int>(rng_.between(6, 18));
  for (int w = 0; w < words; ++w) {
    if (w) out.push_back(' ');
    const std::size_t start = out.size();
    if (rng_.chance(0.04)) {
      out.push_back('`');
      out += identifier();
      out.push_back('`');
      continue;
    }
    out += word();
    // Only a first word that starts with a lowercase ASCII letter is capitalised, by subtracting
    // 32: "the" becomes "The", while "README" or a backticked identifier stays as it is.
    if (w == 0 && out[start] >= 'a' && out[start] <= 'z') out[start] = static_cast<char>(out[start] - 32);
  }
  out.push_back(rng_.chance(0.1) ? '?' : '.');
}

void SessionText::paragraph(std::string& out, int sentences) {
  for (int s = 0; s < sentences; ++s) {
    if (s) out.push_back(' ');
    sentence(out);
  }
}

// Joins 2 to 4 phrases with the full-width comma and ends with the ideographic full stop, with no
// spaces between them.
void SessionText::cjk_text(std::string& out) {
  const int phrases = static_cast<int>(rng_.between(2, 4));
  for (int p = 0; p < phrases; ++p) {
    if (p) out += "，";
    out += pick(rng_, kCjkPhrases);
  }
  out += "。";
}

// The fence has no trailing newline; every code line inside is expanded and ends with one.
void SessionText::code_block(std::string& out, int lines) {
  out += "```";
  out += fence_name(project_.language);
  out.push_back('\n');
  for (int i = 0; i < lines; ++i) {
    expand(out, code_line());
    out.push_back('\n');
  }
  out += "```";
}

void SessionText::unified_diff(std::string& out, std::string_view path) {
  out += "diff --git a/";
  out += path;
  out += " b/";
  out += path;
  out += "\nindex ";
  append_hex(rng_, out, 7);
  out += "..";
  append_hex(rng_, out, 7);
  out += " 100644\n--- a/";
  out += path;
  out += "\n+++ b/";
  out += path;
  out.push_back('\n');
  const int hunks = static_cast<int>(rng_.between(1, 3));
  std::uint64_t line = 1 + rng_.below(60);
  for (int h = 0; h < hunks; ++h) {
    const int context_before = static_cast<int>(rng_.between(1, 3));
    const int removed = static_cast<int>(rng_.between(0, 4));
    const int added = static_cast<int>(rng_.between(1, 6));
    const int context_after = static_cast<int>(rng_.between(1, 3));
    const int old_len = context_before + removed + context_after;
    const int new_len = context_before + added + context_after;
    out += "@@ -";
    append_uint(out, line);
    out.push_back(',');
    append_uint(out, static_cast<std::uint64_t>(old_len));
    out += " +";
    append_uint(out, line);
    out.push_back(',');
    append_uint(out, static_cast<std::uint64_t>(new_len));
    out += " @@\n";
    auto emit = [&](char mark, int count) {
      for (int i = 0; i < count; ++i) {
        out.push_back(mark);
        expand(out, code_line());
        out.push_back('\n');
      }
    };
    emit(' ', context_before);
    emit('-', removed);
    emit('+', added);
    emit(' ', context_after);
    // The next hunk starts past this hunk's old lines plus a gap of 10 + below(80) lines, so hunks
    // never overlap.
    line += static_cast<std::uint64_t>(old_len) + 10 + rng_.below(80);
  }
}

// 35% of commands are generic git, search, read, health-check or deploy commands; the rest come
// from the project language's build and test commands.
void SessionText::shell_command(std::string& out) {
  if (rng_.chance(0.35)) {
    switch (rng_.below(7)) {
      case 0: out += "git status --short"; return;
      case 1: out += "git diff --stat"; return;
      case 2: out += "git log --oneline -10"; return;
      case 3:
        out += "rg -n \"";
        out += identifier();
        out += "\" .";
        return;
      case 4:
        out += "sed -n '1,160p' ";
        out += file();
        return;
      case 5: out += "curl -sS http://localhost:8080/health"; return;
      default: out += "./scripts/deploy.sh staging"; return;
    }
  }
  switch (project_.language) {
    case Language::Rust: out += pick(rng_, kRustCommands); return;
    case Language::TypeScript: out += pick(rng_, kTsCommands); return;
    case Language::Swift: out += pick(rng_, kSwiftCommands); return;
    case Language::Python: out += pick(rng_, kPythonCommands); return;
    case Language::Go: out += pick(rng_, kGoCommands); return;
  }
}

// Appends whole output lines until at least target_bytes are added, so the result can overshoot by
// up to one line. A failed run then gets 1 to 3 expanded error lines, and the final newline is
// dropped so the output ends on text.
void SessionText::command_output(std::string& out, bool failed, std::size_t target_bytes) {
  const std::size_t start = out.size();
  while (out.size() - start < target_bytes) output_line(out);
  if (failed) {
    const int errors = static_cast<int>(rng_.between(1, 3));
    for (int e = 0; e < errors; ++e) {
      expand(out, error_line());
      out.push_back('\n');
    }
  }
  if (!out.empty() && out.back() == '\n') out.pop_back();
}

void SessionText::file_listing(std::string& out, std::size_t target_bytes) {
  const std::size_t start = out.size();
  std::uint64_t number = 1;
  while (out.size() - start < target_bytes) {
    char buf[8];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, number++);
    (void)ec;
    for (int pad = 6 - static_cast<int>(end - buf); pad > 0; --pad) out.push_back(' ');
    out.append(buf, end);
    out += "\t";
    expand(out, code_line());
    out.push_back('\n');
  }
  if (!out.empty() && out.back() == '\n') out.pop_back();
}

// Writes one JSON object holding the path and the expanded code lines as a single string. Only '"'
// and '\\' in the code are escaped, and each line ends with the two characters \n. target_bytes
// counts the escaped content, and slashes are the only characters of the path that are escaped.
void SessionText::json_file_read(std::string& out, std::string_view path,
                                 std::size_t target_bytes) {
  // Escaped as some tools write JSON: every slash as "\/", or as "\u002f".
  const bool unicode = rng_.chance(0.5);
  out += "{\"name\":\"Read\",\"file\":\"";
  for (char c : path) {
    if (c == '/')
      out += unicode ? "\\u002f" : "\\/";
    else
      out.push_back(c);
  }
  out += "\",\"encoding\":\"utf-8\",\"content\":\"";
  const std::size_t start = out.size();
  std::string line;
  while (out.size() - start < target_bytes) {
    line.clear();
    expand(line, code_line());
    for (char c : line) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    out += "\\n";
  }
  out += "\"}";
}

// Joins the hits with '\n' and leaves no trailing newline; each hit names a random file and line
// and quotes pattern as a call on rows.
void SessionText::search_hits(std::string& out, std::string_view pattern, int hits) {
  for (int h = 0; h < hits; ++h) {
    if (h) out.push_back('\n');
    out += file();
    out.push_back(':');
    append_uint(out, 1 + rng_.below(500));
    out += ":    let value = ";
    out += pattern;
    out += "(&rows);";
  }
}

// 6% of prompts are only CJK text, sometimes followed by a file name, and return early. The rest
// start with an opener and then, in this fixed order, may add a paragraph (50%), a mixed-language
// sentence (20%), a fenced error (15%) and a failed log of 2000 to 20000 bytes (4%).
void SessionText::prompt(std::string& out) {
  if (rng_.chance(0.06)) {
    cjk_text(out);
    if (rng_.chance(0.5)) {
      out.push_back(' ');
      out += file();
    }
    return;
  }
  expand(out, pick(rng_, kPromptOpeners));
  if (rng_.chance(0.5)) {
    out.push_back(' ');
    paragraph(out, static_cast<int>(rng_.between(1, 3)));
  }
  if (rng_.chance(0.2)) {
    out.push_back(' ');
    expand(out, pick(rng_, kMixedSentences));
  }
  if (rng_.chance(0.15)) {
    out += "\n\nThe error:\n```\n";
    expand(out, error_line());
    out += "\n```";
  }
  if (rng_.chance(0.04)) {
    out += "\n\nFull log:\n";
    command_output(out, true, static_cast<std::size_t>(rng_.between(2000, 20000)));
  }
}

// An opener, with a 50% chance of one more sentence after it.
void SessionText::assistant_note(std::string& out) {
  expand(out, pick(rng_, kNoteOpeners));
  if (rng_.chance(0.5)) {
    out.push_back(' ');
    sentence(out);
  }
}

// Two to five sentences, then independent chances of a mixed sentence (25%), a code block of 4 to
// 24 lines (35%), a diff (12%), two bullets (30%) and CJK text (3%), always ending with a
// one-sentence paragraph.
void SessionText::assistant_answer(std::string& out) {
  paragraph(out, static_cast<int>(rng_.between(2, 5)));
  if (rng_.chance(0.25)) {
    out.push_back(' ');
    expand(out, pick(rng_, kMixedSentences));
    out.push_back(' ');
    sentence(out);
  }
  if (rng_.chance(0.35)) {
    out += "\n\n";
    code_block(out, static_cast<int>(rng_.between(4, 24)));
  }
  if (rng_.chance(0.12)) {
    out += "\n\nHere is the patch:\n\n```diff\n";
    // The diff ends with a newline, so the closing fence starts its own line.
    unified_diff(out, file());
    out += "```";
  }
  if (rng_.chance(0.3)) {
    out += "\n\n- ";
    sentence(out);
    out += "\n- ";
    sentence(out);
  }
  if (rng_.chance(0.03)) {
    out += "\n\n";
    cjk_text(out);
  }
  out += "\n\n";
  paragraph(out, 1);
}

}  // namespace tamsel::bench
