#pragma once

// What a service operation returns: its value, or an error whose description
// is the sentence the user sees. Service operations are synchronous and never
// throw; callers run them off the main thread and branch on the result.

#include <QString>
#include <utility>
#include <variant>

namespace tamsel::app {

struct ServiceError {
  enum class Kind {
    launchFailed,    // the probe could not be started; text is the system's reason
    readerFailed,    // a reader (the probe, the core) reported a failure; text may be empty
    decodingFailed,  // a reply was not the JSON the caller expects
    noIndex,         // the index was to be read and no refresh has built it yet
  };

  Kind kind = Kind::readerFailed;
  QString text;         // what the failing side said, as it said it
  QString description;  // what the user sees; never empty

  friend bool operator==(const ServiceError&, const ServiceError&) = default;
};

// A value or an error, in the spirit of std::expected (which the toolchain
// lacks). Access to the side that is not held is a programming error.
template <class T, class E = ServiceError>
class Expected {
 public:
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
  Expected(E error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit

  bool hasValue() const { return state_.index() == 0; }
  explicit operator bool() const { return hasValue(); }

  const T& value() const& { return std::get<0>(state_); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

  const E& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, E> state_;
};

template <class T>
using ServiceResult = Expected<T, ServiceError>;

}  // namespace tamsel::app
