// The editor on the in-memory desktop: its window, the edit it holds, and what Apply and Cancel do.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <tuple>

#include "account/account.hpp"
#include "application/application.hpp"
#include "editor/web_editor.hpp"
#include "editor_fixtures.hpp"
#include "env_table.hpp"
#include "kov/desktop/fake_clock.hpp"
#include "kov/desktop/fake_desktop.hpp"
#include "kov/ui/app_config.hpp"
#include "updater/updater.hpp"

namespace kov::test {

using namespace kov::core;
using namespace kov::app;

namespace {

class EditorFlow : public EditorTest {
 protected:
  // The application with the real editor; queued jobs are recorded instead of run, with whether the
  // editor window was still visible at that moment.
  class App final : public Application {
   public:
    App(EditorFlow& f, Capabilities capabilities)
        : Application(f.desk, f.clock, f.config, f.links, std::move(capabilities), f.env.lookup()), f_(f) {}
    void submit_job(Job job) override {
      const auto w = f_.desk.window("editor");
      f_.window_visible_at_submit.push_back(w && w->visible);
      f_.jobs.push_back(std::move(job));
    }

   private:
    EditorFlow& f_;
  };

  void SetUp() override {
    EditorTest::SetUp();
    env.set("HOME", (root_ / "home").string());  // the log and Downloads
    env.set("TMPDIR", tmp_.string());            // the editor's scratch folder
    if (const char* path = std::getenv("PATH")) env.set("PATH", path);
    auto made = std::make_unique<WebEditor>();
    editor = made.get();
    app_ = std::make_unique<App>(*this, Capabilities{std::move(made), make_account(), make_updater(env.lookup())});
  }
  void TearDown() override {
    app_.reset();
    EditorTest::TearDown();
  }

  Application& app() { return *app_; }

  // For the next case of a table: a new editor, folders and log, and no event of the case before.
  void start_afresh() {
    TearDown();
    SetUp();
    desk.clear_events();
  }

  std::vector<std::string> log_messages() const {
    std::vector<std::string> out;
    std::istringstream in(read_text(root_ / "home/.local/state/kov-convert/kovconvert.log"));
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find(' ') + 1));
    return out;
  }

  std::vector<desktop::FakeDesktop::Event> events_named(const std::string& name) const {
    std::vector<desktop::FakeDesktop::Event> out;
    for (auto& e : desk.events())
      if (e.event == name) out.push_back(e);
    return out;
  }

  desktop::CommandCall save(std::size_t index) const {
    desktop::CommandCall call;
    call.window = "editor";
    call.name = "editor_save_background";
    call.raw = true;
    call.json.clear();
    call.body = {0x89, 'P', 'N', 'G'};
    call.headers["x-index"] = std::to_string(index);
    return call;
  }

  EnvTable env;  // the application's environment
  desktop::FakeDesktop desk;
  desktop::FakeClock clock;
  ui::AppConfig config = ui::app_config();
  DeepLinks links{"kovconvert"};
  WebEditor* editor = nullptr;
  std::vector<Job> jobs;
  std::vector<bool> window_visible_at_submit;

 private:
  std::unique_ptr<App> app_;
};

TEST_F(EditorFlow, TheFirstEditBuildsTheWindowAndLaterEditsReuseItAtTheirSize) {
  // Built on the first edit; it loads the edit by itself, so no event is sent.
  editor->open_editor(app(), {files_ / "clip.mp4"}, act::Crop{});
  const auto w = desk.window("editor");
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->spec.page, "editor.html");
  EXPECT_EQ(w->spec.title, "Kov Convert");
  EXPECT_EQ(std::pair(w->width, w->height), std::pair(500.0, 640.0));
  EXPECT_TRUE(w->visible);
  EXPECT_TRUE(w->focused);
  EXPECT_TRUE(w->spec.decorations);
  EXPECT_FALSE(w->spec.always_on_top);
  EXPECT_FALSE(w->tool_window);
  EXPECT_TRUE(w->spec.own_web_process) << "a long save would hold up the wheel's page";
  EXPECT_EQ(desk.calls(), (std::vector<std::string>{"create editor", "focus editor"}));
  EXPECT_TRUE(desk.events().empty());

  // Hidden, never destroyed, when an edit ends; resized, reloaded, shown and focused for the next.
  struct Case {
    const char* what;
    std::vector<fs::path> files;
    Action action;
    const char* resize;
  };
  const std::vector<Case> cases = {
      {"Add Background on three images",
       {files_ / "a.jpg", files_ / "b.png", files_ / "c.heic"},
       act::AddBackground{},
       "resize editor 500 720"},
      {"Crop on a PDF", {files_ / "a.pdf"}, act::Crop{}, "resize editor 500 640"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    editor->editor_cancel(app(), std::nullopt, std::nullopt);
    EXPECT_FALSE(desk.window("editor")->visible);
    desk.clear_calls();
    desk.clear_events();
    editor->open_editor(app(), c.files, c.action);
    EXPECT_EQ(desk.calls(), (std::vector<std::string>{c.resize, "show editor", "focus editor"}));
    EXPECT_EQ(desk.events(), (std::vector<desktop::FakeDesktop::Event>{{"", "editor:load", "null"}}));
    EXPECT_TRUE(desk.window("editor")->focused);
    EXPECT_EQ(editor->slot().snapshot()->files, c.files);
  }
}

