// Monitors, the pointer and window rectangles from GDK, in desktop pixels: GDK's geometry times
// the scale factor. The conversions to screen units are screen_units.h's.
#include <algorithm>

#include "wd-app/linux/gtk_ui.h"

namespace wd {

namespace {

PixelRect scaled(const GdkRectangle& r, int factor) {
  return {r.x * factor, r.y * factor, r.width * factor, r.height * factor};
}

bool contains(const PixelRect& r, int x, int y) { return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height; }

}  // namespace

std::vector<Monitor> list_monitors_on_ui() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return {};
  std::vector<SystemMonitor> system;
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    if (!m) continue;
    SystemMonitor s;
    int factor = std::max(1, gdk_monitor_get_scale_factor(m));
    GdkRectangle geometry{}, work{};
    gdk_monitor_get_geometry(m, &geometry);
    gdk_monitor_get_workarea(m, &work);
    s.rect = scaled(geometry, factor);
    if (work.width > 0 && work.height > 0) s.work = scaled(work, factor);
    s.scale = factor;
    // On X11 GDK gives the output's connector (DP-2, HDMI-1) as the model: its digits tell it apart.
    if (const char* model = gdk_monitor_get_model(m)) s.device_name = model;
    system.push_back(std::move(s));
  }
  // The primary monitor: the one holding the desktop point (0, 0), else the one GDK names.
  std::optional<std::pair<int32_t, int32_t>> primary;
  for (const auto& s : system) {
    if (contains(s.rect, 0, 0)) {
      primary = std::pair{s.rect.x, s.rect.y};
      break;
    }
  }
  if (!primary) {
    if (GdkMonitor* p = gdk_display_get_primary_monitor(display)) {
      GdkRectangle g{};
      gdk_monitor_get_geometry(p, &g);
      int factor = std::max(1, gdk_monitor_get_scale_factor(p));
      primary = std::pair{g.x * factor, g.y * factor};
    }
  }
  return build_monitors(system, primary);
}

std::optional<std::pair<double, double>> cursor_on_ui() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  GdkScreen* screen = nullptr;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, &screen, &x, &y);
  int factor = 1;
  if (screen) {
    if (GdkWindow* root = gdk_screen_get_root_window(screen)) factor = std::max(1, gdk_window_get_scale_factor(root));
  }
  ScreenPoint p = to_screen_point(list_monitors_on_ui(), double(x) * factor, double(y) * factor);
  return std::pair{p.x, p.y};
}

std::optional<PixelRect> window_pixel_rect(GtkWindow* window) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gw) return std::nullopt;
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gw, &frame);
  return scaled(frame, std::max(1, gdk_window_get_scale_factor(gw)));
}

void set_window_pixel_rect(GtkWindow* window, const PixelRect& r) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
  int factor = gw ? std::max(1, gdk_window_get_scale_factor(gw)) : 1;
  // The outer rectangle holds the window manager's frame around the client area.
  int extra_w = 0, extra_h = 0;
  if (gw) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gw, &frame);
    extra_w = std::max(0, frame.width - gdk_window_get_width(gw));
    extra_h = std::max(0, frame.height - gdk_window_get_height(gw));
  }
  int width = std::max(1, r.width / factor - extra_w), height = std::max(1, r.height / factor - extra_h);
  gtk_window_move(window, r.x / factor, r.y / factor);
  if (!gtk_window_get_resizable(window)) {
    // A fixed-size window is as large as its content asks to be.
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(window))) gtk_widget_set_size_request(child, width, height);
  }
  gtk_window_resize(window, width, height);
}

}  // namespace wd
