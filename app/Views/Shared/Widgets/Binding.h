#pragma once

// A two-way link to a value that someone else owns: the view reads it when it
// draws and writes it when the user changes it. Columns receive bindings to
// the main window's state, so the window stays the only owner.

#include <functional>
#include <utility>

namespace tamsel::app {

template <class T>
struct Binding {
  std::function<T()> get;
  std::function<void(T)> set;

  T value() const { return get ? get() : T{}; }
  void setValue(T v) const {
    if (set) set(std::move(v));
  }

  // A binding over a value that never changes; writes are dropped.
  static Binding constant(T v) {
    return Binding{[v] { return v; }, [](T) {}};
  }
};

}  // namespace tamsel::app