TEST_F(EditorFlow, AWindowPreparedAheadIsReusedByTheFirstEdit) {
  editor->prepare_editor(app());
  const auto w = desk.window("editor");
  ASSERT_TRUE(w.has_value());
  EXPECT_FALSE(w->visible) << "built hidden, its page loads and waits";
  EXPECT_TRUE(w->spec.own_web_process);
  EXPECT_EQ(w->spec.page, "editor.html");
  editor->prepare_editor(app());
  EXPECT_EQ(desk.calls(), std::vector<std::string>{"create editor"}) << "one window";
  EXPECT_TRUE(desk.events().empty());
  desk.clear_calls();
  editor->open_editor(app(), {files_ / "a.png"}, act::AddBackground{});
  EXPECT_EQ(desk.calls(), (std::vector<std::string>{"resize editor 500 720", "show editor", "focus editor"}));
  EXPECT_EQ(desk.events(), (std::vector<desktop::FakeDesktop::Event>{{"", "editor:load", "null"}}));
}

TEST_F(EditorFlow, AWindowTheUserClosedEndsTheEditAndTheNextIsPreparedWhenAsked) {
  editor->open_editor(app(), {files_ / "a.png"}, act::AddBackground{});
  ASSERT_TRUE(desk.close_window("editor"));
  editor->editor_window_closed(app());  // what the program does when it hears of it
  // The edit ends with its window: the next window's page would otherwise load it by itself.
  EXPECT_FALSE(editor->slot().has_edit());
  EXPECT_TRUE(events_named("toast:update").empty());
  desk.run_posted();
  EXPECT_FALSE(desk.has_window("editor")) << "no process held until the user works again";
  editor->prepare_editor(app());  // the next show of the wheel
  ASSERT_TRUE(desk.window("editor").has_value());
  EXPECT_FALSE(desk.window("editor")->visible);
  desk.clear_calls();
  editor->open_editor(app(), {files_ / "b.jpg"}, act::Crop{});
  EXPECT_EQ(desk.calls(), (std::vector<std::string>{"resize editor 500 640", "show editor", "focus editor"}));
  // Without a window (it could not be built), the next edit builds one; ending an edit touches nothing.
  ASSERT_TRUE(desk.close_window("editor"));
  desk.clear_calls();
  desk.clear_events();
  editor->open_editor(app(), {files_ / "c.jpg"}, act::Crop{});
  EXPECT_EQ(desk.calls(), (std::vector<std::string>{"create editor", "focus editor"}));
  EXPECT_TRUE(desk.events().empty());
  ASSERT_TRUE(desk.close_window("editor"));
  desk.clear_calls();
  editor->editor_cancel(app(), std::nullopt, std::nullopt);
  EXPECT_TRUE(desk.calls().empty());
}

// However an edit ends, the window is hidden and then its page's process renewed: a large picture
// leaves hundreds of megabytes in it.
TEST_F(EditorFlow, EveryEndOfAnEditHidesTheWindowAndRenewsItsProcess) {
  const std::vector<std::pair<const char*, std::function<void()>>> ends = {
      {"cancel", [&] { editor->editor_cancel(app(), std::nullopt, std::nullopt); }},
      {"done", [&] { editor->editor_done(app(), std::nullopt); }},
      {"crop", [&] { ASSERT_TRUE(editor->editor_crop(app(), std::nullopt, 0, 0, 4, 4).has_value()); }},
  };
  for (const auto& [what, end] : ends) {
    SCOPED_TRACE(what);
    editor->open_editor(app(), {make_image(files_ / "a.png", 8, 8)}, act::Crop{});
    desk.clear_calls();
    end();
    EXPECT_EQ(desk.calls(), (std::vector<std::string>{"hide editor", "renew editor"}));
    EXPECT_EQ(desk.window("editor")->renewals, 1);
    desk.close_window("editor");
  }
}

