/*
 * Exercises how the wheel reacts to file drags and what it reports to its page and its dispatcher.
 * Each test opens the wheel through `open_wheel` and then feeds Enter, Over, Drop and Leave events
 * to the "wheel" window through the fixture. The first Enter fixes the ring's segments and sends
 * one "wheel:open" payload. Later hovers send only changes, and a drop either dispatches the
 * segment's work or just hides the wheel. Pure helpers are checked directly on their own inputs:
 * the hit test, the payload JSON writer and the quoted path list.
 */
#include "wheel/wheel_drag_events.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "wheel/wheel_payload.hpp"
#include "wheel/wheel_window.hpp"
#include "wheel_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using kov::app::WheelPhase;
using kov::core::WheelRing;
using kov::desktop::PointF;
using Strings = std::vector<std::string>;

// Inherits the test harness and the wheel fixture, so each test starts with a hidden wheel, all
// tools present and empty event and call recorders.
class WheelDragEvents : public ::testing::Test, public kov::test::WheelFixture {
 protected:
  // A scratch folder for items that must really exist (folders).
  std::filesystem::path scratch(const std::string& name) { return home() / name; }

  void open(WheelRing ring = WheelRing::Formats) { kov::app::open_wheel(app(), ring, PointF{500, 500}); }

  // Opens the wheel and lets `paths` enter it; returns the "wheel:open" payload.
  std::string open_with(std::vector<std::string> paths, WheelRing ring = WheelRing::Formats) {
    // The first Enter only counts while the wheel is probing, so the wheel must be opened before
    // the paths enter.
    open(ring);
    // Events from the opening are dropped, so the Enter must produce exactly one event for the
    // payload to be returned.
    desk.clear_events();
    enter(std::move(paths));
    const auto ev = wheel_events();
    // "wheel:open " is 11 characters, so substr(11) leaves the JSON; any other outcome yields a
    // marker text that fails a comparison readably.
    return ev.size() == 1 && ev[0].starts_with("wheel:open ") ? ev[0].substr(11) : "(no wheel:open)";
  }

  // Drops `paths` on the middle of the segment titled `title`.
  void drop_on(const std::string& title, std::vector<std::string> paths) {
    // Segment order comes from the state's slots, and `segment_point` needs the slot count to find
    // the middle of segment i.
    const auto s = state();
    for (std::size_t i = 0; i < s.slots.size(); ++i)
      if (kov::core::action_title(s.slots[i]) == title)
        return drop(std::move(paths), kov::test::segment_point(i, s.slots.size()));
    // Reached only when no slot carries the title, so a misspelt or absent segment fails the test
    // instead of dropping nowhere.
    ADD_FAILURE() << "no segment " << title;
  }
};

struct Offer {
  const char* name;
  WheelRing ring;
  std::vector<std::string> items;  // names under the scratch folder; a trailing "/" makes a folder
  // The whole JSON expected after "wheel:open ", including null reasons for segments whose tool is
  // present.
  std::string payload;
};

