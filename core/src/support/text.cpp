#include "support/text.h"

#include <charconv>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tamsel::text {
namespace {

// Length of the well-formed UTF-8 sequence at `pos`, or 0 when the bytes there
// do not start one. Follows the Unicode table of well-formed byte sequences.
std::size_t valid_sequence_length(const unsigned char* s, std::size_t n, std::size_t pos) {
  unsigned char b0 = s[pos];
  if (b0 < 0x80) return 1;
  auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return pos + i < n && s[pos + i] >= lo && s[pos + i] <= hi;
  };
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 == 0xE0) return cont(1, 0xA0, 0xBF) && cont(2) ? 3 : 0;
  if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (b0 == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (b0 == 0xF0) return cont(1, 0x90, 0xBF) && cont(2) && cont(3) ? 4 : 0;
  if (b0 >= 0xF1 && b0 <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (b0 == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// Length of the maximal prefix of an ill-formed sequence at `pos` (at least 1):
// the bytes that could still have begun a valid sequence are swallowed as one.
std::size_t invalid_prefix_length(const unsigned char* s, std::size_t n, std::size_t pos) {
  unsigned char b0 = s[pos];
  std::size_t want = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) want = 2;
  else if (b0 == 0xE0) { want = 3; lo = 0xA0; }
  else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) want = 3;
  else if (b0 == 0xED) { want = 3; hi = 0x9F; }
  else if (b0 == 0xF0) { want = 4; lo = 0x90; }
  else if (b0 >= 0xF1 && b0 <= 0xF3) want = 4;
  else if (b0 == 0xF4) { want = 4; hi = 0x8F; }
  else return 1;
  std::size_t len = 1;
  if (pos + 1 < n && s[pos + 1] >= lo && s[pos + 1] <= hi) {
    len = 2;
    while (len < want && pos + len < n && s[pos + len] >= 0x80 && s[pos + len] <= 0xBF) ++len;
  }
  return len;
}

bool all_ascii_8(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return (word & 0x8080808080808080ULL) == 0;
}

// The end of the ASCII run from `i`, give or take: it stops at the first
// 8-byte word (or the tail) holding a byte above 0x7F. Most history text is
// ASCII, and a block of 64 bytes (or 32) costs one test.
std::size_t skip_ascii(const unsigned char* s, std::size_t n, std::size_t i) {
#if defined(__SSE2__)
  while (i + 64 <= n) {
    const auto* p = reinterpret_cast<const __m128i*>(s + i);
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                                     _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
    if (_mm_movemask_epi8(any) != 0) break;
    i += 64;
  }
#endif
  while (i + 32 <= n) {
    std::uint64_t w[4];
    std::memcpy(w, s + i, 32);
    if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL) != 0) break;
    i += 32;
  }
  while (i + 8 <= n && all_ascii_8(s + i)) i += 8;
  return i;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    i = skip_ascii(s, n, i);
    if (i == n) break;
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = valid_sequence_length(s, n, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::string out;
  out.reserve(n + 8);
  std::size_t i = 0;
  while (i < n) {
    std::size_t len = valid_sequence_length(s, n, i);
    if (len > 0) {
      out.append(bytes.data() + i, len);
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      i += invalid_prefix_length(s, n, i);
    }
  }
  return out;
}

void make_valid_utf8(std::string& bytes) {
  const std::size_t n = bytes.size();
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t first = 0;
  while (first < n) {
    first = skip_ascii(s, n, first);
    if (first == n) break;
    const std::size_t len = valid_sequence_length(s, n, first);
    if (len == 0) break;
    first += len;
  }
  if (first == n) return;

  // A replacement (3 bytes) stands for 1 to 3 invalid bytes, so the text only
  // grows. The tail is moved right by the whole growth first; writing then
  // never overtakes reading, and the repair needs no second buffer.
  std::size_t growth = 0;
  for (std::size_t i = first; i < n;) {
    const std::size_t len = valid_sequence_length(s, n, i);
    if (len > 0) {
      i += len;
      continue;
    }
    const std::size_t invalid = invalid_prefix_length(s, n, i);
    growth += 3 - invalid;
    i += invalid;
  }
  const std::size_t end = n + growth;
  bytes.resize(end);
  char* d = bytes.data();
  const auto* u = reinterpret_cast<const unsigned char*>(d);
  std::memmove(d + first + growth, d + first, n - first);
  std::size_t write = first;
  std::size_t read = first + growth;
  while (read < end) {
    std::size_t run = read;
    while (run < end) {
      const std::size_t len = valid_sequence_length(u, end, run);
      if (len == 0) break;
      run += len;
    }
    if (run > read) {
      if (write != read) std::memmove(d + write, d + read, run - read);
      write += run - read;
      read = run;
      continue;
    }
    const std::size_t invalid = invalid_prefix_length(u, end, read);
    std::memcpy(d + write, "\xEF\xBF\xBD", 3);
    write += 3;
    read += invalid;
  }
}

