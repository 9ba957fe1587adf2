#include "support/json_scan.h"

#include <cstring>

#include "support/text.h"

namespace tamsel::json_scan {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hexadecimal digits at `pos` as a code unit; none when they are
// not all there.
std::optional<char32_t> hex4(std::string_view text, std::size_t pos) {
  if (pos + 4 > text.size()) return std::nullopt;
  char32_t unit = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int v = hex_value(text[pos + k]);
    if (v < 0) return std::nullopt;
    unit = unit * 16 + static_cast<char32_t>(v);
  }
  return unit;
}

std::size_t skip_space(std::string_view text, std::size_t pos, ValueSpace space) {
  if (space == ValueSpace::Ascii) {
    while (pos < text.size() && text::is_ascii_whitespace(text[pos])) ++pos;
    return pos;
  }
  while (pos < text.size()) {
    auto d = text::decode_utf8_at(text, pos);
    if (!text::is_unicode_whitespace(d.code_point)) break;
    pos += d.length;
  }
  return pos;
}

}  // namespace

std::optional<std::size_t> find(std::string_view haystack, std::string_view needle,
                                std::size_t from) {
  if (from > haystack.size()) return std::nullopt;
  const void* hit = ::memmem(haystack.data() + from, haystack.size() - from, needle.data(),
                             needle.size());
  if (!hit) return std::nullopt;
  return static_cast<std::size_t>(static_cast<const char*>(hit) - haystack.data());
}

std::string key_pattern(std::string_view key) {
  std::string p;
  p.reserve(key.size() + 2);
  p.push_back('"');
  p.append(key);
  p.push_back('"');
  return p;
}

std::string member_pattern(std::string_view key) {
  std::string p = key_pattern(key);
  p.push_back(':');
  return p;
}

std::optional<std::pair<std::string, std::size_t>> parse_string_literal(std::string_view text,
                                                                         std::size_t pos,
                                                                         UnknownEscape mode) {
  if (pos >= text.size() || text[pos] != '"' || pos + 1 >= text.size()) return std::nullopt;
  std::string out;
  std::size_t i = pos + 1;
  bool ascii_only = true;
  while (i < text.size()) {
    // Copy the plain run up to the next quote or backslash in one go.
    std::size_t run = i;
    while (run < text.size() && text[run] != '"' && text[run] != '\\') {
      if (static_cast<unsigned char>(text[run]) >= 0x80) ascii_only = false;
      ++run;
    }
    out.append(text.data() + i, run - i);
    i = run;
    if (i >= text.size()) return std::nullopt;
    if (text[i] == '"') {
      if (!ascii_only && !text::is_valid_utf8(out)) return std::nullopt;
      return std::make_pair(std::move(out), i + 1);
    }
    // A backslash.
    if (i + 1 >= text.size()) return std::nullopt;
    char e = text[i + 1];
    i += 2;
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        auto cp = hex4(text, i);
        if (!cp) return std::nullopt;
        i += 4;
        if (*cp >= 0xD800 && *cp <= 0xDFFF) {
          // Encoders that escape everything outside the basic plane (Python's
          // json by default) write a character as a pair of escapes; a string
          // cut inside such a character leaves half a pair. Half a pair
          // becomes U+FFFD, as a broken UTF-8 sequence does, so the text
          // around it is kept.
          std::optional<char32_t> low;
          if (*cp <= 0xDBFF && i + 1 < text.size() && text[i] == '\\' && text[i + 1] == 'u')
            low = hex4(text, i + 2);
          if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
            cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
            i += 6;
          } else {
            cp = 0xFFFD;
          }
        }
        if (*cp >= 0x80) ascii_only = false;
        text::append_utf8(out, *cp);
        break;
      }
      default:
        if (mode == UnknownEscape::Fail) return std::nullopt;
        // Keep the escaped character (all its bytes) without the backslash.
        if (static_cast<unsigned char>(e) >= 0x80) ascii_only = false;
        out.push_back(e);
        break;
    }
  }
  return std::nullopt;
}

std::vector<std::string> string_fields_after_member(std::string_view text, std::string_view key,
                                                    UnknownEscape mode) {
  std::vector<std::string> out;
  const std::string pattern = member_pattern(key);
  std::size_t from = 0;
  while (auto hit = find(text, pattern, from)) {
    std::size_t after = *hit + pattern.size();
    if (after >= text.size() || text[after] != '"') {
      from = after;
      continue;
    }
    auto literal = parse_string_literal(text, after, mode);
    if (!literal) break;
    out.push_back(std::move(literal->first));
    from = literal->second;
  }
  return out;
}

std::optional<std::string> first_string_after_member(std::string_view text, std::string_view key,
                                                     UnknownEscape mode) {
  const std::string pattern = member_pattern(key);
  std::size_t from = 0;
  while (auto hit = find(text, pattern, from)) {
    std::size_t after = *hit + pattern.size();
    if (after >= text.size() || text[after] != '"') {
      from = after;
      continue;
    }
    auto literal = parse_string_literal(text, after, mode);
    if (!literal) return std::nullopt;
    return std::move(literal->first);
  }
  return std::nullopt;
}

