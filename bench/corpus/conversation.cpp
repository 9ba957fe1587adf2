/*
 * Drives one coding session as a small state machine that hands out one turn per call: a user
 * prompt, then a run of tool calls (each followed at once by its result) and short notes, then a
 * longer answer before the next prompt. The Rng seeded from the setup feeds both these choices and
 * the SessionText, so all of a session's randomness comes from that one seed. The pending fields
 * carry a call's tool, id and input over to the result turn. The huge flag pushes the next tool
 * call ahead of any note and makes its result 100 KB or more, and configured secrets appear in the
 * first prompt and again in the result of the first shell call.
 */
#include "corpus/conversation.h"

namespace tamsel::bench {

namespace {

// Chance that one tool result is a huge single line (a log or file dump of
// 100 KB to 300 KB), the kind of line that stresses line scanners.
constexpr double kHugeOutputChance = 1.0 / 1800.0;

}  // namespace

// Piecewise draw: 60% of results fall in 80 to 1500 bytes, 30% in 1500 to 7000, 8.5% in 7000 to
// 24000 and the last 1.5% in 24000 to 70000; for example u = 0.95 lands in the third band.
std::size_t tool_output_size(Rng& rng) {
  const double u = rng.unit();
  if (u < 0.60) return static_cast<std::size_t>(rng.between(80, 1500));
  if (u < 0.90) return static_cast<std::size_t>(rng.between(1500, 7000));
  if (u < 0.985) return static_cast<std::size_t>(rng.between(7000, 24000));
  return static_cast<std::size_t>(rng.between(24000, 70000));
}

// setup is moved into setup_ first, so rng_ must read setup_.seed rather than the moved-from
// argument, and text_ keeps a reference to rng_; both depend on the members being declared in this
// order.
Conversation::Conversation(ConversationSetup setup)
    : setup_(std::move(setup)),
      rng_(setup_.seed),
      text_(rng_, *setup_.project),
      now_ms_(setup_.start_ms) {
  huge_pending_ = setup_.huge_output;
}

bool Conversation::next(Turn& turn) {
  // A call's result is owed even when the budget is spent.
  if (emitted_ >= setup_.turns && phase_ != Phase::Result) return false;
  // The caller reuses one Turn, and the make_ functions and SessionText append to text, so every
  // field is reset here.
  turn.text.clear();
  turn.input.clear();
  turn.patch.clear();
  turn.call_id.clear();
  turn.is_error = false;
  turn.tool = ToolKind::Shell;
  ++emitted_;

  switch (phase_) {
    case Phase::Prompt:
      // The first prompt comes exactly 5 s after the start, later ones 5 s to 10 minutes after the
      // last turn; the clock only moves forward.
      now_ms_ += rng_.between(5'000, first_prompt_ ? 5'000 : 600'000);
      make_prompt(turn);
      tool_calls_left_ = static_cast<int>(rng_.between(1, 9));
      phase_ = Phase::Work;
      break;
    case Phase::Work:
      // While calls remain, a turn is a tool call 75% of the time and otherwise a note that uses
      // up no call; a pending huge output skips the note so it comes out early.
      if (tool_calls_left_ > 0 && (huge_pending_ || !rng_.chance(0.25))) {
        now_ms_ += rng_.between(1'000, 8'000);
        make_tool_call(turn);
        phase_ = Phase::Result;
        --tool_calls_left_;
      } else if (tool_calls_left_ > 0) {
        now_ms_ += rng_.between(2'000, 15'000);
        turn.kind = TurnKind::AssistantNote;
        text_.assistant_note(turn.text);
      } else {
        now_ms_ += rng_.between(3'000, 40'000);
        turn.kind = TurnKind::AssistantAnswer;
        text_.assistant_answer(turn.text);
        phase_ = Phase::Prompt;
      }
      break;
    case Phase::Result:
      now_ms_ += rng_.between(300, 60'000);
      make_tool_result(turn);
      phase_ = Phase::Work;
      break;
  }
  turn.time_ms = now_ms_;
  return true;
}

void Conversation::make_prompt(Turn& turn) {
  turn.kind = TurnKind::UserPrompt;
  // Secrets go only into the session's first prompt.
  if (first_prompt_ && !setup_.secrets.empty()) {
    // The secret comes early so that it survives into the session's
    // one-line summary, where an index-only scan still sees it.
    turn.text += "Deploy fails with these settings, what is wrong?\n";
    for (const auto& [rule, n] : setup_.secrets) {
      turn.text += fake_secret_snippet(rule, n);
      turn.text += "\n";
    }
    turn.text += "\n";
  }
  text_.prompt(turn.text);
  first_prompt_ = false;
}

void Conversation::make_tool_call(Turn& turn) {
  turn.kind = TurnKind::ToolCall;
  turn.call_id = "call_";
  // The result turn copies this id, so a writer can pair a call with its result.
  append_alnum(rng_, turn.call_id, 24, false);
  const double u = rng_.unit();
  // Shares are 55% shell, 17% edit, 16% read and 12% search.
  if (u < 0.55) {
    turn.tool = ToolKind::Shell;
    // In a secrets session every shell call reads the env file until one of those results has
    // echoed the secrets.
    if (!setup_.secrets.empty() && !secrets_echoed_) {
      turn.input = "cat .env.production";
    } else {
      text_.shell_command(turn.input);
    }
  } else if (u < 0.72) {
    turn.tool = ToolKind::Edit;
    turn.input = text_.file();
    text_.unified_diff(turn.patch, turn.input);
  } else if (u < 0.88) {
    turn.tool = ToolKind::Read;
    turn.input = text_.file();
  } else {
    turn.tool = ToolKind::Search;
    turn.input = text_.identifier();
  }
  pending_tool_ = turn.tool;
  pending_call_id_ = turn.call_id;
  pending_input_ = turn.input;
}

void Conversation::make_tool_result(Turn& turn) {
  turn.kind = TurnKind::ToolResult;
  turn.tool = pending_tool_;
  turn.call_id = pending_call_id_;
  turn.input = pending_input_;
  // Either forced by the setup or a 1 in 1800 chance; the forced flag is cleared once used, so it
  // yields one huge result.
  const bool huge = huge_pending_ || rng_.chance(kHugeOutputChance);
  const std::size_t size =
      huge ? static_cast<std::size_t>(rng_.between(100'000, 300'000)) : tool_output_size(rng_);
  if (huge) huge_pending_ = false;
  switch (pending_tool_) {
    case ToolKind::Shell:
      // Checking the input as well keeps ordinary shell results from printing the secrets; this
      // result is never marked as an error.
      if (pending_input_ == "cat .env.production" && !secrets_echoed_) {
        for (const auto& [rule, n] : setup_.secrets) {
          turn.text += fake_secret_snippet(rule, n);
          turn.text += "\n";
        }
        turn.text += "LOG_LEVEL=debug";
        secrets_echoed_ = true;
        break;
      }
      turn.is_error = rng_.chance(0.3);
      text_.command_output(turn.text, turn.is_error, size);
      break;
    case ToolKind::Edit:
      turn.text = "The file ";
      turn.text += pending_input_;
      turn.text += " has been updated.";
      // An edit's result is a one-line confirmation unless it is huge, when a file listing follows
      // it.
      if (huge) {
        turn.text += "\n";
        text_.file_listing(turn.text, size);
      }
      break;
    case ToolKind::Read:
      // About 20% of ordinary reads come back as a JSON answer; huge reads are always a plain
      // listing.
      if (!huge && rng_.chance(0.2))
        text_.json_file_read(turn.text, pending_input_, size);
      else
        text_.file_listing(turn.text, size);
      break;
    case ToolKind::Search:
      text_.search_hits(turn.text, pending_input_, static_cast<int>(rng_.between(1, 40)));
      if (huge) {
        turn.text += "\n";
        text_.command_output(turn.text, false, size);
      }
      break;
  }
}

}  // namespace tamsel::bench
