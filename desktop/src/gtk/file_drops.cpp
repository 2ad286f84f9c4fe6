// File drags over windows that accept drops, mapped from GTK's drag-destination signals to
// Enter (with paths) / Over / Drop (with paths) / Leave. GTK has no enter signal, asks for the data
// separately, and sends drag-leave immediately before drag-drop; this file hides those details.
#include "detail/gtk_desktop_impl.hpp"

namespace kov::desktop {

namespace {

// How long a hide waits for a drop's data before it gives the drop up.
constexpr guint kDropHideWaitMs = 2000;

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

gboolean emit_pending_leave(gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  w->drop.leave_idle = 0;
  const bool was_entered = w->drop.entered;
  w->drop.inside = w->drop.entered = w->drop.dropping = false;
  w->drop.context = nullptr;
  if (was_entered) w->owner->report_drag(*w, DragKind::Leave, {});
  return G_SOURCE_REMOVE;
}

// A leave still pending when motion arrives was a real leave followed by a new entry.
void flush_pending_leave(WebWindow* w) {
  if (!w->drop.leave_idle) return;
  g_source_remove(w->drop.leave_idle);
  emit_pending_leave(w);
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  flush_pending_leave(w);
  w->drop.x = x;
  w->drop.y = y;
  if (!w->drop.inside || w->drop.context != ctx) {
    // First motion of this drag: ask for the list now so Enter can carry the paths.
    w->drop.inside = true;
    w->drop.entered = false;
    w->drop.dropping = false;  // an earlier drop whose data never came
    w->drop.context = ctx;
    gtk_drag_get_data(widget, ctx, uri_list_atom(), time);
  } else if (w->drop.entered) {
    w->owner->report_drag(*w, DragKind::Over, {});
  }
  // Always a copy: a move would let the source delete the user's files after the drop. While the
  // window draws nothing of its page (see FreshFrameGate) it takes no drop: a release there would run
  // something the user was not shown.
  const GdkDragAction offered = gdk_drag_context_get_actions(ctx);
  const GdkDragAction chosen = w->gate.waiting                 ? GdkDragAction(0)
                               : (offered & GDK_ACTION_COPY)   ? GDK_ACTION_COPY
                               : (offered & GDK_ACTION_LINK)   ? GDK_ACTION_LINK
                                                               : GdkDragAction(0);
  gdk_drag_status(ctx, chosen, time);
  return TRUE;
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  // Deferred: a drop in the same dispatch cancels it.
  if (!w->drop.leave_idle) w->drop.leave_idle = g_idle_add(emit_pending_leave, w);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  if (w->drop.leave_idle) {
    g_source_remove(w->drop.leave_idle);
    w->drop.leave_idle = 0;
  }
  w->drop.x = x;
  w->drop.y = y;
  w->drop.dropping = true;
  w->drop.context = ctx;
  gtk_drag_get_data(widget, ctx, uri_list_atom(), time);
  return TRUE;
}

void on_drag_data(GtkWidget*, GdkDragContext* ctx, gint, gint, GtkSelectionData* sd, guint, guint time, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(sd);
  for (gchar** u = uris; u && *u; ++u) {
    // Only local files; g_filename_from_uri decodes %20 and friends into the path's own bytes.
    if (gchar* p = g_filename_from_uri(*u, nullptr, nullptr)) {
      paths.emplace_back(p);
      g_free(p);
    }
  }
  g_strfreev(uris);
  if (w->drop.dropping) {
    w->drop.dropping = w->drop.inside = w->drop.entered = false;
    w->drop.context = nullptr;
    // A hide asked for meanwhile comes after the drop has been reported (the handler may close
    // the window: keep what is needed).
    const bool hide_after = w->drop.hide_timeout != 0;
    cancel_deferred_hide(w);
    GtkDesktop* owner = w->owner;
    const std::string label = w->spec.label;
    owner->report_drag(*w, DragKind::Drop, std::move(paths));
    gtk_drag_finish(ctx, TRUE, FALSE, time);  // success, never "delete the source"
    if (hide_after) owner->hide_window(label);
    return;
  }
  if (w->drop.inside && !w->drop.entered && ctx == w->drop.context) {
    w->drop.entered = true;
    w->owner->report_drag(*w, DragKind::Enter, std::move(paths));
  }
}

// A hidden window forgets the drag: the source may never send a leave for a window it saw only
// briefly, and the next showing in the same drag must start with a fresh Enter, not with Over.
// A drop already made stays: its data may still come, and the drop is then reported.
void on_unmap(GtkWidget*, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  if (w->drop.leave_idle) {
    g_source_remove(w->drop.leave_idle);
    w->drop.leave_idle = 0;
  }
  // No Leave is reported: whoever hid the window knows, and may be holding its own lock right now.
  w->drop.inside = w->drop.entered = false;
  if (!w->drop.dropping) w->drop.context = nullptr;
}

// The drop's data did not come in time: the drop is given up and the window hidden (as any hide).
gboolean give_up_drop(gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  w->drop.hide_timeout = 0;
  w->drop.dropping = false;
  w->drop.context = nullptr;
  w->owner->hide_window(w->spec.label);
  return G_SOURCE_REMOVE;
}

}  // namespace

bool defer_hide_for_drop(WebWindow* w) {
  if (!w->drop.dropping) return false;
  if (!w->drop.hide_timeout) w->drop.hide_timeout = g_timeout_add(kDropHideWaitMs, give_up_drop, w);
  return true;
}

void cancel_deferred_hide(WebWindow* w) {
  if (!w->drop.hide_timeout) return;
  g_source_remove(w->drop.hide_timeout);
  w->drop.hide_timeout = 0;
}

void connect_file_drops(WebWindow* w) {
  static const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_dest_set(w->window, GtkDestDefaults(0), targets, 1,
                    GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
  g_signal_connect(w->window, "drag-motion", G_CALLBACK(on_drag_motion), w);
  g_signal_connect(w->window, "drag-leave", G_CALLBACK(on_drag_leave), w);
  g_signal_connect(w->window, "drag-drop", G_CALLBACK(on_drag_drop), w);
  g_signal_connect(w->window, "drag-data-received", G_CALLBACK(on_drag_data), w);
  g_signal_connect(w->window, "unmap", G_CALLBACK(on_unmap), w);
}

void GtkDesktop::report_drag(WebWindow& w, DragKind kind, std::vector<std::string> paths) {
  const double s = std::max(1, gtk_widget_get_scale_factor(w.window));
  FileDragEvent ev;
  ev.kind = kind;
  ev.paths = std::move(paths);
  if (kind != DragKind::Leave) ev.position = PointF{w.drop.x * s, w.drop.y * s};
  const std::string label = w.spec.label;  // the handler may close the window
  deliver_file_drag(label, ev);
}

}  // namespace kov::desktop