TEST_F(EditorFlow, ASecondDropReplacesTheEditAndItsSavedOutputsAreNeverReported) {
  editor->open_editor(app(), {make_image(files_ / "a.png", 8, 8)}, act::AddBackground{});
  ASSERT_TRUE(editor->editor_save_background(app(), save(0)).has_value());
  editor->open_editor(app(), {files_ / "b.jpg", files_ / "c.jpg"}, act::AddBackground{});
  EXPECT_EQ(editor->slot().snapshot()->files, (std::vector<fs::path>{files_ / "b.jpg", files_ / "c.jpg"}));
  EXPECT_EQ(events_named("editor:load").size(), 1u);
  editor->editor_done(app(), std::nullopt);
  EXPECT_TRUE(events_named("toast:update").empty());
  EXPECT_TRUE(fs::exists(files_ / "a With Background.png"));
}

TEST_F(EditorFlow, CropWithoutAnEditQueuesNothing) {
  EXPECT_EQ(editor->editor_crop(app(), std::nullopt, 0, 0, 10, 10).error(), "Nothing to edit");
  EXPECT_TRUE(jobs.empty());
  EXPECT_TRUE(desk.calls().empty());
}

TEST_F(EditorFlow, CropHidesTheWindowThenQueuesTheRectangleExactlyAsReceived) {
  const fs::path photo = files_ / "photo.jpg";
  editor->open_editor(app(), {photo}, act::Crop{});
  ASSERT_TRUE(editor->editor_crop(app(), std::nullopt, 5, 7, 4000, 1).has_value());
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].files, std::vector<fs::path>{photo});
  EXPECT_EQ(jobs[0].action, Action(act::Crop{CropRect{5, 7, 4000, 1}}));
  EXPECT_EQ(window_visible_at_submit, std::vector<bool>{false});
  EXPECT_FALSE(editor->slot().has_edit());
  // The edit is over: a second Apply finds nothing.
  EXPECT_EQ(editor->editor_crop(app(), std::nullopt, 5, 7, 4000, 1).error(), "Nothing to edit");
  EXPECT_EQ(jobs.size(), 1u);
}

TEST_F(EditorFlow, DoneReportsTheSavedImagesInTheToast) {
  const auto a = make_image(files_ / "a.png", 8, 8);
  const auto b = make_image(files_ / "b.jpg", 8, 8);
  editor->open_editor(app(), {a, b}, act::AddBackground{});
  ASSERT_TRUE(editor->editor_save_background(app(), save(0)).has_value());
  ASSERT_TRUE(editor->editor_save_background(app(), save(1)).has_value());
  editor->editor_done(app(), std::nullopt);
  EXPECT_FALSE(desk.window("editor")->visible);
  EXPECT_FALSE(editor->slot().has_edit());
  const auto toasts = events_named("toast:update");
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(toasts[0].payload),
            nlohmann::json({{"title", "Adding background"},
                            {"completed", 2},
                            {"total", 2},
                            {"progress", 1.0},
                            {"running", false},
                            {"error", nullptr},
                            {"note", nullptr},
                            {"last_output", (files_ / "b With Background.png").string()}}));
}

TEST_F(EditorFlow, DoneWithoutSavesOrWithoutAnEditOnlyHidesTheWindow) {
  editor->open_editor(app(), {files_ / "a.png"}, act::AddBackground{});
  editor->editor_done(app(), std::nullopt);
  EXPECT_FALSE(desk.window("editor")->visible);
  editor->editor_done(app(), std::nullopt);
  editor->editor_cancel(app(), std::nullopt, std::nullopt);
  editor->editor_cancel(app(), std::nullopt, std::nullopt);
  EXPECT_TRUE(events_named("toast:update").empty());
  EXPECT_FALSE(desk.window("editor")->visible);
}

