#include "tools/tool_archive.hpp"

#include <gtest/gtest.h>

namespace kov::engines {
namespace {

TEST(ToolArchiveNames, SafeRelativePaths) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"pandoc", true},
      {"pandoc-3/bin/pandoc", true},
      {"./a/b", true},
      {"a/../b", true},
      {"a/b/../../c", true},
      {"../pandoc", false},
      {"a/../../pandoc", false},
      {"a\\..\\..\\pandoc", false},
      {"/usr/bin/pandoc", false},
      {"\\pandoc", false},
      {"C:pandoc", false},
      {"c:/pandoc", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& [name, safe] : cases) EXPECT_EQ(is_safe_archive_path(name), safe) << name;
}

TEST(ToolArchiveNames, LastComponent) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"pandoc-3/bin/Pandoc", "Pandoc"}, {"bin\\typst", "typst"}, {"pandoc", "pandoc"},   {"bin/..", std::nullopt},
      {"bin/.", std::nullopt},           {"..", std::nullopt},    {"bin/", std::nullopt},
  };
  for (const auto& [name, last] : cases) {
    const auto got = archive_entry_file_name(name);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, last) << name;
  }
}

TEST(ToolArchiveNames, UnicodeLowerCase) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Pandoc", "pandoc"},
      {"LIBZ.SO.1", "libz.so.1"},
      {"\xC3\x80\xC3\x89", "\xC3\xA0\xC3\xA9"},  // ÀÉ
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},  // ΣΑ
      {"a\xFF", "a\xEF\xBF\xBD"},                // invalid bytes become U+FFFD
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(unicode_lower(in), out) << in;
}

TEST(ToolArchiveNames, LibraryNames) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"libz.so", true},   {"libz.so.1", true},       {"libpandoc.so.1.2.13", true},
      {"libz.sox", false}, {"readme.sources", false}, {"libz.so.1a", false},
      {"libz.so.", false}, {"pandoc", false},         {"libz.dll", false},
  };
  for (const auto& [name, lib] : cases) EXPECT_EQ(is_library_file_name(name), lib) << name;
}

}  // namespace
}  // namespace kov::engines
