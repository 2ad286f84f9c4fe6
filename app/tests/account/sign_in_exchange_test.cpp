/*
 * Tests exchange_sign_in_code, which reads the code from a sign-in callback address, posts it with
 * the PKCE verifier to the console's token endpoint, and returns the account or an EngineError.
 * Each test gets a FakeConsole and an environment table that points KOV_CONSOLE_URL at it.
 * callback_for runs a sign-in start through test::browser_visit, so the console issues a code tied
 * to the verifier. The cases cover callback errors, the request's form, verifier and reuse
 * refusals, reply parsing, an unreachable host, cross-origin redirects and a console that stops
 * answering.
 */
#include "account/sign_in_exchange.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "account/pkce.hpp"
#include "account/sign_in_start.hpp"
#include "account_test_env.hpp"
#include "fake_console.hpp"

namespace kov::app {

using namespace kov::engines;

namespace {

using test::FakeConsole;

class SignInExchange : public ::testing::Test {
 protected:
  // Every exchange below reads the console address from this table through env.lookup(), so
  // requests go to this console unless a test resets the variable.
  SignInExchange() { env.set("KOV_CONSOLE_URL", console.base_url()); }

  // A sign-in at the console up to its callback address, for this verifier.
  std::string callback_for(const std::string& for_verifier) {
    return test::browser_visit(sign_in_start_url(console.base_url(), for_verifier, "st"));
  }

  FakeConsole console;
  test::EnvTable env;
  // One verifier per test, made after console and env. value() throws if generation returns
  // nothing, which fails the test early.
  const std::string verifier = new_pkce_verifier().value();
};

TEST_F(SignInExchange, ErrorsOfTheCallbackItselfSendNothing) {
  struct Row {
    std::string address;
    std::string text;
  };
  // Each row pairs a callback with its error text. An error key wins even next to a code, an empty
  // error still fails, and a code found only in the fragment counts as no code.
  const Row rows[] = {
      {"kovconvert://auth?error=cancelled&state=st", "Sign-in cancelled"},
      {"kovconvert://auth?error=access_denied&code=abc&state=st", "Google sign-in failed (access_denied)"},
      {"kovconvert://auth?error=&code=abc", "Google sign-in failed ()"},
      {"kovconvert://auth", "Google sign-in returned no code"},
      {"kovconvert://auth?state=st", "Google sign-in returned no code"},
      {"kovconvert://auth?state=st#code=abc", "Google sign-in returned no code"},
  };
  for (const auto& r : rows) {
    const auto result = exchange_sign_in_code(r.address, verifier, env.lookup());
    ASSERT_FALSE(result.has_value()) << r.address;
    EXPECT_EQ(result.error(), EngineError::message(r.text)) << r.address;
  }
  // None of these callbacks reached the console, so each failure is decided from the address
  // alone.
  EXPECT_TRUE(console.requests().empty());
}

TEST_F(SignInExchange, TheCodeAndVerifierGoWithoutAnyAccountHeader) {
  const std::string callback = callback_for(verifier);
  ASSERT_TRUE(callback.starts_with("kovconvert://auth?code=")) << callback;
  const auto account = exchange_sign_in_code(callback, verifier, env.lookup());
  ASSERT_TRUE(account.has_value()) << account.error().display();
  EXPECT_EQ(account->user, "ana");
  EXPECT_TRUE(account->token.starts_with("kovt_"));

  const auto requests = console.requests();
  // There are two requests: the first is the sign-in start made by callback_for, and the second is
  // the token exchange.
  ASSERT_EQ(requests.size(), 2u);
  const auto& exchange = requests[1];
  EXPECT_EQ(exchange.method, "POST");
  EXPECT_EQ(exchange.target, "/v1/kov/auth/token");
  EXPECT_EQ(exchange.headers.at("user-agent"), "KovConvert");
  EXPECT_EQ(exchange.headers.at("content-type"), "application/json; charset=utf-8");
  EXPECT_FALSE(exchange.has_header("authorization"));
  EXPECT_FALSE(exchange.has_header("x-kov-user"));
  // The code as the callback carried it, decoded ("c0de-1/x" was sent as "c0de-1%2Fx").
  EXPECT_EQ(exchange.body, R"({"code":"c0de-1/x","code_verifier":")" + verifier + R"("})");
}

TEST_F(SignInExchange, TheServiceRefusesAnotherVerifierAndASecondUseOfTheCode) {
  const std::string callback = callback_for(verifier);
  // A wrong verifier is refused without using up the code, because the right verifier then
  // succeeds with the same callback.
  const auto wrong = exchange_sign_in_code(callback, new_pkce_verifier().value(), env.lookup());
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().display(), "Conversion failed: Kov error 400: the code verifier does not match");
  ASSERT_TRUE(exchange_sign_in_code(callback, verifier, env.lookup()).has_value());
  const auto again = exchange_sign_in_code(callback, verifier, env.lookup());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().display(), "Conversion failed: Kov error 400: unknown or used code");
}

