// The program's own folders in the home and what it opens in them: only what is this user's, never
// through a link planted in them, never waiting on a FIFO.
#include "kov/engines/own_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "other_user.hpp"
#include "test_support.hpp"

namespace kov::engines {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool same_file(int fd, const fs::path& p) {
  struct stat a {
  }, b{};
  return ::fstat(fd, &a) == 0 && ::stat(p.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool is_root() { return ::geteuid() == 0; }

constexpr std::uint64_t kLimit = 1024;

void give_to_other_user(const fs::path& p) { ASSERT_EQ(::lchown(p.c_str(), test::kOtherUid, test::kOtherUid), 0) << p; }

TEST(OpenOwnFolder, Table) {
  TempDir tmp;
  fs::create_directories(tmp / "mine");
  write_file(tmp / "a file", "x");
  fs::create_directory_symlink(tmp / "mine", tmp / "my link");
  fs::create_directory_symlink("mine", tmp / "my relative link");
  fs::create_directory_symlink(tmp / "mine", tmp / "planted link");
  fs::create_directories(tmp / "theirs");
  fs::create_directory_symlink(tmp / "theirs", tmp / "my link to theirs");
  const bool root = is_root();
  if (root) {
    give_to_other_user(tmp / "planted link");
    give_to_other_user(tmp / "theirs");
  }
  struct Case {
    const char* name;
    fs::path folder;
    MissingFolder missing;
    std::optional<fs::path> opens;  // the folder it opens; none: fails with `error`
    std::errc error{};
    bool needs_another_user = false;
  };
  const Case cases[] = {
      {"a folder of this user's", tmp / "mine", MissingFolder::Fail, tmp / "mine"},
      {"a missing folder, made with its parents", tmp / "new/state", MissingFolder::Make, tmp / "new/state"},
      {"a missing folder, not made", tmp / "absent", MissingFolder::Fail, std::nullopt,
       std::errc::no_such_file_or_directory},
      {"a file", tmp / "a file", MissingFolder::Make, std::nullopt, std::errc::not_a_directory},
      {"the user's own link to a folder of theirs", tmp / "my link", MissingFolder::Fail, tmp / "mine"},
      {"a relative link", tmp / "my relative link", MissingFolder::Fail, tmp / "mine"},
      {"another user's folder", tmp / "theirs", MissingFolder::Make, std::nullopt, std::errc::operation_not_permitted,
       true},
      {"a link another user planted, to a folder of this user's", tmp / "planted link", MissingFolder::Make,
       std::nullopt, std::errc::operation_not_permitted, true},
      {"the user's link to another user's folder", tmp / "my link to theirs", MissingFolder::Make, std::nullopt,
       std::errc::operation_not_permitted, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_another_user && !root) continue;
    const auto opened = open_own_folder(c.folder, c.missing);
    if (c.opens) {
      ASSERT_TRUE(opened) << opened.error().message();
      EXPECT_TRUE(same_file(opened->get(), *c.opens));
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error(), c.error) << opened.error().message();
    }
  }
}

// A subfolder (the partials record's) made private through its descriptor; a link or another
// user's folder in its place is refused and whatever it leads to keeps its mode.
TEST(OpenPrivateSubfolder, MadePrivateAndNeverThroughALink) {
  TempDir tmp;
  fs::create_directories(tmp / "state");
  fs::create_directories(tmp / "elsewhere");
  ::chmod((tmp / "elsewhere").c_str(), 0755);
  const auto state = open_own_folder(tmp / "state");
  ASSERT_TRUE(state);

  const auto made = open_private_subfolder(state->get(), "partials");
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(mode_of(tmp / "state/partials"), 0700u);
  ASSERT_EQ(::chmod((tmp / "state/partials").c_str(), 0755), 0);
  ASSERT_TRUE(open_private_subfolder(state->get(), "partials"));
  EXPECT_EQ(mode_of(tmp / "state/partials"), 0700u) << "one open to others is closed";

  fs::remove(tmp / "state/partials");
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "state/partials");
  EXPECT_FALSE(open_private_subfolder(state->get(), "partials"));
  EXPECT_EQ(mode_of(tmp / "elsewhere"), 0755u);

