#include <gtest/gtest.h>

#include <cstdlib>

#include "../shell_fixture.hpp"
#include "account/account.hpp"

namespace kov::test {
namespace {

// Until the browser sign-in exists, a Speak or Transcribe drop runs only for an account that is
// already there; otherwise it is logged and dropped.
TEST(AccountStandIn, QueuesACloudDropOnlyWithAnAccount) {
  ::unsetenv("APPDATA");
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("KOV_USER");
  const struct {
    const char* key;  // KOV_CONSOLE_KEY; null: unset
    Action action;
    std::vector<std::string> dropped;
    bool logged;
  } cases[] = {
      {"kovk_ana_s3cret", act::Speak{}, {"job Speak /p/a.pdf"}, false},
      {"kovk_ana_s3cret", act::Transcribe{"vi"}, {"job Transcribe /p/a.pdf"}, false},
      {"   ", act::Speak{}, {}, true},
      {nullptr, act::Transcribe{}, {}, true},
  };
  for (const auto& c : cases) {
    if (c.key != nullptr) {
      ::setenv("KOV_CONSOLE_KEY", c.key, 1);
    } else {
      ::unsetenv("KOV_CONSOLE_KEY");
    }
    ShellFixture f;  // a scratch HOME: no stored account
    f.account = make_account_stand_in();
    f.app().account().run_or_request_sign_in(f.app(), {"/p/a.pdf"}, c.action);
    EXPECT_EQ(f.dropped, c.dropped) << c.key;
    const std::string line = "sign-in: not available in this build, " + action_title(c.action) + " not started";
    EXPECT_EQ(f.log().find(line) != std::string::npos, c.logged) << f.log();
    EXPECT_EQ(f.log().find("s3cret"), std::string::npos);
  }
  ::unsetenv("KOV_CONSOLE_KEY");
}

}  // namespace
}  // namespace kov::test
