#include "kov/engines/whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <system_error>

#include "kov/engines/unique_fd.hpp"
#include "test_support.hpp"

namespace kov::engines {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// A file of ten digits, a link to it, a folder, a FIFO nobody writes to, and a file larger than one
// read's buffer.
struct ReadFixture {
  TempDir tmp;
  std::string large;
  ReadFixture() {
    write_file(tmp / "file", "0123456789");
    fs::create_symlink("file", tmp / "link");
    fs::create_directory(tmp / "folder");
    ::mkfifo((tmp / "fifo").c_str(), 0600);
    for (int i = 0; large.size() < 200'000; ++i) large += std::to_string(i) + '\n';
    write_file(tmp / "large", large);
  }
};

TEST(ReadWholeFile, Table) {
  ReadFixture f;
  struct Case {
    const char* name;
    fs::path path;
    WholeFileRead how;
    std::optional<std::string> bytes;  // none: fails with `error`
    std::errc error{};
  };
  const Case cases[] = {
      {"a file", f.tmp / "file", {}, "0123456789"},
      {"through a link", f.tmp / "link", {}, "0123456789"},
      {"a link, not followed",
       f.tmp / "link",
       {.follow_links = false},
       std::nullopt,
       std::errc::too_many_symbolic_link_levels},
      {"a missing file", f.tmp / "missing", {}, std::nullopt, std::errc::no_such_file_or_directory},
      {"a folder", f.tmp / "folder", {}, std::nullopt, std::errc::is_a_directory},
      {"a folder, regular only", f.tmp / "folder", {.regular_only = true}, std::nullopt, std::errc::invalid_argument},
      {"a device", "/dev/null", {}, ""},
      {"a device, regular only", "/dev/null", {.regular_only = true}, std::nullopt, std::errc::invalid_argument},
      // Waiting for a writer that never comes would hold the reader up for good.
      {"a FIFO, regular only", f.tmp / "fifo", {.regular_only = true}, std::nullopt, std::errc::invalid_argument},
      {"a FIFO, regular only, no link followed",
       f.tmp / "fifo",
       {.follow_links = false, .regular_only = true},
       std::nullopt,
       std::errc::invalid_argument},
      {"the end of a longer file", f.tmp / "file", {.last_bytes = 4}, "6789"},
      {"the end of as long a file", f.tmp / "file", {.last_bytes = 10}, "0123456789"},
      {"the end of a shorter file", f.tmp / "file", {.last_bytes = 100}, "0123456789"},
      {"no end at all", f.tmp / "file", {.last_bytes = 0}, ""},
      {"a file of several reads", f.tmp / "large", {}, f.large},
      {"the end of several reads", f.tmp / "large", {.last_bytes = 70'000}, f.large.substr(f.large.size() - 70'000)},
      {"the end of a device", "/dev/null", {.last_bytes = 4}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_whole_file(c.path, c.how);
    if (c.bytes) {
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_EQ(*read, *c.bytes);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.error) << read.error().message();
    }
  }
}

// The same reads of a file named in an open folder: the name is never followed further than asked.
TEST(ReadWholeFileIn, ReadsByNameInTheFolder) {
  ReadFixture f;
  const UniqueFd folder(::open(f.tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder.is_open());
  EXPECT_EQ(read_whole_file_in(folder.get(), "file").value_or("failed"), "0123456789");
  EXPECT_EQ(read_whole_file_in(folder.get(), "file", {.last_bytes = 3}).value_or("failed"), "789");
  EXPECT_EQ(read_whole_file_in(folder.get(), "link", {.follow_links = false}).error(),
            std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(read_whole_file_in(folder.get(), "fifo", {.follow_links = false, .regular_only = true}).error(),
            std::errc::invalid_argument);
}

TEST(WritePrivateFile, Table) {
  struct Case {
    const char* name;
    const char* before;  // what stands under the name first: "file", "link", "dangling link" or nothing
    PrivateFileWrite how;
    std::optional<std::errc> error;
  };
  const Case cases[] = {
      {"a new file", nullptr, {}, std::nullopt},
      {"a new file, synced", nullptr, {.sync = true}, std::nullopt},
      {"over a file", "file", {}, std::errc::file_exists},
      {"replacing a file", "file", {.replace = true}, std::nullopt},
      {"over a link", "link", {}, std::errc::file_exists},
      {"over a dangling link", "dangling link", {}, std::errc::file_exists},
      {"replacing through a link", "link", {.replace = true}, std::errc::too_many_symbolic_link_levels},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path path = tmp / "record";
    const fs::path target = tmp / "target";
    const std::string old = "an older and longer text";
    write_file(target, old);
    const std::string_view before = c.before != nullptr ? c.before : "";
    if (before == "file") write_file(path, old);
    if (before == "link") fs::create_symlink(target, path);
    if (before == "dangling link") fs::create_symlink(tmp / "nowhere", path);

    const auto written = write_private_file(path, "new", c.how);
    EXPECT_EQ(read_file(target), old);  // a link's target is never written
    if (c.error) {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error(), *c.error) << written.error().message();
      if (before == "file") {
        EXPECT_EQ(read_file(path), old);
      }
      continue;
    }
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(read_file(path), "new");
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    if (before.empty()) {
      EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
  }
}

TEST(WritePrivateFile, ReportsAWriteTheDeviceRefuses) {
  // /dev/full takes the open and refuses every byte, as a full disk does.
  const auto written = write_private_file("/dev/full", "bytes", {.replace = true});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), std::errc::no_space_on_device);
}

}  // namespace
}  // namespace kov::engines
