/*
 * Tests the start of sign-in: building the start address, handing it to an injected browser
 * opener, and keeping the PKCE verifier and state in a PendingSignIn until a callback brings back
 * the matching state. The StartSignIn fixture points HOME at a scratch folder so the log is
 * written there. Its opener records each address it is given and returns browser_works. Tests
 * check that take_verifier refuses a wrong or missing state without using up the pending entry.
 * They also check that it hands the verifier out once only, and that neither the verifier nor the
 * state reaches the log.
 */
#include "account/sign_in_start.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account/pkce.hpp"
#include "account/query_param.hpp"
#include "account_test_env.hpp"

namespace kov::app {
namespace {

using test::ScratchDir;

// The expected address fixes the query order redirect_uri, code_challenge, state, with the
// redirect percent-encoded. The challenge is computed from this fixed verifier, so any change in
// how it is derived shows up here.
TEST(SignInStartUrl, CarriesTheRedirectTheChallengeAndTheStateInThisOrder) {
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  EXPECT_EQ(sign_in_start_url("https://console.example", verifier, "st4te"),
            "https://console.example/v1/kov/auth/google/start?redirect_uri=kovconvert%3A%2F%2Fauth"
            "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&state=st4te");
}

class StartSignIn : public ::testing::Test {
 protected:
  // HOME must point at the scratch folder before a start, so the log lands where log() reads it.
  void SetUp() override { env.set("HOME", scratch.path.string()); }
  // Each call gives a new opener bound to this fixture. A test can make opening fail by clearing
  // browser_works before it starts.
  OpenBrowser recorder() {
    return [this](const std::string& address) {
      opened.push_back(address);
      return browser_works;
    };
  }
  // A log that was never written reads as "", so the find checks treat a missing file as holding
  // nothing.
  std::string log() const {
    return test::read_file(scratch.path / ".local/state/kov-convert/kovconvert.log").value_or("");
  }

  ScratchDir scratch;
  test::EnvTable env;
  PendingSignIn pending;
  std::vector<std::string> opened;
  bool browser_works = true;
};

TEST_F(StartSignIn, OpensTheBrowserAndKeepsTheSecretsOfTheAddressItOpened) {
  // The recorder opens nothing, so the base address given here is never contacted.
  start_sign_in(pending, "http://127.0.0.1:1", recorder(), env.lookup());
  ASSERT_EQ(opened.size(), 1u);
  const std::string& address = opened[0];
  // Only the fixed prefix is compared, because the challenge and state differ on each start. They
  // are read back with query_param instead.
  EXPECT_TRUE(address.starts_with("http://127.0.0.1:1/v1/kov/auth/google/start?redirect_uri=kovconvert%3A%2F%2Fauth&"));
  const auto challenge = query_param(address, "code_challenge");
  const auto state = query_param(address, "state");
  ASSERT_TRUE(challenge && state);

  // A callback with another state is refused and leaves the sign-in waiting.
  EXPECT_EQ(pending.take_verifier(std::string("forged")).error(), PendingSignIn::Refusal::WrongState);
  // A missing state counts as a wrong state, not as "nothing pending", and it does not use up the
  // entry either.
  EXPECT_EQ(pending.take_verifier(std::nullopt).error(), PendingSignIn::Refusal::WrongState);
  EXPECT_TRUE(pending.pending());

  const auto verifier = pending.take_verifier(*state);
  ASSERT_TRUE(verifier.has_value());
  // The verifier handed back must be the one whose challenge went into the opened address.
  EXPECT_EQ(pkce_challenge(*verifier), *challenge);
  // Taken once: the same callback again finds nothing pending.
  EXPECT_EQ(pending.take_verifier(*state).error(), PendingSignIn::Refusal::NonePending);

  const std::string written = log();
  EXPECT_NE(written.find("sign-in: opening browser"), std::string::npos);
  // Only the opening line may be logged. The verifier and state must not appear anywhere in the
  // file.
  EXPECT_EQ(written.find(*verifier), std::string::npos);
  EXPECT_EQ(written.find(*state), std::string::npos);
}

TEST_F(StartSignIn, ASecondStartReplacesTheFirst) {
  start_sign_in(pending, "http://127.0.0.1:1", recorder(), env.lookup());
  start_sign_in(pending, "http://127.0.0.1:1", recorder(), env.lookup());
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_NE(opened[0], opened[1]);
  const auto first_state = query_param(opened[0], "state");
  const auto second_state = query_param(opened[1], "state");
  // Only the latest start is kept, so the first start's state is now simply wrong.
  EXPECT_EQ(pending.take_verifier(first_state).error(), PendingSignIn::Refusal::WrongState);
  const auto verifier = pending.take_verifier(second_state);
  ASSERT_TRUE(verifier.has_value());
  EXPECT_EQ(pkce_challenge(*verifier), query_param(opened[1], "code_challenge"));
}

TEST_F(StartSignIn, ABrowserThatCannotOpenIsNotReportedAndTheSignInStaysPending) {
  browser_works = false;
  start_sign_in(pending, "http://127.0.0.1:1", recorder(), env.lookup());
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_TRUE(pending.pending());
  // A failed open writes nothing containing "fail" to the log, and the entry stays so a later
  // callback can still finish the sign-in.
  EXPECT_EQ(log().find("fail"), std::string::npos);
}

TEST(PendingSignInTable, NothingStartedRefusesEveryCallback) {
  PendingSignIn pending;
  EXPECT_EQ(pending.take_verifier(std::nullopt).error(), PendingSignIn::Refusal::NonePending);
  EXPECT_EQ(pending.take_verifier(std::string("x")).error(), PendingSignIn::Refusal::NonePending);
  // The pair is verifier then state, as the final take with "abc" returning "v" shows.
  pending.replace({"v", "abc"});
  // States are compared exactly: empty, a prefix, a longer string and another case are all
  // refused. None of them uses up the entry, so the right state still works afterwards.
  for (const char* wrong : {"", "ab", "abcd", "ABC"})
    EXPECT_EQ(pending.take_verifier(std::string(wrong)).error(), PendingSignIn::Refusal::WrongState) << wrong;
  EXPECT_EQ(pending.take_verifier(std::string("abc")).value(), "v");
}

}  // namespace
}  // namespace kov::app
