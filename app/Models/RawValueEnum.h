#pragma once

// Text-valued enumerations: each case has a raw value (its stored and wire
// form), the cases have a declaration order, and a raw text that names no case
// gives no value. An enumeration opts in by specialising EnumRawValues with
// its cases in declaration order.

#include <QHashFunctions>
#include <QString>
#include <QStringView>
#include <array>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

namespace tamsel::app {

template <class E>
struct EnumRawValues;  // static constexpr std::array<std::pair<E, QStringView>, N> cases;

template <class E>
concept RawValueEnum = std::is_enum_v<E> && requires {
  EnumRawValues<E>::cases;
};

template <RawValueEnum E>
QString rawValue(E value) {
  for (const auto& [c, raw] : EnumRawValues<E>::cases)
    if (c == value) return raw.toString();
  return {};
}

// Exact, case-sensitive match of the whole text; nothing is trimmed.
template <RawValueEnum E>
std::optional<E> fromRawValue(QStringView text) {
  for (const auto& [c, raw] : EnumRawValues<E>::cases)
    if (raw == text) return c;
  return std::nullopt;
}

// Every case, in declaration order.
template <RawValueEnum E>
constexpr auto allCases() {
  constexpr auto& table = EnumRawValues<E>::cases;
  std::array<E, table.size()> out{};
  for (std::size_t i = 0; i < table.size(); ++i) out[i] = table[i].first;
  return out;
}

// Hashing by case for every enumeration of the app model (found by lookup in
// this namespace), so they can key QHash and QSet.
template <class E>
requires std::is_enum_v<E>
constexpr size_t qHash(E value, size_t seed = 0) noexcept {
  return ::qHash(static_cast<std::underlying_type_t<E>>(value), seed);
}

// An optional value feeds a presence marker and then the value, so an absent
// value and an empty one hash apart (they are unequal too).
template <class T>
size_t qHashOptional(const std::optional<T>& value, size_t seed) {
  using ::qHash;
  seed = qHashMulti(seed, value.has_value());
  return value ? qHashMulti(seed, *value) : seed;
}

}  // namespace tamsel::app
