#pragma once

// Background work whose results are taken together: every part runs on the
// executor, side by side with the others, and one completion gets all their
// results on the main thread once the last has arrived, whichever order they
// finished in. Nothing waits for them: the main thread goes on meanwhile.

#include <cstddef>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "Platform/Executor.h"

namespace tamsel::app::platform {

namespace join_detail {

template <class Landed, class Done, class... Results>
struct State {
  State(Landed l, Done d) : landed(std::move(l)), done(std::move(d)) {}
  Landed landed;
  Done done;
  std::tuple<std::optional<Results>...> results;
  std::size_t remaining = sizeof...(Results);
};

}  // namespace join_detail

// Runs each of `works` on the executor and calls `done(result...)` once, on
// the main thread, with the results in the order of `works`. Each time a
// part's result arrives (the last included, just before `done`), `landed`
// sees the results so far as `const std::optional<Result>&...`, an empty one
// for a part still running, so what may show early can show. When the
// executor goes away first, neither is called again.
template <class... Works, class Landed, class Done>
void runJoined(Executor& executor, std::tuple<Works...> works, Landed landed, Done done) {
  static_assert(sizeof...(Works) > 0, "a join needs at least one part");
  using State = join_detail::State<Landed, Done, std::invoke_result_t<Works&>...>;
  auto state = std::make_shared<State>(std::move(landed), std::move(done));
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (runInBackground(executor, std::move(std::get<I>(works)),
                     [state](auto result) {
                       std::get<I>(state->results).emplace(std::move(result));
                       std::apply([&](const auto&... so) { state->landed(so...); },
                                  state->results);
                       if (--state->remaining > 0) return;
                       std::apply([&](auto&... all) { state->done(std::move(*all)...); },
                                  state->results);
                     }),
     ...);
  }(std::index_sequence_for<Works...>{});
}

template <class... Works, class Done>
void runJoined(Executor& executor, std::tuple<Works...> works, Done done) {
  runJoined(executor, std::move(works), [](const auto&...) {}, std::move(done));
}

}  // namespace tamsel::app::platform