TEST_F(SignInExchange, TheCodeIsDecodedExactlyAsTheCallbackIsRead) {
  // With the reply scripted, no sign-in start runs first, so the exchange is the console's first
  // request.
  console.script_reply("/v1/kov/auth/token", 200, R"({"token":"t","user":"u"})");
  ASSERT_TRUE(
      exchange_sign_in_code("kovconvert://auth?code=a%2Bb+c%zz&state=s#code=evil", verifier, env.lookup()).has_value());
  const auto body = nlohmann::json::parse(console.requests().at(0).body);
  // "%2B" became "+", "+" became a space, "%zz" stayed literal, and the fragment's code was
  // ignored.
  EXPECT_EQ(body["code"], "a+b c%zz");
}

TEST_F(SignInExchange, TokenReplies) {
  struct Row {
    int status;
    std::string body;
    std::optional<cloud::Account> account;
    std::string error;  // display text when there is no account
  };
  // A 200 reply needs a JSON object with a string token and a string user. Other fields are
  // ignored, empty strings pass, and a value containing CR or LF is refused like a missing one. A
  // reply that is not JSON gets its own text, 401 asks for a new sign-in, and other statuses carry
  // the body's error message.
  const Row rows[] = {
      {200, R"({"user":"u1","token":"t1","extra":[1,{"a":null}]})", cloud::Account{"t1", "u1"}, ""},
      {200, R"({"token":"","user":""})", cloud::Account{"", ""}, ""},
      {200, R"({"token":" t ","user":" u "})", cloud::Account{" t ", " u "}, ""},  // never trimmed
      {200, R"({"token":"t1"})", std::nullopt, "Conversion failed: Kov sign-in returned no token"},
      {200, R"({"token":"t1","user":5})", std::nullopt, "Conversion failed: Kov sign-in returned no token"},
      {200, R"(["t1","u1"])", std::nullopt, "Conversion failed: Kov sign-in returned no token"},
      {200, R"("t1")", std::nullopt, "Conversion failed: Kov sign-in returned no token"},
      {200, "<html>ok</html>", std::nullopt, "Conversion failed: Kov sent an unexpected reply"},
      // A token or user that would break a header line of every later request.
      {200, R"({"token":"t1","user":"u1\r\nX-Forged: 1"})", std::nullopt,
       "Conversion failed: Kov sign-in returned no token"},
      {200, R"({"token":"t1\n","user":"u1"})", std::nullopt, "Conversion failed: Kov sign-in returned no token"},
      {401, "", std::nullopt, "Kov sign-in expired: sign in again from the tray icon"},
      {500, R"({"error":{"message":"boom"}})", std::nullopt, "Conversion failed: Kov error 500: boom"},
  };
  for (const auto& r : rows) {
    // The reply is set before each exchange, so each row sees only its own status and body.
    console.script_reply("/v1/kov/auth/token", r.status, r.body);
    const auto result = exchange_sign_in_code("kovconvert://auth?code=c", verifier, env.lookup());
    if (r.account) {
      ASSERT_TRUE(result.has_value()) << r.body << ": " << result.error().display();
      EXPECT_EQ(*result, *r.account) << r.body;
    } else {
      ASSERT_FALSE(result.has_value()) << r.body;
      EXPECT_EQ(result.error().display(), r.error) << r.body;
    }
  }
}

TEST_F(SignInExchange, AnUnreachableServiceIsTheClientsText) {
  // Port 1 on the loopback address has no console behind it, so the exchange fails at the
  // connection.
  env.set("KOV_CONSOLE_URL", "http://127.0.0.1:1/");
  const auto result = exchange_sign_in_code("kovconvert://auth?code=c", verifier, env.lookup());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, EngineError::Kind::Failed);
  EXPECT_TRUE(result.error().text.starts_with("Kov unreachable: ")) << result.error().text;
}

// The code and the verifier are the sign-in's secret: a 307 or 308 to another origin (which would
// carry the body along) is refused, and the other origin hears nothing.
TEST_F(SignInExchange, TheSecretIsNeverRedirectedToAnotherOrigin) {
  FakeConsole elsewhere;
  // Both statuses keep the method and body across a redirect, which is why following them would
  // carry the code and verifier to the new origin.
  for (const int status : {307, 308}) {
    console.script_redirect("/v1/kov/auth/token", status, elsewhere.base_url() + "/v1/kov/auth/token");
    const auto result = exchange_sign_in_code("kovconvert://auth?code=c", verifier, env.lookup());
    ASSERT_FALSE(result.has_value()) << status;
    EXPECT_EQ(result.error().display(),
              "Conversion failed: Kov unreachable: redirect of the request's body to another address refused")
        << status;
  }
  // The second console received no request in either round.
  EXPECT_TRUE(elsewhere.requests().empty());
}

// A console that takes the request and never answers ends the sign-in with a plain message, within
// the exchange's limits.
TEST_F(SignInExchange, ASilentConsoleEndsTheExchange) {
  using namespace std::chrono_literals;
  for (const auto how : {test::Misbehaviour::Silence, test::Misbehaviour::Drip}) {
    console.misbehave("/v1/kov/auth/token", how, 1, 100ms);
    const auto started = std::chrono::steady_clock::now();
    const auto result =
        exchange_sign_in_code("kovconvert://auth?code=c", verifier, env.lookup(), HttpLimits{500ms, 400ms, 1000ms});
    // The exchange must give up within 2.5 seconds, so the limits passed in, and not a longer
    // wait, end both the silence and the slow drip.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), "Conversion failed: the console did not answer");
  }
}

}  // namespace
}  // namespace kov::app
