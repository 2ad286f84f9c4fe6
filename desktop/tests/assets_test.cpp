#include "kov/desktop/assets.hpp"

#include <gtest/gtest.h>

#include "brotli_test_util.hpp"

using namespace kov::desktop;

TEST(Assets, DecompressesWhatWasCompressed) {
  std::string big;
  for (int i = 0; i < 200000; ++i) big += char('a' + (i * 7919) % 26);  // larger than one output buffer
  for (const std::string& text : {std::string(), std::string("<!doctype html><p>héllo ✓</p>"), big}) {
    const auto packed = brotli_compress_for_test(text);
    auto got = brotli_decompress(packed);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, text);
  }
}

TEST(Assets, RefusesDamagedData) {
  const auto packed = brotli_compress_for_test(std::string(5000, 'x') + "tail");
  const std::vector<std::uint8_t> truncated(packed.begin(), packed.begin() + packed.size() / 2);
  auto trailing = packed;
  trailing.push_back(0x42);
  const std::vector<std::uint8_t> garbage{0xff, 0xff, 0xff, 0xff, 0x00, 0x13};
  for (const auto& bad : {truncated, trailing, garbage}) EXPECT_FALSE(brotli_decompress(bad));
}

TEST(Assets, FindsPagesByRequestPath) {
  const std::vector<std::uint8_t> none;
  AssetTable table{{"/index.html", {"text/html", none}}, {"/wheel.js", {"text/javascript", none}}};
  struct Case {
    const char* path;
    const char* mime;
  };
  for (const Case c : {Case{"/", "text/html"}, Case{"/index.html", "text/html"}, Case{"index.html", "text/html"},
                       Case{"/wheel.js?v=2", "text/javascript"}, Case{"/wheel.js#x", "text/javascript"},
                       Case{"/toast.html", nullptr}, Case{"/../index.html", nullptr}, Case{"/WHEEL.JS", nullptr}}) {
    const Asset* a = find_asset(table, c.path);
    if (!c.mime)
      EXPECT_EQ(a, nullptr) << c.path;
    else {
      ASSERT_NE(a, nullptr) << c.path;
      EXPECT_EQ(a->mime, c.mime) << c.path;
    }
  }
}

TEST(Assets, MimeTypesFromExtensions) {
  EXPECT_EQ(mime_for_path("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(mime_for_path("/wheel.css"), "text/css; charset=utf-8");
  EXPECT_EQ(mime_for_path("/toast.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(mime_for_path("/icon.png"), "image/png");
  EXPECT_EQ(mime_for_path("/noext"), "application/octet-stream");
}