TEST_F(EditorFlow, CancelDuringTheSavesLosesNoFileAndShowsNoToast) {
  const auto a = make_image(files_ / "a.png", 8, 8);
  const auto b = make_image(files_ / "b.png", 8, 8);
  editor->open_editor(app(), {a, b}, act::AddBackground{});
  ASSERT_TRUE(editor->editor_save_background(app(), save(0)).has_value());
  editor->editor_cancel(app(), std::nullopt, std::nullopt);
  // The page's loop runs on in the hidden window until its next command fails.
  EXPECT_EQ(editor->editor_save_background(app(), save(1)).error(), "Nothing to edit");
  editor->editor_done(app(), std::nullopt);
  EXPECT_TRUE(fs::exists(files_ / "a With Background.png"));
  EXPECT_FALSE(fs::exists(files_ / "b With Background.png"));
  EXPECT_TRUE(events_named("toast:update").empty());
}

TEST_F(EditorFlow, ASaveUnderWayWhenTheNextEditOpensIsWrittenAndReportedBesideIt) {
  const auto photo = make_image(files_ / "photo.jpg", 8, 8);
  editor->open_editor(app(), {photo}, act::AddBackground{});
  const std::uint64_t saving = editor->slot().snapshot()->id;
  // A Crop is dropped while the page composes the picture.
  editor->open_editor(app(), {files_ / "next.jpg"}, act::Crop{});
  const std::uint64_t crop = editor->slot().snapshot()->id;
  auto request = save(0);
  request.headers["x-edit"] = std::to_string(saving);
  ASSERT_TRUE(editor->editor_save_background(app(), request).has_value());
  desk.clear_calls();
  editor->editor_done(app(), saving);
  // The toast tells of the save; the window stays with the Crop, which is still the edit.
  const auto toasts = events_named("toast:update");
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(toasts[0].payload)["last_output"], (files_ / "photo With Background.png").string());
  EXPECT_TRUE(desk.window("editor")->visible);
  EXPECT_EQ(desk.calls(), std::vector<std::string>{}) << "the window is not touched";
  EXPECT_EQ(editor->slot().snapshot()->id, crop);
  EXPECT_EQ(log_messages(),
            (std::vector<std::string>{"editor: edit 2 (Crop) opens while edit 1 is still open; that one goes on until "
                                      "its page ends it",
                                      "editor: edit 1 done, 1 image(s) saved beside a later edit"}));
  // The Crop's own end hides the window.
  ASSERT_TRUE(editor->editor_crop(app(), crop, 0, 0, 4, 4).has_value());
  EXPECT_FALSE(desk.window("editor")->visible);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].files, std::vector<fs::path>{files_ / "next.jpg"});
}

TEST_F(EditorFlow, ASaveThatFailsBesideALaterEditIsToldInTheToast) {
  const auto a = make_image(files_ / "a.png", 8, 8);
  editor->open_editor(app(), {a, files_ / "b.png"}, act::AddBackground{});
  const std::uint64_t saving = editor->slot().snapshot()->id;
  auto request = save(0);
  request.headers["x-edit"] = std::to_string(saving);
  ASSERT_TRUE(editor->editor_save_background(app(), request).has_value());
  editor->open_editor(app(), {files_ / "next.jpg"}, act::Crop{});
  const std::uint64_t crop = editor->slot().snapshot()->id;
  desk.clear_calls();
  editor->editor_cancel(app(), saving, "No space left on device");
  const auto toasts = events_named("toast:update");
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(toasts[0].payload),
            nlohmann::json({{"title", "Adding background"},
                            {"completed", 1},
                            {"total", 2},
                            {"progress", 1.0},
                            {"running", false},
                            {"error", "No space left on device"},
                            {"note", nullptr},
                            {"last_output", (files_ / "a With Background.png").string()}}));
  EXPECT_TRUE(fs::exists(files_ / "a With Background.png")) << "what was saved stays saved";
  EXPECT_TRUE(desk.window("editor")->visible);
  EXPECT_TRUE(desk.calls().empty()) << "the window is not touched";
  EXPECT_EQ(editor->slot().snapshot()->id, crop);
  EXPECT_EQ(log_messages().back(),
            "editor: edit 1 failed beside a later edit after 1 of 2 image(s): No space left on device");
  // Told once: a late second word of the same edit changes nothing.
  editor->editor_cancel(app(), saving, "No space left on device");
  EXPECT_EQ(events_named("toast:update").size(), 1u);
}

