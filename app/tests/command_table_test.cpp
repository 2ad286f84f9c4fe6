/*
 * Drives the app's command table through a fake desktop. Each test routes on_command to
 * dispatch_command, invokes commands by window and name with JSON text or a raw byte body, and
 * waits for the answer. It then checks the answer's kind, its error text and the behaviour calls
 * the shell fixture recorded. Cases cover which window may call each command, exact name matching,
 * argument checks that run before any behaviour, null answers from main-thread commands, data
 * answers from task commands, and an editor with no edit open.
 */
#include "commands/command_table.hpp"

#include <gtest/gtest.h>

#include <latch>

#include "shell_fixture.hpp"

namespace {

using Answer = kov::desktop::FakeDesktop::Answer;
using Kind = Answer::Kind;

// Joins gtest with ShellFixture, whose desk, recorded() trace, crop_result and editor_image_answer
// the tests below read and set; SetUp replaces the command handler after app() has been built.
class Commands : public ::testing::Test, public kov::test::ShellFixture {
 protected:
  void SetUp() override {
    auto& handle = app();  // wires the fixture's own handlers first
    kov::desktop::Handlers handlers;
    // The handler only forwards the call and its reply to dispatch_command, capturing the app by
    // reference, so the app must outlive every call the desk makes.
    handlers.on_command = [&handle](kov::desktop::CommandCall c, kov::desktop::ReplyPtr r) {
      return kov::app::dispatch_command(handle, std::move(c), std::move(r));
    };
    desk.set_handlers(std::move(handlers));
  }

