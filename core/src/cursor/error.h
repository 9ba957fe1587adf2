#pragma once

// The Cursor reader's error value. Every SQLite failure the module reports
// arrives here as its message text; file reads keep their I/O error so the
// caller can print the platform's own wording.

#include <string>

#include "support/io_error.h"
#include "support/result.h"

namespace tamsel::cursor {

struct CursorError {
  enum class Kind { Io, Message };

  Kind kind = Kind::Message;
  IoError io{};      // set for Kind::Io
  std::string text;  // set for Kind::Message

  static CursorError from_io(IoError error) { return CursorError{Kind::Io, error, {}}; }
  static CursorError from_message(std::string message) {
    return CursorError{Kind::Message, IoError{}, std::move(message)};
  }

  // The I/O error's own text, or the message unchanged.
  std::string display() const;
};

template <class T>
using CursorResult = Result<T, CursorError>;

}  // namespace tamsel::cursor
