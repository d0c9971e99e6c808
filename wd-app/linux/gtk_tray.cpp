/*
 * Shows one tray indicator per process and keeps its icon, title and menu current. setup_tray
 * builds the state and publishes it through tray(), which the other functions read and treat as no
 * tray while it is null. Pictures reach the desktop as PNG files in a runtime folder, named to the
 * indicator. A chosen menu row reports a click, then runs the pair's action, then has the menu
 * rebuilt. The GtkHost methods post their work to the user-interface thread, where that state
 * lives.
 */
#include "wd-app/linux/gtk_tray.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>

#include "wd-app/linux/gtk_ui.h"
#include "wd-app/tray_events.h"
#include "wd-core/log.h"

namespace wd {

namespace {

struct Tray {
  std::shared_ptr<Ctx> ctx;
  std::optional<TrayMenuPair> pair;
  AppIndicator* indicator = nullptr;
  std::filesystem::path folder;  // the icon's pictures, one file per picture (hosts cache by name)
  int pictures = 0;
};

Tray*& tray() {
  static Tray* t = nullptr;  // user-interface thread only; lives with the process
  return t;
}

// Writes the picture as the next icon file and answers its name without ".png".
Result<std::string> write_picture(Tray& t, GdkPixbuf* pixbuf) {
  // The number goes up before saving, so each attempt has a new name: the third picture is
  // "tray-3".
  std::string name = "tray-" + std::to_string(++t.pictures);
  std::string path = (t.folder / (name + ".png")).string();
  GError* error = nullptr;
  if (!gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr)) {
    std::string text = error ? error->message : "no file";
    if (error) g_error_free(error);
    return fail(text);
  }
  // Only a successful save gets here, so a failed one removes nothing. Saving "tray-3.png" removes
  // "tray-2.png".
  if (t.pictures > 1) g_remove((t.folder / ("tray-" + std::to_string(t.pictures - 1) + ".png")).c_str());
  return name;
}

void rebuild_menu(Tray& t);

void on_row(GtkMenuItem* item, gpointer) {
  Tray* t = tray();
  if (!t) return;
  // Copied, because the attached string belongs to the menu item.
  std::string id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "wd-id"));
  on_tray_event(t->ctx, std::nullopt, TrayButton::left, TrayAction::release);  // the click
  if (t->pair && t->pair->act) t->pair->act(t->ctx, id);
  // The pair's rows may have changed with the choice; the menu is made again once this row's
  // activation is over.
  g_idle_add(
      +[](gpointer) -> gboolean {
        // The tray is looked up afresh when the idle call runs, so no pointer is carried over from
        // the click.
        if (Tray* t = tray()) rebuild_menu(*t);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void rebuild_menu(Tray& t) {
  std::vector<MenuItem> rows;
  if (t.pair && t.pair->rows) rows = t.pair->rows(t.ctx);
  // Without a pair, or when it gives no rows, one row with the product's name keeps the menu
  // usable.
  if (rows.empty())
    rows.push_back(MenuItem{false, "open", t.ctx->app.display_name, std::nullopt, std::nullopt, true});
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* first = nullptr;
  for (const auto& row : rows) {
    // A label "Sound" with sublabel "off" reads "Sound (off)".
    GtkWidget* item =
        row.separator
            ? gtk_separator_menu_item_new()
            : gtk_menu_item_new_with_label(
                  (row.label + (row.sublabel ? " (" + *row.sublabel + ")" : std::string())).c_str());
    if (!row.separator) {
      // The item gets its own copy of the id, freed with it, since `rows` ends with this function.
      g_object_set_data_full(G_OBJECT(item), "wd-id", g_strdup(row.id.c_str()), g_free);
      gtk_widget_set_sensitive(item, row.enabled);
      g_signal_connect(item, "activate", G_CALLBACK(on_row), nullptr);
      if (!first && row.enabled) first = item;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  app_indicator_set_menu(t.indicator, GTK_MENU(menu));
  if (first) app_indicator_set_secondary_activate_target(t.indicator, first);  // a middle click picks it
}

}  // namespace

Result<void> setup_tray(const std::shared_ptr<Ctx>& ctx, const TraySetup& setup) {
  if (tray()) return {};
  // Four bytes a pixel: 16 by 16 needs exactly 1024. Widening to size_t comes before the
  // multiplication.
  if (setup.width == 0 || setup.height == 0 || setup.rgba.size() != size_t(setup.width) * setup.height * 4)
    return fail("the picture's size doesn't match its pixels");
  auto t = std::make_unique<Tray>();
  t->ctx = ctx;
  t->pair = setup.menu;
  t->folder = std::filesystem::path(g_get_user_runtime_dir()) /
              (ctx->app.short_name.empty() ? "app-tray" : ctx->app.short_name + "-tray");
  std::error_code ec;
  std::filesystem::create_directories(t->folder, ec);
  if (ec) return fail(t->folder.string() + ": " + ec.message());
  // The pixbuf borrows the pixels without copying them, so it is saved and released while `setup`
  // is still alive. A row is width times 4 bytes.
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(setup.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, int(setup.width),
                               int(setup.height), int(setup.width) * 4, nullptr, nullptr);
  auto name = write_picture(*t, pixbuf);
  g_object_unref(pixbuf);
  if (!name) return fail(name.error().message);
  std::string id = ctx->app.short_name.empty() ? std::string("app") : ctx->app.short_name;
  // The icon is given by name, with the folder as the path where the host looks it up.
  t->indicator = app_indicator_new_with_path(id.c_str(), name->c_str(),
                                             APP_INDICATOR_CATEGORY_APPLICATION_STATUS, t->folder.c_str());
  if (!t->indicator) return fail("the desktop made no indicator");
  app_indicator_set_title(t->indicator, setup.tooltip.c_str());
  app_indicator_set_status(t->indicator, APP_INDICATOR_STATUS_ACTIVE);
  rebuild_menu(*t);
  // Published only once everything has worked: an earlier failure leaves tray() null, and a later
  // call can try again.
  tray() = t.release();
  return {};
}

void set_tray_picture_on_ui(const std::string& png) {
  Tray* t = tray();
  if (!t) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return;
  // Closing tells the loader the data is complete, so a truncated PNG fails here.
  bool ok =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr);
  // The loader owns this pixbuf; it is used before the loader is released and not unreferenced
  // itself.
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf) {
    // If the file can't be written, the indicator keeps its current icon name.
    if (auto name = write_picture(*t, pixbuf))
      app_indicator_set_icon_full(t->indicator, name->c_str(), nullptr);
  }
  if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
  g_object_unref(loader);
}

void set_tray_tooltip_on_ui(const std::string& text) {
  if (Tray* t = tray()) app_indicator_set_title(t->indicator, first_characters(text, 127).c_str());
}

GtkMenu* tray_indicator_menu() {
  // The indicator owns the menu, and rebuild_menu replaces it, so don't keep this pointer across a
  // rebuild.
  return tray() ? app_indicator_get_menu(tray()->indicator) : nullptr;
}
std::string tray_picture_folder() {
  return tray() ? tray()->folder.string() : std::string();
}

// The picture is checked here, where the log expects it, and then goes to the tray icon if any.
void GtkHost::set_tray_icon(std::string png, bool) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* error = nullptr;
  // This decoding only validates; set_tray_picture_on_ui decodes the bytes again.
  bool ok =
      loader &&
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), &error) &&
      gdk_pixbuf_loader_close(loader, &error) && gdk_pixbuf_loader_get_pixbuf(loader) != nullptr;
  if (!ok) {
    log_line("host",
             std::string("the icon's picture wasn't a PNG: ") + (error ? error->message : "no picture"));
    if (loader) gdk_pixbuf_loader_close(loader, nullptr);
  }
  if (error) g_error_free(error);
  if (loader) g_object_unref(loader);
  if (!ok || !attached()) return;
  // The closure owns the bytes, as it may run after this call returns.
  ui_thread_.post([png = std::move(png)] { set_tray_picture_on_ui(png); });
}

void GtkHost::set_tray_tooltip(const std::string& text) {
  if (!attached()) return;
  ui_thread_.post([text] { set_tray_tooltip_on_ui(text); });
}

}  // namespace wd
