/*
 * Checks how file URIs are built and which commands reveal an item. file_uri percent-encodes each
 * byte except unreserved characters and slashes. show_item_commands returns a D-Bus ShowItems call
 * to the file manager and, only when the parent is an existing folder, an xdg-open of that folder;
 * it returns nothing for non-absolute paths.
 */
#include "kov/desktop/show_item.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;

TEST(ShowItem, FileUriEncodesEverythingButUnreservedCharactersAndSlashes) {
  // A space becomes %20, ' becomes %27 and ] becomes %5D.
  EXPECT_EQ(kov::desktop::file_uri("/home/u/My Files/a'b].jpg"), "file:///home/u/My%20Files/a%27b%5D.jpg");
  // The UTF-8 bytes E1 BA A3 are encoded one by one; % becomes %25, so it is never read as an
  // escape.
  EXPECT_EQ(kov::desktop::file_uri("/tmp/ảnh #1%.png"), "file:///tmp/%E1%BA%A3nh%20%231%25.png");
  // A byte that is not valid UTF-8 is still encoded (%FF), while -, _ and ~ stay as they are.
  EXPECT_EQ(kov::desktop::file_uri(std::string("/tmp/\xFF-x_y~z.jpg")), "file:///tmp/%FF-x_y~z.jpg");
}

TEST(ShowItem, AsksTheFileManagerToShowTheItemThenOpensItsFolder) {
  const fs::path dir = fs::temp_directory_path() / "kov reveal test";
  fs::create_directories(dir);
  const auto item = dir / "it's [x].jpg";
  const auto commands = kov::desktop::show_item_commands(item);
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0],
            (std::vector<std::string>{"gdbus", "call", "--session", "--timeout", "10", "--dest",
                                      "org.freedesktop.FileManager1", "--object-path", "/org/freedesktop/FileManager1",
                                      "--method", "org.freedesktop.FileManager1.ShowItems",
                                      "['" + kov::desktop::file_uri(item) + "']", "''"}));
  // Element 11 is the URI array; the quote and bracket in the name must be encoded so they cannot
  // end the single-quoted string early.
  EXPECT_TRUE(commands[0][11].ends_with("/kov%20reveal%20test/it%27s%20%5Bx%5D.jpg']"));
  // The folder is opened as a URI with a trailing slash.
  EXPECT_EQ(commands[1], (std::vector<std::string>{"xdg-open", kov::desktop::file_uri(dir) + "/"}));
  fs::remove_all(dir);
}

TEST(ShowItem, NeverOpensSomethingThatIsNotAFolder) {
  const fs::path file = fs::temp_directory_path() / "kov-reveal-not-a-folder";
  std::ofstream(file) << "#!/bin/sh\n";
  // The "folder" of this item is a file: only the file manager is asked, nothing is opened.
  EXPECT_EQ(kov::desktop::show_item_commands(file / "out.jpg").size(), 1u);
  EXPECT_EQ(kov::desktop::show_item_commands("/no/such/folder/out.jpg").size(), 1u);
  fs::remove(file);
}

TEST(ShowItem, IgnoresPathsThatAreNotAbsolute) {
  // An option-like name such as -n is treated like any relative path and yields no command.
  for (const char* p : {"", "out.jpg", "-n", "../x.jpg"}) EXPECT_TRUE(kov::desktop::show_item_commands(p).empty()) << p;
}

}  // namespace
