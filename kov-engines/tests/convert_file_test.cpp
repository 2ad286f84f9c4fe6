/*
 * Drives convert_file from end to end in temporary folders. Each test writes sources, calls
 * convert through the fixture, then checks both the returned FileOutcome or EngineError and the
 * exact set of names left behind. The fixture gives the engine no tool folders and clears the
 * sign-in and configuration variables, so any action that passes the catalogue gate fails at its
 * tool or at the account check. CompressResultTest adds a bin folder holding ffprobe and ffmpeg
 * shell scripts, which lets the size rules be driven byte by byte. Other tests cover naming,
 * falling back to a downloads folder from read-only mounts, and save_with_background numbering.
 */
#include "kov/engines/convert_file.hpp"
#include "kov/engines/zip_archive.hpp"

#include <gtest/gtest.h>

#include <set>

#include "document_fixtures.hpp"
#include "other_user.hpp"
#include "progress_log.hpp"
#include "read_only_mount.hpp"
#include "test_support.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::ProgressLog;
using namespace std::string_literals;
using test::read_file;
using test::TempDir;
using test::write_file;

// Members are built in declaration order, so dir exists before files and env derive their paths
// from it.
class ConvertFileTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path files = dir / "files";
  // No tools at all: an action that gets past the checks meets a missing tool or the cloud.
  EngineEnv env{ToolDirs{}, dir / "Downloads"};
  // Nobody is signed in, whatever the machine's own environment and configuration folder hold.
  test::ScopedEnv console_key{"KOV_CONSOLE_KEY", std::nullopt};
  test::ScopedEnv appdata{"APPDATA", std::nullopt};
  test::ScopedEnv xdg_config{"XDG_CONFIG_HOME", std::nullopt};
  // HOME points inside the test's own temporary folder, so any lookup relative to the home folder
  // lands in files this test controls.
  test::ScopedEnv home{"HOME", dir.path().string()};
  // Shared by every convert call, so a test can set it from inside a progress callback and see the
  // effect on that same call.
  CancelFlag cancel;
  // Collects every value passed to the callback from fn(), so tests can check the final value or
  // that none came.
  ProgressLog progress;

  // Only the files folder is made here; tests that need subfolders create them themselves.
  void SetUp() override { fs::create_directories(files); }

  // Binds the fixture's environment, cancel flag and progress recorder, so each test supplies only
  // a source and an action.
  [[nodiscard]] std::expected<FileOutcome, EngineError> convert(const fs::path& source, const Action& action) {
    return convert_file(env, source, action, cancel, progress.fn());
  }
};

// A 10 by 10 rectangle at the origin; with it Crop passes the gate for images, PDFs and video,
// while a default Crop{} is refused for both jpg and pdf.
const CropRect kRect{0, 0, 10, 10};

