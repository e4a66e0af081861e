// A window that offers one address by drag and drop, as a file manager or a browser's address
// bar would: the way a user can bring another address into the panel's view without any help
// from the page.
//
//     pb_drag_source ADDRESS
//
// Prints "ready" once its window is mapped, and "sent" each time a drop target takes the data.
#include <gtk/gtk.h>

#include <cstdio>

namespace {

const char* g_address = nullptr;

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  const gchar* uris[] = {g_address, nullptr};
  gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
  std::puts("sent");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) {
    std::fputs("usage: pb_drag_source ADDRESS\n", stderr);
    return 2;
  }
  g_address = argv[1];

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "pb-drag-source");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 120);
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  gtk_container_add(GTK_CONTAINER(area), gtk_label_new(g_address));

  static GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, targets, 1,
                      static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK));
  g_signal_connect(area, "drag-data-get", G_CALLBACK(on_data_get), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     std::puts("ready");
                     std::fflush(stdout);
                     return FALSE;
                   }),
                   nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
