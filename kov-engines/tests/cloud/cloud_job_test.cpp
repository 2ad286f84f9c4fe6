// The whole Speak and Transcribe of real files against the fake console over HTTP: text from
// PDF, plain text and DOCX; audio uploaded as it is or extracted by the real ffmpeg; every failure
// and cancel leaving nothing behind.

#include "kov/engines/convert_file.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "cloud/cloud_env.hpp"
#include "cloud/console_reply.hpp"
#include "codecs/docx_writer.hpp"
#include "fake_console.hpp"
#include "fake_tools.hpp"
#include "image_test_support.hpp"
#include "kov/core/actions.hpp"
#include "media_fixtures.hpp"
#include "pdf_fixtures.hpp"
#include "tool_folders.hpp"

namespace kov::engines::cloud {

using namespace kov::core;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::FakeConsole;

// Runs each job through convert_file against a FakeConsole over HTTP, using a private environment
// already signed in and its own input and scratch folders.
class CloudJob : public ::testing::Test {
 protected:
  void SetUp() override {
    // The console URL points the engines at the fake, and the key signs them in without any
    // account file.
    cloud.set("KOV_CONSOLE_URL", console.base_url()).set("KOV_CONSOLE_KEY", "kovk_ana_s3cret");
    // The real PDF library and pandoc must be among the repository tools; ASSERT in SetUp stops
    // the test when they are missing.
    ASSERT_TRUE(test::repo_tool_present("libpdfium.so"));
    ASSERT_TRUE(test::repo_tool_present("pandoc"));
    // Every rendered artifact carries these bytes, so a saved output can be compared with them
    // exactly.
    console.set_audio("ID3 spoken audio");
    fs::create_directories(scratch);
  }
  void TearDown() override {
    // Every job removed its work folder.
    EXPECT_TRUE(test::names_in(scratch).empty());
  }

  // The job through the engine entry; gives the one published output.
  [[nodiscard]] std::expected<fs::path, EngineError> run(const fs::path& source, const Action& action,
                                                         const EngineEnv& env,
                                                         const CancelFlag& cancel = CancelFlag()) {
    // Each progress fraction is recorded, so the tests can compare the whole sequence.
    auto outcome = convert_file(env, source, action, cancel, [this](double f) { progress.push_back(f); });
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    // A success must save exactly one output; at(0) throws rather than reading past an empty list.
    EXPECT_EQ(outcome->kind, FileOutcome::Kind::Saved);
    EXPECT_EQ(outcome->outputs.size(), 1u);
    return outcome->outputs.at(0);
  }
  [[nodiscard]] std::expected<fs::path, EngineError> run(const fs::path& source, const Action& action) {
    return run(source, action, engines);
  }

  std::set<std::string> files_in_inputs() const { return test::names_in(inputs); }

  // The engines' environment reading the test's variables, its work folders in the test's scratch.
  EngineEnv signed_in(EngineEnv env) const {
    // The lookup reads cloud as it is at each call, so a test's later set() calls take effect on
    // jobs already configured.
    env.variables = cloud.lookup();
    // Work folders go under scratch, so TearDown can check that each job removed its own.
    env.scratch_root = scratch;
    return env;
  }

