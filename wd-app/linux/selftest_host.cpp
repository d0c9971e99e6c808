/*
 * Menus, dialogs, questions and prints end at record_, which supplies the answer, while tray icon
 * and tooltip calls are noted there first and then go on to GtkHost. The remaining helpers look at
 * or act on the real windows. screen_pixel and press do their GDK work inside ui_thread().run, so
 * they can be called from another thread and then block until the answer comes or the wait runs
 * out.
 */
#include "wd-app/linux/selftest_host.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <cstdlib>

namespace wd {

namespace {

// Only the variable's presence counts: an empty value or "false" still answers true.
bool on_build_service() { return std::getenv("GITHUB_ACTIONS") != nullptr; }

}  // namespace

SelftestGtkHost::SelftestGtkHost(std::vector<WindowKind> kinds, PageTexts texts, bool web_view_flag, std::string scheme)
    : GtkHost(true, std::move(kinds), std::move(texts), web_view_flag, std::move(scheme)) {}

// The label and the position are ignored: the record gets the rows alone.
Task<std::optional<std::string>> SelftestGtkHost::popup_menu(std::string, std::vector<MenuItem> rows,
                                                             std::optional<std::pair<double, double>>) {
  co_return record_->popup_menu(std::move(rows));
}

Task<std::optional<std::string>> SelftestGtkHost::choose_folder(std::string, std::string, std::optional<std::string>) {
  co_return record_->choose_folder();
}

Task<std::optional<std::string>> SelftestGtkHost::choose_file(std::string, std::string, FileKind) {
  co_return record_->choose_file();
}

Task<std::optional<std::string>> SelftestGtkHost::save_file(std::string label, FileDialogOptions options) {
  co_return record_->save_file(std::move(label), std::move(options));
}

Task<std::vector<std::string>> SelftestGtkHost::choose_files(std::string label, FileDialogOptions options) {
  co_return record_->choose_files(std::move(label), std::move(options));
}

// Never printed for real: recorded and answered by the record (a queued answer, or the blank
// letter page), stamped as a real print would be.
Task<Result<std::string>> SelftestGtkHost::print_to_pdf(std::string label, PrintOptions options) {
  co_return record_->print_pdf(std::move(label), std::move(options));
}

// Each request is recorded, but the real one is made only on a build service, so elsewhere this
// call leaves the machine's own sleep settings alone.
void SelftestGtkHost::keep_awake(bool on) {
  record_->record_awake(on);
  if (on_build_service()) GtkHost::keep_awake(on);
}

void SelftestGtkHost::set_dock_visible(bool on) { record_->record_dock(on); }

void SelftestGtkHost::set_tray_icon(std::string png, bool template_flag) {
  // The size has to be read before the move below, which may leave png empty.
  record_->record_tray_icon(png.size(), template_flag);
  GtkHost::set_tray_icon(std::move(png), template_flag);
}

void SelftestGtkHost::set_tray_tooltip(const std::string& text) {
  record_->record_tray_tooltip(text);
  GtkHost::set_tray_tooltip(text);
}
void SelftestGtkHost::request_attention(bool critical) { record_->record_attention(critical); }

Task<size_t> SelftestGtkHost::ask(std::optional<std::string>, Question question) {
  co_return static_cast<size_t>(record_->ask(std::move(question)));
}

// Answers true whatever the entries hold; only they reach the record.
Task<bool> SelftestGtkHost::set_app_menu(std::string, Json entries, std::optional<std::string>,
                                         std::optional<std::string>) {
  record_->app_menu(entries);
  co_return true;
}

void SelftestGtkHost::drag_files(const std::string&, std::vector<std::string> paths, std::string) {
  record_->record_drag(std::move(paths));
}

// Where no tray icon can be found, the place a tray icon has at the top right of a screen.
std::optional<Bounds> SelftestGtkHost::tray_rect() {
  if (auto real = GtkHost::tray_rect()) return real;
  return Bounds{1200, 0, 30, 33};
}

Task<std::optional<std::string>> SelftestGtkHost::tray_menu(std::vector<MenuItem> rows) {
  co_return record_->tray_menu(std::move(rows));
}

// The capture-exclusion wish the host keeps, and what the window itself says: kept above, a
// tool window, may take the keyboard, clicks pass through.
Json SelftestGtkHost::window_style_facts(const std::string& label) {
  auto facts = window_facts(label);
  // A null answer tells an unknown window apart from one whose facts are all false.
  if (!facts) return nullptr;
  Json out = Json::object();
  out["protected"] = is_protected(label);
  out["level"] = facts->on_top ? 1 : 0;
  out["panel"] = facts->tool_window;
  out["keys"] = facts->takes_keys;
  out["through"] = facts->click_through;
  return out;
}

std::optional<std::array<uint8_t, 3>> SelftestGtkHost::screen_pixel(int32_t x, int32_t y) {
  using Pixel = std::optional<std::array<uint8_t, 3>>;
  // An empty answer can mean no root window, a point outside it, a failed capture, or a
  // user-interface thread that didn't answer in time.
  return ui_thread().run<Pixel>(
      [x, y]() -> Pixel {
        GdkWindow* root = gdk_get_default_root_window();
        if (!root) return std::nullopt;
        // Width and height are exclusive: on a root window 1920 wide, x may be 0 to 1919.
        if (x < 0 || y < 0 || x >= gdk_window_get_width(root) || y >= gdk_window_get_height(root)) return std::nullopt;
        GdkPixbuf* one = gdk_pixbuf_get_from_window(root, x, y, 1, 1);
        if (!one) return std::nullopt;
        const guchar* p = gdk_pixbuf_read_pixels(one);
        // p points into the pixbuf's own memory, so the three bytes are copied out before the
        // unref frees it.
        std::array<uint8_t, 3> rgb{p[0], p[1], p[2]};
        g_object_unref(one);
        return rgb;
      },
      std::nullopt);
}

// Motion, press and release as GDK hands them to the web view, so WebKit makes trusted mouse
// events of them, shadow roots included.
bool SelftestGtkHost::press(const std::string& label, double x, double y) {
  return ui_thread().run<bool>(
      [this, label, x, y]() -> bool {
        WebKitWebView* view = web_view(label);
        // A view that isn't realized yet has no GdkWindow, and the press answers false.
        GdkWindow* gw = view ? gtk_widget_get_window(GTK_WIDGET(view)) : nullptr;
        GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!gw || !pointer) return false;
        GtkAllocation at;
        gtk_widget_get_allocation(GTK_WIDGET(view), &at);
        double wx = x, wy = y;
        // A widget without its own window draws in its parent's, so its offset there is added:
        // with the view at (0, 40), a press at (10, 5) becomes (10, 45).
        if (!gtk_widget_get_has_window(GTK_WIDGET(view))) {
          wx += at.x;
          wy += at.y;
        }
        int ox = 0, oy = 0;
        // Root coordinates add the window's origin: from (100, 200), that same press is at (110,
        // 245) on the screen.
        gdk_window_get_origin(gw, &ox, &oy);
        for (GdkEventType type : {GDK_MOTION_NOTIFY, GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
          GdkEvent* e = gdk_event_new(type);
          if (type == GDK_MOTION_NOTIFY) {
            // gdk_event_free drops a reference to the window, so each event needs one of its own;
            // without it the view's window would be released too early.
            e->motion.window = GDK_WINDOW(g_object_ref(gw));
            e->motion.time = GDK_CURRENT_TIME;
            e->motion.x = wx;
            e->motion.y = wy;
            e->motion.x_root = ox + wx;
            e->motion.y_root = oy + wy;
          } else {
            e->button.window = GDK_WINDOW(g_object_ref(gw));
            e->button.time = GDK_CURRENT_TIME;
            e->button.x = wx;
            e->button.y = wy;
            e->button.x_root = ox + wx;
            e->button.y_root = oy + wy;
            e->button.button = 1;
            // The state describes the buttons held just before the event: none at the press,
            // button 1 at the release.
            e->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
          }
          gdk_event_set_device(e, pointer);
          // Dispatches at once, without the display server, so the real pointer stays where it is.
          // The true below means the events were handed over, not that the page reacted.
          gtk_main_do_event(e);
          gdk_event_free(e);
        }
        return true;
      },
      false);
}

// Reaches GtkHost directly, with neither a record entry nor the build service check.
void SelftestGtkHost::keep_awake_on_ui(bool on) { GtkHost::keep_awake(on); }

void SelftestGtkHost::dock_visible_on_ui(bool) {}

}  // namespace wd