// The gate: each refusal is the exact message and touches nothing; each combination let through
// reaches its engine, which here fails for want of its tool (or the account) instead.
TEST_F(ConvertFileTest, GateRefusesWhatTheCatalogDoesNotOffer) {
  // One gate check: a file name whose extension picks the format, the action, and the exact
  // refusal text.
  struct Case {
    const char* name;
    Action action;
    const char* refusal;  // null: allowed
  };
  // Converting to the source's own format is refused (JPG for photo.jpg) but allowed from another
  // (JPG for photo.png); a CompressForSharing budget of 25'000'000 changes nothing for notes.txt.
  const Case cases[] = {
      {"photo.jpg", act::Convert{Format::Jpg}, "JPG isn't supported for photo.jpg"},
      {"photo.png", act::Convert{Format::Jpg}, nullptr},
      {"photo.png", act::Convert{Format::Mp4}, "MP4 isn't supported for photo.png"},
      {"anim.gif", act::Convert{Format::Mp4}, nullptr},
      {"clip.mp4", act::Convert{Format::Mp4}, "MP4 isn't supported for clip.mp4"},
      {"clip.mp4", act::Convert{Format::Gif}, nullptr},
      {"report.pdf", act::Convert{Format::Docx}, nullptr},
      {"report.pdf", act::Convert{Format::Rtf}, "RTF isn't supported for report.pdf"},
      {"notes.txt", act::Convert{Format::Odt}, "ODT isn't supported for notes.txt"},
      {"notes.txt", act::Convert{Format::Html}, nullptr},
      {"song.mp3", act::Convert{Format::Jpg}, "JPG isn't supported for song.mp3"},
      {"photo.jpg", act::Compress{}, nullptr},
      {"report.pdf", act::Compress{}, nullptr},
      {"song.wav", act::Compress{}, nullptr},
      {"notes.txt", act::Compress{}, "Compress isn't supported for notes.txt"},
      {"letter.docx", act::Compress{}, "Compress isn't supported for letter.docx"},
      {"song.mp3", act::RemoveMetadata{}, nullptr},
      {"page.html", act::RemoveMetadata{}, "Remove Metadata isn't supported for page.html"},
      {"photo.jpg", act::CompressForSharing{7}, nullptr},
      {"clip.mov", act::CompressForSharing{7}, nullptr},
      {"notes.txt", act::CompressForSharing{25'000'000}, "Compress for Sharing isn't supported for notes.txt"},
      {"legacy.doc", act::CompressForSharing{7}, "Compress for Sharing isn't supported for legacy.doc"},
      {"book.odt", act::CompressForSharing{7}, "Compress for Sharing isn't supported for book.odt"},
      {"report.pdf", act::SplitPdf{{PageSpec{2, 1}}}, nullptr},
      {"photo.jpg", act::SplitPdf{}, "Split PDF isn't supported for photo.jpg"},
      {"report.pdf", act::Speak{"en"}, nullptr},
      {"notes.txt", act::Speak{}, nullptr},
      {"clip.mp4", act::Speak{}, "Speak isn't supported for clip.mp4"},
      {"report.pdf", act::Transcribe{}, "Transcribe isn't supported for report.pdf"},
      {"song.mp3", act::Transcribe{"fr"}, nullptr},
      {"photo.jpg", act::Crop{kRect}, nullptr},
      {"report.pdf", act::Crop{kRect}, nullptr},
      {"clip.mp4", act::Crop{kRect}, nullptr},
      {"song.mp3", act::Crop{kRect}, "Crop isn't supported for song.mp3"},
      {"notes.txt", act::Crop{kRect}, "Crop isn't supported for notes.txt"},
      {"photo.jpg", act::Crop{}, "Crop isn't supported for photo.jpg"},
      {"report.pdf", act::Crop{}, "Crop isn't supported for report.pdf"},
      {"photo.png", act::AddBackground{}, "Add Background isn't supported for photo.png"},
      {"notes.txt", act::AddBackground{}, "Add Background isn't supported for notes.txt"},
  };
  // A fresh folder per case, so leftovers from one case cannot disturb the next case's name check.
  for (const auto& c : cases) {
    TempDir folder;
    // The bytes never match the claimed format, so an allowed case must fail later, at its tool or
    // its decoder, and never with a refusal.
    write_file(folder / c.name, "some bytes that are not really the format");
    // Snapshot taken before the call; the comparison at the end proves that neither a refusal nor
    // a later engine failure leaves a partial or output file behind.
    const auto before = names_in(folder.path());
    const auto result = convert(folder / c.name, c.action);
    ASSERT_FALSE(result.has_value()) << c.name;
    const std::string shown = result.error().display();
    if (c.refusal != nullptr) {
      EXPECT_EQ(shown, c.refusal) << c.name;
    } else {
      // For allowed combinations only the absence of the refusal wording is checked, because which
      // failure appears depends on the engine reached.
      EXPECT_EQ(shown.find("isn't supported"), std::string::npos) << c.name << ": " << shown;
    }
    EXPECT_EQ(names_in(folder.path()), before) << c.name << ": " << shown;
  }
}

