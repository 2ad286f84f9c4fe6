#include "kov/engines/work_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "test_support.hpp"

namespace kov::engines {
namespace {

using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// The counter value in a work folder's name, after "kov-{pid}-".
std::size_t counter_of(const WorkDir& dir) {
  const std::string prefix = fmt::format("kov-{}-", ::getpid());
  const std::string name = dir.path().filename().string();
  EXPECT_TRUE(name.starts_with(prefix)) << name;
  return std::stoul(name.substr(prefix.size()));
}

TEST(WorkDir, FoldersAreNumberedInOrderUnderTmpdirAndPrivate) {
  TempDir tmp;
  ScopedEnv env("TMPDIR", tmp.path().string());
  auto a = make_work_dir();
  auto b = make_work_dir();
  auto c = make_work_dir();
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->path().parent_path(), tmp.path());
  EXPECT_EQ(counter_of(*b), counter_of(*a) + 1);
  EXPECT_EQ(counter_of(*c), counter_of(*a) + 2);
  struct stat st {};
  ASSERT_EQ(::stat(a->path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(WorkDir, RemovedWithItsContentsWhenDropped) {
  TempDir tmp;
  ScopedEnv env("TMPDIR", tmp.path().string());
  std::filesystem::path kept;
  {
    auto dir = make_work_dir();
    ASSERT_TRUE(dir);
    kept = dir->path();
    write_file(*dir / "decoded.png", "x");
    write_file(*dir / "sub" / "deeper.v", "y");
    // Moving hands the folder over without removing it.
    WorkDir moved = std::move(*dir);
    EXPECT_TRUE(std::filesystem::exists(kept / "decoded.png"));
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(WorkDir, AnExistingNameIsSkippedAndLeftAlone) {
  TempDir tmp;
  ScopedEnv env("TMPDIR", tmp.path().string());
  auto first = make_work_dir();
  ASSERT_TRUE(first);
  // Someone plants the next two names: a folder with a file, and a link to elsewhere.
  const std::size_t n = counter_of(*first);
  const auto planted = tmp / fmt::format("kov-{}-{}", ::getpid(), n + 1);
  write_file(planted / "theirs", "keep me");
  const auto link = tmp / fmt::format("kov-{}-{}", ::getpid(), n + 2);
  std::filesystem::create_directory_symlink(tmp / "elsewhere", link);

  {
    auto next = make_work_dir();
    ASSERT_TRUE(next);
    EXPECT_EQ(counter_of(*next), n + 3);
  }
  EXPECT_EQ(test::read_file(planted / "theirs"), "keep me");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
}

TEST(WorkDir, MissingTemporaryFolderIsCreatedAndUnusableOneFails) {
  TempDir tmp;
  {
    ScopedEnv env("TMPDIR", (tmp / "not" / "yet").string());
    auto dir = make_work_dir();
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->path().parent_path(), tmp / "not" / "yet");
  }
  {
    write_file(tmp / "a-file", "");
    ScopedEnv env("TMPDIR", (tmp / "a-file").string());
    auto dir = make_work_dir();
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().kind, EngineError::Kind::Failed);
    EXPECT_FALSE(dir.error().text.empty());
  }
}

TEST(WorkDir, EmptyTmpdirMeansSlashTmp) {
  ScopedEnv env("TMPDIR", "");
  EXPECT_EQ(temp_root(), "/tmp");
}

}  // namespace
}  // namespace kov::engines
