/*
 * Recovers a tool output's full text when the shown text holds cut marks, by reading the session
 * again and matching it. pieces_between_cuts splits the shown text at each mark. cut_from tests a
 * candidate text against those pieces. cut_edges and may_be_cut_at form a cheap filter of up to 64
 * bytes on each side of each cut, which is handed to blocks::WholeOutputsKept during the read.
 */
#include "detail/whole_output.h"

#include <algorithm>

#include "blocks/content_blocks.h"
#include "detail/session_detail.h"

namespace tamsel::detail {
namespace {

// n marks give n+1 pieces, which may be empty: "ab<mark>cd<mark>" gives "ab", "cd" and "". Text
// with no mark gives itself as one piece.
std::vector<std::string_view> pieces_between_cuts(std::string_view shown) {
  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  for (;;) {
    const std::size_t cut = shown.find(blocks::kCutMark, from);
    if (cut == std::string_view::npos) break;
    pieces.push_back(shown.substr(from, cut - from));
    from = cut + blocks::kCutMark.size();
  }
  pieces.push_back(shown.substr(from));
  return pieces;
}

// A few bytes on each side of every cut: an output read again that holds
// both, in order, may be the one cut there. Only such outputs are kept
// whole; the full match is checked on the message.
struct CutEdges {
  std::string before;
  std::string after;
};

constexpr std::size_t kEdge = 64;

std::vector<CutEdges> cut_edges(std::string_view shown) {
  const auto pieces = pieces_between_cuts(shown);
  std::vector<CutEdges> edges;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    const std::string_view before = pieces[i];
    const std::string_view after = pieces[i + 1];
    // Each edge is up to kEdge bytes: a 100-byte piece before a cut keeps its last 64, and a
    // 10-byte piece keeps all 10.
    edges.push_back({std::string(before.substr(before.size() - std::min(before.size(), kEdge))),
                     std::string(after.substr(0, std::min(after.size(), kEdge)))});
  }
  return edges;
}

bool may_be_cut_at(std::string_view output, const std::vector<CutEdges>& edges) {
  for (const CutEdges& edge : edges) {
    // Only the first place the before-edge stands is tried, and the after-edge must start at or
    // past its end.
    const std::size_t before = output.find(edge.before);
    if (before == std::string_view::npos) continue;
    if (output.find(edge.after, before + edge.before.size()) != std::string_view::npos)
      return true;
  }
  return false;
}

WholeOutputError changed() {
  return {WholeOutputError::Kind::Changed,
          "The session's file changed since this message was read: its output as shown is no "
          "longer in it. Refresh to read the session again."};
}

WholeText whole_from(const Result<MessageList>& read, std::string_view message_id,
                     std::string_view shown) {
  if (!read)
    return make_err(WholeOutputError{WholeOutputError::Kind::Unreadable,
                                     "The session's file could not be read: " + read.error()});
  // The first message with this id whose text passes cut_from answers. An id that matches with
  // other text leads to Changed.
  for (const auto& message : *read)
    if (message.id == message_id && cut_from(message.text, shown)) return message.text;
  return make_err(changed());
}

}  // namespace

bool output_was_cut(std::string_view shown) {
  return shown.find(blocks::kCutMark) != std::string_view::npos;
}

bool cut_from(std::string_view whole, std::string_view shown) {
  const auto pieces = pieces_between_cuts(shown);
  if (pieces.size() == 1) return whole == shown;
  if (!whole.starts_with(pieces.front()) || !whole.ends_with(pieces.back())) return false;
  std::size_t at = pieces.front().size();
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    const std::size_t found = whole.find(pieces[i], at);
    if (found == std::string_view::npos) return false;
    at = found + pieces[i].size();
  }
  // This stops the middle pieces, or the first piece, from overlapping the last piece:
  // "ab<mark>bc" against "abc" gives at = 2, and 2 <= 3 - 2 fails. The ends_with check above keeps
  // the subtraction from wrapping.
  return at <= whole.size() - pieces.back().size();
}

WholeText read_whole_message_text(AgentKind agent, std::optional<Path> explicit_history_path,
                                  std::vector<Path> custom_paths, std::string_view session_id,
                                  std::string_view message_id, std::string_view shown) {
  // With no cut mark the text is already whole, and no file is read.
  if (!output_was_cut(shown)) return std::string(shown);
  const auto edges = cut_edges(shown);
  // kept stays alive across the read below; its predicate accepts an output only where some cut's
  // edges stand in it, in order.
  blocks::WholeOutputsKept kept(
      [&edges](std::string_view output) { return may_be_cut_at(output, edges); });
  return whole_from(read_session_messages(agent, std::move(explicit_history_path),
                                          std::move(custom_paths), session_id),
                    message_id, shown);
}

WholeText read_whole_message_text(const Path& index_path, AgentKind agent,
                                  std::string_view session_id, std::string_view message_id,
                                  std::string_view shown) {
  // The index's recorded source goes first, as the explicit path, and the locations it was
  // refreshed from follow; either may be empty when the index cannot be read.
  return read_whole_message_text(agent, indexed_session_source(index_path, agent, session_id),
                                 indexed_locations(index_path, agent), session_id, message_id,
                                 shown);
}

}  // namespace tamsel::detail
