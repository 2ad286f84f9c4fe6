#include "kov/ui/asset_table.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The page file the build embedded: the real one in ui/pages/, else the stand-in.
std::filesystem::path page_source(std::string_view name) {
  std::filesystem::path real = std::filesystem::path(KOV_UI_PAGES_DIR) / name;
  if (std::filesystem::exists(real)) return real;
  return std::filesystem::path(KOV_UI_STANDIN_DIR) / name;
}

struct PageCase {
  std::string_view path;
  std::string_view mime;
};

constexpr std::array<PageCase, 9> kPages = {{
    {"/index.html", "text/html; charset=utf-8"},
    {"/wheel.css", "text/css; charset=utf-8"},
    {"/wheel.js", "text/javascript; charset=utf-8"},
    {"/toast.html", "text/html; charset=utf-8"},
    {"/toast.css", "text/css; charset=utf-8"},
    {"/toast.js", "text/javascript; charset=utf-8"},
    {"/editor.html", "text/html; charset=utf-8"},
    {"/editor.css", "text/css; charset=utf-8"},
    {"/editor.js", "text/javascript; charset=utf-8"},
}};

TEST(AssetTable, HoldsExactlyTheNinePagesCompressedAndRestoresTheirBytes) {
  const auto table = kov::ui::embedded_assets();
  ASSERT_EQ(table.size(), kPages.size());
  for (const auto& page : kPages) {
    SCOPED_TRACE(std::string(page.path));
    const auto asset = kov::ui::find_asset(table, page.path);
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->mime, page.mime);
    const std::string original = read_all(page_source(page.path.substr(1)));
    ASSERT_FALSE(original.empty());
    // Stored compressed: the table never holds the plain text.
    EXPECT_NE(std::string(reinterpret_cast<const char*>(asset->brotli.data()), asset->brotli.size()), original);
    const auto plain = kov::ui::decompress_asset(*asset);
    ASSERT_TRUE(plain.has_value()) << plain.error();
    EXPECT_EQ(*plain, original);
  }
}

TEST(AssetTable, UnknownPathsAreNotFound) {
  const auto table = kov::ui::embedded_assets();
  for (std::string_view path : {"index.html", "/", "/INDEX.HTML", "/api.js", "/index.html/"})
    EXPECT_FALSE(kov::ui::find_asset(table, path).has_value()) << path;
}

TEST(AssetTable, CorruptOrTruncatedDataIsAnErrorNotACrash) {
  const auto good = *kov::ui::find_asset(kov::ui::embedded_assets(), "/index.html");
  const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
  const kov::ui::Asset bad{"/x", "text/plain", garbage};
  EXPECT_FALSE(kov::ui::decompress_asset(bad).has_value());
  const kov::ui::Asset cut{"/x", "text/plain", good.brotli.first(good.brotli.size() / 2)};
  EXPECT_FALSE(kov::ui::decompress_asset(cut).has_value());
}

}  // namespace
