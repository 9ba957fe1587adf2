#pragma once

#include <string>

namespace tamsel {

// An I/O failure as the readers report it. Its display text is the system's
// message for the error number followed by " (os error N)", or the fixed text
// for a file that is not UTF-8.
struct IoError {
  enum class Kind { Os, InvalidUtf8 };
  Kind kind = Kind::Os;
  int code = 0;

  static IoError from_errno(int code) { return IoError{Kind::Os, code}; }
  static IoError invalid_utf8() { return IoError{Kind::InvalidUtf8, 0}; }

  std::string message() const;
};

}  // namespace tamsel
