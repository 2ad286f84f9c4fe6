#pragma once
// A watcher added to every page of a content manager, after the layer's bridge script: it reports
// what a page does wrong without showing it (uncaught errors, failed loads, unhandled promise
// rejections, content-security-policy violations, console errors) as the command
// kProblemCommand {kind, text}, and sends kReadyCommand once the page has loaded, so a quiet page
// is known to have been watched.

#include <webkit2/webkit2.h>

namespace kov::webkit_pages {

inline constexpr const char* kProblemCommand = "test_page_problem";
inline constexpr const char* kReadyCommand = "test_page_ready";

void add_page_observer(WebKitUserContentManager* manager);

}  // namespace kov::webkit_pages
