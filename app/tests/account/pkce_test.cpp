/*
 * Tests the PKCE helpers: unpadded base64url encoding, the challenge derived from a verifier, and
 * the generators for verifiers and sign-in states. The generated values are checked for length,
 * alphabet and repeats.
 */
#include "account/pkce.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace kov::app {
namespace {

// True when every character is a base64url letter, digit, "-" or "_". An empty string also passes.
bool url_safe(const std::string& s) {
  return s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") == std::string::npos;
}

TEST(Base64Url, UsesTheUrlAlphabetWithoutPadding) {
  struct Row {
    std::vector<unsigned char> bytes;
    std::string text;
  };
  // Padding is dropped, so one byte gives two characters. For example, 'f' is 01100110, which
  // splits into 011001 and then 10 followed by four zero bits, and those read as "Z" and "g".
  const Row rows[] = {
      {{}, ""},
      {{'f'}, "Zg"},
      {{'f', 'o'}, "Zm8"},
      {{'f', 'o', 'o'}, "Zm9v"},
      {{0xFB, 0xFF}, "-_8"},  // "+/8=" in the standard alphabet
      {{0xFF, 0xFE, 0xFD, 0xFC}, "__79_A"},
  };
  for (const auto& r : rows) EXPECT_EQ(base64url_unpadded(r.bytes), r.text);
}

TEST(Pkce, ChallengeIsTheS256OfTheVerifier) {
  // The example pair of RFC 7636, appendix B.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, VerifiersAndStatesHaveTheirFormAndNeverRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const auto verifier = new_pkce_verifier();
    const auto state = new_sign_in_state();
    ASSERT_TRUE(verifier && state);
    EXPECT_EQ(verifier->size(), 64u);
    EXPECT_EQ(state->size(), 43u);
    const std::string challenge = pkce_challenge(*verifier);
    // A SHA-256 digest is 32 bytes, and 256 bits in six-bit groups need 43 characters once padding
    // is dropped.
    EXPECT_EQ(challenge.size(), 43u);
    EXPECT_TRUE(url_safe(*verifier) && url_safe(*state) && url_safe(challenge)) << *verifier << " " << *state;
    EXPECT_TRUE(seen.insert(*verifier).second);
    EXPECT_TRUE(seen.insert(*state).second);
  }
}

}  // namespace
}  // namespace kov::app
