#include "cursor/error.h"

namespace tamsel::cursor {

std::string CursorError::display() const { return kind == Kind::Io ? io.message() : text; }

}  // namespace tamsel::cursor
