#pragma once
// Lexical split of a Linux path into its folder and its last component. Trailing separators do
// not end the name ("a/b/" names b in a); a root has no name and no parent.

#include <string_view>

namespace kov::core {

struct PathParts {
  std::string_view parent;  // without trailing separators, "/" for the root; empty for a bare name
  std::string_view name;    // empty for "", "/" and "//"
  bool has_parent = false;  // false only for the empty path and a root
};

constexpr PathParts split_path(std::string_view text) {
  std::string_view trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  if (trimmed.empty()) return {};  // the empty path or a root
  const auto sep = trimmed.rfind('/');
  if (sep == std::string_view::npos) return {std::string_view{}, trimmed, true};
  std::string_view parent = trimmed.substr(0, sep);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  if (parent.empty()) parent = trimmed.substr(0, 1);  // "/name": the root
  return {parent, trimmed.substr(sep + 1), true};
}

}  // namespace kov::core
