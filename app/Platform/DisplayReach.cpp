#include "Platform/DisplayReach.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tamsel::app {
namespace {

// The value of the toolkit's option `-name value` (or `--name value`,
// `-name=value`) on the command line, else the environment's `variable`.
std::optional<std::string> chosen(const std::vector<std::string>& arguments,
                                  const std::string& name, const char* variable) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    for (const std::string& dashes : {std::string("-"), std::string("--")}) {
      const std::string option = dashes + name;
      if (arguments[i] == option && i + 1 < arguments.size()) return arguments[i + 1];
      if (arguments[i].starts_with(option + "=")) return arguments[i].substr(option.size() + 1);
    }
  }
  if (const char* value = std::getenv(variable); value && *value) return std::string(value);
  return std::nullopt;
}

// Asks the X server itself through libxcb, loaded only for the question
// (the toolkit's own plugin loads it too): a key the process cannot read
// is only found out by the server's answer. None when it answers.
std::optional<std::string> xReach(const std::optional<std::string>& display) {
  if (!display) return std::string("no X display is set (DISPLAY)");
  void* xcb = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!xcb) return std::nullopt;
  using Connect = void* (*)(const char*, int*);
  using HasError = int (*)(void*);
  using Disconnect = void (*)(void*);
  const auto connect = reinterpret_cast<Connect>(::dlsym(xcb, "xcb_connect"));
  const auto hasError = reinterpret_cast<HasError>(::dlsym(xcb, "xcb_connection_has_error"));
  const auto disconnect = reinterpret_cast<Disconnect>(::dlsym(xcb, "xcb_disconnect"));
  std::optional<std::string> why;
  if (connect && hasError && disconnect) {
    // The server's reason is printed on standard error by the library; it
    // is caught here so the one line can say it.
    const int caught = ::memfd_create("x-reason", MFD_CLOEXEC);
    const int kept = caught >= 0 ? ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3) : -1;
    if (kept >= 0) ::dup2(caught, STDERR_FILENO);
    void* connection = connect(display->c_str(), nullptr);
    const int error = hasError(connection);
    disconnect(connection);
    std::string reason;
    if (kept >= 0) {
      ::dup2(kept, STDERR_FILENO);
      ::close(kept);
      char text[512];
      const ssize_t n = ::pread(caught, text, sizeof text, 0);
      if (n > 0) reason.assign(text, static_cast<std::size_t>(n));
      for (char& c : reason)
        if (c == '\n') c = ' ';
      while (!reason.empty() && reason.back() == ' ') reason.pop_back();
    }
    if (caught >= 0) ::close(caught);
    if (error != 0)
      why = "the X display " + *display +
            (!reason.empty() ? " refused the connection: " + reason
             : error == 1    ? " refused the connection or could not be reached"
                             : " could not be used (xcb error " + std::to_string(error) + ")");
  }
  ::dlclose(xcb);
  return why;
}

// A Wayland compositor is reached through its socket in the runtime folder
// (or one handed over open); connecting is the whole question.
std::optional<std::string> waylandReach() {
  if (const char* handed = std::getenv("WAYLAND_SOCKET"); handed && *handed) {
    if (::fcntl(std::atoi(handed), F_GETFD) >= 0) return std::nullopt;
    return std::string("the Wayland connection handed over (WAYLAND_SOCKET) is closed");
  }
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (!name || !*name) return std::string("no Wayland display is set (WAYLAND_DISPLAY)");
  std::string path = name;
  if (path.front() != '/') {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return std::string("no runtime folder is set (XDG_RUNTIME_DIR)");
    path = std::string(runtime) + "/" + path;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path)
    return "the Wayland display " + path + ": " + std::strerror(ENAMETOOLONG);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  const int connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int error = errno;
  ::close(fd);
  if (connected == 0) return std::nullopt;
  return "the Wayland display " + path + ": " + std::strerror(error);
}

}  // namespace

std::optional<std::string> unreachableDisplay(const std::vector<std::string>& arguments) {
  // The platforms the toolkit tries, in its order: the command line's, the
  // environment's, else X, with Wayland first in a Wayland session.
  std::string platforms = chosen(arguments, "platform", "QT_QPA_PLATFORM").value_or("");
  if (platforms.empty()) {
    const char* session = std::getenv("XDG_SESSION_TYPE");
    platforms = session && std::strcmp(session, "wayland") == 0 ? "wayland;xcb" : "xcb";
  }
  std::string why;
  std::size_t at = 0;
  while (at <= platforms.size()) {
    const std::size_t end = std::min(platforms.find(';', at), platforms.size());
    const std::string entry = platforms.substr(at, end - at);
    const std::string name = entry.substr(0, entry.find(':'));
    at = end + 1;
    std::optional<std::string> unreached;
    if (name == "xcb")
      unreached = xReach(chosen(arguments, "display", "DISPLAY"));
    else if (name.starts_with("wayland"))
      unreached = waylandReach();
    else if (!name.empty())
      return std::nullopt;  // drawn without a display server, or one not asked here
    if (!unreached) {
      if (!name.empty()) return std::nullopt;
      continue;
    }
    why += (why.empty() ? "" : "; ") + *unreached;
  }
  if (why.empty()) return std::nullopt;
  return why;
}

std::string unreachableDisplayLine(const std::string& why, const std::optional<std::string>& user,
                                   const std::optional<std::string>& account,
                                   const std::string& program) {
  if (!user) return "cannot open a window: " + why + "; start " + program + " in a desktop session";
  std::string line = "cannot open a window as " + *user + ", whom " + program +
                     " became to work in their folders: " + why + "; start " + program + " in " +
                     *user + "'s own desktop session";
  if (account)
    line += ", or let " + *account +
            " reach this display first (as its owner: xhost +si:localuser:" + *account + ")";
  return line;
}

}  // namespace tamsel::app
