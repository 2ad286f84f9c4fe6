#pragma once
// Materialises the build-time configuration on a thread of its own with an 8 MiB stack, as start-up
// requires, and waits for it.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "kov/ui/app_context.hpp"

namespace kov::app {

inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

// Runs `body` on a new thread with the given stack size and waits for it; false when the thread
// cannot be created (then `body` has not run).
bool run_on_thread_with_stack(std::size_t stack_size, const std::function<void()>& body);

enum class ContextThreadError { CannotStart };

// The outer error: the thread could not be started. The inner: building the context failed.
[[nodiscard]] std::expected<std::expected<ui::AppContext, std::string>, ContextThreadError>
build_app_context_on_thread();

}  // namespace kov::app
