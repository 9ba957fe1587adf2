/*
 * Escapes text for a JSON string one byte at a time, and wraps it in the bridge's two fixed error
 * objects by plain concatenation.
 */
#include "bridge/json_escape.h"

namespace tamsel::bridge {

std::string escape_json_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // The extra two bytes are a first guess; each escape adds one to five bytes, and the string
  // grows as needed.
  out.reserve(text.size() + 2);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

std::string error_object(std::string_view text) {
  return "{\"error\":\"" + escape_json_string(text) + "\"}";
}

std::string no_index_error_object(std::string_view text) {
  return "{\"error\":\"" + escape_json_string(text) + "\",\"kind\":\"noIndex\"}";
}

}  // namespace tamsel::bridge