// The toasts shown so far, as (completed, total, running).
std::vector<std::tuple<int, int, bool>> toast_steps(const std::vector<desktop::FakeDesktop::Event>& toasts) {
  std::vector<std::tuple<int, int, bool>> steps;
  for (const auto& t : toasts) {
    const auto p = nlohmann::json::parse(t.payload);
    steps.emplace_back(p["completed"].get<int>(), p["total"].get<int>(), p["running"].get<bool>());
  }
  return steps;
}

// Closing the window ends the edit shown, never a save under way: the save goes on out of sight, its
// progress in the toast, and ends in its file and its toast.
TEST_F(EditorFlow, ASaveGoesOnOutOfSightWhenItsWindowIsClosed) {
  struct Case {
    const char* what;
    bool later_edit;  // a Crop is shown beside the save when the window is closed
    const char* done_line;
  };
  const char* first = "the save's own window";
  for (const Case c :
       {Case{first, false, "editor: edit 1 done, 2 image(s) saved with its window closed"},
        Case{"a later edit's window", true, "editor: edit 1 done, 2 image(s) saved beside a later edit"}}) {
    SCOPED_TRACE(c.what);
    if (c.what != first) start_afresh();
    const auto a = make_image(files_ / "a.png", 8, 8);
    const auto b = make_image(files_ / "b.png", 8, 8);
    editor->open_editor(app(), {a, b}, act::AddBackground{});
    const std::uint64_t saving = editor->slot().snapshot()->id;
    editor->editor_saving(app(), saving, true);
    EXPECT_TRUE(events_named("toast:update").empty()) << "a save the window shows is not in the toast";
    if (c.later_edit) editor->open_editor(app(), {files_ / "next.jpg"}, act::Crop{});
    const std::uint64_t shown = editor->slot().snapshot()->id;

    editor->editor_window_closing(app());
    EXPECT_EQ(events_named("editor:closed").size(), 1u) << "the page ends the edit it shows";
    if (c.later_edit) editor->editor_cancel(app(), shown, std::nullopt);  // what the page does for the Crop
    for (std::size_t i = 0; i < 2; ++i) {
      auto request = save(i);
      request.headers["x-edit"] = std::to_string(saving);
      ASSERT_TRUE(editor->editor_save_background(app(), request).has_value());
    }
    editor->editor_done(app(), saving);
    using Step = std::tuple<int, int, bool>;
    std::vector<Step> steps{{0, 2, true}, {1, 2, true}, {2, 2, true}, {2, 2, false}};
    if (c.later_edit) steps.insert(steps.begin(), Step{0, 2, true});  // out of sight from the Crop's opening on
    EXPECT_EQ(toast_steps(events_named("toast:update")), steps);
    EXPECT_EQ(nlohmann::json::parse(events_named("toast:update").back().payload)["last_output"],
              (files_ / "b With Background.png").string());
    EXPECT_TRUE(fs::exists(files_ / "a With Background.png"));
    const auto log = log_messages();
    EXPECT_EQ(std::count(log.begin(), log.end(), c.done_line), 1);
    if (c.later_edit) {
      EXPECT_EQ(std::count(log.begin(), log.end(), "editor: edit 2 cancelled (its window was closed)"), 1);
    }
    editor->editor_window_closed(app());  // the page has finished: the window goes
    EXPECT_FALSE(editor->slot().has_edit());
  }
}

// A save that fails after its window was closed is told in the toast, as one beside a later edit is.
TEST_F(EditorFlow, ASaveThatFailsAfterItsWindowWasClosedIsToldInTheToast) {
  editor->open_editor(app(), {files_ / "a.png"}, act::AddBackground{});
  editor->editor_saving(app(), 1, true);
  editor->editor_window_closing(app());
  editor->editor_cancel(app(), 1, "No space left on device");
  const auto toasts = events_named("toast:update");
  ASSERT_FALSE(toasts.empty());
  const auto last = nlohmann::json::parse(toasts.back().payload);
  EXPECT_EQ(last["error"], "No space left on device");
  EXPECT_EQ(last["running"], false);
  EXPECT_EQ(log_messages().back(),
            "editor: edit 1 failed with its window closed after 0 of 1 image(s): No space left on device");
}

