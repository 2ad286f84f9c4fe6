#pragma once
// KOV_TRY(expr): the value of a std::expected, or a return of its error from the enclosing
// function. Usable as an expression (`auto size = KOV_TRY(file_size(path));`) and, for
// std::expected<void, E>, as a statement. A GNU statement expression, marked __extension__ so
// pedantic builds accept it.
//
// The error is passed up as the enclosing function's error type E: as it is when E can be made
// from it, else through the one overload set `into_error(std::type_identity<E>, error)`, found by
// argument-dependent lookup in E's namespace (the engines' conversions to EngineError live beside
// each error type). The enclosing function therefore names its return type; a deduced one cannot
// tell which error to make.

#include <expected>
#include <type_traits>
#include <utility>

namespace kov::core {

// The error `from` as an E: E's own constructor when there is one, else into_error.
template <class E, class From>
E convert_error(From&& from) {
  if constexpr (std::is_constructible_v<E, From&&>) {
    return E(std::forward<From>(from));
  } else {
    return into_error(std::type_identity<E>{}, std::forward<From>(from));
  }
}

namespace detail {

template <class T, class E>
T take_value(std::expected<T, E>& result) {
  return std::move(*result);
}

template <class E>
void take_value(std::expected<void, E>&) {}

// What KOV_TRY returns: becomes whichever std::expected the enclosing function returns.
template <class From>
struct PropagatedError {
  From error;

  template <class T, class E>
  operator std::expected<T, E>() && {
    return std::unexpected(convert_error<E>(std::move(error)));
  }
};

template <class From>
PropagatedError<From> propagate(From&& error) {
  return {std::forward<From>(error)};
}

}  // namespace detail
}  // namespace kov::core

#define KOV_TRY(...)                                                                               \
  __extension__({                                                                                  \
    auto kov_try_result = (__VA_ARGS__);                                                           \
    if (!kov_try_result) return ::kov::core::detail::propagate(std::move(kov_try_result.error())); \
    ::kov::core::detail::take_value(kov_try_result);                                               \
  })
