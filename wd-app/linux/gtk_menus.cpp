// Popup menus on GtkMenu, one level deep: each row a plain label (no mnemonics), its sublabel in
// parentheses and the accelerator's text at the right, greyed when not enabled. The menu opens at
// a point of its owner window or at the pointer, and answers the chosen row's id, or none when it
// is dismissed. GTK runs the menu inside the main loop: the user-interface thread is never held.
// An indicator has no place on the screen and no title: the tray's rectangle is none (its menu
// opens at the pointer) and a title is dropped.
#include <gtk/gtk.h>

#include "wd-app/linux/gtk_ui.h"
#include "wd-app/menu_text.h"

namespace wd {

namespace {

using Answer = std::optional<std::string>;

struct ShownMenu {
  GtkWidget* menu = nullptr;
  std::vector<MenuItem> rows;
  size_t command = 0;  // 1-based row of the activated item; 0 none
  OneShotSender<Answer> answer;
};

void on_item_activate(GtkMenuItem* item, gpointer data) {
  static_cast<ShownMenu*>(data)->command = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), "wd-command"));
}

// The menu shell deactivates before the chosen item activates: the answer waits for an idle turn.
gboolean finish_menu(gpointer data) {
  std::unique_ptr<ShownMenu> shown(static_cast<ShownMenu*>(data));
  shown->answer.send(menu_answer(shown->rows, shown->command));
  gtk_widget_destroy(shown->menu);
  return G_SOURCE_REMOVE;
}

void on_menu_deactivate(GtkMenuShell*, gpointer data) {
  auto* shown = static_cast<ShownMenu*>(data);
  g_signal_handlers_disconnect_by_data(shown->menu, data);
  g_idle_add(finish_menu, data);
}

GtkWidget* menu_row(const MenuItem& row, size_t command, ShownMenu* shown) {
  if (row.separator) return gtk_separator_menu_item_new();
  auto [text, accel] = menu_row_texts(row);
  GtkWidget* item = gtk_menu_item_new();
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 24);
  GtkWidget* label = gtk_label_new(text.c_str());  // plain text: "&" and "_" are shown as they are
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
  if (!accel.empty()) {
    GtkWidget* keys = gtk_label_new(accel.c_str());
    gtk_style_context_add_class(gtk_widget_get_style_context(keys), "accelerator");
    gtk_box_pack_end(GTK_BOX(box), keys, FALSE, FALSE, 0);
  }
  gtk_container_add(GTK_CONTAINER(item), box);
  gtk_widget_set_sensitive(item, row.enabled);
  g_object_set_data(G_OBJECT(item), "wd-command", GSIZE_TO_POINTER(command));
  g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), shown);
  return item;
}

// Shows the menu at the point (screen units: from the owner's outer corner when point_in_window,
// else from the screen's origin), kept inside the work area of the monitor there, or, without a
// point, at the pointer. An owner that is open but hidden still owns the menu, which is then
// placed on the screen itself. A menu that can't be shown closes the answer.
void show_popup_menu(GtkWindow* owner, std::vector<MenuItem> rows,
                     std::optional<std::pair<double, double>> at, bool point_in_window,
                     OneShotSender<Answer> answer) {
  GdkWindow* own = owner ? gtk_widget_get_window(GTK_WIDGET(owner)) : nullptr;
  if (!own) return;  // the answer closes: none
  GdkWindow* gw = gdk_window_is_viewable(own) ? own : gdk_screen_get_root_window(gtk_widget_get_screen(GTK_WIDGET(owner)));
  auto* shown = new ShownMenu{gtk_menu_new(), std::move(rows), 0, std::move(answer)};
  for (size_t i = 0; i < shown->rows.size(); ++i)
    gtk_menu_shell_append(GTK_MENU_SHELL(shown->menu), menu_row(shown->rows[i], i + 1, shown));
  gtk_widget_show_all(shown->menu);
  gtk_menu_attach_to_widget(GTK_MENU(shown->menu), GTK_WIDGET(owner), nullptr);
  g_signal_connect(shown->menu, "deactivate", G_CALLBACK(on_menu_deactivate), shown);
  // A press of the pointer's first button, for GTK to find the seat that the menu grabs.
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
  trigger->button.window = GDK_WINDOW(g_object_ref(gw));
  trigger->button.button = 1;
  trigger->button.time = GDK_CURRENT_TIME;
  if (GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gw)))
    gdk_event_set_device(trigger, gdk_seat_get_pointer(seat));
  if (at) {
    // Screen units, from the owner's outer top-left corner or from the screen's origin, to pixels
    // and then to the owner's own coordinates.
    auto monitors = list_monitors_on_ui();
    double sx = at->first, sy = at->second;
    if (point_in_window) {
      if (auto outer = window_pixel_rect(owner)) {
        Bounds b = pixel_rect_to_bounds(monitors, *outer);
        sx += b.x;
        sy += b.y;
      }
    }
    PixelRect px = to_pixel_rect(monitors, keep_rect_on_monitor(monitors, Bounds{sx, sy, 1, 1}));
    int ox = 0, oy = 0;
    gdk_window_get_origin(gw, &ox, &oy);
    GdkRectangle rect{px.x - ox, px.y - oy, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(shown->menu), gw, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                           trigger);
  } else {
    gtk_menu_popup_at_pointer(GTK_MENU(shown->menu), trigger);
  }
  gdk_event_free(trigger);
  if (!gtk_widget_get_visible(shown->menu)) {  // no grab or no place to show it: dismissed
    g_signal_handlers_disconnect_by_data(shown->menu, shown);
    finish_menu(shown);
  }
}

}  // namespace

Task<std::optional<std::string>> GtkHost::popup_menu(std::string label, std::vector<MenuItem> rows,
                                                     std::optional<std::pair<double, double>> at) {
  if (!attached()) co_return std::nullopt;
  auto [tx, rx] = make_oneshot<Answer>();
  auto sender = std::make_shared<OneShotSender<Answer>>(std::move(tx));
  on_window(label, [rows = std::move(rows), at, sender](UiWindow& w) mutable {
    show_popup_menu(w.window, std::move(rows), at, true, std::move(*sender));
  });
  sender.reset();  // a window that isn't there, or a dropped post, closes the answer
  auto chosen = co_await rx;
  co_return chosen ? std::move(*chosen) : std::nullopt;
}

Task<std::optional<std::string>> GtkHost::tray_menu(std::vector<MenuItem> rows) {
  if (!attached()) co_return std::nullopt;
  std::optional<std::pair<double, double>> at;
  if (auto r = tray_rect()) at = std::pair{r->x, r->y + r->height + 4};
  auto [tx, rx] = make_oneshot<Answer>();
  auto sender = std::make_shared<OneShotSender<Answer>>(std::move(tx));
  on_window("main", [rows = std::move(rows), at, sender](UiWindow& w) mutable {
    show_popup_menu(w.window, std::move(rows), at, false, std::move(*sender));
  });
  sender.reset();
  auto chosen = co_await rx;
  co_return chosen ? std::move(*chosen) : std::nullopt;
}

void GtkHost::set_tray_title(const std::string&) {}
std::optional<Bounds> GtkHost::tray_rect() {
  return std::nullopt;
}

}  // namespace wd
