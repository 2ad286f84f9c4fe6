#include "account/query_param.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kov::app {
namespace {

TEST(QueryParam, FindsAndDecodesExactlyAsTheCallbackIsRead) {
  struct Row {
    std::string address;
    std::string name;
    std::optional<std::string> value;
  };
  const Row rows[] = {
      // Encoded plus, plus, a percent before two non-hex characters; the fragment is not read.
      {"kovconvert://auth?code=a%2Bb+c%zzd#code=evil", "code", "a+b c%zzd"},
      {"kovconvert://auth?code=1&state=s", "state", "s"},
      {"kovconvert://auth?code=1&code=2", "code", "1"},  // the first piece wins
      {"kovconvert://auth?code&code=2", "code", "2"},    // a piece without "=" is skipped
      {"kovconvert://auth?code=", "code", ""},
      {"kovconvert://auth?code=a=b", "code", "a=b"},         // only the first "=" separates
      {"kovconvert://auth?CODE=1", "code", std::nullopt},    // keys are case-sensitive
      {"kovconvert://auth?co%64e=1", "code", std::nullopt},  // and never decoded
      {"kovconvert://auth", "code", std::nullopt},
      {"kovconvert://auth#code=1", "code", std::nullopt},
      {"kovconvert://auth?x=1#&code=2", "code", std::nullopt},
      {"kovconvert://auth?code=%41%6a%6A", "code", "Ajj"},  // hex digits in either case
      {"kovconvert://auth?code=%+5x", "code", "\x05x"},     // "+" and one digit: that digit
      {"kovconvert://auth?code=%+gx", "code", "% gx"},
      {"kovconvert://auth?code=a%4", "code", "a%4"},  // fewer than two characters left
      {"kovconvert://auth?code=a%", "code", "a%"},
      {"kovconvert://auth?code=%%41", "code", "%A"},  // the literal "%" is passed over alone
      {"kovconvert://auth?code=%C3%A9", "code", "\xC3\xA9"},
      {"kovconvert://auth?code=%FFok", "code", "\xEF\xBF\xBDok"},  // invalid UTF-8 becomes U+FFFD
      {"kovconvert://auth?error=access_denied&code=c", "error", "access_denied"},
  };
  for (const auto& r : rows) EXPECT_EQ(query_param(r.address, r.name), r.value) << r.address;
}

}  // namespace
}  // namespace kov::app
