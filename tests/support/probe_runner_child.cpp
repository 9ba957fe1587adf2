// A stand-in for the probe in the app's runner and service tests. Its first
// argument picks what it does:
//   write <stdout text> <stderr text> <exit status>   texts may hold \xHH escapes
//   flood <megabytes>        writes that much to both streams, interleaved, exit 0
//   gated <go file>          waits until the file exists, prints "done", exit 0
//   kill                     ends by SIGKILL
//   anything else            acts as a fake probe: writes its arguments, one
//                            per line, to $TAMSEL_FAKE_PROBE_ARGS, prints the
//                            file $TAMSEL_FAKE_PROBE_REPLY and exits with
//                            $TAMSEL_FAKE_PROBE_STATUS (default 0)

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string unescape(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (p[0] == '\\' && p[1] == 'x' && p[2] != '\0' && p[3] != '\0') {
      const char hex[3] = {p[2], p[3], '\0'};
      out.push_back(static_cast<char>(std::strtol(hex, nullptr, 16)));
      p += 3;
    } else {
      out.push_back(*p);
    }
  }
  return out;
}

void writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) std::exit(3);
    done += static_cast<std::size_t>(n);
  }
}

// Line n of the flood: its number, so the reader can check order and completeness.
std::string floodLine(long n) { return std::to_string(n) + '\n'; }

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "write" && argc == 5) {
    writeAll(STDOUT_FILENO, unescape(argv[2]));
    writeAll(STDERR_FILENO, unescape(argv[3]));
    return std::atoi(argv[4]);
  }
  if (mode == "flood" && argc == 3) {
    const long bytes = std::atol(argv[2]) * 1024 * 1024;
    long written = 0;
    for (long n = 0; written < bytes; ++n) {
      std::string chunk;
      for (int i = 0; i < 1000; ++i) chunk += floodLine(n * 1000 + i);
      writeAll(STDOUT_FILENO, chunk);
      writeAll(STDERR_FILENO, chunk);
      written += static_cast<long>(chunk.size());
    }
    return 0;
  }
  if (mode == "gated" && argc == 3) {
    while (::access(argv[2], F_OK) != 0) ::usleep(10000);
    writeAll(STDOUT_FILENO, "done");
    return 0;
  }
  if (mode == "kill") ::raise(SIGKILL);

  if (const char* argsFile = std::getenv("TAMSEL_FAKE_PROBE_ARGS")) {
    std::ofstream out(argsFile, std::ios::binary);
    for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
  }
  if (const char* replyFile = std::getenv("TAMSEL_FAKE_PROBE_REPLY")) {
    std::ifstream in(replyFile, std::ios::binary);
    writeAll(STDOUT_FILENO,
             std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  }
  if (const char* status = std::getenv("TAMSEL_FAKE_PROBE_STATUS")) return std::atoi(status);
  return 0;
}
