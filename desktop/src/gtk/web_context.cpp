#include "detail/gtk_desktop_impl.hpp"

namespace kov::desktop {

WebKitWebContext* page_web_context() {
  // The pages come from memory and keep nothing between runs: an ephemeral context holds the web
  // engine's caches, cookies and HSTS list in memory only, so it makes no folder or file in the
  // user's home (the default one would fill ~/.cache and ~/.local/share with folders and files
  // that others may read). Made once, on the main thread, and kept for the process's life.
  static WebKitWebContext* const context = [] {
    WebKitWebContext* made = webkit_web_context_new_ephemeral();
    // No caches beyond the bare minimum: the pages are never revisited.
    webkit_web_context_set_cache_model(made, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return made;
  }();
  return context;
}

}  // namespace kov::desktop