TEST_F(WheelDragEvents, TheOfferDependsOnTheItemsAndTheRing) {
  const Offer cases[] = {
      {"one HEIC photo",
       WheelRing::Formats,
       {"photo.heic"},
       R"({"ring":"formats","labels":["JPG","PNG","WEBP","AVIF","TIFF","BMP","PDF"],"caption":"HEIC","reasons":[null,null,null,null,null,null,null]})"},
      {"one JPG photo: HEIC is never a segment",
       WheelRing::Formats,
       {"photo.JPEG"},
       R"({"ring":"formats","labels":["PNG","WEBP","AVIF","TIFF","BMP","PDF"],"caption":"JPG","reasons":[null,null,null,null,null,null]})"},
      {"an unknown file converts to nothing",
       WheelRing::Formats,
       {"notes"},
       R"({"ring":"formats","labels":[],"caption":"FILE","reasons":[]})"},
      {"an unknown file can still be zipped",
       WheelRing::Actions,
       {"notes.xyz"},
       R"({"ring":"actions","labels":["Zip"],"caption":"FILE","reasons":[null]})"},
      {"a folder and a PDF",
       WheelRing::Actions,
       {"stuff/", "doc.pdf"},
       R"({"ring":"actions","labels":["Zip"],"caption":"2 FILES","reasons":[null]})"},
      {"a folder named like a PDF, action ring",
       WheelRing::Actions,
       {"Report.pdf/"},
       R"({"ring":"actions","labels":["Zip"],"caption":"PDF","reasons":[null]})"},
      {"a folder named like a PDF, conversion ring",
       WheelRing::Formats,
       {"Report.pdf/"},
       R"({"ring":"formats","labels":["JPG","PNG","TXT","DOCX"],"caption":"PDF","reasons":[null,null,null,null]})"},
      {"Crop only for a single item",
       WheelRing::Actions,
       {"a.png", "b.jpg"},
       R"({"ring":"actions","labels":["Compress","Compress for Sharing","Add Background","Remove Metadata","Zip"],"caption":"2 FILES","reasons":[null,null,null,null,null]})"},
      {"a photo and a song share only what both offer",
       WheelRing::Actions,
       {"a.png", "b.mp3"},
       R"({"ring":"actions","labels":["Compress","Compress for Sharing","Remove Metadata","Zip"],"caption":"2 FILES","reasons":[null,null,null,null]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture per case gives each case its own home folder, a hidden wheel and empty event
    // recorders.
    kov::test::WheelFixture f;
    std::vector<std::string> paths;
    for (auto name : c.items) {
      // Only names ending in "/" become real folders; plain files are passed as paths that need
      // not exist, so the offer depends on the name alone. "Report.pdf/" thus becomes a folder
      // that is captioned PDF yet offered only Zip on the action ring.
      const bool folder = name.ends_with('/');
      if (folder) name.pop_back();
      const auto p = f.home() / name;
      if (folder) std::filesystem::create_directory(p);
      paths.push_back(p.string());
    }
    kov::app::open_wheel(f.app(), c.ring, PointF{500, 500});
    f.enter(paths);
    // Entering must produce exactly one event, so any hover or hide sent on Enter would fail here.
    ASSERT_EQ(f.wheel_events().size(), 1u);
    EXPECT_EQ(f.wheel_events()[0], "wheel:open " + c.payload);
    EXPECT_EQ(f.state().phase, WheelPhase::Dragging);
  }
}

struct Missing {
  const char* name;
  kov::test::Tools tools;
  std::string item;
  WheelRing ring;
  // The expected JSON array of reasons, one per segment, in segment order.
  std::string reasons;
};

TEST_F(WheelDragEvents, SegmentsWhoseToolIsMissingCarryTheReason) {
  const Missing cases[] = {
      {"video without ffmpeg", kov::test::Tools::NoFfmpeg, "clip.mp4", WheelRing::Formats,
       R"(["Needs ffmpeg","Needs ffmpeg","Needs ffmpeg","Needs ffmpeg","Needs ffmpeg"])"},
      {"PDF without PDFium", kov::test::Tools::NoPdfium, "doc.pdf", WheelRing::Formats,
       R"(["Needs PDFium","Needs PDFium","Needs PDFium","Needs PDFium"])"},
      {"photo without libvips, BMP also needs ffmpeg", kov::test::Tools::None, "a.heic", WheelRing::Formats,
       R"(["Needs libvips","Needs libvips","Needs libvips","Needs libvips","Needs libvips","Needs ffmpeg","Needs libvips"])"},
      {"Zip and Add Background need no tool", kov::test::Tools::None, "a.png", WheelRing::Actions,
       R"(["Needs libvips","Needs libvips","Needs libvips",null,"Needs libvips",null])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kov::test::WheelFixture f;
    // The fixture's constructor has just put every tool back, so the case's tool set has to be
    // applied after it.
    kov::test::set_tools(c.tools);
    kov::app::open_wheel(f.app(), c.ring, PointF{500, 500});
    f.enter({"/data/" + c.item});
    const std::string ev = f.wheel_events().at(0);
    // `"reasons":` is 10 characters long, so the rest is the array followed by the payload's
    // closing brace.
    EXPECT_EQ(ev.substr(ev.find("\"reasons\":") + 10), c.reasons + "}");
  }
}

// The first Enter is ignored while hidden. An Enter with no items leaves the wheel probing. Once
// items have entered, a drag that leaves and comes back neither replaces the paths nor sends a
// second "wheel:open".
TEST_F(WheelDragEvents, EnterActsOnlyOnAProbingWheelWithItems) {
  enter({"/photos/a.heic"});  // hidden
  EXPECT_EQ(state().phase, WheelPhase::Hidden);
  EXPECT_TRUE(state().paths.empty());

  open();
  enter({});  // no items
  EXPECT_EQ(state().phase, WheelPhase::Probing);

  enter({"/photos/a.heic"});
  leave();
  enter({"/photos/b.mp4", "/photos/c.mp4"});  // the drag comes back: ignored
  EXPECT_EQ(state().paths, (std::vector<std::filesystem::path>{"/photos/a.heic"}));
  const auto events = wheel_events();
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const auto& e) { return e.starts_with("wheel:open"); }), 1);
}