// Five kinds of unreadable source: no extension, a folder, a folder with a document extension, an
// empty file and a missing path. Each gives "Can't read <name>" for every action, even actions the
// gate would refuse for that format, so this check comes first.
TEST_F(ConvertFileTest, SourcesWithoutFormatOrContentAreUnreadable) {
  write_file(files / "notes", "no extension");
  fs::create_directories(files / "Docs");
  write_file(files / "Docs" / "a.txt", "a");
  fs::create_directories(files / "Folder.pdf");
  // A zero-byte file with a valid extension still counts as unreadable.
  write_file(files / "photo.jpg", "");
  const Action actions[] = {act::Convert{Format::Png}, act::Compress{},  act::RemoveMetadata{},
                            act::CompressForSharing{}, act::SplitPdf{},  act::Speak{},
                            act::Transcribe{},         act::Crop{kRect}, act::AddBackground{}};
  for (const auto& [path, name] :
       {std::pair{files / "notes", "notes"}, std::pair{files / "Docs", "Docs"},
        std::pair{files / "Folder.pdf", "Folder.pdf"}, std::pair{files / "photo.jpg", "photo.jpg"},
        std::pair{files / "missing.mp3", "missing.mp3"}}) {
    for (const auto& action : actions) {
      const auto result = convert(path, action);
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().display(), "Can't read "s + name);
    }
  }
  // Nothing was created beside the inputs.
  EXPECT_EQ(names_in(files), (std::set<std::string>{"notes", "Docs", "Folder.pdf", "photo.jpg"}));
}

// Zip skips format checks: a file without an extension and a whole folder are both packed, named
// by appending .zip to the full name. A missing path still reads "Can't read".
TEST_F(ConvertFileTest, ZipPacksAnyOnePath) {
  write_file(files / "notes", "no extension");
  write_file(files / "Docs" / "a.txt", "a");
  EXPECT_EQ(convert(files / "notes", act::Zip{}), FileOutcome::saved({files / "notes.zip"}));
  EXPECT_EQ(convert(files / "Docs", act::Zip{}), FileOutcome::saved({files / "Docs.zip"}));
  // The last progress report after a zip is 1.0.
  EXPECT_EQ(progress.values.back(), 1.0);
  const auto missing = convert(files / "gone.txt", act::Zip{});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "Can't read gone.txt");
}

// a.docx exists and the hidden ".a 2.docx.kovpartial" reserves "a 2.docx" for another job, so the
// first free name is "a 3.docx".
TEST_F(ConvertFileTest, PublishesUnderTheFirstFreeNameAndReportsDone) {
  write_file(files / "a.txt", "first line\nsecond\n");
  write_file(files / "a.docx", "taken");
  write_file(files / ".a 2.docx.kovpartial", "another job is writing this one");
  const auto result = convert(files / "a.txt", act::Convert{Format::Docx});
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(*result, FileOutcome::saved({files / "a 3.docx"}));
  // Each source line becomes a paragraph, so the text read back has a blank line between "first
  // line" and "second".
  EXPECT_EQ(test::document_plain_text(files / "a 3.docx", "docx"), "first line\n\nsecond\n");
  // Exactly one progress report, the final 1.0.
  EXPECT_EQ(progress.values, std::vector<double>{1.0});
  EXPECT_EQ(read_file(files / "a.docx"), "taken");
  // The other job's partial file is left alone, and no partial of this job remains.
  EXPECT_EQ(names_in(files), (std::set<std::string>{"a.txt", "a.docx", ".a 2.docx.kovpartial", "a 3.docx"}));
}

// A relative source must produce its output in the current folder.
TEST_F(ConvertFileTest, ABareNameWritesIntoTheCurrentFolder) {
  write_file(files / "notes.txt", "x");
  const fs::path here = fs::current_path();
  // The working folder is restored before any ASSERT can return early, so a failure does not leave
  // later tests running inside files.
  fs::current_path(files);
  const auto result = convert("notes.txt", act::Convert{Format::Docx});
  fs::current_path(here);
  ASSERT_TRUE(result.has_value()) << result.error().display();
  ASSERT_EQ(result->outputs.size(), 1u);
  // The reported path may be relative or absolute; joining an absolute path onto files leaves it
  // unchanged, and canonicalising both sides makes the comparison independent of the form.
  EXPECT_EQ(fs::weakly_canonical(files / result->outputs[0]), fs::weakly_canonical(files / "notes.docx"));
  EXPECT_TRUE(fs::exists(files / "notes.docx"));
}

