/*
 * Holds either a value or an error in one std::variant, with the error built through Err and
 * make_err so a function can return either plainly. ok() reads which side is held, and every
 * accessor asserts that the matching side is held before taking it. Status is the form for calls
 * that succeed with nothing to give back.
 */
#pragma once

// A value or an error, in the spirit of std::expected (which g++ 12 lacks).
// Errors are values in the core library; exceptions never cross a module.

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tamsel {

// Wraps an error so that a Result built from it takes the error side, even when T and E are the
// same type.
template <class E>
struct Err {
  E error;
};

// Deduces the wrapped type: make_err("no file") gives Err<const char*>, which the converting
// constructor below turns into E.
template <class E>
Err<std::decay_t<E>> make_err(E&& e) {
  return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E = std::string>
class Result {
 public:
  // Indices rather than types pick the alternative, so Result<std::string, std::string> still
  // tells value from error.
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
  Result(Err<E> err) : data_(std::in_place_index<1>, std::move(err.error)) {}
  // The type U must differ from E, so Err<E> keeps to the constructor above and no call is
  // ambiguous between the two.
  template <class U, class = std::enable_if_t<std::is_convertible_v<U, E> && !std::is_same_v<U, E>>>
  Result(Err<U> err) : data_(std::in_place_index<1>, E(std::move(err.error))) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // With NDEBUG the assert is gone, and std::get throws std::bad_variant_access when the other
  // side is held.
  T& value() & { assert(ok()); return std::get<0>(data_); }
  const T& value() const& { assert(ok()); return std::get<0>(data_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(data_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { assert(!ok()); return std::get<1>(data_); }
  const E& error() const& { assert(!ok()); return std::get<1>(data_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(data_)); }

 private:
  std::variant<T, E> data_;
};

// Success with no value.
struct Unit {
  // Any two Units are equal, so Status values can be compared on their value side.
  friend bool operator==(Unit, Unit) { return true; }
};

template <class E = std::string>
using Status = Result<Unit, E>;

}  // namespace tamsel
