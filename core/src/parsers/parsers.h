#pragma once

// One shape for every agent's reader: a caller holding an agent and a path
// reads that source without knowing whose format it is.

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "models/models.h"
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

class HistoryParser {
 public:
  virtual ~HistoryParser() = default;
  virtual ParseResult parse_path(const Path& path) const = 0;
};

struct CodexParser final : HistoryParser {
  ParseResult parse_path(const Path& path) const override;
};
struct ClaudeCodeParser final : HistoryParser {
  ParseResult parse_path(const Path& path) const override;
};
struct CursorParser final : HistoryParser {
  ParseResult parse_path(const Path& path) const override;
};
struct AmpParser final : HistoryParser {
  ParseResult parse_path(const Path& path) const override;
};
struct OpenCodeParser final : HistoryParser {
  ParseResult parse_path(const Path& path) const override;
};
struct FactoryParser final : HistoryParser {
  ParseResult parse_path(const Path& path) const override;
};
struct PiAgentParser final : HistoryParser {
  ParseResult parse_path(const Path& path) const override;
};

// Runs the agent's own reader over `path`.
ParseResult parse_history_source(AgentKind agent, const Path& path);

// The notice a caller records for a failed source:
// "<display name> source failed at <path>: <error>".
std::string source_failure_notice(AgentKind agent, const Path& path, const ParseError& error);

}  // namespace tamsel::parsers