// The tray's quit waits for the saves under way, whichever way they end, and the toast says so.
TEST_F(EditorFlow, AQuitWaitsForTheSavesUnderWay) {
  EXPECT_FALSE(editor->when_saves_end(app(), [] { ADD_FAILURE() << "nothing to wait for"; }));
  struct Case {
    const char* what;
    std::function<void(WebEditor&, Application&)> end;
  };
  const std::vector<Case> cases{
      {"saved", [](WebEditor& e, Application& a) { e.editor_done(a, 1); }},
      {"failed out of sight", [](WebEditor& e, Application& a) { e.editor_cancel(a, 1, "Không tạo được ảnh PNG"); }},
      {"failed, shown in the page", [](WebEditor& e, Application& a) { e.editor_saving(a, 1, false); }},
      {"cancelled", [](WebEditor& e, Application& a) { e.editor_cancel(a, 1, std::nullopt); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (&c != &cases.front()) start_afresh();
    editor->open_editor(app(), {files_ / "a.png"}, act::AddBackground{});
    editor->editor_saving(app(), 1, true);
    int ran = 0;
    ASSERT_TRUE(editor->when_saves_end(app(), [&ran] { ++ran; }));
    const auto toasts = events_named("toast:update");
    ASSERT_EQ(toasts.size(), 1u);
    const auto p = nlohmann::json::parse(toasts[0].payload);
    EXPECT_EQ(p["title"], "Thoát sau khi lưu xong");
    EXPECT_EQ(p["running"], true);
    EXPECT_EQ(ran, 0);
    c.end(*editor, app());
    EXPECT_EQ(ran, 1);
    const auto log = log_messages();
    EXPECT_EQ(std::count(log.begin(), log.end(), "exit: quit waits for 1 save(s) under way"), 1);
    EXPECT_EQ(log.back(), "exit: the saves under way have ended");
    editor->editor_done(app(), 1);
    EXPECT_EQ(ran, 1) << "once";
  }
}

// The end of the program logs what each save under way did not write, and writes nothing after that.
TEST_F(EditorFlow, AnExitLogsWhatTheSavesUnderWayDidNotWrite) {
  const auto a = make_image(files_ / "a.png", 8, 8);
  editor->open_editor(app(), {a, files_ / "b.png", files_ / "c.png"}, act::AddBackground{});
  editor->editor_saving(app(), 1, true);
  ASSERT_TRUE(editor->editor_save_background(app(), save(0)).has_value());
  editor->open_editor(app(), {files_ / "d.png"}, act::AddBackground{});  // not saving: not logged
  editor->end_saves_at_exit(app(), std::chrono::milliseconds(100));
  EXPECT_EQ(log_messages().back(), "exit: edit 1 not saved: 1 of 3 image(s) written; not written: b.png, c.png");
  auto late = save(1);
  late.headers["x-edit"] = "1";
  EXPECT_FALSE(editor->editor_save_background(app(), late).has_value());
  EXPECT_FALSE(fs::exists(files_ / "b With Background.png"));
}

// The toast's cancel stops the saves out of sight (the page is told which), not the one shown.
TEST_F(EditorFlow, TheToastsCancelStopsTheSavesOutOfSight) {
  editor->open_editor(app(), {files_ / "a.png"}, act::AddBackground{});
  editor->editor_saving(app(), 1, true);
  editor->stop_saves_out_of_sight(app());
  EXPECT_TRUE(events_named("editor:stop").empty()) << "the save shown is stopped in its window";
  editor->open_editor(app(), {files_ / "b.png"}, act::AddBackground{});
  editor->editor_saving(app(), 2, true);
  editor->stop_saves_out_of_sight(app());
  const auto stops = events_named("editor:stop");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].target, "editor");
  EXPECT_EQ(stops[0].payload, "[1]");
  editor->editor_cancel(app(), 1, std::nullopt);  // the page's answer
  const auto last = nlohmann::json::parse(events_named("toast:update").back().payload);
  EXPECT_EQ(last["note"], "Cancelled");
  EXPECT_EQ(last["running"], false);
  EXPECT_EQ(log_messages().back(), "editor: edit 1 cancelled (a later edit is shown)");
  EXPECT_EQ(editor->slot().snapshot()->id, 2u);
}

