#include "export/json_writer.h"

#include <charconv>

#include "support/paths.h"
#include "support/text.h"

namespace tamsel::export_ {
namespace {

void push_key(std::string& out, std::string_view key) {
  out.push_back('"');
  out.append(key);
  out.append("\":");
}

void push_unicode_escape(std::string& out, unsigned code_point) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.append("\\u00");
  out.push_back(kHex[(code_point >> 4) & 0xF]);
  out.push_back(kHex[code_point & 0xF]);
}

// `text` is valid UTF-8 here. Runs of characters that need no escape are
// copied in one piece; the C1 controls are the two-byte sequences C2 80..C2 9F.
void escape_valid_utf8(std::string& out, std::string_view text) {
  std::size_t run_start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t width = 0;
    if (c < 0x20 || c == '"' || c == '\\' || c == 0x7F) {
      width = 1;
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      width = 2;  // a valid continuation byte is at least 0x80
    } else {
      ++i;
      continue;
    }
    out.append(text.substr(run_start, i - run_start));
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case 0xC2:
        push_unicode_escape(out, static_cast<unsigned char>(text[i + 1]));
        break;
      default:
        push_unicode_escape(out, c);
        break;
    }
    i += width;
    run_start = i;
  }
  out.append(text.substr(run_start));
}

}  // namespace

void push_escaped_json_string(std::string& out, std::string_view text) {
  if (text::is_valid_utf8(text)) {
    escape_valid_utf8(out, text);
  } else {
    escape_valid_utf8(out, text::lossy_utf8(text));
  }
}

void push_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  push_escaped_json_string(out, text);
  out.push_back('"');
}

void push_json_field(std::string& out, std::string_view key, std::string_view value) {
  push_key(out, key);
  push_json_string(out, value);
}

void push_number_field(std::string& out, std::string_view key, std::uint64_t value) {
  push_key(out, key);
  char digits[20];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;  // 20 digits always hold an unsigned 64-bit value
  out.append(digits, end);
}

void push_null_field(std::string& out, std::string_view key) {
  push_key(out, key);
  out.append("null");
}

void push_bool_field(std::string& out, std::string_view key, bool value) {
  push_key(out, key);
  out.append(value ? "true" : "false");
}

void push_optional_json_field(std::string& out, std::string_view key,
                              const std::optional<std::string>& value) {
  if (value) {
    push_json_field(out, key, *value);
  } else {
    push_null_field(out, key);
  }
}

void push_millis_field(std::string& out, std::string_view key, models::Instant value) {
  push_number_field(out, key, models::to_millis(value));
}

void push_path_field(std::string& out, std::string_view key, const std::filesystem::path& value) {
  push_json_field(out, key, paths::display(value));
}

void push_optional_path_field(std::string& out, std::string_view key,
                              const std::optional<std::filesystem::path>& value) {
  if (value) {
    push_path_field(out, key, *value);
  } else {
    push_null_field(out, key);
  }
}

void push_array_field_open(std::string& out, std::string_view key) {
  push_key(out, key);
  out.push_back('[');
}

}  // namespace tamsel::export_
