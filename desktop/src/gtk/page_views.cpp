// The web views that show the program's pages: one web process shared by them (a window may ask for
// one of its own), only what the pages use switched on, navigation kept on our own origin, a page
// loaded again when its process dies, and no stale picture when a window is shown again.
#include <cstdint>
#include <memory>
#include <utility>

#include "command_request.hpp"
#include "detail/gtk_desktop_impl.hpp"

namespace kov::desktop {

namespace {

// How long a hide waits for its page to settle (or a show for what the page asked it to wait for)
// before it goes ahead anyway: longer than the pages' own transitions.
constexpr guint kSettleWaitMs = 400;

// Pages stay on our own origin: any other navigation, and every new-window request, is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri || !is_app_uri(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;  // WebKit's default for our own pages and responses
}

// Pages get no camera, microphone, location, notifications or the like.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was ended";
  }
  return "ended";
}

gboolean reload_when_due(gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  w->reload_timer = 0;
  load_page(*w);
  return G_SOURCE_REMOVE;
}

// The view was loaded again by WebKit itself, in a process of its own: its process is ended on
// purpose, and the page, loaded again by the program, goes back to the process of the view it was
// made with (WebKit places a page's first load after its process died with its related view).
gboolean rejoin_shared_process(gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  w->shared.rejoin = 0;
  if (w->renewal.ending) return G_SOURCE_REMOVE;
  w->renewal.ending = true;
  webkit_web_view_terminate_web_process(w->view);
  return G_SOURCE_REMOVE;
}

// The page would stay blank until the program restarts: load it again (WebKit starts a new process)
// and let the program log it. Pages keep no state worth saving; the program resends what they show.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  if (w->renewal.ending) {  // ended on purpose (see ProcessRenewal): a fresh process at once, no report
    w->renewal.ending = false;
    if (w->reload_timer) g_source_remove(w->reload_timer);
    w->reload_timer = 0;
    reload_when_due(w);
    return;
  }
  const std::chrono::seconds wait = w->reload_backoff.next_wait(std::chrono::steady_clock::now());
  if (w->reload_timer) g_source_remove(w->reload_timer);
  w->reload_timer = 0;
  if (wait.count() == 0) {
    reload_when_due(w);
  } else {
    w->reload_timer = g_timeout_add_seconds(static_cast<guint>(wait.count()), reload_when_due, w);
  }
  const std::string label = w->spec.label;  // the handler may close the window
  w->owner->deliver_page_reloaded(label, termination_text(reason), wait);
}

gboolean ask_page_to_settle(gpointer data);
gboolean ask_page_for_holds(gpointer data);
gboolean hold_timed_out(gpointer data);

// How long a show waits for its page (see ShowHold), from when the page can answer.
constexpr guint kHoldWaitMs = kSettleWaitMs;

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    // Our pages never navigate: a load the program did not ask for is WebKit's own, after it ended
    // the page's process unreported (see SharedProcess).
    const bool asked = std::exchange(w->shared.load_asked, false);
    if (!asked && w->shared.related && !w->renewal.ending && !w->shared.rejoin)
      w->shared.rejoin = g_idle_add(rejoin_shared_process, w);
    return;
  }
  if (event != WEBKIT_LOAD_FINISHED) return;
  // A show held while the page was loading (its process renewed, or a window never shown before):
  // the fresh page has now said what the show waits for.
  if (w->hold.waiting && w->hold.after_load) {
    w->hold.after_load = false;
    w->hold.timeout = g_timeout_add(kHoldWaitMs, hold_timed_out, w);
    if (!w->hold.ask) w->hold.ask = g_idle_add_full(G_PRIORITY_DEFAULT, ask_page_for_holds, w, nullptr);
  }
  warm_opening_picture(*w);
  // A window shown while its page was loading asked the document the page replaced, which never
  // answers: ask the page itself (see FreshFrameGate).
  if (w->gate.waiting && !w->gate.ask)
    w->gate.ask = g_idle_add_full(G_PRIORITY_DEFAULT, ask_page_to_settle, w, nullptr);
  const std::string label = w->spec.label;  // the handler may close the window
  w->owner->deliver_page_loaded(label);
}

// ---- settling: see FreshFrameGate