  // Members initialise in declaration order, and engines' initialiser reads cloud and scratch, so
  // both must be declared above it.
  FakeConsole console;
  test::CloudEnv cloud;  // signed in with a console key at the fake console
  test::TempDir tmp;
  fs::path inputs = tmp / "inputs";
  fs::path scratch = tmp / "scratch";
  EngineEnv engines = signed_in([] {
    // Repository tools come first, then the system's, which provide ffmpeg and ffprobe.
    std::vector<fs::path> dirs{test::repo_tools_dir()};
    for (auto& d : test::system_tools().dirs) dirs.push_back(d);
    return test::env_with_tool_dirs(dirs);
  }());
  std::vector<double> progress;
};

fs::path write_input(const fs::path& path, const std::string& bytes) {
  test::write_file(path, bytes);
  return path;
}

TEST_F(CloudJob, SpeakAPdfReadsItsText) {
  test::PdfFixture pdf;
  pdf.page("Hello from a PDF page").page("And a second page");
  fs::create_directories(inputs);
  pdf.write(inputs / "talk.pdf");

  // The two pages become one text joined by a blank line, as the request body check below shows.
  const auto out = run(inputs / "talk.pdf", act::Speak{});
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->filename(), "talk Voice.mp3");
  EXPECT_EQ(test::read_file(*out), "ID3 spoken audio");
  const auto requests = console.requests();
  ASSERT_EQ(requests.size(), 2u);  // the request, then the artifact
  EXPECT_EQ(requests[0].target, "/v1/kov/tts/render?wait=1");
  EXPECT_EQ(Json::parse(requests[0].body)["text"], "Hello from a PDF page\n\nAnd a second page");
  // The progress sequence is 0.1, 0.2, 0.9, then 1.0 twice.
  EXPECT_EQ(progress, (std::vector<double>{0.1, 0.2, 0.9, 1.0, 1.0}));
}

TEST_F(CloudJob, SpeakADocxThroughPandoc) {
  fs::create_directories(inputs);
  ASSERT_TRUE(write_docx_from_text("Đoạn đầu tiên\nSecond paragraph", inputs / "notes.docx"));
  const auto out = run(inputs / "notes.docx", act::Speak{});
  ASSERT_TRUE(out) << out.error().display();
  const std::string text = Json::parse(console.requests()[0].body)["text"];
  // Paragraphs from the DOCX are joined by a blank line, and the Vietnamese letters arrive
  // unchanged.
  EXPECT_EQ(text, "Đoạn đầu tiên\n\nSecond paragraph");
  // The output is named after the source's stem and saved beside it.
  EXPECT_EQ(files_in_inputs(), (std::set<std::string>{"notes.docx", "notes Voice.mp3"}));
}

TEST_F(CloudJob, SpeakTranslatesOnlyTextInAnotherLanguage) {
  const auto english = write_input(inputs / "english.txt",
                                   "  The quick brown fox jumps over the lazy dog while the farmer watches.\n\n");
  const auto vietnamese =
      write_input(inputs / "viet.txt", "Hôm nay trời đẹp, chúng tôi đi dạo trong công viên và nói chuyện.");

  // English text with target "vi" goes to the translate endpoint, with its surrounding blanks and
  // line breaks trimmed.
  const auto translated = run(english, act::Speak{"vi"});
  ASSERT_TRUE(translated) << translated.error().display();
  EXPECT_EQ(translated->filename(), "english Voice (VI).mp3");
  auto requests = console.requests();
  EXPECT_EQ(requests[0].target, "/v1/kov/media/translate?wait=1");
  EXPECT_EQ(
      requests[0].body,
      R"({"codec":"mp3","subtitles":false,"targets":["vi"],"text":"The quick brown fox jumps over the lazy dog while the farmer watches.","voice_id":"eve"})");

  const auto kept = run(vietnamese, act::Speak{"vi"});
  ASSERT_TRUE(kept) << kept.error().display();
  requests = console.requests();
  // Index 2 follows the first run's two requests (translate, then artifact); text already in
  // Vietnamese goes to the plain render.
  EXPECT_EQ(requests[2].target, "/v1/kov/tts/render?wait=1");
}

TEST_F(CloudJob, NothingIsSentForTextThatCannotBeSpoken) {
  const struct {
    const char* name;
    std::string bytes;
    EngineError want;
  } cases[] = {
      {"blank.txt", " \n\t\r\n \u3000", EngineError::message("No text to read in blank.txt")},
      {"old.doc", "\xD0\xCF\x11\xE0 not really a doc", EngineError::message("TXT isn't supported for old.doc")},
      {"empty.pdf", "", EngineError::unreadable("empty.pdf")},
  };
  for (const auto& c : cases) {
    const auto out = run(write_input(inputs / c.name, c.bytes), act::Speak{"en"});
    EXPECT_EQ(out.error(), c.want) << c.name;
  }
  EXPECT_TRUE(console.requests().empty());
  EXPECT_EQ(files_in_inputs(), (std::set<std::string>{"blank.txt", "old.doc", "empty.pdf"}));
}

