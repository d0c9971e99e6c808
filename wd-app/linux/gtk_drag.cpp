// Dragging files out of a window as text/uri-list, with copying the only action offered. The drag's source is
// the window itself, so the web view's own drags keep their handlers.
#include <gtk/gtk.h>

#include "wd-app/drag_list.h"
#include "wd-app/linux/gtk_ui.h"
#include "wd-core/log.h"

namespace wd {

namespace {

// State of one drag, shared by both signal handlers through their user pointer. It lives on the
// heap until on_drag_end deletes it, or until drag_files does when no drag begins.
struct DragOut {
  GtkWidget* source = nullptr;
  GdkDragContext* context = nullptr;
  std::vector<std::string> uris;
};

void on_drag_data_get(GtkWidget*, GdkDragContext* context, GtkSelectionData* data, guint, guint,
                      gpointer user) {
  auto* drag = static_cast<DragOut*>(user);
  // The window can be the source of another drag too; only the context tells whose signal this is.
  if (context != drag->context) return;
  // GTK wants a null-terminated array, so two files make three entries. The pointers borrow from
  // drag->uris, which outlives the call.
  std::vector<gchar*> list;
  for (auto& u : drag->uris) list.push_back(u.data());
  list.push_back(nullptr);
  gtk_selection_data_set_uris(data, list.data());
}

void on_drag_end(GtkWidget* source, GdkDragContext* context, gpointer user) {
  auto* drag = static_cast<DragOut*>(user);
  if (context != drag->context) return;
  // Matching by data removes both handlers of this drag and no others; it comes before the delete
  // so that neither can be called with a dangling pointer.
  g_signal_handlers_disconnect_by_data(source, user);
  delete drag;
}

}  // namespace

void GtkHost::drag_files(const std::string& label, std::vector<std::string> paths, std::string) {
  if (!attached()) {
    log_str("host", "the drag didn't start");
    return;
  }
  ui_thread_.post([self = weak_from_this(), label, paths = std::move(paths)] {
    auto host = self.lock();
    UiWindow* w = host && host->ui_ ? host->ui_->find(label) : nullptr;
    auto uris = drag_file_uris(paths);
    if (!w || uris.empty()) {
      log_str("host", "the drag didn't start");
      return;
    }
    auto* drag = new DragOut{GTK_WIDGET(w->window), nullptr, std::move(uris)};
    g_signal_connect(drag->source, "drag-data-get", G_CALLBACK(on_drag_data_get), drag);
    g_signal_connect(drag->source, "drag-end", G_CALLBACK(on_drag_end), drag);
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(targets, 0);
    // Button 1 with no event at hand: -1, -1 lets GTK take the pointer's current position.
    drag->context =
        gtk_drag_begin_with_coordinates(drag->source, targets, GDK_ACTION_COPY, 1, nullptr, -1, -1);
    gtk_target_list_unref(targets);
    // Without a context no drag-end would match, so the handlers and the state go here.
    if (!drag->context) {
      g_signal_handlers_disconnect_by_data(drag->source, drag);
      delete drag;
      log_str("host", "the drag didn't start");
    }
  });
}

// No dock on this desktop.
void GtkHost::set_dock_visible(bool) {}

}  // namespace wd