// The window a view shows, while both exist: answers may arrive after the window (or the whole
// desktop) is gone.
constexpr const char* kWindowOfView = "kov-window";

void page_settled(WebWindow& w) {
  if (w.gate.timeout) g_source_remove(w.gate.timeout);
  w.gate.timeout = 0;
  if (!w.gate.waiting) return;
  w.gate.waiting = false;
  if (w.gate.hide_when_settled) {
    w.gate.hide_when_settled = false;
    gtk_widget_hide(w.window);
    apply_shapes(w);
  } else {
    opening_picture_settled(w);
    gtk_widget_queue_draw(w.window);
  }
}

void on_page_settled(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::uint64_t> generation(static_cast<std::uint64_t*>(data));
  // An error (the page was reloading, or its process died) counts as settled all the same.
  if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
    g_object_unref(v);
  WebWindow* w = window_of(view);
  if (w && w->gate.generation == *generation) page_settled(*w);
}

gboolean settle_timed_out(gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  w->gate.timeout = 0;
  page_settled(*w);
  return G_SOURCE_REMOVE;
}

gboolean ask_page_to_settle(gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  w->gate.ask = 0;
  // Animations first, then two animation frames: the second callback runs once a frame of the settled
  // page has been rendered. A hide waits for every animation (the fade-out it was sent just before), and
  // so does the show of an ordinary window. A see-through window's show waits only for those already
  // under way when it began (see mark_show): a fade-out the show cut short. What its page starts on what
  // it is sent with the show (the toast sliding in) is the show itself, seen as it runs: it is under way
  // only once the page has drawn a frame after the mark, and one not yet begun has no start time.
  static constexpr char kSettledAfterHide[] =
      "await Promise.allSettled(document.getAnimations().map(a => a.finished));"
      "await new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done)));";
  static constexpr char kSettledAfterShow[] =
      "const shownAt = window.__KOV_SHOWN_AT__ ?? Infinity;"
      "await Promise.allSettled(document.getAnimations()"
      "  .filter(a => a.startTime !== null && a.startTime < shownAt).map(a => a.finished));"
      "await new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done)));";
  const char* settled = w->gate.hide_when_settled || !w->spec.transparent ? kSettledAfterHide : kSettledAfterShow;
  webkit_web_view_call_async_javascript_function(w->view, settled, -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_page_settled, new std::uint64_t(w->gate.generation));
  return G_SOURCE_REMOVE;
}