TEST_F(CloudJob, SignedOutAsksForTheSignIn) {
  // Unsetting the key with no account file signs out; the error names the action being attempted.
  cloud.set("KOV_CONSOLE_KEY", std::nullopt);
  const auto audio = write_input(inputs / "talk.mp3", "not even audio");
  EXPECT_EQ(run(audio, act::Transcribe{}).error(),
            EngineError::message("Sign in with Google from the Kov tray icon to use Transcribe"));
  EXPECT_EQ(run(write_input(inputs / "a.txt", "words"), act::Speak{"vi"}).error(),
            EngineError::message("Sign in with Google from the Kov tray icon to use Speak"));
  EXPECT_TRUE(console.requests().empty());
}

TEST_F(CloudJob, TranscribeAnMp3UploadsItAsItIs) {
  fs::create_directories(inputs);
  ASSERT_TRUE(test::make_clip(inputs / "talk.mp3", test::sound(1.0)));
  const std::string bytes = test::read_file(inputs / "talk.mp3");
  const auto out = run(inputs / "talk.mp3", act::Transcribe{});
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->filename(), "talk Transcript.txt");
  // The fake's transcript has blanks and line breaks around it.
  EXPECT_EQ(test::read_file(*out), "Speech of talk.mp3 (" + std::to_string(bytes.size()) + " bytes).\n");
  const auto upload = console.requests()[0];
  EXPECT_EQ(upload.target, "/v1/kov/stt?wait=1");
  EXPECT_EQ(upload.file_name, "talk.mp3");
  // The MP3 is uploaded byte for byte, with no conversion.
  EXPECT_TRUE(upload.file_bytes == bytes);
  EXPECT_EQ(progress, (std::vector<double>{0.1, 0.2, 0.9, 1.0, 1.0}));
}

TEST_F(CloudJob, TranscribeAVideoUploadsItsExtractedSpeechTranslated) {
  fs::create_directories(inputs);
  ASSERT_TRUE(test::make_clip(inputs / "clip.mp4", test::clip(160, 120, 1.5)));
  const auto out = run(inputs / "clip.mp4", act::Transcribe{"vi"});
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->filename(), "clip Transcript (VI).txt");
  const auto upload = console.requests()[0];
  EXPECT_EQ(upload.target, "/v1/kov/media/translate-upload");
  // The video's sound is extracted into a work-folder file named speech.mp3 before upload.
  EXPECT_EQ(upload.file_name, "speech.mp3");
  EXPECT_EQ(upload.file_bytes.substr(0, 3), "ID3");  // an MP3 made by ffmpeg
  test::write_file(tmp / "uploaded.mp3", upload.file_bytes);
  EXPECT_EQ(
      test::run_command({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name,channels,sample_rate",
                         "-of", "csv=p=0", (tmp / "uploaded.mp3").string()})
          .out,
      "mp3,audio,16000,1\n");
  EXPECT_EQ(test::read_file(*out),
            "[vi] \n  Speech of speech.mp3 (" + std::to_string(upload.file_bytes.size()) + " bytes).\n");
}

TEST_F(CloudJob, TranscribeATranslatedMp3AndAPlainVideo) {
  fs::create_directories(inputs);
  ASSERT_TRUE(test::make_clip(inputs / "song.mp3", test::sound(1.0)));
  ASSERT_TRUE(test::make_clip(inputs / "film.mkv", test::clip(160, 120, 1.0)));
  console.set_transcript("words");
  const struct {
    const char* name;
    Action action;
    const char* endpoint;
    const char* uploaded;
    const char* output;
    const char* text;
  } cases[] = {
      {"song.mp3", act::Transcribe{"fr"}, "/v1/kov/media/translate-upload", "song.mp3", "song Transcript (FR).txt",
       "[fr] words\n"},
      {"film.mkv", act::Transcribe{}, "/v1/kov/stt?wait=1", "speech.mp3", "film Transcript.txt", "words\n"},
  };
  for (const auto& c : cases) {
    // Remembers how many requests came before, to find this run's first request.
    const std::size_t before = console.requests().size();
    const auto out = run(inputs / c.name, c.action);
    ASSERT_TRUE(out) << c.name << ": " << out.error().display();
    EXPECT_EQ(out->filename(), c.output);
    EXPECT_EQ(test::read_file(*out), c.text);
    const auto upload = console.requests().at(before);
    EXPECT_EQ(upload.target, c.endpoint);
    EXPECT_EQ(upload.file_name, c.uploaded);
  }
}

