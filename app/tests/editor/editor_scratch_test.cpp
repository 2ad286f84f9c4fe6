// The editor's scratch folder in the shared temporary folder: only a private folder of ours is used,
// and files are always made fresh in it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "editor/editor_scratch.hpp"
#include "editor_fixtures.hpp"

namespace kov::test {

using namespace kov::app;

namespace {

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

using ScratchFolder = EditorTest;

TEST_F(ScratchFolder, IsMadeOnFirstNeedAsAPrivateFolderNamedAfterTheProcess) {
  ASSERT_FALSE(fs::exists(scratch()));
  const auto frame = editor_temp_path(tmp_, "frame.png");
  ASSERT_TRUE(frame.has_value()) << frame.error().display();
  EXPECT_EQ(*frame, scratch() / "frame.png");
  EXPECT_TRUE(fs::is_directory(scratch()));
  EXPECT_EQ(mode_of(scratch()), 0700u);
  EXPECT_EQ(mode_of(*frame) & 077, 0u);
  // The same folder serves every later call.
  EXPECT_EQ(editor_scratch_folder(tmp_).value(), scratch());
}

TEST_F(ScratchFolder, IsMadeWithItsParentsWhenTheTemporaryFolderIsMissing) {
  fs::remove_all(tmp_);
  EXPECT_EQ(editor_scratch_folder(tmp_).value(), scratch());
}

// A plain name someone else got to first is passed over for a folder whose name nobody can guess
// (they may have made every numbered name as well), and that folder serves the rest of the run.
TEST_F(ScratchFolder, ANameTakenByAnotherUserOrOpenToOthersIsNotUsed) {
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
    bool needs_root = false;  // only root can give a folder away
  };
  const std::vector<Case> cases = {
      {"a link to a folder", [&](const fs::path& p) { fs::create_directory_symlink(elsewhere, p); }},
      {"a plain file", [&](const fs::path& p) { write_text(p, "x"); }},
      {"a folder others may write into",
       [&](const fs::path& p) {
         fs::create_directory(p);
         ::chmod(p.c_str(), 0777);
       }},
      {"a folder of another owner",
       [&](const fs::path& p) {
         fs::create_directory(p);
         ::chmod(p.c_str(), 0700);
         ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) continue;
    fs::remove_all(tmp_);
    fs::create_directories(tmp_);
    c.plant(scratch());
    for (int n = 1; n < 1000; ++n) fs::create_directory(scratch().string() + "-" + std::to_string(n));
    const auto folder = editor_scratch_folder(tmp_);
    ASSERT_TRUE(folder.has_value()) << folder.error().display();
    const std::string name = folder->filename().string();
    EXPECT_TRUE(name.starts_with(scratch().filename().string() + "-") &&
                name.size() == scratch().filename().string().size() + 7)
        << name;
    EXPECT_EQ(mode_of(*folder), 0700u);
    EXPECT_EQ(editor_scratch_folder(tmp_).value(), *folder);
    const auto frame = editor_temp_path(tmp_, "frame.png");
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->parent_path(), *folder);
    EXPECT_TRUE(names_in(elsewhere).empty()) << "nothing may land where the link points";
  }
}

// At the program's end this run's folder goes with what is in it, whichever name it got; what
// stands under the plain name for someone else, and the folders of other runs, stay.
TEST_F(ScratchFolder, IsRemovedAtTheEndLeavingOthersFolders) {
  const fs::path other_run = tmp_ / "kov-editor-1";
  fs::create_directories(other_run);
  ::chmod(other_run.c_str(), 0700);
  ASSERT_TRUE(new_editor_temp_file(tmp_, "preview-0", "png"));
  remove_editor_scratch_folder(tmp_);
  EXPECT_FALSE(fs::exists(scratch()));
  EXPECT_TRUE(fs::exists(other_run));
  remove_editor_scratch_folder(tmp_);  // none any more: nothing happens

  // The plain name is someone else's folder: this run's own gets a name of its own and only that goes.
  fs::create_directory(scratch());
  ::chmod(scratch().c_str(), 0777);
  const fs::path own = editor_scratch_folder(tmp_).value();
  ASSERT_NE(own, scratch());
  remove_editor_scratch_folder(tmp_);
  EXPECT_FALSE(fs::exists(own));
  EXPECT_TRUE(fs::is_directory(scratch()));
  EXPECT_TRUE(fs::exists(other_run));
}

TEST_F(ScratchFolder, AFreshFileReplacesALinkInsteadOfWritingThroughIt) {
  const fs::path folder = editor_scratch_folder(tmp_).value();
  const fs::path target = root_ / "target.txt";
  write_text(target, "keep me");
  fs::create_symlink(target, folder / "frame.png");
  const auto frame = fresh_file_in(folder, "frame.png");
  ASSERT_TRUE(frame.has_value());
  EXPECT_FALSE(fs::is_symlink(*frame));
  EXPECT_TRUE(fs::is_regular_file(*frame));
  EXPECT_EQ(fs::file_size(*frame), 0u);
  EXPECT_EQ(read_text(target), "keep me");
}

TEST_F(ScratchFolder, NewFilesNeverShareAName) {
  const fs::path folder = editor_scratch_folder(tmp_).value();
  EXPECT_EQ(new_file_in(folder, "preview-0", "png").value(), folder / "preview-0.png");
  EXPECT_EQ(new_file_in(folder, "preview-0", "png").value(), folder / "preview-0-1.png");
  fs::create_symlink(root_ / "nowhere", folder / "preview-0-2.png");
  EXPECT_EQ(new_file_in(folder, "preview-0", "png").value(), folder / "preview-0-3.png");
  EXPECT_EQ(new_file_in(folder, "preview-1", "png").value(), folder / "preview-1.png");
}

}  // namespace
}  // namespace kov::test
