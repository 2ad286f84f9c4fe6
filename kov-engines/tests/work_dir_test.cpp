#include "kov/engines/work_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>

#include <fmt/format.h>

#include "other_user.hpp"
#include "test_support.hpp"

namespace kov::engines {
namespace {

using test::TempDir;
using test::write_file;

TEST(WorkDir, FoldersHaveNamesNobodyCanGuessAndArePrivateAndMarked) {
  TempDir tmp;
  auto a = make_work_dir(tmp.path());
  auto b = make_work_dir(tmp.path());
  auto c = make_work_dir(tmp.path());
  ASSERT_TRUE(a && b && c);
  const std::string prefix = fmt::format("kov-{}-", ::getpid());
  std::set<std::string> names;
  for (const WorkDir* dir : {&*a, &*b, &*c}) {
    const std::string name = dir->path().filename().string();
    EXPECT_EQ(dir->path().parent_path(), tmp.path());
    EXPECT_TRUE(name.starts_with(prefix) && name.size() == prefix.size() + 6) << name;
    names.insert(name);
    struct stat st {};
    ASSERT_EQ(::lstat(dir->path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(marked_as_this_process(dir->path()));
  }
  EXPECT_EQ(names.size(), 3u);
}

TEST(WorkDir, RemovedWithItsContentsWhenDropped) {
  TempDir tmp;
  std::filesystem::path kept;
  {
    auto dir = make_work_dir(tmp.path());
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

// Another user who makes every name the program once used ("kov-{pid}-{n}") before it does, as
// folders of theirs or as links, stops nothing and loses nothing.
TEST(WorkDir, PlantedNamesOfAnotherUserStopNothing) {
  TempDir tmp;
  ::chmod(tmp.path().c_str(), 01777);  // a temporary folder as /tmp is
  const pid_t me = ::getpid();
  ASSERT_TRUE(test::as_other_user([&] {
    for (int n = 0; n < 2000; ++n) {
      const auto name = tmp / fmt::format("kov-{}-{}", me, n);
      const bool made = n % 2 == 0 ? ::mkdir(name.c_str(), 0755) == 0 : ::symlink("/nowhere", name.c_str()) == 0;
      if (!made) return false;
    }
    return true;
  }));
  const auto planted = test::names_in(tmp.path());
  {
    auto dir = make_work_dir(tmp.path());
    ASSERT_TRUE(dir) << dir.error().display();
    EXPECT_FALSE(planted.contains(dir->path().filename().string()));
    EXPECT_TRUE(marked_as_this_process(dir->path()));
  }
  EXPECT_EQ(test::names_in(tmp.path()), planted);
}

// A folder taken up again by name must still be ours alone.
TEST(WorkDir, APrivateFolderIsARealFolderOfOursThatNobodyElseMayUse) {
  TempDir tmp;
  ::chmod(tmp.path().c_str(), 01777);
  const auto folder = [&](const char* name, mode_t mode) {
    const auto path = tmp / name;
    ::mkdir(path.c_str(), 0700);
    ::chmod(path.c_str(), mode);
    return path;
  };
  const auto ours = folder("ours", 0700);
  std::filesystem::create_directory_symlink(ours, tmp / "link");
  write_file(tmp / "file", "x");
  ::chmod((tmp / "file").c_str(), 0600);
  ASSERT_TRUE(test::as_other_user([&] { return ::mkdir((tmp / "theirs").c_str(), 0700) == 0; }));
  const std::pair<std::filesystem::path, bool> cases[] = {
      {ours, true},
      {folder("read-only", 0500), true},
      {folder("group may read", 0750), false},
      {folder("others may enter", 0701), false},
      {folder("open to all", 0777), false},
      {tmp / "link", false},
      {tmp / "file", false},
      {tmp / "missing", false},
      {tmp / "theirs", false},
  };
  for (const auto& [path, is_private] : cases) EXPECT_EQ(is_private_folder(path), is_private) << path;
}

TEST(WorkDir, MissingTemporaryFolderIsCreatedAndUnusableOneFails) {
  TempDir tmp;
  {
    auto dir = make_work_dir(tmp / "not" / "yet");
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->path().parent_path(), tmp / "not" / "yet");
  }
  {
    write_file(tmp / "a-file", "");
    auto dir = make_work_dir(tmp / "a-file");
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().kind, EngineError::Kind::Failed);
    EXPECT_FALSE(dir.error().text.empty());
  }
}

}  // namespace
}  // namespace kov::engines
