/*
 * Tests the cloud speech requests. The first test covers the pure helpers that sort a job's
 * artifacts, pick its audio artifact and gather segment texts. The rest run transcription and
 * text-to-speech against a FakeConsole through a fixture. The fixture points a fresh client at the
 * fake console, writes a small audio file, and wraps cloud_transcribe and cloud_render_audio so
 * that each call gives back either a string or an EngineError. finished_job scripts the next job
 * reply on a path, so a test queues an unusual finished job just before the call that reads it.
 * Progress fractions sent to record pile up in progress across every call within one test.
 */
#include "cloud/speech_requests.hpp"

#include <gtest/gtest.h>

#include "fake_console.hpp"
#include "kov/core/try.hpp"
#include "test_support.hpp"

namespace kov::engines::cloud {
namespace {

using test::ArtifactLinks;
using test::FakeConsole;

// A poll sleep that returns at once, so jobs that need polling never wait in these tests.
const PollSleep kNoWait = [](auto) {};

TEST(SpeechArtifacts, ListPickAndSegments) {
  // Five entries: one has a number for its URL, and one has a name that is only the extension.
  const Json job{{"artifacts", {{"b.mp3", "/b"}, {"a.wav", "/aw"}, {"a.mp3", "/a"}, {"c.mp3", 7}, {".mp3", "/dot"}}}};
  // The entries come back sorted by name, and the entry whose URL is not a string is dropped.
  // ".mp3" sorts first because '.' comes before letters.
  EXPECT_EQ(artifact_list(job), (ArtifactList{{".mp3", "/dot"}, {"a.mp3", "/a"}, {"a.wav", "/aw"}, {"b.mp3", "/b"}}));
  // An artifacts field that is not an object, or a reply that is not an object, gives an empty
  // list rather than an error.
  EXPECT_TRUE(artifact_list(Json{{"artifacts", "x"}}).empty());
  EXPECT_TRUE(artifact_list(Json::array()).empty());

  using Pick = std::optional<std::pair<std::string, std::string>>;
  const ArtifactList plain{{"a.wav", "/aw"}, {"a.mp3", "/a"}, {"b.mp3", "/b"}};
  // With no target, the first entry in list order that ends in .mp3 wins, and the .wav is passed
  // over.
  EXPECT_EQ(pick_audio_artifact(plain, std::nullopt), (Pick{{"a.mp3", "/a"}}));
  // Matching is case-sensitive and looks only at the end of the name, so "A.MP3" and "x.mp3.txt"
  // are both refused.
  EXPECT_EQ(pick_audio_artifact({{"A.MP3", "/u"}, {"x.mp3.txt", "/t"}}, std::nullopt), Pick{});
  // A bare ".mp3" name still counts as an mp3 artifact.
  EXPECT_EQ(pick_audio_artifact(artifact_list(job), std::nullopt), (Pick{{".mp3", "/dot"}}));
  // With a target, only the artifact of exactly that name is taken, even when another mp3 sorts
  // first.
  EXPECT_EQ(pick_audio_artifact({{"audio-de.mp3", "/de"}, {"audio-fr.mp3", "/fr"}}, "audio-fr.mp3"),
            (Pick{{"audio-fr.mp3", "/fr"}}));
  // A target that is absent gives nothing, with no fallback to the plain mp3s present.
  EXPECT_EQ(pick_audio_artifact(plain, "audio-fr.mp3"), Pick{});
  // A name that matches but whose URL is not text never makes it into the list.
  EXPECT_EQ(pick_audio_artifact(artifact_list(Json{{"artifacts", {{"audio-fr.mp3", nullptr}}}}), "audio-fr.mp3"),
            Pick{});

  // The array mixes objects with a target, objects with only text, objects with neither, a bare
  // string and an object whose target is a number.
  const Json segments = Json::parse(
      R"([{"target":"first","text":"ignored"},{"text":"second"},{"other":1},"plain",{"target":5,"text":"third"}])");
  // A string "target" is preferred to "text". A non-string target falls back to text. Objects with
  // neither field, and anything that is not an object, are skipped.
  EXPECT_EQ(segment_texts(segments), (std::vector<std::string>{"first", "second", "third"}));
}

// The fixture gives each test one fake console, a second fake file host, a temporary folder and a
// progress recorder.
class SpeechRequests : public ::testing::Test {
 protected:
  // A new client is built against the fake console's base URL on every call.
  CloudClient client() const { return CloudClient{{"kovk_ana_s3cret", "ana"}, console.base_url(), cloud_http_agent()}; }
  std::filesystem::path audio_file() {
    // The file is rewritten on each call, so every upload carries these same bytes.
    test::write_file(tmp / "talk.mp3", "ID3 fake audio");
    return tmp / "talk.mp3";
  }
  // cloud_transcribe of audio_file(), which leaves nothing in its scratch file's place.
  [[nodiscard]] std::expected<std::string, EngineError> transcribe(const std::optional<std::string>& language,
                                                                   const ProgressFn& progress_fn) {
    // The counter gives every call its own scratch path, so a file left by one call cannot hide a
    // leftover from another.
    const auto scratch = tmp / ("transcript-" + std::to_string(++scratches));
    auto text = cloud_transcribe(client(), audio_file(), language, CancelFlag(), progress_fn, scratch, kNoWait);
    // This is checked on the error path as well, because it runs before the result is returned
    // either way.
    EXPECT_FALSE(std::filesystem::exists(scratch));
    return text;
  }
  // cloud_render_audio, its audio gathered.
  [[nodiscard]] std::expected<std::string, EngineError> render(std::string_view text,
                                                               const std::optional<std::string>& target,
                                                               const ProgressFn& progress_fn) {
    std::string audio;
    // Appends every piece in the order it arrives. Returning an empty expected lets the render go
    // on.
    const ByteSink gather = [&audio](std::string_view piece) -> std::expected<void, EngineError> {
      audio += piece;
      return {};
    };
    // An error from cloud_render_audio is returned as is, and no audio is returned.
    KOV_TRY(cloud_render_audio(client(), text, target, CancelFlag(), progress_fn, gather, kNoWait));
    return audio;
  }
  // Scripts the next job-starting reply on `path` as a finished job with these artifacts and result.
  void finished_job(const std::string& path, Json artifacts, Json result = nullptr) {
    // The state "done" means no polling is needed for the scripted job.
    Json job{{"job_id", "scripted"}, {"state", "done"}, {"artifacts", std::move(artifacts)}};
    // "result" is added only when given, so tests can check replies that have none.
    if (!result.is_null()) job["result"] = std::move(result);
    console.script_reply(path, 200, job.dump());
  }
  FakeConsole console;
  // Serves files at a different base URL, so that absolute artifact links lead away from the
  // console.
  FakeConsole files;  // a foreign file host
  test::TempDir tmp;
  std::vector<double> progress;
  ProgressFn record = [this](double f) { progress.push_back(f); };
  // Counts transcribe calls to name their scratch files.
  int scratches = 0;
};

TEST_F(SpeechRequests, PlainTranscriptionUploadsTheFileAlone) {
  console.set_transcript("  hello there \n");
  const auto text = transcribe(std::nullopt, record);
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_EQ(*text, "  hello there \n");  // untrimmed
  const auto upload = console.requests().front();
  // The plain path uploads to the stt endpoint with wait=1 and no form fields.
  EXPECT_EQ(upload.target, "/v1/kov/stt?wait=1");
  EXPECT_TRUE(upload.fields.empty());
  EXPECT_EQ(upload.file_name, "talk.mp3");
  EXPECT_EQ(upload.file_bytes, "ID3 fake audio");
  // 0.2 is reported after the upload and 0.9 once the text is read. No polls happen, so nothing
  // comes between them.
  EXPECT_EQ(progress, (std::vector<double>{0.2, 0.9}));
}

TEST_F(SpeechRequests, PlainTranscriptionFallsBackToTheResultText) {
  // With no transcript artifact, the text in the job's result is used.
  finished_job("/v1/kov/stt", {{"subtitles.vtt", "/x"}}, {{"text", "from result"}});
  EXPECT_EQ(transcribe(std::nullopt, nullptr), "from result");
  // A result text that is not a string gives empty text, not an error.
  finished_job("/v1/kov/stt", Json::object(), {{"text", 3}});
  EXPECT_EQ(transcribe(std::nullopt, nullptr), "");
  // Bytes that are not UTF-8 are replaced.
  finished_job("/v1/kov/stt", {{"transcript.txt", files.base_url() + files.store_file("t.txt", "caf\xE9")}});
  EXPECT_EQ(transcribe(std::nullopt, nullptr), "caf\uFFFD");
}

TEST_F(SpeechRequests, TranslatedTranscriptionReadsOnlyItsLanguagesDocument) {
  console.set_transcript("xin chào");
  // One poll before the job is done adds one progress step.
  console.set_polls_before_done(1);
  const auto text = transcribe("vi", record);
  ASSERT_TRUE(text) << text.error().display();
  // The fake console's translated transcript is the text with the language tag in front.
  EXPECT_EQ(*text, "[vi] xin chào");
  const auto upload = console.requests().front();
  EXPECT_EQ(upload.target, "/v1/kov/media/translate-upload");
  // The translate upload sends the codec, source_lang "auto" and the single target as form fields,
  // in this order.
  EXPECT_EQ(upload.fields, (std::vector<std::pair<std::string, std::string>>{
                               {"codec", "mp3"}, {"source_lang", "auto"}, {"targets", "vi"}}));
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_EQ(progress[0], 0.2);
  // The one poll reports a step between 0.2 and 0.9, here 0.23.
  EXPECT_NEAR(progress[1], 0.23, 1e-9);
  EXPECT_EQ(progress[2], 0.9);

  // Only transcript-<language>.json counts. An English document and a plain transcript.txt are
  // both ignored, so the call fails.
  finished_job("/v1/kov/media/translate-upload", {{"transcript-en.json", "/x"}, {"transcript.txt", "/y"}});
  EXPECT_EQ(transcribe("vi", nullptr).error(), EngineError::failed("Kov returned no transcript"));
}

TEST_F(SpeechRequests, TranscriptDocuments) {
  // Each case is a transcript document, what transcribe must return for it, and a label shown on
  // failure.
  const struct {
    const char* what;
    std::string doc;
    std::string want;
  } cases[] = {
      {"text wins", R"({"text":"whole","segments":[{"text":"s"}]})", "whole"},
      {"segments joined by one blank",
       R"({"text":"","segments":[{"target":"một","text":"one"},{"text":"two"},{"x":1}]})", "một two"},
      {"no text, no segments", R"({"words":[]})", ""},
      {"not JSON", "plain words", ""},
  };
  for (const auto& c : cases) {
    // Each case scripts a finished job whose vi transcript is stored on the file host under the
    // name the picker looks for.
    finished_job("/v1/kov/media/translate-upload",
                 {{"transcript-vi.json", files.base_url() + files.store_file("transcript-vi.json", c.doc)}});
    EXPECT_EQ(transcribe("vi", nullptr), c.want) << c.what;
  }
}

TEST_F(SpeechRequests, TextToSpeechBodiesAndTheAudioPicked) {
  console.set_audio("MP3 bytes");
  // Makes the fake console hand out full URLs for its own artifacts.
  console.set_artifact_links(ArtifactLinks::Absolute);
  const auto plain = render("Xin chào", std::nullopt, record);
  ASSERT_TRUE(plain) << plain.error().display();
  EXPECT_EQ(*plain, "MP3 bytes");
  EXPECT_EQ(console.requests()[0].target, "/v1/kov/tts/render?wait=1");
  EXPECT_EQ(
      console.requests()[0].body,
      R"({"language":"auto","output_format":{"codec":"mp3"},"subtitles":false,"text":"Xin chào","voice_id":"eve"})");
  EXPECT_EQ(progress, (std::vector<double>{0.2, 0.9}));

  const auto translated = render("Hello", "fr", nullptr);
  ASSERT_TRUE(translated) << translated.error().display();
  // Requests 0 and 1 belong to the plain render (the job, then the audio download), so the
  // translated render starts at index 2.
  const auto requests = console.requests();
  EXPECT_EQ(requests[2].target, "/v1/kov/media/translate?wait=1");
  EXPECT_EQ(requests[2].body, R"({"codec":"mp3","subtitles":false,"targets":["fr"],"text":"Hello","voice_id":"eve"})");
  // The translated render downloads only the audio-fr.mp3 artifact of the second job.
  EXPECT_EQ(requests[3].target, "/v1/kov/artifacts/job-2/audio-fr.mp3");

  // With target fr, neither the plain audio.mp3 nor another language's audio is accepted.
  finished_job("/v1/kov/media/translate", {{"audio.mp3", "/a"}, {"audio-de.mp3", "/d"}});
  EXPECT_EQ(render("Hello", "fr", nullptr).error(), EngineError::failed("Kov returned no audio"));
  // Without a target, a .wav artifact alone is not taken as audio.
  finished_job("/v1/kov/tts/render", {{"audio.wav", "/a"}});
  EXPECT_EQ(render("Hello", std::nullopt, nullptr).error(), EngineError::failed("Kov returned no audio"));
}

TEST_F(SpeechRequests, FailuresPassThroughUnchanged) {
  console.script_reply("/v1/kov/tts/render", 413, "");
  // A 413 reply becomes a plain message, not a failure.
  EXPECT_EQ(render("x", std::nullopt, nullptr).error(), EngineError::message("File is too large for Kov"));
  finished_job("/v1/kov/tts/render", {{"audio.mp3", files.base_url() + "/files/none.mp3"}});
  // The file host has no such file, so the 404 from the download becomes the error.
  EXPECT_EQ(render("x", std::nullopt, nullptr).error(), EngineError::failed("Kov download failed (404)"));
  // Jobs end failed with this reason, which comes back behind a "Kov: " prefix.
  console.fail_jobs("no speech");
  console.set_polls_before_done(1);
  EXPECT_EQ(transcribe(std::nullopt, nullptr).error(), EngineError::failed("Kov: no speech"));
}

}  // namespace
}  // namespace kov::engines::cloud
