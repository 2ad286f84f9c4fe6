// Test helper: a GTK 3 window titled "DRAGSRC" that drags the files named on its command line as
// text/uri-list. Prints "READY" once shown and "END <action>" when a drag ends. With
// KOV_DRAGSRC_SLOW_MS set, it answers every request for the list but the first of a drag that many
// milliseconds late, as a busy file manager may answer the request that comes with the drop.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
std::vector<std::string> uris;
int requests = 0;

void on_begin(GtkWidget*, GdkDragContext*, gpointer) { requests = 0; }

void on_get(GtkWidget*, GdkDragContext*, GtkSelectionData* sd, guint, guint, gpointer) {
  if (const char* slow = std::getenv("KOV_DRAGSRC_SLOW_MS"); slow && requests++ > 0) {
    g_usleep(static_cast<gulong>(std::atol(slow)) * 1000);
    std::printf("ANSWERED LATE\n");
    std::fflush(stdout);
  }
  std::vector<gchar*> list;
  for (auto& u : uris) list.push_back(u.data());
  list.push_back(nullptr);
  gtk_selection_data_set_uris(sd, list.data());
}

void on_end(GtkWidget*, GdkDragContext* ctx, gpointer) {
  std::printf("END %d\n", int(gdk_drag_context_get_selected_action(ctx)));
  std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  for (int i = 1; i < argc; ++i) {
    gchar* u = g_filename_to_uri(argv[i], nullptr, nullptr);
    if (u) uris.emplace_back(u);
    g_free(u);
  }
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "DRAGSRC");
  gtk_window_set_default_size(GTK_WINDOW(win), 200, 200);
  gtk_window_move(GTK_WINDOW(win), 0, 0);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(win), box);
  static const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE));
  g_signal_connect(box, "drag-begin", G_CALLBACK(on_begin), nullptr);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), nullptr);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_end), nullptr);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(win, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     std::printf("READY\n");
                     std::fflush(stdout);
                     return FALSE;
                   }),
                   nullptr);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