  if (!is_root()) return;
  fs::create_directories(tmp / "state/theirs");
  give_to_other_user(tmp / "state/theirs");
  ::chmod((tmp / "state/theirs").c_str(), 0755);
  const auto theirs = open_private_subfolder(state->get(), "theirs");
  ASSERT_FALSE(theirs);
  EXPECT_EQ(theirs.error(), std::errc::operation_not_permitted);
  EXPECT_EQ(mode_of(tmp / "state/theirs"), 0755u);
}

// The log's file: appended to when it is a regular file of this user's, made private when missing;
// a link, a FIFO or another user's file under its name gets nothing.
TEST(OpenOwnFileToAppend, Table) {
  TempDir tmp;
  fs::create_directories(tmp / "state");
  write_file(tmp / "victim", "untouched");
  write_file(tmp / "state/old.log", "before\n");
  fs::create_symlink(tmp / "victim", tmp / "state/link.log");
  ASSERT_EQ(::mkfifo((tmp / "state/fifo.log").c_str(), 0600), 0);
  write_file(tmp / "state/theirs.log", "theirs\n", 0666);
  const bool root = is_root();
  if (root) give_to_other_user(tmp / "state/theirs.log");
  const auto state = open_own_folder(tmp / "state");
  ASSERT_TRUE(state);
  struct Case {
    const char* name;
    std::optional<std::string> after;  // the file's bytes after "line\n" is appended; none: refused
    bool needs_another_user = false;
  };
  const std::pair<const char*, Case> cases[] = {
      {"new.log", {"a missing file", "line\n"}},
      {"old.log", {"a file of this user's", "before\nline\n"}},
      {"link.log", {"a link", std::nullopt}},
      {"fifo.log", {"a FIFO nobody reads", std::nullopt}},
      {"theirs.log", {"another user's file", std::nullopt, true}},
  };
  for (const auto& [name, c] : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_another_user && !root) continue;
    const auto fd = open_own_file_to_append(state->get(), name);
    ASSERT_EQ(fd.has_value(), c.after.has_value());
    if (!fd) continue;
    ASSERT_EQ(::write(fd->get(), "line\n", 5), 5);
    EXPECT_EQ(read_file(tmp / "state" / name), *c.after);
  }
  EXPECT_EQ(mode_of(tmp / "state/new.log"), 0600u);
  EXPECT_EQ(read_file(tmp / "victim"), "untouched");
}

// Whichever code makes the program's folders first, with whatever umask, they are the user's alone.
TEST(OpenOwnFolder, FoldersItMakesAreTheUsersAlone) {
  TempDir tmp;
  const mode_t old = ::umask(022);
  const auto opened = open_own_folder(tmp / "home/.config/kov-convert");
  const auto tools = make_private_folders(tmp / "home/.local/share/kov-convert/tools");
  ::umask(old);
  ASSERT_TRUE(opened) << opened.error().message();
  ASSERT_TRUE(tools) << tools.error().message();
  for (const char* made : {"home", "home/.config", "home/.config/kov-convert", "home/.local/share/kov-convert/tools"})
    EXPECT_EQ(mode_of(tmp / made), 0700u) << made;
  write_file(tmp / "a file", "x");
  EXPECT_EQ(make_private_folders(tmp / "a file/x").error(), std::errc::not_a_directory);
}

// What stands under the name of a file of the program's own, and what the folder is: only a
// regular file of this user's, in a folder of this user's, is read or replaced; a link's target,
// whatever it is, never changes.
class OwnFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp / "data");
    write_file(tmp / "victim", "untouched");
  }
  // Plants `kind` under data/NAME; false when it needs another user and the tests are not root.
  bool plant(const std::string& kind, const std::string& name) {
    const fs::path at = tmp / "data" / name;
    if (kind == "file") write_file(at, "mine", 0600);
    if (kind == "link") fs::create_symlink(tmp / "victim", at);
    if (kind == "fifo") {
      EXPECT_EQ(::mkfifo(at.c_str(), 0600), 0);
    }
    if (kind == "folder") fs::create_directories(at / "inside");
    if (kind == "theirs") {
      if (!is_root()) return false;
      write_file(at, "theirs", 0666);
      give_to_other_user(at);
    }
    return true;
  }
  TempDir tmp;
};

TEST_F(OwnFileTest, ReadOnlyARegularFileOfTheUsersOwn) {
  struct Case {
    const char* kind;
    std::optional<std::string> read;  // none: refused with `error`
    std::errc error{};
  };
  const Case cases[] = {
      {"missing", std::string()},  // read as none, below
      {"file", "mine"},
      {"link", std::nullopt, std::errc::too_many_symbolic_link_levels},
      {"fifo", std::nullopt, std::errc::invalid_argument},
      {"folder", std::nullopt, std::errc::invalid_argument},
      {"theirs", std::nullopt, std::errc::operation_not_permitted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    if (!plant(c.kind, c.kind)) continue;
    const auto read = read_own_file(tmp / "data", c.kind, kLimit);
    if (c.read) {
      ASSERT_TRUE(read) << read.error().text();
      EXPECT_EQ(read->value_or(""), *c.read);
      EXPECT_EQ(read->has_value(), std::string(c.kind) != "missing");
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().error, c.error);
      EXPECT_EQ(read.error().path, tmp / "data" / c.kind);
    }
  }
  EXPECT_EQ(read_own_file(tmp / "absent", "file", kLimit), std::nullopt) << "a missing folder";
  EXPECT_EQ(read_file(tmp / "victim"), "untouched");
}