// The page's own time when a show began, sent at once: ahead of whatever is sent to the page with the
// show, while the question to the page waits its turn behind it (see settle).
void mark_show(WebWindow& w) {
  static constexpr char kMark[] = "window.__KOV_SHOWN_AT__ = performance.now();";
  webkit_web_view_evaluate_javascript(w.view, kMark, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Closes the gate and asks the page to report once it has settled and rendered.
void settle(WebWindow& w) {
  w.gate.waiting = true;
  ++w.gate.generation;
  if (w.gate.timeout) g_source_remove(w.gate.timeout);
  w.gate.timeout = 0;
  // Only a hide goes ahead without the page. A window being shown keeps its page undrawn until the page
  // answers, however long that takes: a page that has not answered has not drawn what it was sent, and
  // its picture is the one of the previous showing (a wheel of another drag, the previous edit). An
  // answer also comes when the page reloads or its process dies.
  if (w.gate.hide_when_settled)
    w.gate.timeout = g_timeout_add(kSettleWaitMs, settle_timed_out, &w);
  else if (w.spec.transparent)
    mark_show(w);
  // Asked in turn with the work already posted to the main loop: an event sent to the page just
  // before its window is shown or hidden reaches the page first, and the page settles after it.
  if (!w.gate.ask) w.gate.ask = g_idle_add_full(G_PRIORITY_DEFAULT, ask_page_to_settle, &w, nullptr);
}

// ---- holding a show: see ShowHold

void stop_holding(WebWindow& w) {
  if (w.hold.timeout) g_source_remove(w.hold.timeout);
  if (w.hold.ask) g_source_remove(w.hold.ask);
  w.hold.timeout = w.hold.ask = 0;
  w.hold.waiting = w.hold.after_load = false;
  ++w.hold.generation;
}

void hold_ended(WebWindow& w) {
  if (!w.hold.waiting) return;
  stop_holding(w);
  show_held_window(w);
}

void on_holds_taken(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::uint64_t> generation(static_cast<std::uint64_t*>(data));
  // An error (a page without the bridge, a reload) lets the show go ahead all the same.
  if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
    g_object_unref(v);
  WebWindow* w = window_of(view);
  if (w && w->hold.generation == *generation) hold_ended(*w);
}

gboolean hold_timed_out(gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  w->hold.timeout = 0;
  hold_ended(*w);
  return G_SOURCE_REMOVE;
}

gboolean ask_page_for_holds(gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  w->hold.ask = 0;
  // A page still loading would be asked in the document it replaces (which is gone with its process,
  // or blank): ask the page once it has loaded, and give it its time from then on.
  if (w->renewal.ending || webkit_web_view_is_loading(w->view)) {
    if (w->hold.timeout) g_source_remove(w->hold.timeout);
    w->hold.timeout = 0;
    w->hold.after_load = true;
    return G_SOURCE_REMOVE;
  }
  static constexpr char kHolds[] = "await window.__KOV_TAKE_HOLDS__?.();";
  webkit_web_view_call_async_javascript_function(w->view, kHolds, -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_holds_taken, new std::uint64_t(w->hold.generation));
  return G_SOURCE_REMOVE;
}

// ---- renewing the process: see ProcessRenewal

void on_page_idle(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::uint64_t> generation(static_cast<std::uint64_t*>(data));
  // An error (a page without the bridge, a reload) counts as idle all the same.
  if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
    g_object_unref(v);
  WebWindow* w = window_of(view);
  if (!w || !w->renewal.asked || w->renewal.generation != *generation) return;
  w->renewal.asked = false;
  if (w->renewal.close) {
    // Destroying the window tells the program it was closed (see on_window_destroy); `w` goes with it.
    gtk_widget_destroy(w->window);
    return;
  }
  w->renewal.ending = true;
  w->renewal.fresh = true;
  w->renewal.stale_frame = true;
  w->renewal.stale_print.reset();
  webkit_web_view_terminate_web_process(w->view);
}

gboolean ask_page_if_idle(gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  w->renewal.ask = 0;
  static constexpr char kIdle[] = "await window.__KOV_IDLE__?.();";
  webkit_web_view_call_async_javascript_function(w->view, kIdle, -1, nullptr, nullptr, nullptr, nullptr, on_page_idle,
                                                 new std::uint64_t(w->renewal.generation));
  return G_SOURCE_REMOVE;
}

}  // namespace

void load_page(WebWindow& w) {
  w.shared.load_asked = true;
  webkit_web_view_load_uri(w.view, w.page_uri.c_str());
}

void renew_process(WebWindow& w) {
  // A page never shown in its process holds nothing worth a new one.
  if (w.renewal.fresh || w.renewal.asked || w.renewal.ending) return;
  w.renewal.asked = true;
  ++w.renewal.generation;
  // In turn with the work already posted: what the page was sent before is done first.
  w.renewal.ask = g_idle_add_full(G_PRIORITY_DEFAULT, ask_page_if_idle, &w, nullptr);
}

void cancel_renewal(WebWindow& w) {
  if (w.renewal.ask) g_source_remove(w.renewal.ask);
  w.renewal.ask = 0;
  w.renewal.asked = false;
  w.renewal.close = false;
  ++w.renewal.generation;
}

void close_when_idle(WebWindow& w) {
  if (w.renewal.ask) g_source_remove(w.renewal.ask);
  w.renewal.asked = true;
  w.renewal.close = true;
  ++w.renewal.generation;
  // In turn with the work already posted: what the page was sent before (the program's word of the
  // close) is taken in first, and work it starts for it is waited for.
  w.renewal.ask = g_idle_add_full(G_PRIORITY_DEFAULT, ask_page_if_idle, &w, nullptr);
}

WebWindow* window_of(GObject* view) { return static_cast<WebWindow*>(g_object_get_data(view, kWindowOfView)); }

WebKitSettings* make_page_settings() {
  // The pages are scripts, styles, SVG, images and a 2D canvas. Nothing else a browser offers is
  // switched on: less to load and keep in the web process, and less for a page to reach.
  // (Rendering keeps WebKit's compositor: without it, a see-through page that turns transparent
  // somewhere keeps showing what was there before.)
  return webkit_settings_new_with_settings(
      "enable-javascript", TRUE, "enable-webgl", FALSE, "enable-webaudio", FALSE, "enable-media", FALSE,
      "enable-mediasource", FALSE, "enable-media-stream", FALSE, "enable-encrypted-media", FALSE,
      "enable-media-capabilities", FALSE, "enable-webrtc", FALSE, "enable-html5-local-storage", FALSE,
      "enable-html5-database", FALSE, "enable-page-cache", FALSE, "enable-developer-extras", FALSE,
      "enable-site-specific-quirks", FALSE, "enable-back-forward-navigation-gestures", FALSE, "enable-smooth-scrolling",
      FALSE, "enable-fullscreen", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "javascript-can-access-clipboard", FALSE, "enable-spatial-navigation", FALSE, "enable-tabs-to-links", FALSE,
      nullptr);
}

WebKitWebView* GtkDesktop::make_view(WebWindow& w) {
  // A view related to an existing one runs in that view's web process: one process for the pages that
  // share it. A view related to none gets a new process.
  WebKitWebView* sibling = nullptr;
  if (!w.spec.own_web_process)
    for (const auto& [label, other] : windows_)
      if (!other->spec.own_web_process) {
        sibling = other->view;
        break;
      }
  auto* view =
      static_cast<GObject*>(sibling ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", sibling,
                                                   "user-content-manager", content_, "settings", settings_, nullptr)
                                    : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", page_web_context(),
                                                   "user-content-manager", content_, "settings", settings_, nullptr));
  w.view = WEBKIT_WEB_VIEW(view);
  w.shared.related = sibling != nullptr;
  g_object_set_data(view, kWindowOfView, &w);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &w);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &w);
  return w.view;
}