TEST_F(WheelDragEvents, EnterLogsTheTimeSinceTheTap) {
  open();
  advance(28ms);
  enter({"/photos/a.heic"});
  // The 28 ms advanced between the opening and the Enter is the figure logged.
  EXPECT_EQ(log_messages(), Strings{"probe: files entered 28 ms after the tap"});
}

TEST_F(WheelDragEvents, HoverIsSentOnlyWhenTheSegmentChanges) {
  open();
  // No items have entered yet, so a hover over segment 1 of 7 sends nothing.
  over(kov::test::segment_point(1, 7));  // still probing: nothing
  EXPECT_TRUE(wheel_events().empty());
  enter({"/photos/a.heic"});
  desk.clear_events();

  // Only the first of the next six positions changes the hovered segment. The point at radius 120
  // is still segment 1, and the two hub points and (300, 300) all mean no segment, so only the
  // first of these sends null.
  over(kov::test::segment_point(1, 7));
  over(kov::test::segment_point(1, 7, 1.0, 120));  // same segment, elsewhere
  over({160, 160});                                // the hub
  over({165, 150});
  over({300, 300});  // outside the ring
  over(kov::test::segment_point(6, 7));
  leave();
  // The second Leave finds nothing hovered yet still sends null, which the expected list shows as
  // its two trailing nulls.
  leave();  // Leave always sends null
  EXPECT_EQ(wheel_events(),
            (Strings{"wheel:hover 1", "wheel:hover null", "wheel:hover 6", "wheel:hover null", "wheel:hover null"}));
  EXPECT_FALSE(state().hovered.has_value());
}

TEST_F(WheelDragEvents, LeaveSendsNullEvenWithoutState) {
  // Emptying the wheel slot leaves the handler no state to read.
  app().wheel_slot().clear();
  leave();
  EXPECT_EQ(wheel_events(), Strings{"wheel:hover null"});
}

struct Hit {
  PointF at;
  double scale;
  // The expected segment, or none for the hub and for points outside the ring.
  std::optional<std::size_t> segment;
};