TEST_F(OwnFileTest, ReplaceNeverWritesThroughWhatStandsThere) {
  struct Case {
    const char* kind;
    bool replaced;  // false: refused with `error`, the entry as it was
    std::errc error{};
  };
  const Case cases[] = {
      {"missing", true}, {"file", true},   {"link", true},
      {"fifo", true},    {"theirs", true}, {"folder", false, std::errc::is_a_directory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    if (!plant(c.kind, c.kind)) continue;
    const auto written = replace_own_file(tmp / "data", c.kind, "new");
    if (c.replaced) {
      ASSERT_TRUE(written) << written.error().text();
      EXPECT_EQ(mode_of(tmp / "data" / c.kind), 0600u);
      EXPECT_EQ(read_own_file(tmp / "data", c.kind, kLimit)->value_or(""), "new");
    } else {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().error, c.error);
      EXPECT_EQ(written.error().path, tmp / "data" / c.kind);
      EXPECT_TRUE(fs::is_directory(tmp / "data" / c.kind / "inside"));
    }
  }
  // Whatever is planted where a temporary could be expected (a link, a folder) neither is written
  // through nor stops a save, now or later: every save has a temporary of its own.
  fs::create_directories(tmp / "data/record.tmp/inside");
  fs::create_symlink(tmp / "victim", tmp / "data/.record.tmp");
  const auto before = test::names_in(tmp / "data");
  for (const char* bytes : {"kept", "kept again"}) {
    ASSERT_TRUE(replace_own_file(tmp / "data", "record", bytes));
    EXPECT_EQ(read_file(tmp / "data/record"), bytes);
  }
  EXPECT_EQ(read_file(tmp / "victim"), "untouched");
  auto after = test::names_in(tmp / "data");
  after.erase("record");
  EXPECT_EQ(after, before) << "no temporary is left";
}

// A record far longer than it can be is refused unread, like any other entry that is no record.
TEST_F(OwnFileTest, ARecordOverTheLimitIsRefused) {
  write_file(tmp / "data/at-limit", std::string(kLimit, 'a'));
  write_file(tmp / "data/over", std::string(kLimit + 1, 'a'));
  EXPECT_EQ(read_own_file(tmp / "data", "at-limit", kLimit)->value_or(""), std::string(kLimit, 'a'));
  const auto over = read_own_file(tmp / "data", "over", kLimit);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().error, std::errc::file_too_large);
  EXPECT_EQ(over.error().text(), (tmp / "data/over").string() + " is too large");
}

// Two writers of one record at once (two instances of one user, say), round after round: a reader
// only ever sees one whole version, never an empty or a partly written file, and no save fails.
TEST_F(OwnFileTest, TwoWritersAtOnceNeverShowAReaderLess) {
  const std::string first(300, 'a');
  const std::string second(200, 'b');
  replace_own_file(tmp / "data", "record", first).value();
  std::atomic<bool> done{false};
  std::atomic<int> failed_saves{0};
  const auto writer = [&](const std::string& bytes) {
    for (int round = 0; round < 400; ++round)
      if (!replace_own_file(tmp / "data", "record", bytes)) ++failed_saves;
  };
  int reads = 0;
  int bad_reads = 0;
  std::thread reader([&] {
    while (!done) {
      const auto read = read_own_file(tmp / "data", "record", kLimit);
      ++reads;
      if (!read || !*read || (**read != first && **read != second)) ++bad_reads;
    }
  });
  std::thread one(writer, first);
  std::thread other(writer, second);
  one.join();
  other.join();
  done = true;
  reader.join();
  EXPECT_EQ(failed_saves, 0);
  EXPECT_EQ(bad_reads, 0) << "of " << reads << " reads";
  EXPECT_GT(reads, 0);
  EXPECT_EQ(test::names_in(tmp / "data"), std::set<std::string>{"record"});
}

// A data folder of another user's (its link, or the folder itself): nothing is read from it, and
// nothing written into it.
TEST_F(OwnFileTest, AFolderOfAnotherUsersIsRefused) {
  if (!is_root()) GTEST_SKIP() << "needs root to make a folder of another user's";
  fs::create_directories(tmp / "theirs");
  write_file(tmp / "theirs/account.json", "their token", 0644);
  ASSERT_EQ(::chmod((tmp / "theirs").c_str(), 0777), 0);
  give_to_other_user(tmp / "theirs");
  give_to_other_user(tmp / "theirs/account.json");
  fs::create_directory_symlink(tmp / "theirs", tmp / "their link");
  give_to_other_user(tmp / "their link");
  for (const char* folder : {"theirs", "their link"}) {
    SCOPED_TRACE(folder);
    const auto read = read_own_file(tmp / folder, "account.json", kLimit);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().error, std::errc::operation_not_permitted);
    EXPECT_EQ(read.error().path, tmp / folder);
    EXPECT_EQ(read.error().text(), (tmp / folder).string() + " is not this user's own");
    const auto written = replace_own_file(tmp / folder, "speech-language", "en");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().error, std::errc::operation_not_permitted);
  }
  EXPECT_EQ(test::names_in(tmp / "theirs"), std::set<std::string>{"account.json"});
}

}  // namespace
}  // namespace kov::engines
