/*
 * Tests registering a URL scheme handler: quoting the program path for a desktop entry's Exec
 * line, the entry's text, picking a deep link out of a command line, and setting the scheme's
 * default in a mimeapps.list text while keeping its other lines. MemoryFiles keeps files in a map
 * and gives register_url_scheme the read and write callbacks of a SchemeFiles. The tests can then
 * check what was written, in which order, and how a refused read or a missing folder ends the
 * registration.
 */
#include "kov/desktop/url_scheme.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace kov::desktop;

namespace {

namespace fs = std::filesystem;

// The registration's files in memory, keyed by folder/name, with a read that can be refused.
struct MemoryFiles {
  // Keyed by folder / name, joined exactly as the callbacks join them, so tests look files up by
  // the full path, such as /c/mimeapps.list.
  std::map<fs::path, std::string> files;
  // When set, every read fails with this text whatever the file; when unset, reads go to the map.
  std::optional<std::string> read_refused;
  // The full path of each write, in call order; writes here always succeed.
  std::vector<std::string> writes;

  // By default the applications folder is /d/applications and the config folder is /c; passing
  // nullopt for either leaves the registration without that folder.
  SchemeFiles scheme_files(std::optional<fs::path> apps = fs::path("/d/applications"),
                           std::optional<fs::path> config = fs::path("/c")) {
    return SchemeFiles{
        std::move(apps),
        std::move(config),
        [this](const fs::path& folder,
               const std::string& name) -> std::expected<std::optional<std::string>, std::string> {
          if (read_refused) return std::unexpected(*read_refused);
          const auto it = files.find(folder / name);
          // An absent file is an empty optional, not an error, which is how the first registration
          // finds no list yet.
          if (it == files.end()) return std::nullopt;
          return it->second;
        },
        [this](const fs::path& folder, const std::string& name,
               std::string_view bytes) -> std::expected<void, std::string> {
          writes.push_back((folder / name).string());
          files[folder / name] = std::string(bytes);
          return {};
        },
    };
  }
};

}  // namespace

