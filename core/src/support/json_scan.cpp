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

// Just past the string literal whose quote is at `pos`. Jumps from quote to
// quote; a quote is the literal's end when an even run of backslashes
// stands before it.
std::optional<std::size_t> string_end(std::string_view text, std::size_t pos) {
  const char* data = text.data();
  std::size_t from = pos + 1;
  while (from < text.size()) {
    const void* hit = std::memchr(data + from, '"', text.size() - from);
    if (!hit) return std::nullopt;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
    std::size_t k = at;
    while (k > pos + 1 && data[k - 1] == '\\') --k;
    if ((at - k) % 2 == 0) return at + 1;
    from = at + 1;
  }
  return std::nullopt;
}

bool ends_scalar(char c) { return c == ',' || c == '}' || c == ']' || is_space(c); }

}  // namespace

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

std::optional<std::size_t> find(std::string_view haystack, std::string_view needle,
                                std::size_t from) {
  if (from > haystack.size()) return std::nullopt;
  const void* hit = ::memmem(haystack.data() + from, haystack.size() - from, needle.data(),
                             needle.size());
  if (!hit) return std::nullopt;
  return static_cast<std::size_t>(static_cast<const char*>(hit) - haystack.data());
}

std::size_t skip_space(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_space(text[pos])) ++pos;
  return pos;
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

std::optional<std::size_t> value_end(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return std::nullopt;
  const char first = text[pos];
  if (first == '"') return string_end(text, pos);
  if (first == '{' || first == '[') {
    // Only brackets and quotes matter between here and the close; the text
    // of strings, which is most of it, is jumped over.
    std::size_t depth = 0;
    for (std::size_t i = pos; i < text.size(); ++i) {
      switch (text[i]) {
        case '"': {
          auto end = string_end(text, i);
          if (!end) return std::nullopt;
          i = *end - 1;
          break;
        }
        case '{':
        case '[':
          ++depth;
          break;
        case '}':
        case ']':
          if (--depth == 0) return i + 1;
          break;
        default:
          break;
      }
    }
    return std::nullopt;
  }
  std::size_t end = pos;
  while (end < text.size() && !ends_scalar(text[end])) ++end;
  if (end == pos) return std::nullopt;
  return end;
}

std::optional<std::string_view> value_at(std::string_view text, std::size_t pos) {
  auto end = value_end(text, pos);
  if (!end) return std::nullopt;
  return text.substr(pos, *end - pos);
}

Members::Members(std::string_view object) : text_(object) {}

bool Members::fail() {
  broken_ = true;
  done_ = true;
  return false;
}

std::string_view Members::value() {
  if (pending_) {
    pending_ = false;
    auto end = value_end(text_, value_start_);
    if (!end) {
      fail();
      return value_ = {};
    }
    value_ = text_.substr(value_start_, *end - value_start_);
    pos_ = *end;
  }
  return value_;
}

void Members::leave(const Members& inner) {
  if (!pending_) return;
  if (inner.broken_) {
    // Not an object: skipped as usual. An object that breaks off breaks
    // this one too.
    if (text_[value_start_] != '{') return;
    pending_ = false;
    fail();
    return;
  }
  // A walk that stopped early leaves the value to be skipped as usual.
  if (!inner.done_) return;
  pending_ = false;
  value_ = text_.substr(value_start_, inner.pos_);
  pos_ = value_start_ + inner.pos_;
}