// Speak and Transcribe go through the gate, naming and publishing like every action; without an
// account the cloud job asks the user to sign in, and nothing is left behind.
TEST_F(ConvertFileTest, CloudActionsAskForSignIn) {
  write_file(files / "notes.txt", "read me");
  write_file(files / "song.mp3", "mp3 bytes");
  write_file(files / "report.pdf", "%PDF-1.4");
  const std::pair<fs::path, Action> cases[] = {
      {files / "notes.txt", act::Speak{}},
      {files / "report.pdf", act::Speak{"en"}},
      {files / "song.mp3", act::Transcribe{"fr"}},
  };
  for (const auto& [source, action] : cases) {
    const auto result = convert(source, action);
    ASSERT_FALSE(result.has_value());
    // The message names the action: "Speak" for the first two cases and "Transcribe" for the mp3.
    EXPECT_EQ(result.error(),
              EngineError::message("Sign in with Google from the Kov tray icon to use " +
                                   std::string(is_action<act::Speak>(action) ? "Speak" : "Transcribe")));
  }
  EXPECT_EQ(names_in(files), (std::set<std::string>{"notes.txt", "song.mp3", "report.pdf"}));
}

// A budget equal to the file size (1000 bytes) returns already_optimized without reaching any
// engine; one byte less (999) reaches the engine, which fails with NotFound or Unreadable.
TEST_F(ConvertFileTest, SharingWithinTheBudgetWritesNothing) {
  // No tools here, and no real media: reaching an engine fails (tool missing, or content unreadable).
  write_file(files / "clip.mp4", std::string(1000, 'v'));
  write_file(files / "song.flac", std::string(1000, 'a'));
  write_file(files / "report.pdf", std::string(1000, 'p'));
  for (const char* name : {"clip.mp4", "song.flac", "report.pdf"}) {
    EXPECT_EQ(convert(files / name, act::CompressForSharing{1000}), FileOutcome::already_optimized()) << name;
    const auto over = convert(files / name, act::CompressForSharing{999});
    ASSERT_FALSE(over.has_value()) << name;
    EXPECT_TRUE(over.error().kind == EngineError::Kind::NotFound || over.error().kind == EngineError::Kind::Unreadable)
        << name << ": " << over.error().display();
  }
  // Images always meet their engine, which decides for itself.
  write_file(files / "photo.jpg", std::string(1000, 'i'));
  // Images have no such shortcut: even a 25'000'000-byte budget for a 1000-byte photo goes to the
  // image engine, which reports its missing tool.
  const auto image = convert(files / "photo.jpg", act::CompressForSharing{25'000'000});
  ASSERT_FALSE(image.has_value());
  EXPECT_EQ(image.error().display(), "libvips not found");
  EXPECT_EQ(names_in(files), (std::set<std::string>{"clip.mp4", "song.flac", "report.pdf", "photo.jpg"}));
  // Neither the shortcut nor an early engine failure reports progress.
  EXPECT_TRUE(progress.values.empty());
}

// A stand-in ffmpeg writes a compressed result of a chosen size, so the no-gain rule can be seen
// at its edge.
class CompressResultTest : public ConvertFileTest {
 protected:
  // The only tool folder the engines search.
  fs::path bin = dir / "bin";
  void SetUp() override {
    ConvertFileTest::SetUp();
    env.tools.dirs = {bin};
    // Describes every probed input as one second of audio.
    test::write_script(bin / "ffprobe", "printf 'duration=1.000000\\ncodec_type=audio\\n'\n");
  }
  // The engines check a finished output by decoding one frame into the null muxer; the stand-in
  // finds one there.
  static constexpr const char* kDecodesAFrame =
      "case \"$*\" in *' -f null '*) printf 'frame=1\\nout_time_us=23220\\n'; exit 0;; esac\n";
  // The `for last` loop leaves the final argument in $last; when it is /dev/fd/3 the script writes
  // exactly `bytes` zero bytes there, and the kept file's size at the end of each test shows that
  // the output arrives through it. Every other call exits 0.
  void fake_ffmpeg_writing(std::size_t bytes) {
    test::write_script(bin / "ffmpeg", std::string(kDecodesAFrame) +
                                           "for last; do :; done\n"
                                           "case \"$last\" in /dev/fd/3) head -c " +
                                           std::to_string(bytes) + " /dev/zero > \"$last\";; esac\nexit 0\n");
  }
};

