#include "command_dispatch.hpp"

#include <array>
#include <utility>

#include "app_handle.hpp"
#include "command_args.hpp"
#include "fatal.hpp"

namespace kov {

namespace {

struct Route {
  std::string_view name;
  std::string_view window;
};

constexpr std::array kRoutes{
    Route{"reveal", "toast"},         Route{"cancel_jobs", "toast"},   Route{"wheel_painted", "wheel"},
    Route{"editor_crop", "editor"},   Route{"editor_done", "editor"},  Route{"editor_cancel", "editor"},
    Route{"editor_info", "editor"},   Route{"editor_image", "editor"}, Route{"editor_save_background", "editor"},
};

void answer(const desktop::ReplyPtr& reply, const std::expected<void, std::string>& result) {
  if (result) {
    reply->json("null");
  } else {
    reply->error(result.error());
  }
}

void run_reveal(AppHandle& app, const desktop::CommandCall& call, const desktop::ReplyPtr& reply) {
  auto path = CommandArgs(call).string("path");
  if (!path) return reply->error(path.error());
  app.parts.reveal(app, *path);
  reply->json("null");
}

void run_editor_crop(AppHandle& app, const desktop::CommandCall& call, const desktop::ReplyPtr& reply) {
  const CommandArgs args(call);
  std::array<std::uint32_t, 4> v{};
  const std::array<std::string_view, 4> keys{"x", "y", "width", "height"};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto n = args.u32(keys[i]);
    if (!n) return reply->error(n.error());
    v[i] = *n;
  }
  answer(reply, app.parts.editor_crop(app, v[0], v[1], v[2], v[3]));
}

// The editor's data commands read their arguments inside their task, like the rest of their work.
void run_editor_task(AppHandle& app, desktop::CommandCall call, desktop::ReplyPtr reply) {
  if (call.name == "editor_info") {
    auto info = app.parts.editor_info(app);
    return info ? reply->json(std::move(*info)) : reply->error(info.error());
  }
  if (call.name == "editor_image") {
    const CommandArgs args(call);
    auto index = args.index("index");
    if (!index) return reply->error(index.error());
    auto full = args.boolean("full");
    if (!full) return reply->error(full.error());
    auto bytes = app.parts.editor_image(app, *index, *full);
    return bytes ? reply->bytes(std::move(*bytes)) : reply->error(bytes.error());
  }
  answer(reply, app.parts.editor_save_background(app, call));
}

}  // namespace

std::optional<std::string_view> command_window(std::string_view name) {
  for (const auto& r : kRoutes)
    if (r.name == name) return r.window;
  return std::nullopt;
}

bool dispatch_command(AppHandle& app, desktop::CommandCall call, desktop::ReplyPtr reply) {
  const auto window = command_window(call.name);
  if (!window || *window != call.window) return false;

  const std::string_view name = call.name;
  if (name == "reveal") {
    run_reveal(app, call, reply);
  } else if (name == "cancel_jobs") {
    app.parts.cancel_jobs();
    reply->json("null");
  } else if (name == "wheel_painted") {
    app.parts.wheel_painted(app);
    reply->json("null");
  } else if (name == "editor_crop") {
    run_editor_crop(app, call, reply);
  } else if (name == "editor_done") {
    app.parts.editor_done(app);
    reply->json("null");
  } else if (name == "editor_cancel") {
    app.parts.close_editor(app);
    reply->json("null");
  } else {
    spawn_thread([&app, call = std::move(call), reply = std::move(reply)]() mutable {
      run_editor_task(app, std::move(call), std::move(reply));
    });
  }
  return true;
}

}  // namespace kov
