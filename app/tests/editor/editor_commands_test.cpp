// The editor page's data commands on real files with the real tools: what the page learns about an
// edit, the pictures it gets, and the composed images it stores.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "editor/editor_commands.hpp"
#include "editor/editor_save.hpp"
#include "editor_fixtures.hpp"
#include "read_only_mount.hpp"

namespace kov::test {

using namespace kov::core;
using namespace kov::engines;
using namespace kov::app;

namespace {

// Adds an EditorSlot of its own; env_, files_, root_ and scratch() come from EditorTest.
class EditorCommands : public EditorTest {
 protected:
  // On failure it records a test failure and returns a null JSON value, so the caller's comparison
  // fails too.
  nlohmann::json info() {
    auto text = run_editor_info(slot_, env_);
    EXPECT_TRUE(text.has_value()) << text.error();
    return text ? nlohmann::json::parse(*text) : nlohmann::json();
  }

  // Returns the error, or the answer prefixed with "answered", so one string comparison shows
  // which way the call went.
  std::string info_error() {
    auto text = run_editor_info(slot_, env_);
    return text ? "answered " + *text : text.error();
  }

  // Builds a call shaped like the page's background save: a raw octet-stream body and an x-index
  // header unless x_index is nullopt. json is emptied so only the body carries data.
  static desktop::CommandCall save_request(std::vector<std::uint8_t> body, std::optional<std::string> x_index = "0") {
    desktop::CommandCall call;
    call.window = "editor";
    call.name = "editor_save_background";
    call.raw = true;
    call.json.clear();
    call.body = std::move(body);
    call.headers["content-type"] = "application/octet-stream";
    if (x_index) call.headers["x-index"] = *x_index;
    return call;
  }