// Against a 1000-byte source, results of 1000 and 1500 bytes both count as already optimized; only
// 999 bytes is saved, as "live Compressed.m4a".
TEST_F(CompressResultTest, OnlyASmallerResultIsKept) {
  write_file(files / "live.wav", std::string(1000, 'w'));
  struct Case {
    std::size_t result_size;
    FileOutcome outcome;
  };
  const Case cases[] = {
      {1000, FileOutcome::already_optimized()},
      {1500, FileOutcome::already_optimized()},
      {999, FileOutcome::saved({files / "live Compressed.m4a"})},
  };
  for (const auto& c : cases) {
    fake_ffmpeg_writing(c.result_size);
    EXPECT_EQ(convert(files / "live.wav", act::Compress{}), c.outcome) << c.result_size;
  }
  // The rejected results left nothing behind, and the 999-byte result is the one kept.
  EXPECT_EQ(names_in(files), (std::set<std::string>{"live.wav", "live Compressed.m4a"}));
  EXPECT_EQ(fs::file_size(files / "live Compressed.m4a"), 999u);
}

// A shared file fits its budget: a smaller result still over it is no file to share.
TEST_F(CompressResultTest, ASharingResultIsKeptOnlyWhenItFits) {
  write_file(files / "live.wav", std::string(1000, 'w'));
  using Result = std::expected<FileOutcome, EngineError>;
  struct Case {
    std::size_t result_size;
    Result outcome;
  };
  // With a 500-byte budget, results of 999, 1000 and 501 bytes all fail with "Can't fit", although
  // 999 is smaller than the source; only exactly 500 bytes is saved, as "live Share.m4a".
  const Case cases[] = {
      {999, std::unexpected(EngineError::message("Can't fit live.wav into 500 bytes"))},
      {1000, std::unexpected(EngineError::message("Can't fit live.wav into 500 bytes"))},
      {501, std::unexpected(EngineError::message("Can't fit live.wav into 500 bytes"))},
      {500, FileOutcome::saved({files / "live Share.m4a"})},
  };
  for (const auto& c : cases) {
    fake_ffmpeg_writing(c.result_size);
    EXPECT_EQ(convert(files / "live.wav", act::CompressForSharing{500}), c.outcome) << c.result_size;
  }
  EXPECT_EQ(names_in(files), (std::set<std::string>{"live.wav", "live Share.m4a"}));
  EXPECT_EQ(fs::file_size(files / "live Share.m4a"), 500u);
}

TEST_F(CompressResultTest, EngineFailureLeavesNoTemporary) {
  write_file(files / "live.wav", std::string(1000, 'w'));
  // The script writes some bytes to the output, prints an error line and exits 1.
  test::write_script(bin / "ffmpeg",
                     std::string(kDecodesAFrame) +
                         "for last; do :; done\n"
                         "case \"$last\" in /dev/fd/3) echo partial > \"$last\"; echo 'Disk quota exceeded' "
                         ">&2; exit 1;; esac\nexit 0\n");
  const auto result = convert(files / "live.wav", act::Convert{Format::Mp3});
  ASSERT_FALSE(result.has_value());
  // The failure text is the tool's error line after "Conversion failed: ".
  EXPECT_EQ(result.error().display(), "Conversion failed: Disk quota exceeded");
  // The partly written output was removed.
  EXPECT_EQ(names_in(files), std::set<std::string>{"live.wav"});
}

// The cancel comes as the engine reports its last progress: the engine still succeeds, but
// nothing may be published.
TEST_F(CompressResultTest, CancelWhileTheEngineFinishesLeavesNothing) {
  // The flag is set when progress reaches 1.0, after the engine has finished, so the result must
  // be cancelled and nothing may be published.
  write_file(files / "live.wav", std::string(1000, 'w'));
  fake_ffmpeg_writing(10);
  bool engine_done = false;
  const auto result = convert_file(env, files / "live.wav", act::Convert{Format::Mp3}, cancel, [&](double v) {
    if (v >= 1.0) {
      engine_done = true;
      cancel.set();
    }
  });
  // Proves the callback reached 1.0; without it, a cancelled result could come from some other
  // path.
  ASSERT_TRUE(engine_done);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), EngineError::cancelled());
  EXPECT_EQ(names_in(files), std::set<std::string>{"live.wav"});
}