DecodedChar decode_utf8_at(std::string_view text, std::size_t pos) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t len = valid_sequence_length(s, text.size(), pos);
  if (len == 0) return {0xFFFD, 1};
  char32_t cp = 0;
  switch (len) {
    case 1: cp = s[pos]; break;
    case 2: cp = ((s[pos] & 0x1F) << 6) | (s[pos + 1] & 0x3F); break;
    case 3: cp = ((s[pos] & 0x0F) << 12) | ((s[pos + 1] & 0x3F) << 6) | (s[pos + 2] & 0x3F); break;
    default:
      cp = ((s[pos] & 0x07) << 18) | ((s[pos + 1] & 0x3F) << 12) | ((s[pos + 2] & 0x3F) << 6) |
           (s[pos + 3] & 0x3F);
  }
  return {cp, len};
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_start_whitespace(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size()) {
    auto byte = static_cast<unsigned char>(t[i]);
    if (byte < 0x80) {
      if (!is_unicode_whitespace(byte)) break;
      ++i;
      continue;
    }
    auto d = decode_utf8_at(t, i);
    if (!is_unicode_whitespace(d.code_point)) break;
    i += d.length;
  }
  return t.substr(i);
}

std::string_view trim_end_whitespace(std::string_view t) {
  std::size_t end = t.size();
  while (end > 0) {
    auto byte = static_cast<unsigned char>(t[end - 1]);
    if (byte < 0x80) {
      if (!is_unicode_whitespace(byte)) break;
      --end;
      continue;
    }
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(t[start]) & 0xC0) == 0x80 && end - start < 4)
      --start;
    auto d = decode_utf8_at(t, start);
    if (start + d.length != end || !is_unicode_whitespace(d.code_point)) break;
    end = start;
  }
  return t.substr(0, end);
}

std::string_view trim_whitespace(std::string_view t) {
  return trim_end_whitespace(trim_start_whitespace(t));
}