// A path of ordinary characters stays bare, and a % is doubled without quotes. A space, $, quote,
// backslash or ; makes the path quoted. Inside the quotes, $, quote and backslash each take a
// backslash and then every backslash is doubled, so $ ends as \\$ and one backslash as four.
TEST(UrlScheme, ExecPathQuotedOnlyWhenNeeded) {
  struct Case {
    const char* path;
    const char* exec;
  };
  for (const Case c : {
           Case{"/opt/kov/kov_convert", "/opt/kov/kov_convert"},
           Case{"/opt/kov-1.0/kov_convert+x", "/opt/kov-1.0/kov_convert+x"},
           Case{"/opt/my apps/kov", "\"/opt/my apps/kov\""},
           Case{"/opt/100%/kov", "/opt/100%%/kov"},
           Case{"/opt/a$b/kov", "\"/opt/a\\\\$b/kov\""},
           Case{"/opt/q\"x/kov", "\"/opt/q\\\\\"x/kov\""},
           Case{"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
           Case{"/opt/semi;rm -rf", "\"/opt/semi;rm -rf\""},
       })
    EXPECT_EQ(desktop_exec_arg(c.path), c.exec) << c.path;
}

TEST(UrlScheme, DesktopEntryStartsTheProgramWithTheUrlAlone) {
  // %u hands the program the one URL it is opened with, matching the single argument
  // deep_link_from_command_line accepts.
  EXPECT_EQ(desktop_entry_text("Kov Convert", "/opt/kov/kov_convert", "kovconvert"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Kov Convert\n"
            "Exec=/opt/kov/kov_convert %u\n"
            "Terminal=false\n"
            "NoDisplay=true\n"
            "MimeType=x-scheme-handler/kovconvert;\n");
}

// A link is taken only when exactly one argument follows the program path. Its scheme must match
// case-insensitively and be followed directly by a colon. A longer scheme, a path containing the
// scheme, a newline, an extra argument or an empty command line all give nothing.
TEST(UrlScheme, DeepLinkOnlyFromProgramPathAndOneUrl) {
  struct Case {
    std::vector<std::string> argv;
    std::optional<std::string> url;
  };
  const std::vector<Case> cases{
      {{"/k", "kovconvert://auth?code=abc&state=xyz"}, "kovconvert://auth?code=abc&state=xyz"},
      {{"/k", "KovConvert://auth"}, "KovConvert://auth"},
      {{"/k", "kovconvert:x"}, "kovconvert:x"},
      {{"/k"}, std::nullopt},
      {{"/k", "kovconvert://auth", "extra"}, std::nullopt},
      {{"/k", "https://example.com"}, std::nullopt},
      {{"/k", "kovconvertx://auth"}, std::nullopt},
      {{"/k", "not a url"}, std::nullopt},
      {{"/k", "/home/u/kovconvert:file"}, std::nullopt},
      {{"/k", "kovconvert://auth\nx"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(deep_link_from_command_line(c.argv, "kovconvert"), c.url) << c.argv.size();
}

TEST(UrlScheme, TheDefaultIsSetAndEveryOtherLineKept) {
  struct Case {
    const char* what;
    const char* before;
    const char* after;
  };
  // The line each case expects, written as $ in the case texts.
  const std::string ours = "x-scheme-handler/kovconvert=kovconvert-handler.desktop;";
  for (const Case& c : {
           Case{"no file", "", "[Default Applications]\n$\n"},
           Case{"another default replaced in place",
                "[Added Associations]\ntext/plain=gedit.desktop;\n[Default Applications]\n"
                "x-scheme-handler/kovconvert=old.desktop;\ntext/html=firefox.desktop;\n",
                "[Added Associations]\ntext/plain=gedit.desktop;\n[Default Applications]\n$\n"
                "text/html=firefox.desktop;\n"},
           Case{"the group gains it at its end", "[Default Applications]\ntext/html=f.desktop;\n[Other]\nk=v\n",
                "[Default Applications]\ntext/html=f.desktop;\n$\n[Other]\nk=v\n"},
           Case{"no such group: added at the end", "[Added Associations]\na/b=c.desktop;",
                "[Added Associations]\na/b=c.desktop;\n[Default Applications]\n$\n"},
           Case{"a second entry of ours goes", "[Default Applications]\n$\nx-scheme-handler/kovconvert=x;\n",
                "[Default Applications]\n$\n"},
           Case{"another scheme's entry stays", "[Default Applications]\nx-scheme-handler/kovconvertx=y;\n",
                "[Default Applications]\nx-scheme-handler/kovconvertx=y;\n$\n"},
       }) {
    std::string before = c.before, after = c.after;
    // Only the first $ in each text is replaced, which is enough since each case names our line
    // once.
    for (std::string* text : {&before, &after})
      if (const auto at = text->find('$'); at != std::string::npos) text->replace(at, 1, ours);
    EXPECT_EQ(mimeapps_with_default(before, "x-scheme-handler/kovconvert", "kovconvert-handler.desktop"), after)
        << c.what;
  }
}

TEST(UrlScheme, RegistersTheHandlerThroughTheFilesGiven) {
  MemoryFiles memory;
  memory.files["/c/mimeapps.list"] = "[Added Associations]\ntext/plain=gedit.desktop;\n";
  // Writes kovconvert-handler.desktop into the applications folder and adds the default to
  // /c/mimeapps.list after its existing group.
  auto r = register_url_scheme("kovconvert", "Kov Convert", "/opt/kov/kov_convert", memory.scheme_files());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(memory.files["/d/applications/kovconvert-handler.desktop"],
            desktop_entry_text("Kov Convert", "/opt/kov/kov_convert", "kovconvert"));
  EXPECT_EQ(memory.files["/c/mimeapps.list"],
            "[Added Associations]\ntext/plain=gedit.desktop;\n[Default Applications]\n"
            "x-scheme-handler/kovconvert=kovconvert-handler.desktop;\n");
  // Registered already: the entry is written again (the program may have moved), the list is not.
  memory.writes.clear();
  ASSERT_TRUE(register_url_scheme("kovconvert", "Kov Convert", "/opt/kov/kov_convert", memory.scheme_files()));
  // An exact comparison: a second write of the unchanged list would make this fail.
  EXPECT_EQ(memory.writes, std::vector<std::string>{"/d/applications/kovconvert-handler.desktop"});
}

// A mimeapps.list that cannot be read (a link, another user's) is not replaced by one holding only
// our entry: the user's other defaults would be lost.
TEST(UrlScheme, AListThatCannotBeReadIsLeftAsItIs) {
  MemoryFiles memory;
  memory.read_refused = "/c/mimeapps.list is a link";
  const auto r = register_url_scheme("kovconvert", "Kov Convert", "/opt/kov/kov_convert", memory.scheme_files());
  ASSERT_FALSE(r);
  // The refused read's text comes back unchanged as the error.
  EXPECT_EQ(r.error(), "/c/mimeapps.list is a link");
  // No list holding only our entry was written in its place.
  EXPECT_FALSE(memory.files.contains("/c/mimeapps.list"));
}

TEST(UrlScheme, FailsWithoutItsFolders) {
  MemoryFiles memory;
  // Fails first without the applications folder, then without the config folder.
  EXPECT_FALSE(register_url_scheme("kovconvert", "Kov Convert", "/k", memory.scheme_files(std::nullopt)));
  EXPECT_FALSE(
      register_url_scheme("kovconvert", "Kov Convert", "/k", memory.scheme_files(fs::path("/d"), std::nullopt)));
  // Checked after both calls: neither wrote anything, not even the desktop entry.
  EXPECT_TRUE(memory.writes.empty());
}