  EditorSlot slot_;
};

// The photo is stored 4000 by 3000 but reported upright as 3000 wide and 4000 high. The second
// check compares the exact text, which fixes the key order shown.
TEST_F(EditorCommands, InfoOfASidewaysPhotoGivesItsUprightSize) {
  const auto photo = make_sideways_jpeg(files_ / "photo.jpg", 4000, 3000);
  slot_.open({photo}, act::Crop{});
  EXPECT_EQ(info(), nlohmann::json::parse(
                        R"({"kind":"crop","names":["photo.jpg"],"unit":"px","width":3000,"height":4000,"edit":1})"));
  EXPECT_EQ(*run_editor_info(slot_, env_),
            R"({"kind":"crop","names":["photo.jpg"],"unit":"px","width":3000,"height":4000,"edit":1})");
}

// 595.28 by 841.89 points round to 595 and 842, with unit pt instead of px.
TEST_F(EditorCommands, InfoOfAPdfGivesTheFirstPageInWholePoints) {
  const auto a4 = make_pdf(files_ / "letter.pdf", 595.28, 841.89);
  slot_.open({a4}, act::Crop{});
  EXPECT_EQ(info(), nlohmann::json::parse(
                        R"({"kind":"crop","names":["letter.pdf"],"unit":"pt","width":595,"height":842,"edit":1})"));
}

// A video is measured from one extracted frame, which stays in the scratch folder as frame.png at
// the video's size.
TEST_F(EditorCommands, InfoOfAVideoMeasuresAFrameAndLeavesItInTheScratchFolder) {
  const auto clip = make_video(files_ / "clip.mp4", 320, 240, 3.0);
  slot_.open({clip}, act::Crop{});
  EXPECT_EQ(info(), nlohmann::json::parse(
                        R"({"kind":"crop","names":["clip.mp4"],"unit":"px","width":320,"height":240,"edit":1})"));
  EXPECT_EQ(png_size(read_bytes(scratch() / "frame.png")), (std::pair<std::uint32_t, std::uint32_t>{320, 240}));
}

// names lists every item, including gone.jpg, which is never created. The size comes from the
// first item only. Edit numbers count up per slot from 1.
TEST_F(EditorCommands, InfoOfABackgroundEditNamesEveryItemAndMeasuresTheFirst) {
  const auto a = make_image(files_ / "a.png", 64, 48);
  const auto b = make_image(files_ / "b.webp", 10, 10);
  slot_.open({a, b, files_ / "gone.jpg"}, act::AddBackground{});
  EXPECT_EQ(
      info(),
      nlohmann::json::parse(
          R"({"kind":"background","names":["a.png","b.webp","gone.jpg"],"unit":"px","width":64,"height":48,"edit":1})"));
  // The next edit has a number of its own, which the page names in its commands about it.
  slot_.open({b}, act::Crop{});
  EXPECT_EQ(info()["edit"], 2);
}

// With no edit, or an empty list, the answer is Nothing to edit. The notes item is named by its
// full path, while missing.jpg and broken.pdf are named by file name only.
TEST_F(EditorCommands, InfoFailuresAreTheTextsThePageShows) {
  EXPECT_EQ(info_error(), "Nothing to edit");
  slot_.open({}, act::AddBackground{});
  EXPECT_EQ(info_error(), "Nothing to edit");
  slot_.open({files_ / "notes"}, act::Crop{});
  EXPECT_EQ(info_error(), "Can't read " + (files_ / "notes").string());
  slot_.open({files_ / "missing.jpg"}, act::Crop{});
  EXPECT_EQ(info_error(), "Can't read missing.jpg");
  write_text(files_ / "broken.pdf", "not a pdf");
  slot_.open({files_ / "broken.pdf"}, act::Crop{});
  EXPECT_EQ(info_error(), "Can't read broken.pdf");
  // With an empty tool folder the error names the missing tool: libvips for an image and ffmpeg
  // for a video.
  const EngineEnv no_tools{ToolDirs{{root_ / "no-tools"}, std::nullopt}, root_ / "Downloads"};
  slot_.open({make_image(files_ / "a.png", 8, 8)}, act::Crop{});
  EXPECT_EQ(run_editor_info(slot_, no_tools).error(), "libvips not found");
  // clip.mp4 is never made in this test, yet the answer is the tool error, so the tool is looked
  // for before the file is read.
  slot_.open({files_ / "clip.mp4"}, act::Crop{});
  EXPECT_EQ(run_editor_info(slot_, no_tools).error(), "ffmpeg not found");
}

// A full-size PNG is answered with the source bytes as they are, and the scratch folder is never
// even created.
TEST_F(EditorCommands, AFullPngIsTheFileItselfAndWritesNothing) {
  const auto png = make_image(files_ / "shot.png", 50, 40);
  slot_.open({png}, act::AddBackground{});
  const auto bytes = run_editor_image(slot_, env_, 0, true);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  EXPECT_EQ(*bytes, read_bytes(png));
  EXPECT_FALSE(fs::exists(scratch()));
}

// A HEIC is converted to PNG for the page; the full answer keeps 64 by 48, and nothing it wrote
// stays in scratch.
TEST_F(EditorCommands, AFullHeicComesAsAPngAndLeavesNoPreviewBehind) {
  const auto heic = make_image(files_ / "photo.heic", 64, 48);
  slot_.open({heic}, act::AddBackground{});
  const auto bytes = run_editor_image(slot_, env_, 0, true);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  EXPECT_EQ(png_size(*bytes), (std::pair<std::uint32_t, std::uint32_t>{64, 48}));
  EXPECT_TRUE(left_in(scratch()).empty());
}

// A preview scales the longer side down to at most 1400 and keeps the ratio. So 2800x1400 halves
// to 1400x700, 1000x2000 becomes 700x1400, and 300x200 stays as it is.
TEST_F(EditorCommands, PreviewsFitWithin1400PixelsAndAreNeverEnlarged) {
  struct Case {
    const char* name;
    int width, height;
    std::pair<std::uint32_t, std::uint32_t> preview;
  };
  const std::vector<Case> cases = {
      {"wide.jpg", 2800, 1400, {1400, 700}},
      {"tall.png", 1000, 2000, {700, 1400}},
      {"small.jpg", 300, 200, {300, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    slot_.open({make_image(files_ / c.name, c.width, c.height)}, act::Crop{});
    const auto bytes = run_editor_image(slot_, env_, 0, false);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(png_size(*bytes), c.preview);
    EXPECT_TRUE(left_in(scratch()).empty());
  }
}

// Full and preview are the same render 1400 px wide; the height follows the page ratio, 1400 ×
// 841.89 / 595.28 ≈ 1980.
TEST_F(EditorCommands, APdfPageIs1400PixelsWideFullOrNot) {
  slot_.open({make_pdf(files_ / "a4.pdf", 595.28, 841.89)}, act::Crop{});
  const auto preview = run_editor_image(slot_, env_, 0, false);
  const auto full = run_editor_image(slot_, env_, 0, true);
  ASSERT_TRUE(preview.has_value()) << preview.error();
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(*preview, *full);
  EXPECT_EQ(png_size(*preview), (std::pair<std::uint32_t, std::uint32_t>{1400, 1980}));
  EXPECT_TRUE(left_in(scratch()).empty());
}

TEST_F(EditorCommands, AVideoShowsOneFrame) {
  slot_.open({make_video(files_ / "clip.webm", 160, 90, 1.0)}, act::Crop{});
  const auto bytes = run_editor_image(slot_, env_, 0, false);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  EXPECT_EQ(png_size(*bytes), (std::pair<std::uint32_t, std::uint32_t>{160, 90}));
}

// Four threads ask for the same full HEIC at once. Each must get a whole 640x480 PNG, and none may
// leave a file in scratch.
TEST_F(EditorCommands, OverlappingCallsForOneItemEachGetTheirOwnPicture) {
  slot_.open({make_image(files_ / "photo.heic", 640, 480)}, act::AddBackground{});
  std::vector<std::expected<std::vector<std::uint8_t>, std::string>> results(4);
  std::vector<std::thread> threads;
  for (auto& r : results) threads.emplace_back([&] { r = run_editor_image(slot_, env_, 0, true); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(png_size(*r), (std::pair<std::uint32_t, std::uint32_t>{640, 480}));
  }
  EXPECT_TRUE(left_in(scratch()).empty());
}

TEST_F(EditorCommands, ImageFailuresAreTheTextsThePageShows) {
  // Index 2 is past the two items, which gives No such file. Index 1 is a file that does not
  // exist. The full request reports the system's text for it, while the preview reports Can't read
  // b.jpg.
  EXPECT_EQ(run_editor_image(slot_, env_, 0, true).error(), "Nothing to edit");
  const auto png = make_image(files_ / "a.png", 8, 8);
  slot_.open({png, files_ / "b.jpg"}, act::AddBackground{});
  EXPECT_EQ(run_editor_image(slot_, env_, 2, true).error(), "No such file");
  EXPECT_EQ(run_editor_image(slot_, env_, 1, true).error(), "No such file or directory");
  EXPECT_EQ(run_editor_image(slot_, env_, 1, false).error(), "Can't read b.jpg");
  slot_.open({files_ / "README"}, act::Crop{});
  EXPECT_EQ(run_editor_image(slot_, env_, 0, false).error(), "Can't read " + (files_ / "README").string());
}

// Only ASCII digits, with at most one leading +, are accepted, up to 18446744073709551615.
// Whitespace, a minus, a doubled +, hex, non-ASCII digits, an empty value and a missing header all
// give nullopt.
TEST(XIndex, OnlyAnUnsignedDecimalNumberNamesAnItem) {
  struct Case {
    std::optional<std::string> header;
    std::optional<std::size_t> index;
  };
  const std::vector<Case> cases = {
      {"0", 0},
      {"2", 2},
      {"+2", 2},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},  // one past the largest
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {" 2", std::nullopt},
      {"2 ", std::nullopt},
      {"\t2", std::nullopt},
      {"2a", std::nullopt},
      {"0x2", std::nullopt},
      {"++2", std::nullopt},
      {"\xd9\xa2", std::nullopt},  // an Arabic-Indic two
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> headers{{"content-type", "application/octet-stream"}};
    if (c.header) headers["x-index"] = *c.header;
    // The message quotes the header so empty and space-padded values can be told apart.
    EXPECT_EQ(parse_x_index(headers), c.index) << (c.header ? "\"" + *c.header + "\"" : "no header");
  }
}

// Outputs are named "<stem> With Background.png" in the source's folder. "+1" picks dog.png. A
// second save for cat adds " 2" instead of overwriting. The source is unchanged, and saved lists
// the paths in save order.
TEST_F(EditorCommands, SavesTheComposedImageBesideItsSourceAndRecordsIt) {
  const auto a = make_image(files_ / "cat.jpg", 8, 8);
  const auto b = make_image(files_ / "dog.png", 8, 8);
  const auto before = read_bytes(a);
  slot_.open({a, b}, act::AddBackground{});
  const std::vector<std::uint8_t> composed = {0x89, 'P', 'N', 'G', 1, 2, 3};
  ASSERT_TRUE(run_editor_save_background(slot_, env_, save_request(composed, "+1")).has_value());
  ASSERT_TRUE(run_editor_save_background(slot_, env_, save_request(composed, "0")).has_value());
  ASSERT_TRUE(run_editor_save_background(slot_, env_, save_request(composed, "0")).has_value());
  EXPECT_EQ(read_bytes(files_ / "dog With Background.png"), composed);
  EXPECT_EQ(read_bytes(files_ / "cat With Background.png"), composed);
  EXPECT_TRUE(fs::exists(files_ / "cat With Background 2.png"));
  EXPECT_EQ(read_bytes(a), before);
  EXPECT_EQ(slot_.take()->saved,
            (std::vector<fs::path>{files_ / "dog With Background.png", files_ / "cat With Background.png",
                                   files_ / "cat With Background 2.png"}));
}

// The checks run in order: an edit must exist, then the body must be raw, then x-index must parse,
// then it must name an item. None of the failures writes a file or records anything.
TEST_F(EditorCommands, SaveFailuresAreTheTextsThePageShows) {
  const auto a = make_image(files_ / "cat.jpg", 8, 8);
  const std::vector<std::uint8_t> png = {1, 2, 3};
  EXPECT_EQ(run_editor_save_background(slot_, env_, save_request(png)).error(), "Nothing to edit");
  slot_.open({a}, act::AddBackground{});
  auto json = save_request(png);
  // A JSON call carrying an index key still fails: the item must be named by the header, with the
  // image as raw bytes.
  json.raw = false;
  json.json = R"({"index":0})";
  json.body.clear();
  EXPECT_EQ(run_editor_save_background(slot_, env_, json).error(), "expected PNG bytes");
  json.headers.erase("x-index");
  EXPECT_EQ(run_editor_save_background(slot_, env_, json).error(), "expected PNG bytes");  // the body first
  EXPECT_EQ(run_editor_save_background(slot_, env_, save_request(png, std::nullopt)).error(), "missing x-index");
  EXPECT_EQ(run_editor_save_background(slot_, env_, save_request(png, "-1")).error(), "missing x-index");
  EXPECT_EQ(run_editor_save_background(slot_, env_, save_request(png, "1")).error(), "No such file");
  EXPECT_EQ(names_in(files_), (std::set<std::string>{"cat.jpg"}));
  EXPECT_TRUE(slot_.take()->saved.empty());
}

// Saves inside a read-only mount of the source folder. The image then lands in Downloads, and that
// path is recorded. The lambda returns an empty string when every check passes, or the first thing
// that went wrong.
TEST_F(EditorCommands, AnUnwritableSourceFolderSendsTheImageToDownloadsAndRecordsIt) {
  const auto a = make_image(files_ / "cat.jpg", 8, 8);
  fs::create_directories(env_.downloads_dir);
  const auto failure = kov::test::in_read_only_mount(files_, [&]() -> std::string {
    slot_.open({a}, act::AddBackground{});
    const auto saved = run_editor_save_background(slot_, env_, save_request({1, 2, 3}));
    if (!saved) return "save failed: " + saved.error();
    const auto recorded = slot_.take()->saved;
    const fs::path expected = env_.downloads_dir / "cat With Background.png";
    if (recorded != std::vector<fs::path>{expected}) return "recorded " + recorded.front().string();
    if (!fs::exists(expected)) return "nothing in Downloads";
    return "";
  });
  // nullopt from in_read_only_mount means the mount could not be made, so the test is skipped
  // instead of failed.
  if (!failure) GTEST_SKIP() << "no mount namespaces here";
  EXPECT_EQ(*failure, "");
}

// x-edit names the edit a save belongs to. Opening a second edit replaces the first as current but
// keeps it. A save and an image request for the first still work, and the output is recorded only
// into it.
TEST_F(EditorCommands, ASaveNamingItsEditWritesForThatEditEvenWhenALaterOneIsCurrent) {
  const auto a = make_image(files_ / "cat.jpg", 8, 8);
  const auto b = make_image(files_ / "dog.png", 8, 8);
  const auto first = slot_.open({a}, act::AddBackground{}).id;
  const auto second = slot_.open({b}, act::Crop{});
  EXPECT_EQ(second.replaced, first);
  auto request = save_request({1, 2, 3});
  request.headers["x-edit"] = std::to_string(first);
  ASSERT_TRUE(run_editor_save_background(slot_, env_, request).has_value());
  EXPECT_EQ(read_bytes(files_ / "cat With Background.png"), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(slot_.take_saved(first), std::vector<fs::path>{files_ / "cat With Background.png"});
  EXPECT_TRUE(slot_.take_saved(second.id).empty());
  EXPECT_EQ(run_editor_image(slot_, env_, 0, true, first).value(), read_bytes(a));

  // An edit that ended, or a header that is no number, writes nothing.
  slot_.take(first);
  EXPECT_EQ(run_editor_save_background(slot_, env_, request).error(), "Nothing to edit");
  EXPECT_EQ(run_editor_image(slot_, env_, 0, true, first).error(), "Nothing to edit");
  for (const char* bad : {"", "-1", "one", "1 "}) {
    request.headers["x-edit"] = bad;
    EXPECT_EQ(run_editor_save_background(slot_, env_, request).error(), "bad x-edit") << bad;
  }
  EXPECT_EQ(names_in(files_), (std::set<std::string>{"cat.jpg", "cat With Background.png", "dog.png"}));
}

// Twelve opens give ids 1 to 12, and is_current(nullopt) asks about the current edit. Only eight
// earlier edits are kept, so 1 to 3 are gone. Edit 4 lists /p/3.png, since the file names start at
// 0.
TEST(EditorSlotEdits, EarlierEditsStayUntilEndedAndTheOldestGoesPastTheLimit) {
  EditorSlot slot;
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 12; ++i) ids.push_back(slot.open({"/p/" + std::to_string(i) + ".png"}, act::AddBackground{}).id);
  EXPECT_EQ(ids.front(), 1u);
  EXPECT_EQ(ids.back(), 12u);
  EXPECT_TRUE(slot.is_current(12));
  EXPECT_TRUE(slot.is_current(std::nullopt));
  EXPECT_FALSE(slot.is_current(11));
  // Eight earlier edits are kept: 4 to 11.
  EXPECT_FALSE(slot.files(3).has_value());
  EXPECT_EQ(slot.files(4).value(), std::vector<fs::path>{"/p/3.png"});
  EXPECT_EQ(slot.take(11)->id, 11u);
  EXPECT_FALSE(slot.take(11).has_value());
  EXPECT_TRUE(slot.is_current(12)) << "ending an earlier edit leaves the current one";
  // drop_earlier removes every kept earlier edit but leaves the current one.
  slot.drop_earlier();
  EXPECT_FALSE(slot.files(4).has_value());
  EXPECT_EQ(slot.snapshot()->id, 12u);
  EXPECT_EQ(slot.take()->id, 12u);
  EXPECT_FALSE(slot.has_edit());
}

// background_item resolves the target first, and store_background writes afterwards. If the edit
// is taken in between, the file is still written, but the answer is Nothing to edit and no edit
// records it.
TEST_F(EditorCommands, AnEditEndedDuringTheSaveKeepsTheFileAndReportsNothingToEdit) {
  const auto a = make_image(files_ / "cat.jpg", 8, 8);
  slot_.open({a}, act::AddBackground{});
  const auto item = background_item(slot_, save_request({1, 2, 3}));
  ASSERT_EQ(item.value().path, a);
  slot_.take();  // the user cancels while the image is being written
  EXPECT_EQ(store_background(slot_, env_, *item, {1, 2, 3}).error(), "Nothing to edit");
  EXPECT_TRUE(fs::exists(files_ / "cat With Background.png"));
  EXPECT_FALSE(slot_.has_edit());

  // A newer edit takes the output into its own list.
  const auto b = make_image(files_ / "dog.png", 8, 8);
  slot_.open({b}, act::AddBackground{});
  // The resolved item still points at cat.jpg, so this output is numbered 2 and goes into the
  // newly opened edit's saved list.
  ASSERT_TRUE(store_background(slot_, env_, *item, {4}).has_value());
  EXPECT_EQ(slot_.take()->saved, std::vector<fs::path>{files_ / "cat With Background 2.png"});
}

}  // namespace
}  // namespace kov::test