void show_when_settled(WebWindow& w) {
  w.gate.hide_when_settled = false;
  apply_shapes(w);
  settle(w);
}

void hide_when_settled(WebWindow& w) {
  w.gate.hide_when_settled = true;
  // Gone for the user at once: nothing of the page drawn (see draw_see_through), no part of the window
  // left on a screen without a compositor, and clicks and drags pass through.
  apply_shapes(w);
  gtk_widget_queue_draw(w.window);
  settle(w);
}

void hold_show(WebWindow& w) {
  if (w.hold.waiting) return;
  stop_holding(w);
  w.hold.waiting = true;
  w.hold.timeout = g_timeout_add(kHoldWaitMs, hold_timed_out, &w);
  // In turn with the work already posted: the event the show follows reaches the page first.
  w.hold.ask = g_idle_add_full(G_PRIORITY_DEFAULT, ask_page_for_holds, &w, nullptr);
}

void cancel_held_show(WebWindow& w) {
  stop_holding(w);
  w.hold.focus = false;
}

void release_window_extras(WebWindow& w) {
  // The view may outlive the window for a moment (an answer on its way holds it).
  g_object_set_data(G_OBJECT(w.view), kWindowOfView, nullptr);
  g_signal_handlers_disconnect_matched(w.view, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &w);
  cancel_deferred_hide(&w);
  if (w.drop.leave_idle) g_source_remove(w.drop.leave_idle);
  if (w.pending_map) g_source_remove(w.pending_map);
  if (w.gate.timeout) g_source_remove(w.gate.timeout);
  if (w.gate.ask) g_source_remove(w.gate.ask);
  if (w.reload_timer) g_source_remove(w.reload_timer);
  if (w.shared.rejoin) g_source_remove(w.shared.rejoin);
  w.shared.rejoin = 0;
  if (w.unseen_draw) gtk_widget_remove_tick_callback(w.window, w.unseen_draw);
  w.unseen_draw = 0;
  w.drop.leave_idle = w.pending_map = w.gate.timeout = w.gate.ask = w.reload_timer = 0;
  cancel_held_show(w);
  cancel_renewal(w);
  forget_opening_picture(w);
  if (w.backdrop) cairo_surface_destroy(w.backdrop);
  if (w.picture) cairo_surface_destroy(w.picture);
  w.backdrop = w.picture = nullptr;
}

}  // namespace kov::desktop
