#pragma once

// One shape for every agent's reader: a caller holding an agent and a path
// reads that source without knowing whose format it is.

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "models/models.h"
#include "support/files.h"
#include "support/io_error.h"
#include "support/result.h"

namespace tamsel::parsers {

using Path = std::filesystem::path;

// A reader's failure. The readers of this library report every failure as a
// Message; the other cases belong to the type and its display.
class ParseError {
 public:
  struct Io {
    IoError error;
  };
  struct Message {
    std::string text;
  };
  struct Unsupported {};

  static ParseError io(IoError e) { return ParseError(Io{e}); }
  static ParseError message(std::string text) { return ParseError(Message{std::move(text)}); }
  static ParseError unsupported() { return ParseError(Unsupported{}); }

  const std::variant<Io, Message, Unsupported>& value() const { return value_; }
  std::string display() const;

 private:
  template <class T>
  explicit ParseError(T v) : value_(std::move(v)) {}
  std::variant<Io, Message, Unsupported> value_;
};

using ParseResult = Result<std::vector<models::AgentSession>, ParseError>;

// Reads one history source. Files of the source that cannot be read are
// left out of the sessions and noted in `skipped` (when given); only a source
// that cannot be read at all is an error.
class HistoryParser {
 public:
  virtual ~HistoryParser() = default;
  virtual ParseResult parse_path(const Path& path, files::SkippedFiles* skipped) const = 0;
  ParseResult parse_path(const Path& path) const { return parse_path(path, nullptr); }
};

struct CodexParser final : HistoryParser {
  using HistoryParser::parse_path;
  ParseResult parse_path(const Path& path, files::SkippedFiles* skipped) const override;
};
struct ClaudeCodeParser final : HistoryParser {
  using HistoryParser::parse_path;
  ParseResult parse_path(const Path& path, files::SkippedFiles* skipped) const override;
};
struct CursorParser final : HistoryParser {
  using HistoryParser::parse_path;
  ParseResult parse_path(const Path& path, files::SkippedFiles* skipped) const override;
};
struct AmpParser final : HistoryParser {
  using HistoryParser::parse_path;
  ParseResult parse_path(const Path& path, files::SkippedFiles* skipped) const override;
};
struct OpenCodeParser final : HistoryParser {
  using HistoryParser::parse_path;
  ParseResult parse_path(const Path& path, files::SkippedFiles* skipped) const override;
};
struct FactoryParser final : HistoryParser {
  using HistoryParser::parse_path;
  ParseResult parse_path(const Path& path, files::SkippedFiles* skipped) const override;
};
struct PiAgentParser final : HistoryParser {
  using HistoryParser::parse_path;
  ParseResult parse_path(const Path& path, files::SkippedFiles* skipped) const override;
};

// Runs the agent's own reader over `path`; files it had to leave out go to
// `skipped` when given.
ParseResult parse_history_source(AgentKind agent, const Path& path,
                                 files::SkippedFiles* skipped = nullptr);

// One source read under the rules for each location its reader declares
// (sources::declared_locations): a root that cannot be reached fails the
// source as a whole unless another of its locations can still be read; then,
// as for any other location that cannot be reached, it is noted in `skipped`
// with why, so the index keeps what it gave, and `away` is set so the source
// stays not up to date until it is back.
struct SourceRead {
  ParseResult result;
  files::SkippedFiles skipped;
  bool away = false;
};
SourceRead read_history_source(AgentKind agent, const Path& path, bool added_by_user);

// The notice a caller records for a failed source:
// "<display name> source failed at <path>: <error>".
std::string source_failure_notice(AgentKind agent, const Path& path, const ParseError& error);

// The notice for a source that was read but had to leave one file out:
// "<display name> source at <path>: skipped <file>: <error>"; for a file of
// another store the source reads, "<display name> source at <path>: skipped
// <file> of the store at <store>: <error>".
std::string skipped_file_notice(AgentKind agent, const Path& path, const files::SkippedFile& file);

}  // namespace tamsel::parsers
