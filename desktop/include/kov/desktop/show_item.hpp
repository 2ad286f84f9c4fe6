#pragma once
// Shows an item in the file manager: the file manager is asked to select it over D-Bus; when that
// fails, the folder that holds it is opened instead. The item itself is never opened or run, and
// the path only ever travels as one argument of its own.

#include <filesystem>
#include <string>
#include <vector>

namespace kov::desktop {

// "file://" and the path's bytes, percent-encoded except for unreserved characters and "/".
std::string file_uri(const std::filesystem::path& path);

// The programs to try in order, each as its argument list (program name first): the D-Bus request
// to show the item, then, when the item's folder is a directory, opening that folder. None for a
// path that is not absolute.
std::vector<std::vector<std::string>> show_item_commands(const std::filesystem::path& item);

// Tries the commands in order until one succeeds, and waits for them; failures are dropped.
// Programs are looked up on the absolute entries of PATH only.
void show_item(const std::filesystem::path& item);

}  // namespace kov::desktop