// The source folder is read-only, so outputs go to env.downloads_dir, where notes.docx already
// exists, so the converted file becomes "notes 2.docx".
TEST_F(ConvertFileTest, UnwritableSourceFolderSendsTheOutputToDownloads) {
  const fs::path photos = dir / "photos";
  write_file(photos / "notes.txt", "read only here");
  write_file(photos / "cat.heic", "heic bytes");
  fs::create_directories(env.downloads_dir);
  write_file(env.downloads_dir / "notes.docx", "taken");
  // The lambda returns an empty string on success or the first mismatch; an empty optional means
  // no read-only mount could be made, and the test is skipped.
  const auto outcome = test::in_read_only_mount(photos, [&]() -> std::string {
    auto converted = convert(photos / "notes.txt", act::Convert{Format::Docx});
    if (!converted) return converted.error().display();
    if (*converted != FileOutcome::saved_to_downloads({env.downloads_dir / "notes 2.docx"})) return "wrong outcome";
    auto saved = save_with_background(env, photos / "cat.heic", act::AddBackground{}, Format::Png, "png bytes");
    if (!saved) return saved.error().display();
    if (*saved != FileOutcome::saved_to_downloads({env.downloads_dir / "cat With Background.png"})) {
      return "wrong background outcome";
    }
    // A download folder that cannot be made: the system says why, and nothing is written.
    const EngineEnv inside{ToolDirs{}, photos / "Downloads"};
    auto nowhere = convert_file(inside, photos / "notes.txt", act::Convert{Format::Docx}, cancel, nullptr);
    if (nowhere || nowhere.error().display() != "Conversion failed: Read-only file system") {
      return "no failure: " + (nowhere ? std::string("saved") : nowhere.error().display());
    }
    return {};
  });
  if (!outcome) GTEST_SKIP() << "private mount namespaces are not available here (needs CAP_SYS_ADMIN)";
  EXPECT_EQ(*outcome, "");
  // The read-only folder gained nothing.
  EXPECT_EQ(names_in(photos), (std::set<std::string>{"notes.txt", "cat.heic"}));
  EXPECT_EQ(names_in(env.downloads_dir),
            (std::set<std::string>{"notes.docx", "notes 2.docx", "cat With Background.png"}));
  EXPECT_EQ(read_file(env.downloads_dir / "cat With Background.png"), "png bytes");
}

// A neighbour who shares the folder plants every probe name they can guess for this process: the
// folder is still writable to us, so the output is saved beside its source, and nothing of theirs
// is touched.
TEST_F(ConvertFileTest, PlantedProbeNamesDoNotSendTheOutputToDownloads) {
  const fs::path shared = dir / "shared";
  write_file(shared / "notes.txt", "a shared note");
  // Opens the test root so the other user can reach the shared folder.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  // World-writable with the sticky bit: the other user can create entries here, and only their
  // owner can remove or rename them.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  std::set<std::string> planted;
  // Probe names built from this process's id and from its id plus thread id.
  for (const std::string& name : {".kov-write-test-" + std::to_string(::getpid()),
                                  ".kov-write-test-" + std::to_string(::getpid()) + "-" + std::to_string(::gettid())}) {
    // Directories made by another user, which this process cannot remove or reuse.
    ASSERT_TRUE(test::as_other_user([&] { return ::mkdir((shared / name).c_str(), 0755) == 0; }));
    planted.insert(name);
  }
  const auto result = convert(shared / "notes.txt", act::Convert{Format::Docx});
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(*result, FileOutcome::saved({shared / "notes.docx"}));
  planted.insert({"notes.txt", "notes.docx"});
  EXPECT_EQ(names_in(shared), planted);
  // The downloads fallback was never taken, so the folder was never made.
  EXPECT_FALSE(fs::exists(env.downloads_dir));
}