// Escape before the page has heard which edit it shows names no edit: the log names the current one.
TEST_F(EditorFlow, ACancelThatNamesNoEditLogsTheEditItEnds) {
  editor->open_editor(app(), {files_ / "a.png"}, act::Crop{});
  editor->editor_cancel(app(), std::nullopt, std::nullopt);
  EXPECT_EQ(log_messages().back(), "editor: edit 1 cancelled");
  editor->editor_cancel(app(), std::nullopt, std::nullopt);  // nothing left to end: nothing logged
  EXPECT_EQ(log_messages().size(), 1u);
}

TEST_F(EditorFlow, ACommandOfAnEarlierEditNeverActsOnALaterOne) {
  editor->open_editor(app(), {files_ / "a.png"}, act::AddBackground{});
  const std::uint64_t first = editor->slot().snapshot()->id;
  editor->editor_cancel(app(), first, std::nullopt);  // Escape during the save
  EXPECT_FALSE(desk.window("editor")->visible);
  editor->open_editor(app(), {files_ / "b.jpg"}, act::Crop{});
  const std::uint64_t second = editor->slot().snapshot()->id;
  desk.clear_calls();
  // Late commands of the first edit: a second cancel, its done, its crop (refused before it ends anything).
  editor->editor_cancel(app(), first, std::nullopt);
  editor->editor_done(app(), first);
  EXPECT_EQ(editor->editor_crop(app(), first, 0, 0, 1, 1).error(), "Nothing to edit");
  EXPECT_TRUE(desk.window("editor")->visible);
  EXPECT_EQ(editor->slot().snapshot()->id, second);
  EXPECT_TRUE(desk.calls().empty());
  EXPECT_TRUE(jobs.empty());
  EXPECT_TRUE(events_named("toast:update").empty());

  // An earlier edit the page leaves unsaved is cancelled without touching the window; a crop of an
  // earlier edit is queued with that edit's own files.
  editor->open_editor(app(), {files_ / "c.jpg"}, act::Crop{});
  desk.clear_calls();
  ASSERT_TRUE(editor->editor_crop(app(), second, 1, 2, 3, 4).has_value());
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].files, std::vector<fs::path>{files_ / "b.jpg"});
  EXPECT_EQ(window_visible_at_submit, std::vector<bool>{true});
  EXPECT_FALSE(editor->slot().files(second).has_value());
  EXPECT_TRUE(desk.calls().empty()) << "a later edit keeps the window";
  EXPECT_TRUE(desk.window("editor")->visible);
  const auto log = log_messages();
  EXPECT_EQ(std::count(log.begin(), log.end(), "editor: edit 1 cancelled"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "editor: edit 1 had already ended"), 2);
}

TEST_F(EditorFlow, EarlierEditsGoWithTheWindowTheUserClosed) {
  editor->open_editor(app(), {files_ / "a.png"}, act::AddBackground{});
  const std::uint64_t first = editor->slot().snapshot()->id;
  editor->open_editor(app(), {files_ / "b.png"}, act::AddBackground{});
  EXPECT_TRUE(editor->slot().files(first).has_value());
  ASSERT_TRUE(desk.close_window("editor"));
  editor->open_editor(app(), {files_ / "c.png"}, act::AddBackground{});
  EXPECT_FALSE(editor->slot().files(first).has_value()) << "no page is left to finish it";

  // The same when the program hears of the close and the next window is prepared before the next edit.
  const std::uint64_t third = editor->slot().snapshot()->id;
  editor->open_editor(app(), {files_ / "d.png"}, act::AddBackground{});
  ASSERT_TRUE(desk.close_window("editor"));
  editor->editor_window_closed(app());
  desk.run_posted();
  editor->prepare_editor(app());
  ASSERT_TRUE(desk.has_window("editor"));
  EXPECT_FALSE(editor->slot().files(third).has_value());
  EXPECT_FALSE(editor->slot().has_edit());
}

TEST_F(EditorFlow, AWindowThatCannotBeBuiltIsLoggedAndTheEditStays) {
  desk.set_create_window_error("no display");
  editor->prepare_editor(app());
  editor->open_editor(app(), {files_ / "a.png"}, act::Crop{});
  EXPECT_FALSE(desk.has_window("editor"));
  EXPECT_EQ(log_messages(),
            (std::vector<std::string>{"editor: window failed: no display", "editor: window failed: no display"}));
  EXPECT_TRUE(editor->slot().has_edit());
}

}  // namespace
}  // namespace kov::test