TEST_F(CloudJob, TheDirectUploadLimitIs20MillionBytes) {
  fs::create_directories(inputs);
  ASSERT_TRUE(test::make_clip(inputs / "base.mp3", test::sound(1.0)));
  const std::string base = test::read_file(inputs / "base.mp3");
  // Just below 20,000,000 bytes the file goes up as it is; at exactly 20,000,000 it is re-encoded
  // and sent as speech.mp3.
  for (const std::uintmax_t size : {std::uintmax_t{19'999'999}, std::uintmax_t{20'000'000}}) {
    std::string padded = base;
    padded.resize(size, '\0');  // trailing padding ffmpeg skips
    write_input(inputs / "big.mp3", padded);
    const std::size_t before = console.requests().size();
    ASSERT_TRUE(run(inputs / "big.mp3", act::Transcribe{})) << size;
    const auto upload = console.requests()[before];
    EXPECT_EQ(upload.file_name, size < 20'000'000 ? "big.mp3" : "speech.mp3") << size;
    // The output is removed so the next size writes under the same name.
    fs::remove(inputs / "big Transcript.txt");
  }
  // Without ffmpeg everything goes up as it is, a video too.
  const EngineEnv no_ffmpeg = signed_in(test::env_with_tool_dirs({test::repo_tools_dir()}));
  std::string padded = base;
  padded.resize(20'000'000, '\0');
  write_input(inputs / "big.mp3", padded);
  ASSERT_TRUE(run(inputs / "big.mp3", act::Transcribe{}, no_ffmpeg));
  // The last request is the artifact fetch, which carries no file; the upload is the one before
  // it.
  EXPECT_EQ(console.requests().back().file_name, std::nullopt);  // the artifact request
  EXPECT_EQ(console.requests()[console.requests().size() - 2].file_name, "big.mp3");
  write_input(inputs / "film.mkv", "not decoded without ffmpeg");
  // Without ffmpeg even bytes that are not a real video are uploaded unchanged.
  ASSERT_TRUE(run(inputs / "film.mkv", act::Transcribe{}, no_ffmpeg));
  EXPECT_EQ(console.requests()[console.requests().size() - 2].file_name, "film.mkv");
}

TEST_F(CloudJob, AVideoWithoutSoundHasNoAudioTrack) {
  fs::create_directories(inputs);
  ASSERT_TRUE(test::make_clip(inputs / "silent.mp4", test::clip(160, 120, 1.0, false)));
  // A video with no sound fails before any request, with nothing written beside it.
  EXPECT_EQ(run(inputs / "silent.mp4", act::Transcribe{}).error(),
            EngineError::message("No audio track in silent.mp4"));
  EXPECT_TRUE(console.requests().empty());
  EXPECT_EQ(files_in_inputs(), std::set<std::string>{"silent.mp4"});
}

