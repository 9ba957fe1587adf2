#include "command_line.h"

#include <optional>
#include <utility>

#include "sources/location_form.h"
#include "support/text.h"

namespace tamsel::tamsel_probe {
namespace {

constexpr std::string_view kAgentUsage =
    "--agent requires codex, claude, cursor, amp, factory, piAgent, opencode, or all";
constexpr std::string_view kSourceAgentUsage =
    "--source requires codex, claude, cursor, amp, factory, piAgent, or opencode";

// The flag field an argument names, if it is a flag.
bool* flag_field(Options& options, std::string_view argument) {
  if (argument == "--help") return &options.help;
  if (argument == "--version") return &options.version;
  if (argument == "--json") return &options.json;
  if (argument == "--sources") return &options.sources;
  if (argument == "--source-snapshots") return &options.source_snapshots;
  if (argument == "--index-status") return &options.index_status;
  if (argument == "--refresh-index") return &options.refresh_index;
  if (argument == "--from-index") return &options.from_index;
  if (argument == "--cache-detail") return &options.cache_detail;
  if (argument == "--include-details") return &options.include_details;
  if (argument == "--stats") return &options.stats;
  if (argument == "--security-scan") return &options.security_scan;
  if (argument == "--file-edits") return &options.file_edits;
  return nullptr;
}

// The usage text of a valued option given as the last argument.
std::optional<std::string_view> missing_value_usage(std::string_view option) {
  if (option == "--agent") return kAgentUsage;
  if (option == "--index-path") return "--index-path requires a file path";
  if (option == "--give-back") return "--give-back requires a path";
  if (option == "--session") return "--session requires a thread id";
  if (option == "--search") return "--search requires a query";
  if (option == "--message-limit") return "--message-limit requires a number";
  if (option == "--message-offset") return "--message-offset requires a number";
  return std::nullopt;
}

}  // namespace

std::string usage_text() {
  std::string out =
      "Usage: tamsel_probe [--json]\n"
      "                    [--agent codex|claude|cursor|amp|factory|piAgent|opencode|all]\n"
      "                    [--source AGENT PATH]... [--index-path FILE] [PATH]\n"
      "                    [--sources | --source-snapshots | --index-status\n"
      "                     | --session ID [--from-index|--refresh-index] [--cache-detail]\n"
      "                       [--file-edits] [--message-offset N] [--message-limit N]\n"
      "                     | --refresh-index [--include-details]\n"
      "                     | --search QUERY | --from-index] [--stats] [--security-scan]\n"
      "       tamsel_probe --give-back PATH [--give-back PATH]...\n"
      "       tamsel_probe --help | --version\n"
      "\n"
      "--source AGENT PATH adds a history location for an agent, in the form its\n"
      "reader reads (a location in another form is reported as an issue naming it):\n";
  const std::pair<std::string_view, AgentKind> agents[] = {
      {"claude", AgentKind::ClaudeCode}, {"codex", AgentKind::Codex},
      {"cursor", AgentKind::Cursor},     {"opencode", AgentKind::OpenCode},
      {"amp", AgentKind::Amp},           {"factory", AgentKind::Factory},
      {"piAgent", AgentKind::PiAgent}};
  for (const auto& [name, agent] : agents) {
    out += "  " + std::string(name) + std::string(10 - name.size(), ' ');
    out += sources::location_form_hint(agent);
    out += '\n';
  }
  return out;
}

Result<std::size_t> parse_usize_argument(std::string_view name, std::string_view value) {
  // The shared parser takes the text whole: no sign but one "+", no spaces,
  // and "-1" is refused rather than wrapped to the largest value.
  auto number = text::parse_u64(value);
  if (!number) return make_err(std::string(name) + " requires a non-negative number");
  return static_cast<std::size_t>(*number);
}

Result<Options> parse_command_line(const std::vector<std::string>& arguments,
                                   std::filesystem::path default_index_path) {
  Options options;
  options.index_path = std::move(default_index_path);
  const std::size_t count = arguments.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& argument = arguments[i];
    if (bool* flag = flag_field(options, argument)) {
      *flag = true;
      continue;
    }
    if (argument == "--source") {
      if (i + 2 >= count) return make_err(std::string("--source requires an agent and a path"));
      const std::string agent_text = argument_text(arguments[i + 1].c_str());
      std::filesystem::path source_path = argument_path(arguments[i + 2].c_str());
      i += 2;
      auto agent = parse_source_agent(agent_text);
      if (!agent) return make_err(std::string(kSourceAgentUsage));
      options.custom_sources.push_back({*agent, std::move(source_path)});
      continue;
    }
    if (auto usage = missing_value_usage(argument)) {
      if (i + 1 >= count) return make_err(std::string(*usage));
      const std::string& value = arguments[++i];
      if (argument == "--agent") {
        auto filter = parse_agent_argument(argument_text(value.c_str()));
        if (!filter) return make_err(std::string(kAgentUsage));
        options.agent_filter = *filter;
      } else if (argument == "--index-path") {
        // An empty name would open a throw-away database, not an index.
        if (value.empty()) return make_err(std::string(*usage));
        options.index_path = argument_path(value.c_str());
        options.index_path_given = true;
      } else if (argument == "--give-back") {
        options.give_back.push_back(argument_path(value.c_str()));
      } else if (argument == "--session") {
        options.session_id = argument_text(value.c_str());
      } else if (argument == "--search") {
        options.search_query = argument_text(value.c_str());
      } else {
        auto number = parse_usize_argument(argument, argument_text(value.c_str()));
        if (!number) return make_err(std::move(number).error());
        if (argument == "--message-limit")
          options.message_limit = *number;
        else
          options.message_offset = *number;
      }
      continue;
    }
    // A misspelt option, or one written --name=value, taken as the history
    // path would have a refresh rewrite the index from a folder that is not
    // there, dropping every agent's rows.
    if (argument.starts_with("--"))
      return make_err("unknown option " + argument_text(argument.c_str()) +
                      " (a history path that begins with -- is written ./" +
                      argument_text(argument.c_str()) + ")");
    options.explicit_history_path = argument_path(argument.c_str());
  }
  return options;
}

Mode choose_mode(const Options& options) {
  if (options.index_status) return Mode::IndexStatus;
  if (options.sources) return Mode::Sources;
  if (options.source_snapshots) return Mode::SourceSnapshots;
  if (options.session_id) return Mode::Session;
  if (options.refresh_index) return Mode::Refresh;
  return Mode::List;
}

bool writes_index(const Options& options) {
  const Mode mode = choose_mode(options);
  return mode == Mode::Refresh || (mode == Mode::Session && options.cache_detail);
}

}  // namespace tamsel::tamsel_probe