std::optional<std::string> string_directly_after_first_member(std::string_view text,
                                                              std::string_view key,
                                                              UnknownEscape mode) {
  const std::string pattern = member_pattern(key);
  auto hit = find(text, pattern);
  if (!hit) return std::nullopt;
  auto literal = parse_string_literal(text, *hit + pattern.size(), mode);
  if (!literal) return std::nullopt;
  return std::move(literal->first);
}

std::optional<std::size_t> value_start(std::string_view text, std::string_view key,
                                       ValueSpace space) {
  const std::string pattern = key_pattern(key);
  auto hit = find(text, pattern);
  if (!hit) return std::nullopt;
  auto colon = text.find(':', *hit + pattern.size());
  if (colon == std::string_view::npos) return std::nullopt;
  return skip_space(text, colon + 1, space);
}

std::optional<std::uint64_t> digits_at(std::string_view text, std::size_t pos) {
  std::uint64_t value = 0;
  std::size_t i = pos;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    if (__builtin_mul_overflow(value, std::uint64_t{10}, &value) ||
        __builtin_add_overflow(value, static_cast<std::uint64_t>(text[i] - '0'), &value))
      return std::nullopt;
    ++i;
  }
  if (i == pos) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> u64_at_value_start(std::string_view text, std::string_view key,
                                                ValueSpace space) {
  auto start = value_start(text, key, space);
  if (!start) return std::nullopt;
  return digits_at(text, *start);
}

std::optional<std::uint64_t> u64_directly_after_member(std::string_view text,
                                                       std::string_view key) {
  const std::string pattern = member_pattern(key);
  auto hit = find(text, pattern);
  if (!hit) return std::nullopt;
  return digits_at(text, *hit + pattern.size());
}

std::optional<std::size_t> object_directly_after_member(std::string_view text,
                                                        std::string_view key) {
  const std::string pattern = member_pattern(key);
  auto hit = find(text, pattern);
  if (!hit) return std::nullopt;
  std::size_t after = *hit + pattern.size();
  if (after < text.size() && text[after] == '{') return after;
  return std::nullopt;
}

std::optional<std::string> string_at_value_start(std::string_view text, std::string_view key,
                                                 ValueSpace space, UnknownEscape mode) {
  auto start = value_start(text, key, space);
  if (!start) return std::nullopt;
  auto literal = parse_string_literal(text, *start, mode);
  if (!literal) return std::nullopt;
  return std::move(literal->first);
}

namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_json_space(text[pos])) ++pos;
  return pos;
}

// Position just after the string literal whose quote is at `pos`.
std::optional<std::size_t> string_end(std::string_view text, std::size_t pos) {
  for (std::size_t i = pos + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> value_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return std::nullopt;
  const char first = text[pos];
  if (first == '"') {
    auto end = string_end(text, pos);
    if (!end) return std::nullopt;
    return text.substr(pos, *end - pos);
  }
  if (first == '{' || first == '[') {
    std::size_t depth = 0;
    for (std::size_t i = pos; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '"') {
        auto end = string_end(text, i);
        if (!end) return std::nullopt;
        i = *end - 1;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return text.substr(pos, i - pos + 1);
      }
    }
    return std::nullopt;
  }
  std::size_t end = pos;
  while (end < text.size() && text[end] != ',' && text[end] != '}' && text[end] != ']' &&
         !is_json_space(text[end]))
    ++end;
  if (end == pos) return std::nullopt;
  return text.substr(pos, end - pos);
}

std::vector<std::string_view> array_elements(std::string_view array) {
  std::vector<std::string_view> elements;
  std::size_t pos = skip_space(array, 0);
  if (pos >= array.size() || array[pos] != '[') return elements;
  pos = skip_space(array, pos + 1);
  while (pos < array.size() && array[pos] != ']') {
    auto element = value_at(array, pos);
    if (!element) break;
    elements.push_back(*element);
    pos = skip_space(array, pos + element->size());
    if (pos < array.size() && array[pos] == ',') pos = skip_space(array, pos + 1);
  }
  return elements;
}

std::optional<std::string_view> member_value(std::string_view object, std::string_view key) {
  std::size_t pos = skip_space(object, 0);
  if (pos >= object.size() || object[pos] != '{') return std::nullopt;
  pos = skip_space(object, pos + 1);
  while (pos < object.size() && object[pos] == '"') {
    auto name = parse_string_literal(object, pos, UnknownEscape::Keep);
    if (!name) return std::nullopt;
    pos = skip_space(object, name->second);
    if (pos >= object.size() || object[pos] != ':') return std::nullopt;
    pos = skip_space(object, pos + 1);
    auto value = value_at(object, pos);
    if (!value) return std::nullopt;
    if (name->first == key) return value;
    pos = skip_space(object, pos + value->size());
    if (pos < object.size() && object[pos] == ',') pos = skip_space(object, pos + 1);
  }
  return std::nullopt;
}

std::optional<std::string> string_value(std::string_view value) {
  if (value.empty() || value.front() != '"') return std::nullopt;
  auto literal = parse_string_literal(value, 0, UnknownEscape::Keep);
  if (!literal) return std::nullopt;
  return std::move(literal->first);
}

}  // namespace tamsel::json_scan
