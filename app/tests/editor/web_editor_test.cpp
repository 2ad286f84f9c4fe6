// The editor on the in-memory desktop: its window, the edit it holds, and what Apply and Cancel do.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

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
