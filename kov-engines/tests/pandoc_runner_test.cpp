#include "runners/pandoc_runner.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "document_fixtures.hpp"
#include "test_support.hpp"

namespace kov::engines {
namespace {

namespace fs = std::filesystem;

// The forms the installed pandoc prints for damaged inputs; the document tests feed it each kind.
TEST(PandocSaysUnreadable, KnowsEachReadersWording) {
  const char* unreadable[] = {
      "couldn't unpack docx container: not enough bytes",
      "couldn't unpack docx container: Did not find end of central directory signature",
      "couldn't parse docx file: DocxError",
      "Error at \"broken.rtf\" (line 3, column 1):\nunexpected end of input",
      "Could not unzip ODT: Did not find end of central directory signature",
      "Could not unzip ODT: not enough bytes",
      "Could not find content.xml",
      "Invalid XML in content.xml:\nParseError {}",
      "Unexpected end of input",
      "Expected text as an input, but received binary data from file word.rtf.\nIf you intended to convert from "
      "binary format, verify that it's supported and use\nexplicit -f FORMAT.",
  };
  for (const char* log : unreadable) EXPECT_TRUE(pandoc_says_unreadable(log)) << log;
  const char* other[] = {"", "typst not found", "Error producing PDF.",
                         "pandoc: out.docx: withBinaryFile: permission denied", "COULDN'T PARSE"};
  for (const char* log : other) EXPECT_FALSE(pandoc_says_unreadable(log)) << log;
}

class RunPandocTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  fs::path pandoc = tmp / "bin" / "pandoc";
  fs::path source = tmp / "My Notes.txt";
  CancelFlag cancel;

  [[nodiscard]] std::expected<void, EngineError> run_with_stderr(const std::string& err_lines) {
    test::write_script(pandoc, "printf '%s' " + test::shell_quote(err_lines) + " >&2\nexit 1\n");
    return run_pandoc(pandoc, {"-f", "html"}, tmp.path(), source, cancel);
  }
};

TEST_F(RunPandocTest, FailureTexts) {
  struct Case {
    const char* what;
    std::string stderr_text;
    EngineError error;
  };
  const std::string long_line(300, 'x');
  const Case cases[] = {
      {"no output", "", EngineError::failed("unknown error")},
      {"last meaningful line", "first\nthe cause  \nConversion failed!\n   \n", EngineError::failed("the cause")},
      {"cut to 120 characters", long_line + "\n", EngineError::failed(std::string(120, 'x'))},
      {"unreadable, whatever the input was", "pandoc: couldn't parse the thing\nmore\n",
       EngineError::unreadable("My Notes.txt")},
      {"unreadable in older wording", "Unexpected end of input\n", EngineError::unreadable("My Notes.txt")},
  };
  for (const auto& c : cases) {
    const auto ran = run_with_stderr(c.stderr_text);
    ASSERT_FALSE(ran.has_value()) << c.what;
    EXPECT_EQ(ran.error(), c.error) << c.what;
  }
}

TEST_F(RunPandocTest, SucceedsOnExitZeroInTheWorkingFolder) {
  const fs::path record = tmp / "record";
  fs::create_directories(tmp / "work");
  test::write_script(pandoc, "pwd > " + test::shell_quote(record.string()) + "\nprintf 'noise\\n' >&2\n");
  ASSERT_TRUE(run_pandoc(pandoc, {}, tmp / "work", source, cancel).has_value());
  EXPECT_EQ(test::read_file(record), (tmp / "work").string() + "\n");
}

TEST_F(RunPandocTest, StartFailuresAndCancelPassThrough) {
  const auto missing = run_pandoc(tmp / "nowhere" / "pandoc", {}, tmp.path(), source, cancel);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            EngineError::failed((tmp / "nowhere" / "pandoc").string() + ": No such file or directory"));

  test::write_script(pandoc, "sleep 30\n");
  cancel.set();
  const auto start = std::chrono::steady_clock::now();
  const auto cancelled = run_pandoc(pandoc, {}, tmp.path(), source, cancel);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), EngineError::cancelled());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace kov::engines
