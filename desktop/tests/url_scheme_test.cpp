#include "kov/desktop/url_scheme.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

using namespace kov::desktop;

namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Points HOME and the XDG folders at a scratch folder for one test, restoring them afterwards.
class ScratchHome {
 public:
  ScratchHome() : dir_(std::filesystem::temp_directory_path() / ("kov-home-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    for (const char* v : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "PATH"}) {
      const char* old = std::getenv(v);
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
    }
    ::setenv("HOME", dir_.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
  }
  ~ScratchHome() {
    for (auto& [k, v] : saved_) v ? ::setenv(k.c_str(), v->c_str(), 1) : ::unsetenv(k.c_str());
    std::filesystem::remove_all(dir_);
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace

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
  EXPECT_EQ(desktop_entry_text("Kov Convert", "/opt/kov/kov_convert", "kovconvert"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Kov Convert\n"
            "Exec=/opt/kov/kov_convert %u\n"
            "Terminal=false\n"
            "NoDisplay=true\n"
            "MimeType=x-scheme-handler/kovconvert;\n");
}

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

TEST(UrlScheme, RegistersTheHandlerForTheCurrentUser) {
  ScratchHome home;
  auto r = register_url_scheme("kovconvert", "Kov Convert", "/opt/kov/kov_convert");
  ASSERT_TRUE(r) << r.error();
  const auto entry = home.dir() / ".local/share/applications/kovconvert-handler.desktop";
  EXPECT_EQ(slurp(entry), desktop_entry_text("Kov Convert", "/opt/kov/kov_convert", "kovconvert"));
  EXPECT_NE(slurp(home.dir() / ".config/mimeapps.list").find("x-scheme-handler/kovconvert=kovconvert-handler.desktop"),
            std::string::npos);
}

// Under umask 022 the folders it makes (the base folders xdg-mime writes into included) are the
// user's alone; an entry planted where a temporary could be expected is neither written through
// nor in the way, and no temporary is left.
TEST(UrlScheme, ItsFoldersArePrivateAndItsTemporariesItsOwn) {
  ScratchHome home;
  const mode_t old = ::umask(022);
  auto r = register_url_scheme("kovconvert", "Kov Convert", "/opt/kov/kov_convert");
  ::umask(old);
  ASSERT_TRUE(r) << r.error();
  for (const char* made : {".config", ".local", ".local/share", ".local/share/applications"}) {
    struct stat st {};
    ASSERT_EQ(::stat((home.dir() / made).c_str(), &st), 0) << made;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
  }
  const auto apps = home.dir() / ".local/share/applications";
  std::ofstream(home.dir() / "victim") << "untouched";
  std::filesystem::create_symlink(home.dir() / "victim", apps / "kovconvert-handler.desktop.tmp");
  r = register_url_scheme("kovconvert", "Kov Convert", "/opt/kov/kov_convert");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(slurp(home.dir() / "victim"), "untouched");
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(apps)) names.insert(entry.path().filename().string());
  names.erase("mimeinfo.cache");  // update-desktop-database's, when it is installed
  EXPECT_EQ(names, (std::set<std::string>{"kovconvert-handler.desktop", "kovconvert-handler.desktop.tmp"}));
}

TEST(UrlScheme, WithoutXdgMimeTheDefaultIsWrittenDirectly) {
  ScratchHome home;
  const auto config = home.dir() / "cfg";
  std::filesystem::create_directories(config);
  {
    std::ofstream out(config / "mimeapps.list");
    out << "[Added Associations]\ntext/plain=gedit.desktop;\n[Default Applications]\n"
           "x-scheme-handler/kovconvert=old.desktop;\ntext/html=firefox.desktop;\n";
  }
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home.dir() / "data").c_str(), 1);
  ::setenv("PATH", "/nonexistent", 1);
  auto r = register_url_scheme("kovconvert", "Kov Convert", "/opt/kov/kov_convert");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(std::filesystem::exists(home.dir() / "data/applications/kovconvert-handler.desktop"));
  EXPECT_EQ(slurp(config / "mimeapps.list"),
            "[Added Associations]\ntext/plain=gedit.desktop;\n[Default Applications]\n"
            "x-scheme-handler/kovconvert=kovconvert-handler.desktop;\ntext/html=firefox.desktop;\n");
}

TEST(UrlScheme, FailsWithoutAnyHomeFolder) {
  ScratchHome home;
  ::unsetenv("HOME");
  EXPECT_FALSE(register_url_scheme("kovconvert", "Kov Convert", "/opt/kov/kov_convert"));
}