TEST(WheelHit, RingBoundsAndBordersInLogicalPixels) {
  const Hit cases[] =
      {
          {{160, 100}, 1.0, 0},  {{220, 160}, 1.0, 1}, {{160, 220}, 1.0, 2}, {{100, 160}, 1.0, 3},
          {{160, 103}, 1.0, {}}, {{160, 102}, 1.0, 0}, {{160, 10}, 1.0, 0},  {{160, 9}, 1.0, {}},
          {{220, 100}, 1.0, 1},   // on the border between 0 and 1: the later one
          {{240, 93}, 1.5, 0},    // logical (160, 62)
          {{240, 180}, 1.5, {}},  // logical (160, 120): in the hub
          {{240, 18}, 1.5, 0},    // logical (160, 12)
          {{240, 18}, 1.0, {}},   // the same position unscaled lies outside the ring
      };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.at.x << "," << c.at.y << " x" << c.scale);
    // With 4 segments, 0 is at the top, 1 on the right, 2 at the bottom and 3 on the left, around
    // the centre (160, 160). (160, 102) lies 58 from the centre and is in the ring, while (160,
    // 103) at 57 is in the hub. (160, 10) at 150 is in the ring, while (160, 9) at 151 is outside
    // it. (240, 18) unscaled lies about 163 from the centre.
    EXPECT_EQ(kov::app::wheel_hit(c.at, c.scale, 4), c.segment);
  }
  // A wheel with no segments hits nothing, even inside the ring's bounds.
  EXPECT_EQ(kov::app::wheel_hit({160, 60}, 1.0, 0), std::nullopt);
}

TEST_F(WheelDragEvents, DropStartsTheSegmentsWork) {
  struct Case {
    const char* item;
    WheelRing ring;
    const char* segment;
    const char* dispatched;
    bool hidden_at_once;  // the editor opens: the wheel leaves the screen before it
  };
  const Case cases[] = {
      {"/p/a.jpg", WheelRing::Formats, "PNG", "job PNG /p/a.jpg", false},
      {"/p/a.jpg", WheelRing::Actions, "Compress", "job Compress /p/a.jpg", false},
      {"/p/a.jpg", WheelRing::Actions, "Crop", "editor Crop /p/a.jpg", true},
      {"/p/a.jpg", WheelRing::Actions, "Add Background", "editor Add Background /p/a.jpg", true},
      {"/p/a.pdf", WheelRing::Actions, "Speak", "sign-in Speak /p/a.pdf", false},
      {"/p/a.mp4", WheelRing::Actions, "Transcribe", "sign-in Transcribe /p/a.mp4", false},
      {"/p/a.pdf", WheelRing::Actions, "Split PDF", "job Split PDF /p/a.pdf", false},
      {"/p/a.mp4", WheelRing::Actions, "Zip", "job Zip /p/a.mp4", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.item) + " " + c.segment);
    kov::test::WheelFixture f;
    kov::app::open_wheel(f.app(), c.ring, PointF{500, 500});
    f.enter({c.item});
    const auto s = f.state();
    std::size_t i = 0;
    while (i < s.slots.size() && kov::core::action_title(s.slots[i]) != c.segment) ++i;
    ASSERT_LT(i, s.slots.size());
    f.drop({c.item}, kov::test::segment_point(i, s.slots.size()));
    // Each drop records one dispatch whose kind, job, editor or sign-in, depends on the segment.
    EXPECT_EQ(f.dropped, Strings{c.dispatched});
    auto events = f.wheel_events();
    if (c.hidden_at_once) {
      EXPECT_EQ(f.state().phase, WheelPhase::Hidden);
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back(), "wheel:hide null");
      events.pop_back();
      const auto& before = f.calls_when_editor_opened;
      // `calls_when_editor_opened` holds the window calls made before the editor opened; "hide
      // wheel" among them means the wheel was hidden first.
      EXPECT_NE(std::find(before.begin(), before.end(), "hide wheel"), before.end())
          << "the editor opened under the wheel";
    } else {
      EXPECT_NE(f.state().phase, WheelPhase::Hidden);
    }
    ASSERT_FALSE(events.empty());
    // Whatever the kind, the last event left is the index of the dropped segment.
    EXPECT_EQ(events.back(), "wheel:dropped " + std::to_string(i));
    EXPECT_EQ(f.log_messages().back(), std::string("drop: ") + c.segment + " on 1 file(s): [\"" + c.item + "\"]");
  }
}

