#include "start/app_context_thread.hpp"

#include <pthread.h>

#include <optional>

namespace kov::app {

namespace {

void* run_body(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

bool run_on_thread_with_stack(std::size_t stack_size, const std::function<void()>& body) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  const bool started = pthread_attr_setstacksize(&attr, stack_size) == 0 &&
                       pthread_create(&thread, &attr, run_body, const_cast<std::function<void()>*>(&body)) == 0;
  pthread_attr_destroy(&attr);
  if (started) pthread_join(thread, nullptr);
  return started;
}

[[nodiscard]] std::expected<std::expected<ui::AppContext, std::string>, ContextThreadError>
build_app_context_on_thread() {
  std::optional<std::expected<ui::AppContext, std::string>> result;
  if (!run_on_thread_with_stack(kContextStackSize,
                                [&] { result.emplace(ui::build_app_context(ui::embedded_assets())); }))
    return std::unexpected(ContextThreadError::CannotStart);
  return std::move(*result);
}

}  // namespace kov::app