TEST_F(CloudJob, CancelDuringFfmpegIsACancelNotAMissingTrack) {
  test::FakeTools tools;
  // The fake ffmpeg only sleeps, so the cancel must interrupt it and not wait 30 seconds.
  tools.install("ffmpeg", "exec sleep 30");
  const auto video = write_input(inputs / "long.mp4", "video bytes");
  CancelFlag cancel;
  // The thread's copy of cancel sets the same flag that run sees; the test depends on copies
  // sharing one flag.
  std::thread stopper([cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel.set();
  });
  const auto out = run(video, act::Transcribe{}, signed_in(EngineEnv{tools.dirs(), "Downloads"}), cancel);
  stopper.join();
  // Stopping the fake ffmpeg must read as a cancel, not as the missing-track error an empty
  // extract would give.
  EXPECT_EQ(out.error(), EngineError::cancelled());
  EXPECT_TRUE(console.requests().empty());
  EXPECT_EQ(files_in_inputs(), std::set<std::string>{"long.mp4"});
  const auto calls = tools.calls("ffmpeg");
  ASSERT_EQ(calls.size(), 1u);
  // Mono, 16 kHz, 48 kbit/s MP3, with the video stream dropped.
  EXPECT_TRUE(calls[0].starts_with("-nostdin -hide_banner -loglevel error -y -i " + video.string() +
                                   " -vn -ac 1 -ar 16000 -b:a 48k -f mp3 "))
      << calls[0];
  EXPECT_TRUE(calls[0].ends_with("/speech.mp3")) << calls[0];
  // The extract goes to a kov- work folder under scratch, which TearDown then finds removed.
  EXPECT_NE(calls[0].find(" " + (scratch / "kov-").string()), std::string::npos) << calls[0];  // in a work folder
}

TEST_F(CloudJob, TranscriptsAreTrimmedAndAnEmptyOneIsNoSpeech) {
  const auto audio = write_input(inputs / "talk.wav", "RIFF tiny");
  // U+2003 around the words is trimmed like ASCII blanks.
  console.set_transcript(" \n\t words here \u2003\n\n");
  const auto out = run(audio, act::Transcribe{});
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(test::read_file(*out), "words here\n");
  fs::remove(*out);
  console.set_transcript(" \n \n");
  // A transcript of only blanks counts as no speech, and no output is left behind.
  EXPECT_EQ(run(audio, act::Transcribe{}).error(), EngineError::message("No speech found in talk.wav"));
  EXPECT_EQ(files_in_inputs(), std::set<std::string>{"talk.wav"});
}

TEST_F(CloudJob, ServiceFailuresLeaveNothing) {
  const auto text = write_input(inputs / "a.txt", "Some words to read aloud.");
  console.fail_jobs("voice engine down");
  // The job fails after one poll, so the failure comes from a poll and not from the first reply.
  console.set_polls_before_done(1);
  EXPECT_EQ(run(text, act::Speak{}).error(), EngineError::failed("Kov: voice engine down"));
  console.fail_jobs(std::nullopt);
  console.script_reply("/v1/kov/artifacts/", 500, "");
  // A 500 on the artifact fails the job without leaving a partial output beside the source.
  EXPECT_EQ(run(text, act::Speak{}).error(), EngineError::failed("Kov download failed (500)"));
  EXPECT_EQ(files_in_inputs(), std::set<std::string>{"a.txt"});
}

TEST_F(CloudJob, CancelWhileTheServiceWorksSendsOneDelete) {
  const auto text = write_input(inputs / "a.txt", "Some words to read aloud.");
  console.set_polls_before_done(5);
  CancelFlag cancel;
  std::thread stopper([cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel.set();
  });
  const auto out = run(text, act::Speak{}, engines, cancel);
  stopper.join();
  EXPECT_EQ(out.error(), EngineError::cancelled());
  // The cancel sends exactly one DELETE for the job, and no GET to the jobs path.
  EXPECT_EQ(console.count("DELETE", "/v1/kov/jobs/"), 1);
  EXPECT_EQ(console.count("GET", "/v1/kov/jobs/"), 0);
  EXPECT_EQ(files_in_inputs(), std::set<std::string>{"a.txt"});
}