bool Members::next() {
  if (pending_) value();
  if (done_) return false;
  std::size_t pos = skip_space(text_, pos_);
  if (first_) {
    first_ = false;
    pos = skip_space(text_, skip_bom(text_, pos));
    if (pos >= text_.size() || text_[pos] != '{') return fail();
    pos = skip_space(text_, pos + 1);
    if (pos < text_.size() && text_[pos] == '}') {
      pos_ = pos + 1;
      done_ = true;
      return false;
    }
  } else {
    if (pos >= text_.size()) return fail();
    if (text_[pos] == '}') {
      pos_ = pos + 1;
      done_ = true;
      return false;
    }
    if (text_[pos] != ',') return fail();
    pos = skip_space(text_, pos + 1);
  }
  if (pos >= text_.size() || text_[pos] != '"') return fail();
  auto name_end = string_end(text_, pos);
  if (!name_end) return fail();
  key_ = text_.substr(pos + 1, *name_end - pos - 2);
  key_decoded_ = false;
  if (key_.find('\\') != std::string_view::npos) {
    auto decoded = parse_string_literal(text_, pos, UnknownEscape::Keep);
    if (!decoded) return fail();
    decoded_key_ = std::move(decoded->first);
    key_ = decoded_key_;
    key_decoded_ = true;
  }
  pos = skip_space(text_, *name_end);
  if (pos >= text_.size() || text_[pos] != ':') return fail();
  pos = skip_space(text_, pos + 1);
  if (pos >= text_.size()) return fail();
  value_start_ = pos;
  value_ = {};
  pending_ = true;
  return true;
}

Object::Object(std::string_view text) {
  Members members(text);
  while (members.next()) {
    std::string_view key = members.key();
    // A decoded name lives in the Members' buffer only until the next one.
    if (members.key_decoded()) key = decoded_keys_.emplace_back(key);
    const std::string_view value = members.value();
    if (members.broken()) break;
    members_.emplace_back(key, value);
  }
  whole_ = !members.broken();
}

std::optional<std::string_view> Object::get(std::string_view key) const {
  for (const auto& [name, value] : members_)
    if (name == key) return value;
  return std::nullopt;
}

std::optional<std::string> Object::string(std::string_view key, UnknownEscape mode) const {
  auto value = get(key);
  if (!value) return std::nullopt;
  return string_value(*value, mode);
}

std::optional<std::uint64_t> Object::u64(std::string_view key) const {
  auto value = get(key);
  if (!value) return std::nullopt;
  return u64_value(*value);
}

std::string_view Object::object(std::string_view key) const {
  auto value = get(key);
  if (!value || !is_object(*value)) return {};
  return *value;
}

bool is_whole_object(std::string_view text) {
  Members members(text);
  while (members.next()) {
  }
  return !members.broken();
}

std::vector<std::string_view> array_elements(std::string_view array) {
  std::vector<std::string_view> elements;
  std::size_t pos = skip_space(array, skip_bom(array, 0));
  if (pos >= array.size() || array[pos] != '[') return elements;
  pos = skip_space(array, pos + 1);
  while (pos < array.size() && array[pos] != ']') {
    auto end = value_end(array, pos);
    if (!end) break;
    elements.push_back(array.substr(pos, *end - pos));
    pos = skip_space(array, *end);
    if (pos < array.size() && array[pos] == ',') pos = skip_space(array, pos + 1);
  }
  return elements;
}

std::optional<std::string_view> member_value(std::string_view object, std::string_view key) {
  for (Members members(object); members.next();) {
    if (members.key() != key) continue;
    const std::string_view value = members.value();
    if (members.broken()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

std::optional<std::string> string_value(std::string_view value, UnknownEscape mode) {
  if (value.empty() || value.front() != '"') return std::nullopt;
  auto literal = parse_string_literal(value, 0, mode);
  if (!literal) return std::nullopt;
  return std::move(literal->first);
}

std::optional<std::string> string_member(std::string_view object, std::string_view key,
                                         UnknownEscape mode) {
  auto value = member_value(object, key);
  if (!value) return std::nullopt;
  return string_value(*value, mode);
}

std::optional<std::uint64_t> u64_value(std::string_view value) { return digits_at(value, 0); }

std::optional<std::uint64_t> u64_member(std::string_view object, std::string_view key) {
  auto value = member_value(object, key);
  if (!value) return std::nullopt;
  return u64_value(*value);
}

}  // namespace tamsel::json_scan
