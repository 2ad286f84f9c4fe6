#pragma once
// KOV_TRY(expr): the value of a std::expected, or a return of its error from the enclosing
// function (whose error type must be constructible from it). Usable as an expression
// (`auto size = KOV_TRY(file_size(path));`) and, for std::expected<void, E>, as a statement.
// A GNU statement expression, marked __extension__ so pedantic builds accept it.

#include <expected>
#include <utility>

namespace kov::core::detail {

template <class T, class E>
T take_value(std::expected<T, E>& result) {
  return std::move(*result);
}

template <class E>
void take_value(std::expected<void, E>&) {}

}  // namespace kov::core::detail

#define KOV_TRY(...)                                                                \
  __extension__({                                                                   \
    auto kov_try_result = (__VA_ARGS__);                                            \
    if (!kov_try_result) return std::unexpected(std::move(kov_try_result.error())); \
    ::kov::core::detail::take_value(kov_try_result);                                \
  })