  // A failed wait is reported as a test failure, but the answer is still returned so the caller's
  // checks of kind and error also run and show what came back.
  std::shared_ptr<Answer> invoke(const std::string& window, const std::string& name, std::string args = "{}") {
    auto a = desk.invoke(window, name, std::move(args));
    EXPECT_TRUE(a->wait());
    return a;
  }
};

// Every command is tried from the three named windows and from an unknown one. Only its own window
// gets a non-error answer with the expected number of recorded calls. Every other window gets
// exactly the text an unknown name would get, and nothing is recorded.
TEST_F(Commands, EachCommandIsAcceptedOnlyFromTheWindowWhosePageUsesIt) {
  const struct {
    const char* name;
    const char* window;
    const char* args;
    // Defaults to 1; cancel_jobs records two entries, cancel_jobs and stop_saves_out_of_sight, as
    // the trace in the next test shows.
    std::size_t calls = 1;  // what the command does, as recorded
  } commands[] = {{"reveal", "toast", R"({"path":"/tmp/a.jpg"})"},
                  {"cancel_jobs", "toast", "{}", 2},
                  {"wheel_painted", "wheel", "{}"},
                  {"editor_crop", "editor", R"({"x":0,"y":0,"width":1,"height":1})"},
                  {"editor_done", "editor", "{}"},
                  {"editor_cancel", "editor", "{}"},
                  {"editor_saving", "editor", R"({"running":true})"},
                  {"editor_info", "editor", "{}"},
                  {"editor_image", "editor", R"({"index":0,"full":false})"}};
  for (const auto& c : commands) {
    for (const char* window : {"toast", "wheel", "editor", "other"}) {
      SCOPED_TRACE(std::string(c.name) + " from " + window);
      // Cleared on each attempt so calls from one window are never counted against the next.
      clear_trace();
      const auto a = invoke(window, c.name, c.args);
      if (std::string(window) == c.window) {
        EXPECT_NE(a->kind(), Kind::Error) << a->error();
        EXPECT_EQ(recorded().size(), c.calls);
      } else {
        EXPECT_EQ(a->kind(), Kind::Error);
        // A command called from the wrong window is indistinguishable from a name that does not
        // exist.
        EXPECT_EQ(a->error(), std::string("Command ") + c.name + " not found");
        EXPECT_TRUE(recorded().empty());
      }
    }
  }
  // editor_save_background takes a raw byte body with an x-index header, not JSON, so it is
  // checked apart from the table; from the toast window it is not found either.
  const auto raw = desk.invoke_raw("toast", "editor_save_background", {1, 2}, {{"x-index", "0"}});
  ASSERT_TRUE(raw->wait());
  EXPECT_EQ(raw->error(), "Command editor_save_background not found");
}

TEST_F(Commands, NamesMatchExactly) {
  // Wrong case, a trailing space, a hyphen for the underscore and a prefix of another name each
  // miss; the args are valid for reveal, so a loose match would have recorded a call.
  for (const char* name : {"Reveal", "reveal ", "cancel-jobs", "editor_save", ""}) {
    const auto a = invoke("toast", name, R"({"path":"/tmp/a"})");
    EXPECT_EQ(a->error(), std::string("Command ") + name + " not found");
  }
  EXPECT_TRUE(recorded().empty());
}

// The expected trace shows how arguments reach the behaviour. Extra keys are ignored and key order
// does not matter. The u32 and u64 maxima pass through unchanged. A JSON null for the optional
// edit or error reads as absent. editor_cancel is recorded as close_editor.
TEST_F(Commands, MainThreadCommandsRunTheirBehaviourAndAnswerNull) {
  const struct {
    const char* window;
    const char* name;
    const char* args;
    const char* call;
  } cases[] = {
      {"toast", "reveal", R"({"path":"/home/u/My Files/a b.jpg","extra":1})", "reveal /home/u/My Files/a b.jpg"},
      {"toast", "cancel_jobs", "{}", "cancel_jobs|stop_saves_out_of_sight"},
      {"wheel", "wheel_painted", "{}", "wheel_painted"},
      {"editor", "editor_crop", R"({"height":4,"width":3,"y":2,"x":4294967295})", "editor_crop 4294967295 2 3 4"},
      {"editor", "editor_crop", R"({"x":1,"y":2,"width":3,"height":4,"edit":7})", "editor_crop 1 2 3 4 edit 7"},
      {"editor", "editor_done", "{}", "editor_done"},
      {"editor", "editor_done", R"({"edit":12})", "editor_done edit 12"},
      {"editor", "editor_cancel", "{}", "close_editor"},
      {"editor", "editor_cancel", R"({"edit":null})", "close_editor"},
      {"editor", "editor_cancel", R"({"edit":18446744073709551615})", "close_editor edit 18446744073709551615"},
      {"editor", "editor_cancel", R"({"edit":3,"error":"Disk full"})", "close_editor edit 3: Disk full"},
      {"editor", "editor_cancel", R"({"error":null})", "close_editor"},
      {"editor", "editor_saving", R"({"edit":5,"running":true})", "editor_saving running edit 5"},
      {"editor", "editor_saving", R"({"running":false})", "editor_saving stopped"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_trace();
    const auto a = invoke(c.window, c.name, c.args);
    EXPECT_EQ(a->kind(), Kind::Json) << a->error();
    EXPECT_EQ(a->json(), "null");
    std::string calls;
    // Joins the trace with | so one comparison covers every call; cancel_jobs gives
    // "cancel_jobs|stop_saves_out_of_sight".
    for (const auto& r : recorded()) calls += (calls.empty() ? "" : "|") + r;
    EXPECT_EQ(calls, c.call);
  }
}

// Each error names the first bad key and the command, then the reason. A non-object such as [1]
// reads as a missing key. Floats are refused even when whole, as 2.0 shows. Values outside u32 or
// below zero are invalid values, not invalid types.
TEST_F(Commands, BadArgumentsAreRefusedBeforeTheCommandRuns) {
  const struct {
    const char* window;
    const char* name;
    const char* args;
    const char* error;
  } cases[] = {
      {"toast", "reveal", "{}", "invalid args `path` for command `reveal`: command reveal missing required key path"},
      {"toast", "reveal", R"({"path":5})",
       "invalid args `path` for command `reveal`: invalid type: integer `5`, expected a string"},
      {"toast", "reveal", R"({"path":null})",
       "invalid args `path` for command `reveal`: invalid type: unit value, expected a string"},
      {"toast", "reveal", R"({"path":["a"]})",
       "invalid args `path` for command `reveal`: invalid type: sequence, expected a string"},
      {"toast", "reveal", "[1]", "invalid args `path` for command `reveal`: command reveal missing required key path"},
      {"editor", "editor_crop", R"({"x":0,"y":0,"width":1.5,"height":1})",
       "invalid args `width` for command `editor_crop`: invalid type: floating point `1.5`, expected u32"},
      {"editor", "editor_crop", R"({"x":-1,"y":0,"width":1,"height":1})",
       "invalid args `x` for command `editor_crop`: invalid value: integer `-1`, expected u32"},
      {"editor", "editor_crop", R"({"x":4294967296,"y":0,"width":1,"height":1})",
       "invalid args `x` for command `editor_crop`: invalid value: integer `4294967296`, expected u32"},
      {"editor", "editor_crop", R"({"x":0,"y":"7","width":1,"height":1})",
       "invalid args `y` for command `editor_crop`: invalid type: string \"7\", expected u32"},
      {"editor", "editor_crop", R"({"x":0,"y":0,"width":2.0,"height":1})",
       "invalid args `width` for command `editor_crop`: invalid type: floating point `2.0`, expected u32"},
      {"editor", "editor_crop", R"({"x":0,"y":0,"width":1})",
       "invalid args `height` for command `editor_crop`: command editor_crop missing required key height"},
      {"editor", "editor_image", R"({"index":-1,"full":true})",
       "invalid args `index` for command `editor_image`: invalid value: integer `-1`, expected usize"},
      {"editor", "editor_image", R"({"index":0,"full":"yes"})",
       "invalid args `full` for command `editor_image`: invalid type: string \"yes\", expected a boolean"},
      {"editor", "editor_image", R"({"full":true})",
       "invalid args `index` for command `editor_image`: command editor_image missing required key index"},
      {"editor", "editor_image", R"({"index":0,"full":true,"edit":"3"})",
       "invalid args `edit` for command `editor_image`: invalid type: string \"3\", expected u64"},
      {"editor", "editor_cancel", R"({"edit":-3})",
       "invalid args `edit` for command `editor_cancel`: invalid value: integer `-3`, expected u64"},
      {"editor", "editor_cancel", R"({"edit":3,"error":5})",
       "invalid args `error` for command `editor_cancel`: invalid type: integer `5`, expected a string"},
      {"editor", "editor_done", R"({"edit":1.5})",
       "invalid args `edit` for command `editor_done`: invalid type: floating point `1.5`, expected u64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto a = invoke(c.window, c.name, c.args);
    EXPECT_EQ(a->kind(), Kind::Error);
    EXPECT_EQ(a->error(), c.error);
  }
  // None of the refused calls reached a behaviour, so validation happens before dispatch.
  EXPECT_TRUE(recorded().empty());

  // A bytes payload sent to a JSON command fails on its first required key rather than being
  // parsed as text.
  const auto raw = desk.invoke_raw("toast", "reveal", {'/', 'a'}, {});
  ASSERT_TRUE(raw->wait());
  EXPECT_EQ(raw->error(),
            "invalid args `path` for command `reveal`: command reveal expected a value for key path but the IPC call "
            "used a bytes payload");
}

TEST_F(Commands, TheEditorCropErrorIsTheAnswer) {
  // When the fixture's crop result holds an error, that text becomes the command's error answer
  // unchanged.
  crop_result = std::unexpected(std::string("Nothing to edit"));
  const auto a = invoke("editor", "editor_crop", R"({"x":1,"y":2,"width":3,"height":4})");
  EXPECT_EQ(a->error(), "Nothing to edit");
}

// editor_info answers JSON and editor_image answers bytes, both from the fixture's own data. The
// trace shows full or preview, plus the optional edit number. It also shows that x-index "+2"
// reaches the save exactly as written.
TEST_F(Commands, EditorDataCommandsAnswerFromTheirOwnTasks) {
  auto info = invoke("editor", "editor_info");
  EXPECT_EQ(info->json(), R"({"kind":"crop"})");
  auto image = invoke("editor", "editor_image", R"({"index":2,"full":true})");
  EXPECT_EQ(image->kind(), Kind::Bytes);
  EXPECT_EQ(invoke("editor", "editor_image", R"({"index":0,"full":false,"edit":5})")->kind(), Kind::Bytes);
  EXPECT_EQ(image->bytes(), (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}));
  // The save uses invoke_raw because it sends a byte body and a header, not JSON.
  auto saved = desk.invoke_raw("editor", "editor_save_background", {1, 2, 3}, {{"x-index", "+2"}});
  ASSERT_TRUE(saved->wait());
  EXPECT_EQ(saved->json(), "null");
  EXPECT_EQ(recorded(), (std::vector<std::string>{"editor_info", "editor_image 2 full", "editor_image 0 preview edit 5",
                                                  "editor_save_background 3 +2"}));
}

// Both calls wait on one latch of two inside the image answer. The test would hang unless the two
// run at the same time. Each reply must still carry its own index, 7 and 9.
TEST_F(Commands, TwoEditorDataCommandsInFlightBothRunAndAnswerTheirOwnCalls) {
  std::latch both(2);
  editor_image_answer = [&](std::size_t index, bool) -> std::expected<std::vector<std::uint8_t>, std::string> {
    both.arrive_and_wait();  // neither finishes before the other has started
    return std::vector<std::uint8_t>{static_cast<std::uint8_t>(index)};
  };
  auto first = desk.invoke("editor", "editor_image", R"({"index":7,"full":false})");
  auto second = desk.invoke("editor", "editor_image", R"({"index":9,"full":false})");
  ASSERT_TRUE(first->wait());
  ASSERT_TRUE(second->wait());
  EXPECT_EQ(first->bytes(), std::vector<std::uint8_t>{7});
  EXPECT_EQ(second->bytes(), std::vector<std::uint8_t>{9});
}

// Builds the fixture by hand to put in an empty editor. Every data command and the raw save answer
// Nothing to edit. editor_done and editor_cancel still answer null, since they only end or close.
TEST(EditorWithoutAnEdit, EveryEditorCommandFindsNothingToEdit) {
  kov::test::ShellFixture f;
  // Set before app() is called and before the handlers are wired.
  f.editor = kov::app::make_editor();
  auto& app = f.app();
  kov::desktop::Handlers handlers;
  handlers.on_command = [&app](kov::desktop::CommandCall c, kov::desktop::ReplyPtr r) {
    return kov::app::dispatch_command(app, std::move(c), std::move(r));
  };
  f.desk.set_handlers(std::move(handlers));
  for (const auto& [name, args] :
       std::vector<std::pair<std::string, std::string>>{{"editor_crop", R"({"x":1,"y":2,"width":3,"height":4})"},
                                                        {"editor_info", "{}"},
                                                        {"editor_image", R"({"index":0,"full":false})"}}) {
    auto a = f.desk.invoke("editor", name, args);
    ASSERT_TRUE(a->wait());
    EXPECT_EQ(a->error(), "Nothing to edit") << name;
  }
  auto saved = f.desk.invoke_raw("editor", "editor_save_background", {1}, {{"x-index", "0"}});
  ASSERT_TRUE(saved->wait());
  EXPECT_EQ(saved->error(), "Nothing to edit");
  for (const char* name : {"editor_done", "editor_cancel"}) {
    auto a = f.desk.invoke("editor", name);
    EXPECT_EQ(a->json(), "null") << name;
  }
}

}  // namespace
