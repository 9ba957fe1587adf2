// The search checked against a plain model of its rules: which sessions hold
// each word, as a word (a token of one row) or inside longer text (anywhere
// in the session), and which fields count, over a small generated history.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/persistent_index/index_test_support.h"
#include "db/sqlite.h"
#include "persistent_index/index_file.h"
#include "persistent_index/search_query.h"
#include "persistent_index/write.h"
#include "support/test_support.h"
#include "support/text.h"
#include "text/normalization.h"
#include "text/word_fold.h"

namespace tamsel::persistent_index {
namespace {

using models::MessageRole;
using ::tamsel::testing::ScopedEnv;
using ::tamsel::testing::TempDir;
using Ids = std::set<std::string>;
using Tokens = std::vector<std::string>;

// ---- The history ------------------------------------------------------------

// Fragments glued into messages: words that stand alone in some texts and
// sit inside longer runs in others.
const char* const kFragments[] = {
    "cache",
    "invalidation",
    "migration",
    "bug",
    "fix",
    "timeout",
    "cargo test",
    "parse_rfc3339_millis",
    "src/main.rs",
    "缓存",
    "失效",
    "请修复缓存失效问题",
    "测试",
    "单元测试通过",
    "部署到测试环境",
    "数据库迁移",
    "キャッシュ",
    "無効化",
    "キャッシュを無効化する",
    "テスト",
};
const char* const kJoins[] = {" ", " ", "，", "。", "", " (", ") "};

models::AgentSession generated_session(int i, std::uint32_t& seed) {
  auto next = [&](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  const AgentKind agents[] = {AgentKind::Codex, AgentKind::ClaudeCode, AgentKind::Amp};
  const char* sources[] = {"/h/.codex/sessions/x", "/h/.claude/projects/p/c", "/h/.amp/t"};
  const int agent = static_cast<int>(next(3));
  auto s = testing::session(agents[agent], "g" + std::to_string(i),
                            sources[agent] + std::to_string(i) + ".jsonl", 2000 + i);
  const char* projects[] = {"/work/alpha", "/work/beta", "/work/缓存服务"};
  const char* titles[] = {"Fix cache", "缓存问题", "Daily work", "テスト計画"};
  const char* models[] = {"gpt-5", "claude-sonnet", nullptr};
  s.project_path = projects[next(3)];
  s.title = titles[next(4)];
  if (const char* model = models[next(3)]) s.model = model;
  const char* tools[] = {"shell", "Read", "apply_patch"};
  const std::uint32_t count = 1 + next(4);
  for (std::uint32_t m = 0; m < count; ++m) {
    std::string text;
    for (std::uint32_t f = 0, n = 1 + next(3); f < n; ++f) {
      if (f) text += kJoins[next(std::size(kJoins))];
      text += kFragments[next(std::size(kFragments))];
    }
    const auto role = static_cast<MessageRole>(next(3));
    std::optional<std::string> tool;
    if (next(3) == 0) tool = tools[next(3)];
    s.messages.push_back(testing::message("m" + std::to_string(m), role, text, 1000, tool));
  }
  return s;
}

std::vector<models::AgentSession> history() {
  auto fixed = [](const char* id, std::vector<models::ConversationMessage> messages) {
    auto s = testing::session(AgentKind::Codex, id, std::string("/h/.codex/sessions/") + id, 1000);
    s.title = "Fixed";
    s.messages = std::move(messages);
    return s;
  };
  using testing::message;
  std::vector<models::AgentSession> out = {
      fixed("both", {message("m", MessageRole::User, "请修复缓存失效问题")}),
      fixed("first", {message("m", MessageRole::User, "只有缓存")}),
      fixed("second", {message("m", MessageRole::User, "只有失效")}),
      // Ran shell (its tool name only) and says 测试 in another message; the
      // next one holds both words in one message.
      fixed("ranshell", {message("m1", MessageRole::User, "请帮我修复这个测试"),
                         message("m2", MessageRole::Tool, "ls -la", 1000, "shell")}),
      fixed("shelltest", {message("m", MessageRole::Tool, "测试 passed", 1000, "shell")}),
      // Words of other scripts, capitalised in one message and not in the
      // next: the index folds case and accents, and so must every pass.
      fixed("ru_a", {message("m1", MessageRole::User, "Ошибка в модуле"),
                     message("m2", MessageRole::Assistant, "очистить кэш сборки")}),
      fixed("ru_b", {message("m", MessageRole::User, "ошибка компиляции")}),
      fixed("ru_c", {message("m", MessageRole::User, "кэш устарел")}),
      fixed("fr_a", {message("m1", MessageRole::User, "CAFÉ CRÈME please"),
                     message("m2", MessageRole::Assistant, "缓存")}),
      fixed("fr_b", {message("m", MessageRole::User, "café au lait")}),
      fixed("el_a", {message("m1", MessageRole::User, "ΣΦΆΛΜΑ δίσκου"),
                     message("m2", MessageRole::Assistant, "μνήμη 测试")}),
      fixed("el_b", {message("m", MessageRole::User, "σφάλμα ΜΝΉΜΗΣ")}),
      // Punctuation inside a word splits it, as the tokenizer splits it.
      fixed("dotted", {message("m1", MessageRole::User, "call foo.bar now"),
                       message("m2", MessageRole::Assistant, "缓存")}),
      // Symbols standing alone, and punctuation of other scripts between
      // words.
      fixed("sym_a", {message("m", MessageRole::User, "deploy 🚀 done ✅")}),
      fixed("sym_b", {message("m", MessageRole::User, "plain text only")}),
      fixed("sym_c", {message("m", MessageRole::User, "deploy failed")}),
      // Symbols the tokenizer keeps as words of their own: an emoji newer
      // than its tables, a skin tone, a private-use glyph of a terminal font.
      fixed("sym_kept",
            {message("m", MessageRole::User, "ship it 🤔 👍🏽 \xEE\x82\xA0 stat")}),
      fixed("dashes", {message("m", MessageRole::User, "rollback—plan…later «soon»")}),
      // Letters of scripts newer than the tokenizer's tables (CJK Extension
      // H, Kawi): the index holds them as words.
      fixed("new_script", {message("m", MessageRole::User, "𱍐𱍑 read 𑼄𑼅")}),
      // Decomposed (as macOS and some editors write) and composed text.
      fixed("ru_nfd", {message("m", MessageRole::User,
                               "\xD0\xBC\xD0\xBE\xD0\xB8\xCC\x86 "
                               "\xD0\xB5\xCC\x88\xD0\xB6\xD0\xB8\xD0\xBA")}),  // мой ёжик
      fixed("ko_nfd", {message("m", MessageRole::User,
                               "\xE1\x84\x8F\xE1\x85\xA2\xE1\x84\x89\xE1\x85\xB5")}),  // 캐시
      fixed("ko_nfc", {message("m", MessageRole::User, "캐시 만료")}),
      fixed("vi_nfc", {message("m", MessageRole::User, "sửa lỗi bộ nhớ")}),
      // A control character (a copied coloured terminal line) splits words.
      fixed("ctl", {message("m", MessageRole::Tool, "wrote index.cache", 1000, "shell")}),
  };
  auto title_both = fixed("title_both", {message("m", MessageRole::User, "看看这个")});
  title_both.title = "请修复缓存失效问题";
  out.push_back(std::move(title_both));
  // A title holding the query inside longer text, a message holding it as a
  // word: the title names the hit.
  auto title_cache = fixed("title_cache", {message("m", MessageRole::User, "缓存 ok")});
  title_cache.title = "请修复缓存失效问题";
  out.push_back(std::move(title_cache));
  auto title_build = fixed("title_build", {message("m", MessageRole::User, "build it")});
  title_build.title = "rebuilding the index";
  out.push_back(std::move(title_build));
  // One folder name composed and decomposed (as macOS writes names), in the
  // project, the source path and a message.
  for (const auto& [id, name] :
       {std::pair{"path_nfc", "résumé"}, std::pair{"path_nfd", "re\xCC\x81sume\xCC\x81"}}) {
    auto s = fixed(id, {message("m1", MessageRole::User, "東京タワー の 写真"),
                        message("m2", MessageRole::Tool, std::string("cat /w/") + name + "/a.md",
                                1000, "shell")});
    s.project_path = std::string("/w/") + name;
    s.source_path = std::string("/h/.codex/sessions/") + name + "-" + id + ".jsonl";
    out.push_back(std::move(s));
  }
  out.push_back(fixed("tower", {message("m", MessageRole::User, "東京タワー")}));
  // A combining mark that composes with nothing before it (q and an acute):
  // in a path, and in a model and a tool's text.
  auto mark_path = fixed("mark_path", {message("m", MessageRole::User, "plain words")});
  mark_path.project_path = "/w/q\xCC\x81";
  mark_path.source_path = "/h/.codex/sessions/q\xCC\x81.jsonl";
  out.push_back(std::move(mark_path));
  auto mark_text =
      fixed("mark_text", {message("m", MessageRole::Tool, "sign q\xCC\x81 here", 1000, "shell")});
  mark_text.model = "gpt-q\xCC\x81";
  out.push_back(std::move(mark_text));
  // Two words in two sessions, a dash beside each.
  out.push_back(fixed("alpha_one", {message("m", MessageRole::User, "alpha — one")}));
  out.push_back(fixed("beta_two", {message("m", MessageRole::User, "beta — two")}));
  // A tool's message that holds "stat" only inside a longer word: found by
  // the tool filter's hit alone.
  out.push_back(
      fixed("gitstat", {message("m", MessageRole::Tool, "git status --short", 1000, "shell")}));
  // Every field holds what a value's "_" or "%" matches; only the second
  // holds the same text as words.
  for (const auto& [id, name] : {std::pair{"wild_only", "anb"}, std::pair{"wild_literal", "a_b"}}) {
    auto s =
        fixed(id, {message("m", MessageRole::Tool, std::string("ran ") + name, 1000, "shell")});
    s.project_path = std::string("/w/") + name;
    s.source_path = std::string("/h/.codex/sessions/") + name + ".jsonl";
    s.model = std::string("m-") + name;
    out.push_back(std::move(s));
  }
  // Every field holds a "%" as text: what a value of wildcards alone asks for.
  auto percent =
      fixed("percent_literal", {message("m", MessageRole::Tool, "ran 50%off", 1000, "shell")});
  percent.project_path = "/w/50%off";
  percent.source_path = "/h/.codex/sessions/50%off.jsonl";
  percent.model = "m-50%";
  out.push_back(std::move(percent));
  std::uint32_t seed = 7;
  for (int i = 0; i < 40; ++i) out.push_back(generated_session(i, seed));
  return out;
}

// ---- The model ----------------------------------------------------------------

// A session as stored: its own row's fields, and each message's tool name
// and text.
struct Stored {
  std::string agent, id, title, project, source, summary, model, search_body;
  std::vector<std::pair<std::string, std::string>> messages;  // tool name, text

  std::vector<std::string> fields() const { return {title, project, source, summary, model}; }
};

std::string lower(std::string_view s) { return text::ascii_lowercase(s); }

// Text as the index's tokenizer cuts and folds it, asked of FTS5 itself in a
// scratch table.
class Tokenizer {
 public:
  Tokenizer()
      : connection_(
            db::SqliteConnection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)
                .value()) {
    EXPECT_TRUE(connection_
                    .execute("CREATE VIRTUAL TABLE t USING fts5(x, tokenize = 'unicode61 "
                             "remove_diacritics 2');"
                             "CREATE VIRTUAL TABLE v USING fts5vocab(t, 'instance')")
                    .ok());
  }

  const Tokens& tokens(const std::string& text) {
    auto [at, added] = cache_.try_emplace(text);
    if (!added) return at->second;
    EXPECT_TRUE(connection_.execute("DELETE FROM t").ok());
    // The index stores text composed.
    auto insert = connection_.prepare("INSERT INTO t(x) VALUES (?1)");
    EXPECT_TRUE(insert.ok() && insert->bind_text(1, text::composed(text)).ok() &&
                insert->step().ok());
    for (const auto& row : testing::query_rows(connection_, "SELECT term FROM v ORDER BY offset"))
      at->second.push_back(*row[0]);
    return at->second;
  }

  bool separates(std::string_view character) {
    return tokens("a" + std::string(character) + "a").size() == 2;
  }

 private:
  db::SqliteConnection connection_;
  std::map<std::string, Tokens> cache_;
};

Tokenizer& tokenizer() {
  static Tokenizer instance;
  return instance;
}

Tokens tokens(std::string_view text) { return tokenizer().tokens(std::string(text)); }

std::size_t character_length(std::string_view text, std::size_t i) {
  return text::decode_utf8_at(text, i).length;
}

// Text as a filter compares it: each character of the composed text as the
// tokenizer reads it alone (folded, or gone when it drops it), a character
// that separates words as it is.
std::string filter_form(std::string_view text) {
  static std::map<std::string, std::string, std::less<>> cache;
  if (auto at = cache.find(text); at != cache.end()) return at->second;
  const std::string composed = text::composed(text);
  std::string out;
  for (std::size_t i = 0; i < composed.size();) {
    const std::string c = composed.substr(i, character_length(composed, i));
    i += c.size();
    if (const Tokens& t = tokens(c); !t.empty())
      out += t.front();
    else if (tokenizer().separates(c))
      out += c;
  }
  return cache.emplace(std::string(text), out).first->second;
}

std::vector<std::string> characters(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size(); i += character_length(text, i))
    out.emplace_back(text.substr(i, character_length(text, i)));
  return out;
}

// Whether `text` holds `value` somewhere, "%" in the value standing for any
// run of characters and "_" for any one.
bool holds_pattern(std::string_view text, std::string_view value) {
  const auto t = characters(text);
  const auto v = characters(value);
  // at[i][j]: the value's first j characters match text ending at i.
  std::vector<std::vector<bool>> at(t.size() + 1, std::vector<bool>(v.size() + 1, false));
  for (std::size_t i = 0; i <= t.size(); ++i) {
    at[i][0] = true;  // the value may start anywhere
    for (std::size_t j = 1; j <= v.size(); ++j) {
      if (v[j - 1] == "%")
        at[i][j] = at[i][j - 1] || (i > 0 && at[i - 1][j]);
      else
        at[i][j] = i > 0 && at[i - 1][j - 1] && (v[j - 1] == "_" || v[j - 1] == t[i - 1]);
    }
  }
  for (std::size_t i = 0; i <= t.size(); ++i)
    if (at[i][v.size()]) return true;
  return false;
}

// Whether a field holds a filter's value, both in filter form; a value
// without a letter or digit (marks alone, punctuation, "%" or "_") compared
// as typed, both composed, each of its characters itself.
bool contains(std::string_view haystack, std::string_view needle) {
  if (!needle.empty() && !text::has_letter_or_digit(needle))
    return text::composed(haystack).find(text::composed(needle)) != std::string::npos;
  return holds_pattern(filter_form(haystack), filter_form(needle));
}

std::string joined(const Tokens& tokens) {
  std::string out;
  for (const auto& token : tokens) out += (out.empty() ? "" : " ") + token;
  return out;
}

bool has_phrase(const Tokens& field, const Tokens& phrase) {
  return !phrase.empty() &&
         std::search(field.begin(), field.end(), phrase.begin(), phrase.end()) != field.end();
}

// A word as the substring passes look for it: quotes split it, no
// separators at its ends but "-", "." and "_".
std::string cut(std::string word) {
  std::replace(word.begin(), word.end(), '"', ' ');
  auto trims = [&](std::size_t i) {
    return word[i] != '-' && word[i] != '.' && word[i] != '_' &&
           tokenizer().separates(word.substr(i, character_length(word, i)));
  };
  while (!word.empty() && trims(0)) word.erase(0, character_length(word, 0));
  while (!word.empty()) {
    std::size_t last = word.size() - 1;
    while (last > 0 && (static_cast<unsigned char>(word[last]) & 0xC0) == 0x80) --last;
    if (!trims(last)) break;
    word.erase(last);
  }
  return word;
}

// Whether the text holds the word inside it, both as the tokenizer reads
// them: "-", "." or "_" at the word's ends asks for a word's edge there.
bool holds_inside(std::string_view text, const std::string& word) {
  auto edge = [](char c) { return c == '-' || c == '.' || c == '_'; };
  const std::string needle = std::string(edge(word.front()) ? " " : "") + joined(tokens(word)) +
                             (edge(word.back()) ? " " : "");
  return (" " + joined(tokens(text)) + " ").find(needle) != std::string::npos;
}

bool non_ascii(std::string_view s) {
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

struct Query {
  std::map<std::string, std::string> filters;  // key -> last value
  std::vector<std::string> words;              // free words and the values of four filters
  std::vector<std::string> value_of;           // the key words[i] is the value of, or ""
  bool ignored_free_word = false;              // a free word counted as nothing
};

// A word without a letter or digit counts as nothing, even one whose
// characters the tokenizer keeps in a word (emoji newer than its tables, a
// skin tone, a private-use glyph).
bool counts_as_nothing(std::string_view word) {
  return tokens(word).empty() || !text::has_letter_or_digit(word);
}

// A key with a value is a filter, and a key given again keeps only its last
// value, as filter and as word; a key without a value is a word.
Query parse(std::string_view typed) {
  Query q;
  const std::string query = text::composed(typed);
  std::vector<std::pair<std::string, std::string>> words;  // word, the key it is the value of
  for (auto token : text::split_whitespace(query)) {
    const auto colon = token.find(':');
    const std::string key = colon == std::string_view::npos ? "" : lower(token.substr(0, colon));
    const std::string value(colon == std::string_view::npos ? "" : token.substr(colon + 1));
    if (!value.empty() && (key == "agent" || key == "model" || key == "project" || key == "file" ||
                           key == "source" || key == "tool")) {
      q.filters[key] = value;
      if (key == "agent" || key == "model") continue;
      std::erase_if(words, [&](const auto& w) { return w.second == key; });
      words.emplace_back(value, key);
    } else {
      words.emplace_back(token, "");
    }
  }
  for (auto& [word, key] : words) {
    if (counts_as_nothing(word)) {
      q.ignored_free_word = q.ignored_free_word || key.empty();
      continue;
    }
    q.words.push_back(word);
    q.value_of.push_back(key);
  }
  return q;
}

// The agent `agent:` names, by name or short name, letter case, "-", "_"
// and spaces aside; none for a name it does not know.
std::optional<std::string> named_agent(std::string_view value) {
  std::string name;
  for (char c : lower(value))
    if (c != '-' && c != '_' && c != ' ') name += c;
  const std::map<std::string, std::string> agents = {
      {"claude", "claudeCode"}, {"claudecode", "claudeCode"},
      {"codex", "codex"},       {"cursor", "cursor"},
      {"opencode", "openCode"}, {"amp", "amp"},
      {"factory", "factory"},   {"pi", "piAgent"},
      {"piagent", "piAgent"}};
  auto at = agents.find(name);
  return at == agents.end() ? std::nullopt : std::optional(at->second);
}

class Model {
 public:
  Model(const std::vector<Stored>& sessions, std::string_view typed)
      : sessions_(sessions), q_(parse(typed)) {}

  Ids answer() const {
    // Words without a letter or digit were dropped: they count neither as
    // words nor as non-ASCII text, and a query whose free words are all
    // such words, with no filter's value that is a word, asks for nothing.
    const std::size_t counted = q_.words.size();
    const bool any_non_ascii = std::any_of(q_.words.begin(), q_.words.end(),
                                           [](const std::string& w) { return non_ascii(w); });
    if (q_.ignored_free_word && counted == 0) return {};
    const Ids all_words = full_text(true);
    if (any_non_ascii) {
      Ids found = all_words;
      for (auto& id : every_word_inside_text()) found.insert(id);
      if (!found.empty()) return found;
      Ids any = full_text(false);
      for (auto& id : any_word_inside_text()) any.insert(id);
      return any;
    }
    if (!all_words.empty() || counted <= 2) return all_words;
    if (Ids any = full_text(false); !any.empty()) return any;
    return any_word_inside_text();
  }

 private:
  std::optional<std::string> filter(const std::string& key) const {
    auto at = q_.filters.find(key);
    return at == q_.filters.end() ? std::nullopt : std::optional(at->second);
  }

  bool passes_filters(const Stored& s) const {
    auto any_message = [&](auto&& test) {
      return std::any_of(s.messages.begin(), s.messages.end(), test);
    };
    if (auto agent = filter("agent"))
      if (auto named = named_agent(*agent); named && *named != s.agent) return false;
    if (auto model = filter("model"); model && !contains(s.model, *model)) return false;
    if (auto project = filter("project"); project && !contains(s.project, *project)) return false;
    if (auto source = filter("source"); source && !contains(s.source, *source)) return false;
    if (auto file = filter("file");
        file && !contains(s.source, *file) &&
        !any_message([&](auto& m) { return contains(m.second, *file); }))
      return false;
    if (auto tool = filter("tool"); tool && !any_message([&](auto& m) {
                                      return contains(m.first, *tool) || contains(m.second, *tool);
                                    }))
      return false;
    return true;
  }

  // The full-text passes: every (or any) word as a phrase of tokens within
  // one row, the session's own or one message's; with a tool filter also a
  // message holding the tool's value that holds every other word inside
  // its name or text (a free word of the value's text too, as a word).
  Ids full_text(bool every) const {
    std::vector<Tokens> phrases;
    for (const std::string& w : q_.words) {
      if (auto phrase = tokens(w); !phrase.empty()) phrases.push_back(std::move(phrase));
    }
    auto row_holds = [&](const std::vector<std::string>& fields) {
      std::vector<Tokens> field_tokens;
      for (const auto& f : fields) field_tokens.push_back(tokens(f));
      auto holds = [&](const Tokens& phrase) {
        return std::any_of(field_tokens.begin(), field_tokens.end(),
                           [&](const Tokens& f) { return has_phrase(f, phrase); });
      };
      return every ? std::all_of(phrases.begin(), phrases.end(), holds)
                   : std::any_of(phrases.begin(), phrases.end(), holds);
    };
    const auto tool = filter("tool");
    Ids out;
    for (const auto& s : sessions_) {
      if (!passes_filters(s)) continue;
      auto own = s.fields();
      own.push_back(s.search_body);
      bool hit = row_holds(own);
      for (const auto& [name, text] : s.messages) {
        hit = hit || row_holds({name, text});
        if (!tool || !(contains(name, *tool) || contains(text, *tool))) continue;
        bool every = true;
        for (std::size_t i = 0; i < q_.words.size() && every; ++i) {
          const std::string w = cut(q_.words[i]);
          every = q_.value_of[i] == "tool" || tokens(w).empty() || holds_inside(name, w) ||
                  holds_inside(text, w);
        }
        hit = hit || every;
      }
      if (hit) out.insert(s.id);
    }
    return out;
  }

  bool holds_inside_text(const Stored& s, const std::string& word) const {
    for (const auto& f : s.fields())
      if (holds_inside(f, word)) return true;
    for (const auto& [name, text] : s.messages)
      if (holds_inside(name, word) || holds_inside(text, word)) return true;
    return false;
  }

  // A filter's value counts as found where its filter matched; a free word
  // of the same text does not.
  Ids every_word_inside_text() const {
    Ids out;
    for (const auto& s : sessions_) {
      if (!passes_filters(s)) continue;
      bool every = true;
      for (std::size_t i = 0; i < q_.words.size() && every; ++i) {
        const std::string& w = q_.words[i];
        every = !q_.value_of[i].empty() || tokens(cut(w)).empty() || holds_inside_text(s, cut(w));
      }
      if (every) out.insert(s.id);
    }
    return out;
  }

  Ids any_word_inside_text() const {
    Ids out;
    for (const auto& s : sessions_)
      if (passes_filters(s) && std::any_of(q_.words.begin(), q_.words.end(), [&](auto& w) {
            return (non_ascii(w) || looks_like_identifier(w)) && !tokens(cut(w)).empty() &&
                   holds_inside_text(s, cut(w));
          }))
        out.insert(s.id);
    return out;
  }

  const std::vector<Stored>& sessions_;
  Query q_;
};

std::vector<Stored> stored_sessions(const std::filesystem::path& path) {
  auto connection = testing::open_raw(path);
  std::map<std::string, Stored> by_key;
  for (const auto& row : testing::query_rows(
           connection,
           "SELECT sessions.agent, sessions.id, sessions.title, sessions.project_id, "
           "COALESCE(sessions.source_path, ''), sessions.summary, COALESCE(sessions.model, ''), "
           "session_fts.search_body FROM sessions JOIN session_fts ON session_fts.agent = "
           "sessions.agent AND session_fts.session_id = sessions.id")) {
    Stored s{*row[0], *row[1], *row[2], *row[3], *row[4], *row[5], *row[6], *row[7], {}};
    by_key[s.agent + "/" + s.id] = s;
  }
  for (const auto& row : testing::query_rows(
           connection, "SELECT agent, session_id, COALESCE(tool_name, ''), text FROM messages"))
    by_key.at(*row[0] + "/" + *row[1]).messages.emplace_back(*row[2], *row[3]);
  std::vector<Stored> out;
  for (auto& [key, s] : by_key) out.push_back(std::move(s));
  return out;
}

TEST(SearchReference, EverySessionSetIsTheModelsAnswer) {
  TempDir dir;
  ScopedEnv env{"TAMSEL_INDEX_PATH", (dir.path() / "index.sqlite").string()};
  const auto path = default_index_path();
  ASSERT_TRUE(write_index(path, history()).ok());
  const auto sessions = stored_sessions(path);
  ASSERT_EQ(sessions.size(), 78u);

  struct Case {
    std::string query;
    Ids includes = {};  // besides the model's answer, pinned by hand
    Ids excludes = {};
  };
  const Case cases[] = {
      // ASCII words keep the full-text rules: every word in one row; any
      // word only for three or more; identifiers inside text last.
      {"cache"},
      {"cache invalidation"},
      {"migration bug fix"},
      {"\"cache\" timeout"},
      {"zzz nothing here"},
      {"parse_rfc nothing here"},
      {"rfc3339 millis"},
      // Chinese and Japanese words, as words or inside longer runs.
      {"缓存 失效", {"both"}, {"first", "second"}},
      // No row holds both as words here: every word inside text still comes
      // before any word.
      {"project:work/project 缓存 失效", {"both"}, {"first", "second"}},
      {"缓存", {"both", "first"}, {"second"}},
      {"缓存,", {"both", "first"}},
      {"(缓存)", {"both", "first"}},
      {"\"缓存\"", {"both", "first"}},
      {"「缓存」 失效。", {"both"}, {"first", "second"}},
      {"测试 失败"},
      {"数据库迁移"},
      {"キャッシュ 無効化"},
      {"テスト"},
      // Mixed words.
      {"缓存 bug"},
      {"キャッシュ migration"},
      {"缓存 zzz"},
      // Each filter.
      {"tool:shell 测试", {"ranshell", "shelltest"}},
      {"tool:Read 缓存"},
      {"tool:shell cargo"},
      {"project:alpha 缓存"},
      {"project:缓存服务 bug"},
      {"file:src/main.rs 测试"},
      {"file:src/main.rs"},
      {"source:.codex 缓存 失效", {"both"}},
      {"agent:codex 缓存"},
      {"agent:amp cache"},
      {"model:gpt 测试"},
      // Other scripts in both cases, in different messages, alone and with
      // a Chinese word; punctuation inside a word.
      {"ошибка кэш", {"ru_a"}, {"ru_b", "ru_c"}},
      {"Ошибка КЭШ", {"ru_a"}, {"ru_b", "ru_c"}},
      {"ОШИБКА", {"ru_a", "ru_b"}},
      {"Ошибка 测试"},
      {"café 缓存", {"fr_a"}, {"fr_b"}},
      {"CAFE 缓存", {"fr_a"}, {"fr_b"}},
      {"Café", {"fr_a", "fr_b"}},
      {"crème lait"},
      {"σφάλμα ΜΝΉΜΗ", {"el_a"}},
      {"ΣΦΆΛΜΑ 测试", {"el_a"}},
      {"foo:bar 缓存", {"dotted"}},
      {"FOO_BAR", {"dotted"}},
      {"oo.ba 缓存", {"dotted"}},
      {"foo:baz 缓存"},
      // A symbol alone is ignored: never a match for everything.
      {"🚀", {}, {"sym_a", "sym_b"}},
      {"zebra 🚀", {}, {"sym_a", "sym_b"}},
      {"™"},
      {"«»"},
      {"…"},
      {"\xCC\x81"},  // a combining accent alone
      {"deploy 🚀", {"sym_a", "sym_c"}, {"sym_b"}},
      // So is one the tokenizer keeps, though the index holds it.
      {"🤔", {}, {"sym_kept"}},
      {"👍🏽 \xEE\x82\xA0", {}, {"sym_kept"}},
      {"deploy 🤔", {"sym_a", "sym_c"}, {"sym_kept"}},
      {"ship 👍🏽 zebra", {}, {"sym_kept"}},
      {"agent:codex 🤔"},
      // A letter newer than any table is a word, as the index holds it.
      {"𱍐𱍑", {"new_script"}},
      {"𑼄𑼅", {"new_script"}},
      {"𱍐𱍑 🤔", {"new_script"}},
      {"read 𑼄𑼅", {"new_script"}},
      // Dashes and ellipses separate words, typed or stored.
      {"deploy — rollback", {}, {"sym_a", "sym_b", "sym_c", "dashes"}},
      {"deploy 🚀 zebra", {}, {"sym_a", "sym_b", "sym_c"}},
      {"deploy…failed", {"sym_c"}, {"sym_a", "sym_b"}},
      {"rollback plan", {"dashes"}},
      {"later–soon", {"dashes"}},
      // Either form of a word finds the other.
      {"мой ёжик", {"ru_nfd"}},
      {"МОЙ", {"ru_nfd"}},
      {"мои", {}, {"ru_nfd"}},  // й keeps its mark, as Cyrillic letters do
      {"캐시", {"ko_nfd", "ko_nfc"}},
      {"\xE1\x84\x8F\xE1\x85\xA2\xE1\x84\x89\xE1\x85\xB5 만료", {"ko_nfc"}, {"ko_nfd"}},
      {"lo\xCC\x82\xCC\x83i", {"vi_nfc"}},  // lỗi decomposed
      {"LỖI bộ", {"vi_nfc"}},
      {"loi", {"vi_nfc"}},  // two marks fold as one does
      // A control character inside a word splits it.
      {"index\x1B"
       "cache",
       {"ctl"}},
      {"tool:shell wrote\x07index", {"ctl"}},
      // A filter compares a path in one form whichever form it was stored
      // and typed in; a filter that misses never lets a later pass list
      // another session.
      {"project:résumé 東京タワー", {"path_nfc", "path_nfd"}, {"tower"}},
      {"project:re\xCC\x81sume\xCC\x81 東京タワー", {"path_nfc", "path_nfd"}, {"tower"}},
      {"project:RÉSUMÉ", {"path_nfc", "path_nfd"}},
      {"source:résumé", {"path_nfc", "path_nfd"}},
      {"source:re\xCC\x81sume\xCC\x81 東京タワー", {"path_nfc", "path_nfd"}, {"tower"}},
      {"file:résumé/a.md", {"path_nfc", "path_nfd"}},
      {"file:re\xCC\x81sume\xCC\x81 写真", {"path_nfc", "path_nfd"}},
      {"tool:shell résumé", {"path_nfc", "path_nfd"}},
      // A filter's value without a letter or digit is no word.
      {"alpha beta", {}, {"alpha_one", "beta_two"}},
      {"alpha beta 🚀", {}, {"alpha_one", "beta_two"}},
      {"alpha beta file:—", {}, {"alpha_one", "beta_two"}},
      {"alpha file:—", {"alpha_one"}, {"beta_two"}},
      // A value that folds to nothing (a lone mark) compares as typed, as
      // "—" does: never a filter that passes everything, and no mark of a
      // composed letter.
      {"project:\xCC\x81", {"mark_path"}, {"path_nfc", "path_nfd", "mark_text"}},
      {"file:\xCC\x81", {"mark_path", "mark_text"}, {"path_nfc", "path_nfd"}},
      {"tool:\xCC\x81 sign", {"mark_text"}, {"mark_path"}},
      {"model:\xCC\x81", {"mark_text"}, {"mark_path"}},
      // A key given twice keeps its last value, whatever either holds.
      {"tool:% tool:—", {"alpha_one", "beta_two", "dashes"}, {"mark_text"}},
      {"project:alpha project:\xCC\x81", {"mark_path"}},
      // So do marks standing on no letter beside punctuation or a wildcard,
      // each character itself: never a filter that passes every path.
      {"project:/\xCC\x81", {}, {"path_nfc", "path_nfd", "mark_path"}},
      {"project:%\xCC\x81", {}, {"mark_path", "path_nfc", "path_nfd"}},
      {"file:\xCC\x81%", {}, {"mark_path", "mark_text", "path_nfc", "path_nfd"}},
      {"tool:_\xCC\x81 sign", {}, {"mark_text"}},
      // A value of wildcards alone, or of wildcards and punctuation, asks
      // for those characters as text; a letter or digit beside them makes
      // them wildcards.
      {"project:%", {"percent_literal"}, {"wild_only", "wild_literal"}},
      {"project:_", {"wild_literal"}, {"wild_only", "percent_literal"}},
      {"project:%%", {}, {"percent_literal"}},
      {"project:/%", {}, {"percent_literal"}},
      {"model:a%b", {"wild_only", "wild_literal"}, {"percent_literal"}},
      {"source:_.", {}, {"wild_literal"}},
      {"model:-%", {}, {"percent_literal", "wild_only"}},
      {"file:%", {"percent_literal"}, {"wild_only", "wild_literal"}},
      {"tool:% ran", {"percent_literal"}, {"wild_only", "wild_literal"}},
      {"tool:_ ran", {"wild_literal"}, {"wild_only", "percent_literal"}},
      // A free word of the same text as a filter's value is a word of its
      // own, never taken for the value: ignored, or looked for as typed.
      {"file:🚀", {"sym_a"}},
      {"🚀 file:🚀", {}, {"sym_a"}},
      {"file:東_タワー", {"tower"}},
      {"東_タワー file:東_タワー", {}, {"tower"}},
      // A filter's value without a letter or digit is a filter only.
      {"tool:git stat project:/", {"gitstat"}},
      // A free word of a tool's value's text is a word, "_" in it no
      // wildcard; the value alone keeps its wildcard.
      {"tool:a_b", {"wild_only", "wild_literal"}},
      {"tool:a_b a_b", {"wild_literal"}, {"wild_only"}},
  };
  std::size_t most = 0;
  std::map<std::string, Ids> answers;
  auto check = [&](const std::string& query, const Ids& includes = {}, const Ids& excludes = {}) {
    auto found = search_index(path, query);
    Ids ids;
    if (!found.ok()) {
      ADD_FAILURE() << query << ": " << found.error().message;
      return ids;
    }
    for (const auto& s : *found) ids.insert(s.id);
    EXPECT_EQ(ids.size(), found->size()) << query << ": a session listed twice";
    EXPECT_EQ(ids, Model(sessions, query).answer()) << query;
    for (const auto& id : includes) EXPECT_TRUE(ids.count(id)) << query << " lists " << id;
    for (const auto& id : excludes) EXPECT_FALSE(ids.count(id)) << query << " omits " << id;
    most = std::max(most, ids.size());
    return answers[query] = ids;
  };
  for (const auto& c : cases) check(c.query, c.includes, c.excludes);

  // Every filter with a value of every kind (a word, no letter or digit,
  // each wildcard, a lone mark, a decomposed word), and given twice in both
  // orders: the earlier value leaves no trace, as filter or as word.
  struct Key {
    std::string name, word;
  };
  const Key keys[] = {{"agent", "codex"},  {"model", "gpt"},     {"project", "alpha"},
                      {"file", "main.rs"}, {"source", ".codex"}, {"tool", "shell"}};
  for (const auto& key : keys) {
    const std::string values[] = {key.word, "—", "%", "_", "\xCC\x81", "re\xCC\x81sume\xCC\x81"};
    for (const auto& value : values) check(key.name + ":" + value);
    const std::string kinds[] = {key.word, "—", "%", "\xCC\x81"};
    for (const auto& earlier : kinds)
      for (const auto& later : kinds) {
        if (earlier == later) continue;
        const std::string last = key.name + ":" + later;
        EXPECT_EQ(check(key.name + ":" + earlier + " " + last), answers.at(last))
            << key.name << ":" << earlier << " then " << later;
      }
    // A key without a value is a word, and replaces no value.
    check(key.name + ":" + key.word + " " + key.name + ":");
    // A word without a letter or digit beside a value of the same text
    // asks for nothing, as beside any other value.
    for (const std::string ignored : {"—", "🚀"})
      EXPECT_TRUE(check(ignored + " " + key.name + ":" + ignored).empty()) << key.name;
  }
  // A value of wildcards alone never passes everything, given once or after
  // another value.
  for (const auto& key : keys) {
    if (key.name == "agent") continue;  // a name, never a pattern
    for (const std::string value : {"%", "_", "%%", "_%_"}) {
      const std::string query = key.name + ":" + value;
      EXPECT_LT(answers.count(query) ? answers.at(query).size() : check(query).size(),
                sessions.size())
          << query;
    }
  }
  EXPECT_EQ(answers.at("file:— file:%"), answers.at("file:%"));

  // A free word without a letter or digit counts as nothing beside every
  // filter: the answer is the one without it. Beside the tool filter every
  // such word in both orders and each other key given such a value; beside
  // the others, each word in turn, before or after.
  const std::string wordless[] = {"🚀", "…",        "—",    "/",        "%",
                                  "_", "\xCC\x81", "🤔", "👍🏽", "\xEE\x82\xA0"};
  const std::size_t kinds_of_wordless = std::size(wordless);
  const std::string tool_base = "tool:git stat";
  EXPECT_EQ(check(tool_base), Ids{"gitstat"});
  for (const auto& w : wordless) {
    EXPECT_EQ(check(tool_base + " " + w), answers.at(tool_base)) << w;
    EXPECT_EQ(check(w + " " + tool_base), answers.at(tool_base)) << w;
  }
  for (std::size_t i = 0; i < std::size(keys); ++i)
    if (keys[i].name != "tool")
      check(tool_base + " " + keys[i].name + ":" + wordless[i % kinds_of_wordless]);
  const std::string with_word[] = {"agent:codex cache", "model:gpt cache", "project:alpha cache",
                                   "file:main.rs cargo", "source:.codex cache"};
  for (const auto& base : with_word) {
    EXPECT_FALSE(check(base).empty()) << base;
    for (std::size_t i = 0; i < kinds_of_wordless; ++i) {
      const std::string& w = wordless[i];
      const std::string query = i % 2 ? w + " " + base : base + " " + w;
      EXPECT_EQ(check(query), answers.at(base)) << query;
    }
  }
  // A filter's value that is a word is a word of the query: beside it such
  // a word changes nothing. Beside `agent:` or `model:` alone it is all the
  // query asks for, and that is nothing.
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    const std::string alone = keys[i].name + ":" + keys[i].word;
    const bool value_is_word = keys[i].name != "agent" && keys[i].name != "model";
    const std::string query = alone + " " + wordless[i % kinds_of_wordless];
    EXPECT_EQ(check(query), value_is_word ? answers.at(alone) : Ids{}) << query;
  }
  // A free word of a value's text, "%" or "_" in it, is compared as a word,
  // beside every key: never as the value's pattern.
  for (const auto& key : keys) {
    for (const auto& query : {key.name + ":a_b a_b", std::string("a%b ") + key.name + ":a%b"})
      EXPECT_FALSE(check(query, {"wild_literal"}, {"wild_only"}).empty()) << query;
  }

  // The comparison is about something.
  EXPECT_GT(most, 10u);

  // A title holding every word of the query, though not the query as typed,
  // comes first and names its hit a title, whatever a message also holds.
  struct Named {
    std::string query, id;
  };
  const Named named[] = {
      {"缓存 失效", "title_both"},
      {"缓存", "title_cache"},
      {"build", "title_build"},
  };
  for (const auto& c : named) {
    auto found = search_index(path, c.query);
    ASSERT_TRUE(found.ok() && !found->empty()) << c.query;
    EXPECT_EQ(found->front().search_match_kind, "title") << c.query;
    auto at = std::find_if(found->begin(), found->end(),
                           [&](const models::AgentSession& s) { return s.id == c.id; });
    ASSERT_NE(at, found->end()) << c.query << " lists " << c.id;
    EXPECT_EQ(at->search_match_kind, "title") << c.query << ": " << c.id;
    EXPECT_EQ(at->search_match_detail, at->title) << c.query << ": " << c.id;
  }
}

}  // namespace
}  // namespace tamsel::persistent_index