// Whatever the console is doing (silent on the request, the job or the artifact, a job that runs
// for ever, an artifact that never ends), a cancel ends the Speak job within two seconds, with
// nothing left beside the source.
TEST_F(CloudJob, ACancelledSpeakEndsWithinTwoSecondsWhateverItWaitsFor) {
  const auto text = write_input(inputs / "a.txt", "Some words to read aloud.");
  using std::chrono::milliseconds;
  const struct {
    const char* what;
    std::function<void(FakeConsole&)> arrange;
    milliseconds cancel_after;
  } cases[] = {
      {"a silent speech request", [](FakeConsole& c) { c.misbehave("/v1/kov/tts/", test::Misbehaviour::Silence); },
       milliseconds(600)},
      {"a job that runs for ever", [](FakeConsole& c) { c.set_polls_before_done(1'000'000); }, milliseconds(600)},
      {"a silent look at the job (after the first wait)",
       [](FakeConsole& c) {
         c.set_polls_before_done(2);
         c.misbehave("/v1/kov/jobs/", test::Misbehaviour::Silence);
       },
       milliseconds(2000)},
      {"a silent artifact", [](FakeConsole& c) { c.misbehave("/v1/kov/artifacts/", test::Misbehaviour::Silence); },
       milliseconds(600)},
      {"an artifact that drips", [](FakeConsole& c) { c.misbehave("/v1/kov/artifacts/", test::Misbehaviour::Drip); },
       milliseconds(600)},
      {"an endless artifact",
       [](FakeConsole& c) { c.misbehave("/v1/kov/artifacts/", test::Misbehaviour::EndlessBody); }, milliseconds(600)},
  };
  for (const auto& c : cases) {
    // Each case gets its own console, so one case's misbehaviour cannot affect the next.
    FakeConsole console_of_case;
    cloud.set("KOV_CONSOLE_URL", console_of_case.base_url());
    c.arrange(console_of_case);
    CancelFlag cancel;
    // Atomic because the stopper thread writes the time while this thread later reads it.
    std::atomic<Clock::time_point> cancelled_at{};
    std::thread stopper([cancel, &cancelled_at, after = c.cancel_after] {
      std::this_thread::sleep_for(after);
      cancelled_at = Clock::now();
      cancel.set();
    });
    const auto out = run(text, act::Speak{}, engines, cancel);
    const auto ended = Clock::now();
    stopper.join();
    EXPECT_EQ(out.error(), EngineError::cancelled()) << c.what;
    // Measured from the moment the flag was set, not from the start of the run.
    EXPECT_LT(ended - cancelled_at.load(), std::chrono::seconds(2)) << c.what;
    EXPECT_EQ(files_in_inputs(), std::set<std::string>{"a.txt"}) << c.what;
    // Misbehaviours are ended before console_of_case goes out of scope at the end of the
    // iteration.
    console_of_case.end_misbehaviours();
  }
}

// An artifact streams into the job's hidden output as it arrives: an endless one grows that file,
// never the program's memory, until the job is cancelled and the file removed.
TEST_F(CloudJob, AnEndlessArtifactGrowsTheOutputFileNotTheMemory) {
  const auto text = write_input(inputs / "a.txt", "Some words to read aloud.");
  console.misbehave("/v1/kov/artifacts/", test::Misbehaviour::EndlessBody);
  // Size of the first hidden .kovpartial output among the inputs; 0 while none exists or its size
  // cannot be read.
  const auto partial_size = [this]() -> std::uintmax_t {
    for (const auto& name : files_in_inputs()) {
      if (name.ends_with(".kovpartial")) {
        std::error_code ec;
        const auto size = fs::file_size(inputs / name, ec);
        return ec ? 0 : size;
      }
    }
    return 0;
  };
  const auto rss_before = test::resident_bytes();
  CancelFlag cancel;
  std::uint64_t rss_while = 0;
  std::thread watcher([&, cancel] {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // Waits until 64 MiB is on disk or 30 seconds pass, then samples memory and cancels.
    while (partial_size() < 64u * 1024 * 1024 && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    rss_while = test::resident_bytes();
    cancel.set();
  });
  const auto out = run(text, act::Speak{}, engines, cancel);
  watcher.join();
  EXPECT_EQ(out.error(), EngineError::cancelled());
  // Less than 32 MiB of growth while 64 MiB sits in the partial file shows the body went to disk,
  // not into memory.
  EXPECT_LT(rss_while, rss_before + 32u * 1024 * 1024) << "the artifact was held in memory";
  EXPECT_EQ(files_in_inputs(), std::set<std::string>{"a.txt"});
}

}  // namespace
}  // namespace kov::engines::cloud