TEST_F(WheelDragEvents, ADropQueuesTheDroppedPathsInDropOrderAndHidesAfter350Ms) {
  open(WheelRing::Actions);
  // b comes before a on purpose, so the job and the log keep the drop's order rather than a sorted
  // one.
  enter({"/p/b.txt", "/p/a.txt"});
  drop_on("Zip", {"/p/b.txt", "/p/a.txt"});
  EXPECT_EQ(dropped, Strings{"job Zip /p/b.txt /p/a.txt"});
  EXPECT_EQ(log_messages().back(), R"(drop: Zip on 2 file(s): ["/p/b.txt", "/p/a.txt"])");
  // The drop arms a 350 ms hide: at 349 ms the wheel is still up, and one more millisecond hides
  // it.
  advance(349ms);
  EXPECT_NE(state().phase, WheelPhase::Hidden);
  advance(1ms);
  EXPECT_EQ(state().phase, WheelPhase::Hidden);
  EXPECT_EQ(wheel_events().back(), "wheel:hide null");
}

TEST_F(WheelDragEvents, ADropThatHitsNoUsableSegmentOnlyHidesTheWheel) {
  struct Case {
    const char* name;
    kov::test::Tools tools;
    const char* item;
    PointF at;
  };
  const Case cases[] = {
      {"a dimmed segment", kov::test::Tools::NoFfmpeg, "/v/clip.mp4", kov::test::segment_point(0, 5)},
      {"outside the ring", kov::test::Tools::All, "/v/clip.mp4", {315, 160}},
      {"the hub", kov::test::Tools::All, "/v/clip.mp4", {160, 160}},
      {"a wheel without segments", kov::test::Tools::All, "/v/notes", kov::test::segment_point(0, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kov::test::WheelFixture f;
    kov::test::set_tools(c.tools);
    kov::app::open_wheel(f.app(), WheelRing::Formats, PointF{500, 500});
    // 10 ms keeps the probe log line known and stays well short of the probe's 150 ms hide.
    f.advance(10ms);
    f.enter({c.item});
    f.desk.clear_events();
    f.drop({c.item}, c.at);
    EXPECT_EQ(f.wheel_events(), Strings{"wheel:hide null"});
    EXPECT_EQ(f.state().phase, WheelPhase::Hidden);
    EXPECT_TRUE(f.dropped.empty());
    // The probe line alone shows that no "drop:" line was written.
    EXPECT_EQ(f.log_messages(), Strings{"probe: files entered 10 ms after the tap"});  // no "drop:" line
    EXPECT_EQ(f.window_calls().back(), "hide wheel");
  }
}

TEST_F(WheelDragEvents, DropIsHitTestedAtTheWindowsScale) {
  desk.set_window_scale("wheel", 1.5);
  open(WheelRing::Actions);
  enter({"/p/a.mp4"});  // six segments: Compress at the top
  // At scale 1.5 the physical point (240, 93) is logical (160, 62), 98 above the centre, which is
  // segment 0.
  drop({"/p/a.mp4"}, {240, 93});
  EXPECT_EQ(dropped, Strings{"job Compress /p/a.mp4"});
}

TEST_F(WheelDragEvents, DropAndButtonReleaseHideTheWheelOnce) {
  open();
  enter({"/photos/a.heic"});
  drop_on("JPG", {"/photos/a.heic"});
  // A 150 ms hide follows the drop's own 350 ms one. Over the next second the wheel must be hidden
  // once, with one hide event and one window hide.
  kov::app::hide_wheel_later(app(), 150ms);  // the release right after the drop
  advance(1s);
  const auto events = wheel_events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "wheel:hide null"), 1);
  const auto calls = desk.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "hide wheel"), 1);
}

