#include "commands/command_table.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "application/application.hpp"
#include "commands/command_args.hpp"

namespace kov::app {

namespace {

enum class RunsOn { MainThread, OwnTask };

struct PageCommand {
  std::string_view name;
  std::string_view window;  // the label of the only window that may call it
  RunsOn runs_on;
  void (*handler)(Application& app, const desktop::CommandCall& call, const desktop::ReplyPtr& reply);
};

void answer(const desktop::ReplyPtr& reply, const std::expected<void, std::string>& result) {
  if (result) {
    reply->json("null");
  } else {
    reply->error(result.error());
  }
}

void reveal(Application& app, const desktop::CommandCall& call, const desktop::ReplyPtr& reply) {
  auto path = CommandArgs(call).string("path");
  if (!path) return reply->error(path.error());
  app.reveal(*path);
  reply->json("null");
}

// The toast's cancel: of what it shows, the running batch and the editor's saves out of sight.
void cancel_jobs(Application& app, const desktop::CommandCall&, const desktop::ReplyPtr& reply) {
  app.cancel_jobs();
  app.editor().stop_saves_out_of_sight(app);
  reply->json("null");
}

void wheel_painted(Application& app, const desktop::CommandCall&, const desktop::ReplyPtr& reply) {
  app.wheel_painted();
  reply->json("null");
}

void editor_crop(Application& app, const desktop::CommandCall& call, const desktop::ReplyPtr& reply) {
  const CommandArgs args(call);
  auto edit = args.optional_u64("edit");
  if (!edit) return reply->error(edit.error());
  std::array<std::uint32_t, 4> v{};
  const std::array<std::string_view, 4> keys{"x", "y", "width", "height"};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto n = args.u32(keys[i]);
    if (!n) return reply->error(n.error());
    v[i] = *n;
  }
  answer(reply, app.editor().editor_crop(app, *edit, v[0], v[1], v[2], v[3]));
}

// Every editor command but editor_info may name its edit ("edit", a number from editor_info); one that
// names none acts on the current edit.
void editor_done(Application& app, const desktop::CommandCall& call, const desktop::ReplyPtr& reply) {
  auto edit = CommandArgs(call).optional_u64("edit");
  if (!edit) return reply->error(edit.error());
  app.editor().editor_done(app, *edit);
  reply->json("null");
}

void editor_cancel(Application& app, const desktop::CommandCall& call, const desktop::ReplyPtr& reply) {
  const CommandArgs args(call);
  auto edit = args.optional_u64("edit");
  if (!edit) return reply->error(edit.error());
  auto failure = args.optional_string("error");
  if (!failure) return reply->error(failure.error());
  app.editor().editor_cancel(app, *edit, std::move(*failure));
  reply->json("null");
}

void editor_saving(Application& app, const desktop::CommandCall& call, const desktop::ReplyPtr& reply) {
  const CommandArgs args(call);
  auto edit = args.optional_u64("edit");
  if (!edit) return reply->error(edit.error());
  auto running = args.boolean("running");
  if (!running) return reply->error(running.error());
  app.editor().editor_saving(app, *edit, *running);
  reply->json("null");
}

// The editor's data commands read their arguments inside their task, like the rest of their work.
void editor_info(Application& app, const desktop::CommandCall&, const desktop::ReplyPtr& reply) {
  auto info = app.editor().editor_info(app);
  return info ? reply->json(std::move(*info)) : reply->error(info.error());
}

void editor_image(Application& app, const desktop::CommandCall& call, const desktop::ReplyPtr& reply) {
  const CommandArgs args(call);
  auto index = args.index("index");
  if (!index) return reply->error(index.error());
  auto full = args.boolean("full");
  if (!full) return reply->error(full.error());
  auto edit = args.optional_u64("edit");
  if (!edit) return reply->error(edit.error());
  auto bytes = app.editor().editor_image(app, *edit, *index, *full);
  return bytes ? reply->bytes(std::move(*bytes)) : reply->error(bytes.error());
}

void editor_save_background(Application& app, const desktop::CommandCall& call, const desktop::ReplyPtr& reply) {
  answer(reply, app.editor().editor_save_background(app, call));
}

constexpr std::array kCommands{
    PageCommand{"reveal", "toast", RunsOn::MainThread, reveal},
    PageCommand{"cancel_jobs", "toast", RunsOn::MainThread, cancel_jobs},
    PageCommand{"wheel_painted", "wheel", RunsOn::MainThread, wheel_painted},
    PageCommand{"editor_crop", "editor", RunsOn::MainThread, editor_crop},
    PageCommand{"editor_done", "editor", RunsOn::MainThread, editor_done},
    PageCommand{"editor_cancel", "editor", RunsOn::MainThread, editor_cancel},
    PageCommand{"editor_saving", "editor", RunsOn::MainThread, editor_saving},
    PageCommand{"editor_info", "editor", RunsOn::OwnTask, editor_info},
    PageCommand{"editor_image", "editor", RunsOn::OwnTask, editor_image},
    PageCommand{"editor_save_background", "editor", RunsOn::OwnTask, editor_save_background},
};

const PageCommand* find_command(std::string_view name) {
  const auto it = std::ranges::find(kCommands, name, &PageCommand::name);
  return it == kCommands.end() ? nullptr : &*it;
}

}  // namespace

bool dispatch_command(Application& app, desktop::CommandCall call, desktop::ReplyPtr reply) {
  const PageCommand* command = find_command(call.name);
  if (!command || command->window != call.window) return false;
  if (command->runs_on == RunsOn::MainThread) {
    command->handler(app, call, reply);
  } else {
    app.tasks().run([&app, command, call = std::move(call), reply = std::move(reply)] {
      try {
        command->handler(app, call, reply);
      } catch (const std::exception& e) {
        // A failure inside the work (a full disk, an allocation) still answers the page.
        reply->error(std::string("task failed: ") + e.what());
      }
    });
  }
  return true;
}

}  // namespace kov::app
