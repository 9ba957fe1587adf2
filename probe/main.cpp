// tamsel_probe: reads the agents' histories, keeps the shared index file up
// to date and answers one question per run on standard output.
// Exit status: 0 success, 1 runtime error, 2 usage error.

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "persistent_index/index_file.h"
#include "persistent_index/writer_turn.h"
#include "probe_run.h"
#include "support/give_back.h"
#include "support/io_error.h"
#include "support/process_identity.h"
#include "support/text.h"

namespace {

// Messages carry names of the user's files: nothing in them reaches the
// terminal as a control character, whatever formatting missed.
void print_error_line(std::string_view text) {
  tamsel::text::TerminalText shown;
  const std::string line = shown.pass(text) + shown.rest();
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

// Writes the run's output and answers the error number of a failed write (0
// when everything reached standard output).
int write_output(const tamsel::tamsel_probe::RunOutcome& outcome) {
  int error = 0;
  // What a person reads on a terminal shows the histories' names and titles
  // as text; a pipe or a file has the bytes as they are.
  const bool terminal = ::isatty(1) == 1;
  tamsel::text::TerminalText shown;
  auto write = [&](std::string_view raw) {
    const std::string filtered = terminal ? shown.pass(raw) : std::string();
    const std::string_view text = terminal ? std::string_view(filtered) : raw;
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
      error = errno != 0 ? errno : EIO;
      return false;
    }
    return true;
  };
  if (write(outcome.output) && outcome.streamed_output) (void)outcome.streamed_output(write);
  if (terminal) {
    const std::string left = shown.rest();
    if (!left.empty()) std::fwrite(left.data(), 1, left.size(), stdout);
  }
  if (std::fflush(stdout) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  if (std::ferror(stdout) && error == 0) error = EIO;
  return error;
}

// Ends the run once its output is written: a reader that stopped reading
// (`tamsel_probe --json | head -c 100`) took what it wanted, and the run
// ends quietly and successfully; any other failed write is told and fails.
int finish(int write_error) {
  if (write_error != 0 && write_error != EPIPE) {
    print_error_line("failed to write standard output: " +
                     tamsel::IoError::from_errno(write_error).message());
    return 1;
  }
  return 0;
}

// The usage or the version, written and told as every run's output.
int print_only(std::string text) {
  tamsel::tamsel_probe::RunOutcome outcome;
  outcome.output = std::move(text);
  errno = 0;
  return finish(write_output(outcome));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tamsel;
  // The line is read first, touching no file: a usage mistake, --help and
  // --version are answered whoever the run would be, and every path it gives counts in
  // deciding who that is.
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  auto options = tamsel_probe::parse_command_line(arguments, {});
  if (!options) {
    print_error_line(options.error());
    return 2;
  }
  // Writes report their errors instead of the process dying by SIGPIPE, so a
  // closed pipe can be told apart from other failed writes.
  std::signal(SIGPIPE, SIG_IGN);
  if (options->help) return print_only(tamsel_probe::usage_text());
  if (options->version)
    return print_only(std::string("tamsel_probe ") + TAMSEL_VERSION + "\n");
  // Root giving back what a run as root left: root's own act, before and
  // without any decision on whose the run is.
  if (!options->give_back.empty()) {
    const auto outcome = give_back::give_back(options->give_back);
    for (const auto& line : outcome.lines) print_error_line(line);
    return outcome.whole ? 0 : 1;
  }
  // Before anything is read or written: who the run is decides what the
  // kernel lets it read and where what it makes is whose. Only what it
  // writes decides; a history it reads (--source, PATH) is the kernel's to
  // allow or refuse to whoever the run is.
  std::vector<process_identity::GivenPath> written;
  if (options->index_path_given) written.push_back({"--index-path", options->index_path});
  if (auto settled = process_identity::settle("tamsel_probe", written); !settled.ok()) {
    print_error_line(settled.error());
    return 1;
  }
  // A file size limit fails a write, told as a full disk; it never ends the run.
  std::signal(SIGXFSZ, SIG_IGN);

  // One rule for where the index is, the given path first. Only a run that
  // writes the index may make its folder; the others read where it would be.
  if (options->index_path_given) persistent_index::use_given_index_path(options->index_path);
  options->index_path = tamsel_probe::writes_index(*options)
                            ? persistent_index::default_index_path()
                            : persistent_index::existing_default_index_path();

  // Told at once: the wait lasts as long as the other refresh runs.
  const persistent_index::ScopedTurnWatch watch({[](bool waiting) {
    if (waiting) print_error_line(persistent_index::kWaitingForAnotherRefresh);
  }});
  const auto outcome = tamsel_probe::run_probe(*options);
  for (const auto& notice : outcome.notices) print_error_line(notice);
  errno = 0;
  const int write_error = write_output(outcome);
  if (outcome.exit_status != 0) {
    print_error_line(outcome.error);
    return outcome.exit_status;
  }
  return finish(write_error);
}
