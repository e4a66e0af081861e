// A window that offers one piece of data by drag and drop, as a file manager, a browser's
// address bar or a text editor would: the way a user can bring an address, some text or a piece
// of markup into the panel's view without any help from the page.
//
//     pb_drag_source [--as uri-list|text|html] DATA
//
// "uri-list" (the default) offers DATA as a one-line text/uri-list, "text" as plain text in
// every form GTK knows, "html" as text/html. Prints "ready" once its window is mapped, "sent"
// each time a drop target takes the data, and at the end of each drag "ended", after
// "refused N" (the GtkDragResult) when the drop was not accepted.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

enum class Kind : guint { UriList, Text, Html };

const char* g_data = nullptr;

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint, gpointer) {
  switch (static_cast<Kind>(info)) {
    case Kind::UriList: {
      const gchar* uris[] = {g_data, nullptr};
      gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
      break;
    }
    case Kind::Text:
      gtk_selection_data_set_text(data, g_data, -1);
      break;
    case Kind::Html:
      gtk_selection_data_set(data, gdk_atom_intern_static_string("text/html"), 8,
                             reinterpret_cast<const guchar*>(g_data),
                             static_cast<gint>(std::strlen(g_data)));
      break;
  }
  std::puts("sent");
  std::fflush(stdout);
}

GtkTargetList* targets_for(Kind kind) {
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  const auto info = static_cast<guint>(kind);
  switch (kind) {
    case Kind::UriList:
      gtk_target_list_add(list, gdk_atom_intern_static_string("text/uri-list"), 0, info);
      break;
    case Kind::Text:
      gtk_target_list_add_text_targets(list, info);
      break;
    case Kind::Html:
      gtk_target_list_add(list, gdk_atom_intern_static_string("text/html"), 0, info);
      break;
  }
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  Kind kind = Kind::UriList;
  int first = 1;
  if (argc == 4 && std::string_view(argv[1]) == "--as") {
    const std::string_view as = argv[2];
    if (as == "text") {
      kind = Kind::Text;
    } else if (as == "html") {
      kind = Kind::Html;
    } else if (as != "uri-list") {
      std::fputs("pb_drag_source: --as takes uri-list, text or html\n", stderr);
      return 2;
    }
    first = 3;
  }
  if (argc != first + 1) {
    std::fputs("usage: pb_drag_source [--as uri-list|text|html] DATA\n", stderr);
    return 2;
  }
  g_data = argv[first];

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "pb-drag-source");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 120);
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  GtkWidget* label = gtk_label_new(g_data);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 30);
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  gtk_container_add(GTK_CONTAINER(area), label);

  gtk_drag_source_set(area, GDK_BUTTON1_MASK, nullptr, 0,
                      static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK));
  GtkTargetList* targets = targets_for(kind);
  gtk_drag_source_set_target_list(area, targets);
  gtk_target_list_unref(targets);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(on_data_get), nullptr);
  // A view can ask for the data while the pointer only passes over it: whether the drop itself
  // was taken shows at the end of the drag.
  g_signal_connect(
      area, "drag-failed",
      G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer) -> gboolean {
        std::printf("refused %d\n", static_cast<int>(result));
        std::fflush(stdout);
        return FALSE;
      }),
      nullptr);
  g_signal_connect(area, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) {
                     std::puts("ended");
                     std::fflush(stdout);
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "map-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     std::puts("ready");
                     std::fflush(stdout);
                     return FALSE;
                   }),
                   nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