TEST_F(WheelDragEvents, OnlyTheWheelWindowsDragsAreActedOn) {
  kov::desktop::WindowSpec other;
  other.label = "editor";
  other.file_drops = true;
  ASSERT_TRUE(desk.create_window(other).has_value());
  open();
  // The editor window takes file drops too, but events labelled "editor" must not reach the
  // wheel's state.
  desk.drag("editor", {kov::desktop::DragKind::Enter, {"/photos/a.heic"}, {160, 60}});
  EXPECT_EQ(state().phase, WheelPhase::Probing);
  enter({"/photos/a.heic"});
  desk.clear_events();
  desk.drag("editor", {kov::desktop::DragKind::Over, {}, kov::test::segment_point(0, 7)});
  desk.drag("editor", {kov::desktop::DragKind::Drop, {"/photos/a.heic"}, kov::test::segment_point(0, 7)});
  desk.drag("editor", {kov::desktop::DragKind::Leave, {}, {}});
  // Even a Leave from that window sends no "wheel:hover null".
  EXPECT_TRUE(desk.events().empty());
  EXPECT_TRUE(dropped.empty());
  EXPECT_EQ(state().phase, WheelPhase::Dragging);
}

TEST_F(WheelDragEvents, PathsThatAreNotValidUtf8AreLoggedAndQueuedUnharmed) {
  const std::string bad = "/p/caf\xe9.mp4";  // Latin-1 byte in a UTF-8 world
  open(WheelRing::Actions);
  enter({bad});
  // The first 31 characters show that a payload was still written for the action ring despite the
  // invalid byte.
  EXPECT_EQ(wheel_events().back().substr(0, 31), "wheel:open {\"ring\":\"actions\",\"l");
  drop_on("Zip", {bad});
  // In the log, the invalid byte appears as the three-byte sequence spelt out in the expected
  // string.
  EXPECT_EQ(log_messages().back(), "drop: Zip on 1 file(s): [\"/p/caf\xEF\xBF\xBD.mp4\"]");
  ASSERT_EQ(dropped.size(), 1u);
  // The job gets the path's own bytes, not the display text.
  EXPECT_EQ(dropped[0], "job Zip /p/caf\xEF\xBF\xBD.mp4");
}

TEST(WheelPayloadJson, NeverThrowsOnTextThatIsNotUtf8) {
  // The fields are given in the order the JSON writes them: ring, labels, caption and reasons.
  // Both the label and the caption end in bytes that are not valid UTF-8.
  const kov::app::WheelPayload p{"formats", {"A\xff"}, "x\xc3", {std::nullopt}};
  std::string json;
  EXPECT_NO_THROW(json = kov::app::wheel_payload_json(p));
  EXPECT_EQ(json,
            "{\"ring\":\"formats\",\"labels\":[\"A\xEF\xBF\xBD\"],\"caption\":\"x\xEF\xBF\xBD\",\"reasons\":[null]}");
}

TEST(QuotedPathList, EscapesLikeTheLogExpects) {
  struct Case {
    std::vector<std::filesystem::path> paths;
    std::string text;
  };
  const Case cases[] = {
      {{}, "[]"},
      {{"C:\\Pictures\\photo.heic"}, R"(["C:\\Pictures\\photo.heic"])"},
      {{"C:\\a.txt", "C:\\b.txt"}, R"(["C:\\a.txt", "C:\\b.txt"])"},
      {{"/a \"quoted\" name"}, R"(["/a \"quoted\" name"])"},
      {{"/t\tr\rn\n"}, R"(["/t\tr\rn\n"])"},
      {{std::string("/nul\0bell\x07"
                    "del\x7f",
                    14)},
       R"(["/nul\u{0}bell\u{7}del\u{7f}"])"},
      {{"/c1\xc2\x85x"}, R"(["/c1\u{85}x"])"},
      {{"/Ảnh đẹp 🌅.heic"}, R"(["/Ảnh đẹp 🌅.heic"])"},
      {{"/bad\xff"}, "[\"/bad\xEF\xBF\xBD\"]"},
      {{"/rlo\xe2\x80\xaegpj.exe"}, R"(["/rlo\u{202e}gpj.exe"])"},
  };
  for (const auto& c : cases) EXPECT_EQ(kov::app::quoted_path_list(c.paths), c.text);
}

}  // namespace