// A source in a read-only folder of a user whose download folder does not exist yet: the one the
// desktop names (here in French) or, without user-dirs.dirs, ~/Downloads is made, and the output
// goes there.
TEST_F(ConvertFileTest, OutputsForAReadOnlyFolderGoToTheDesktopsDownloadFolder) {
  const fs::path photos = dir / "photos";
  const fs::path user_home = dir / "home";
  write_file(photos / "notes.txt", "read only here");
  write_file(photos / "cat.heic", "heic bytes");
  fs::create_directories(user_home);
  // USERPROFILE is cleared and HOME points at a new home without a Downloads folder, so the
  // fallback must create one.
  test::ScopedEnv up("USERPROFILE", std::nullopt);
  test::ScopedEnv home_env("HOME", user_home.string());
  const fs::path localised = user_home / "T\u00E9l\u00E9chargements";
  const auto outcome = test::in_read_only_mount(photos, [&]() -> std::string {
    // The environment is built from the process environment now; with no user-dirs.dirs present it
    // resolves to ~/Downloads.
    const EngineEnv plain = make_engine_env(process_env);
    auto converted = convert_file(plain, photos / "notes.txt", act::Convert{Format::Docx}, cancel, nullptr);
    if (!converted) return converted.error().display();
    if (*converted != FileOutcome::saved_to_downloads({user_home / "Downloads" / "notes.docx"})) return "wrong outcome";
    // zip_inputs takes the same fallback as convert_file.
    auto zipped = zip_inputs(plain, std::vector<fs::path>{photos / "cat.heic"}, cancel, nullptr);
    if (!zipped || *zipped != FileOutcome::saved_to_downloads({user_home / "Downloads" / "cat.heic.zip"})) {
      return "zip did not go to Downloads";
    }

    // Written only after `plain` was built; the French folder applies to the environment built on
    // the next line.
    write_file(user_home / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/T\u00E9l\u00E9chargements\"\n");
    const EngineEnv french = make_engine_env(process_env);
    // The localised folder did not exist either and is created by this save.
    auto saved = save_with_background(french, photos / "cat.heic", act::AddBackground{}, Format::Png, "png bytes");
    if (!saved) return saved.error().display();
    if (*saved != FileOutcome::saved_to_downloads({localised / "cat With Background.png"})) return "wrong folder";
    return {};
  });
  if (!outcome) GTEST_SKIP() << "private mount namespaces are not available here (needs CAP_SYS_ADMIN)";
  EXPECT_EQ(*outcome, "");
  EXPECT_EQ(names_in(photos), (std::set<std::string>{"notes.txt", "cat.heic"}));
  EXPECT_EQ(names_in(user_home / "Downloads"), (std::set<std::string>{"notes.docx", "cat.heic.zip"}));
  EXPECT_EQ(names_in(localised), std::set<std::string>{"cat With Background.png"});
}

TEST_F(ConvertFileTest, SaveWithBackgroundNumbersItsOutputs) {
  write_file(files / "cat.heic", "heic bytes");
  // The s suffix keeps the embedded NUL; a plain literal would stop the string there.
  const std::string png = "\x89PNG\r\n\x1a\n and the rest\0 of it"s;
  EXPECT_EQ(save_with_background(env, files / "cat.heic", act::AddBackground{}, Format::Png, png),
            FileOutcome::saved({files / "cat With Background.png"}));
  // A second save for the same source gets " 2" before the extension, and the first file is
  // untouched.
  EXPECT_EQ(save_with_background(env, files / "cat.heic", act::AddBackground{}, Format::Png, "second"),
            FileOutcome::saved({files / "cat With Background 2.png"}));
  EXPECT_EQ(read_file(files / "cat With Background.png"), png);
  EXPECT_EQ(read_file(files / "cat With Background 2.png"), "second");
  EXPECT_EQ(read_file(files / "cat.heic"), "heic bytes");
  EXPECT_EQ(names_in(files),
            (std::set<std::string>{"cat.heic", "cat With Background.png", "cat With Background 2.png"}));
}

}  // namespace
}  // namespace kov::engines