std::vector<std::string_view> split_whitespace(std::string_view t) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < t.size()) {
    auto byte = static_cast<unsigned char>(t[i]);
    // ASCII fast path: most history text is ASCII, whose white space is
    // tab to carriage return and the space.
    bool space;
    std::size_t length = 1;
    if (byte < 0x80) {
      space = byte == 0x20 || (byte >= 0x09 && byte <= 0x0D);
    } else {
      const DecodedChar d = decode_utf8_at(t, i);
      space = is_unicode_whitespace(d.code_point);
      length = d.length;
    }
    if (space) {
      if (start != std::string_view::npos) out.push_back(t.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += length;
  }
  if (start != std::string_view::npos) out.push_back(t.substr(start));
  return out;
}

std::string ascii_lowercase(std::string_view t) {
  std::string out(t);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool has_non_ascii_byte(std::string_view t) {
  for (char c : t)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

std::size_t char_count(std::string_view t) {
  std::size_t n = 0;
  for (char c : t)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::size_t byte_offset_of_char(std::string_view t, std::size_t n) {
  std::size_t i = 0;
  while (i < t.size() && n > 0) {
    i += decode_utf8_at(t, i).length;
    --n;
  }
  return i;
}

std::string without_nul(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (char c : t)
    if (c != '\0') out.push_back(c);
  return out;
}

std::string_view up_to_nul(std::string_view t) {
  auto p = t.find('\0');
  return p == std::string_view::npos ? t : t.substr(0, p);
}

namespace {
template <class T>
std::optional<T> parse_integer(std::string_view t) {
  bool negative = false;
  if (!t.empty() && t.front() == '+') {
    t.remove_prefix(1);
  } else if constexpr (std::is_signed_v<T>) {
    if (!t.empty() && t.front() == '-') {
      negative = true;
      t.remove_prefix(1);
    }
  }
  if (t.empty()) return std::nullopt;
  for (char c : t)
    if (c < '0' || c > '9') return std::nullopt;
  using U = std::make_unsigned_t<T>;
  U magnitude = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), magnitude);
  if (ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
  if constexpr (std::is_signed_v<T>) {
    const U limit = static_cast<U>(std::numeric_limits<T>::max());
    if (negative) {
      if (magnitude > limit + 1) return std::nullopt;
      return static_cast<T>(-static_cast<T>(magnitude - 1) - 1);
    }
    if (magnitude > limit) return std::nullopt;
  }
  return static_cast<T>(magnitude);
}
}  // namespace

std::optional<std::uint32_t> parse_u32(std::string_view t) { return parse_integer<std::uint32_t>(t); }
std::optional<std::uint64_t> parse_u64(std::string_view t) { return parse_integer<std::uint64_t>(t); }
std::optional<std::int32_t> parse_i32(std::string_view t) { return parse_integer<std::int32_t>(t); }
std::optional<std::int64_t> parse_i64(std::string_view t) { return parse_integer<std::int64_t>(t); }

void Lines::iterator::load() {
  if (pos_ >= text_.size()) {
    pos_ = text_.size();
    return;
  }
  const char* base = text_.data() + pos_;
  const void* nl = std::memchr(base, '\n', text_.size() - pos_);
  std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text_.data())
                       : text_.size();
  next_ = nl ? end + 1 : end;
  std::size_t line_end = end;
  if (nl && line_end > pos_ && text_[line_end - 1] == '\r') --line_end;
  line_ = text_.substr(pos_, line_end - pos_);
  // A text that ends exactly at a line break has no further line.
  if (nl && next_ == text_.size()) next_ = text_.size();
}

std::size_t printable_length(std::string_view rest) {
  if (rest.empty()) return 0;
  const auto lead = static_cast<unsigned char>(rest[0]);
  if (lead < 0x80) return lead >= 0x20 && lead != 0x7f ? 1 : 0;
  const std::size_t length = lead >= 0xc2 && lead <= 0xdf   ? 2
                             : lead >= 0xe0 && lead <= 0xef ? 3
                             : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                            : 0;
  if (length == 0 || length > rest.size() || !is_valid_utf8(rest.substr(0, length))) return 0;
  if (lead == 0xc2 && static_cast<unsigned char>(rest[1]) < 0xa0) return 0;
  // The marks that turn the order a line shows in (a name that reads as
  // another, text after it shown before it) and the separators a dialog
  // breaks its line at are controls too: a name holding one would show
  // otherwise than it is.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(rest[i]); };
  if (length == 2 && lead == 0xd8 && byte(1) == 0x9c) return 0;  // U+061C
  if (length == 3 && lead == 0xe2) {
    const unsigned point = 0x2000u | ((byte(1) & 0x3fu) << 6) | (byte(2) & 0x3fu);
    if (point == 0x200e || point == 0x200f || (point >= 0x2028 && point <= 0x202e) ||
        (point >= 0x2066 && point <= 0x2069))
      return 0;
  }
  return length;
}

namespace {

void append_escape(std::string& out, unsigned char byte) {
  switch (byte) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default: {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
}

// How many bytes at the end of `piece` may begin a character the next
// piece finishes.
std::size_t unfinished_tail(std::string_view piece) {
  const std::size_t from = piece.size() > 3 ? piece.size() - 3 : 0;
  for (std::size_t at = from; at < piece.size(); ++at) {
    const auto lead = static_cast<unsigned char>(piece[at]);
    const std::size_t length = lead >= 0xc2 && lead <= 0xdf   ? 2
                               : lead >= 0xe0 && lead <= 0xef ? 3
                               : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                              : 0;
    if (length > piece.size() - at) {
      bool continued = true;
      for (std::size_t next = at + 1; next < piece.size(); ++next)
        continued &= (static_cast<unsigned char>(piece[next]) & 0xc0) == 0x80;
      if (continued) return piece.size() - at;
    }
  }
  return 0;
}

}  // namespace

std::string visible(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = printable_length(text.substr(at));
    if (length == 0) {
      append_escape(out, static_cast<unsigned char>(text[at]));
      ++at;
      continue;
    }
    if (text[at] == '\\') out += '\\';
    out.append(text.substr(at, length));
    at += length;
  }
  return out;
}

std::string TerminalText::pass(std::string_view piece) {
  std::string joined;
  if (!held_.empty()) {
    joined = std::move(held_) + std::string(piece);
    held_.clear();
    piece = joined;
  }
  const std::size_t tail = unfinished_tail(piece);
  held_.assign(piece.substr(piece.size() - tail));
  piece.remove_suffix(tail);
  std::string out;
  out.reserve(piece.size());
  for (std::size_t at = 0; at < piece.size();) {
    const char c = piece[at];
    const std::size_t length = c == '\n' || c == '\t' ? 1 : printable_length(piece.substr(at));
    if (length == 0) {
      append_escape(out, static_cast<unsigned char>(c));
      ++at;
      continue;
    }
    out.append(piece.substr(at, length));
    at += length;
  }
  return out;
}

std::string TerminalText::rest() {
  std::string out;
  for (const char c : held_) append_escape(out, static_cast<unsigned char>(c));
  held_.clear();
  return out;
}

}  // namespace tamsel::text
