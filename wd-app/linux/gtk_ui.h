// What the GTK host keeps on the user-interface thread: the web context, the windows by label
// with their web views, and the theme. Every member is touched on that thread only. Files that add
// host work of their own there (dialogs, menus, the tray, printing) include this header and find
// their window with `find`.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "wd-app/linux/gtk_host.h"
#include "wd-app/linux/screen_units.h"
#include "wd-app/linux/window_rules.h"

namespace wd {

struct UiWindow {
  GtkHost* host = nullptr;
  std::string label;
  uint64_t opening = 0;  // the opening of the label's WindowState this window was made for
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WindowSpec spec;
  GtkCssProvider* background_css = nullptr;  // the window's own background colour
  // The last position and size the window reported, to tell a move from a resize.
  std::optional<std::pair<int, int>> position, size;
  // Maximized by the host itself, where no window manager does it: the rectangle to go back to.
  std::optional<PixelRect> restore_rect;
  bool click_through = false;
  bool on_top = false;  // kept above other windows, as the host last asked
  bool closed_by_host = false;  // Host::close_window destroys it: "closed" was said once already
  bool focused = false;
  bool focus_when_mapped = false;
};

struct GtkHost::Ui {
  WebKitWebContext* context = nullptr;
  std::map<std::string, std::unique_ptr<UiWindow>> windows;
  Theme theme = Theme::System;
  std::optional<bool> system_dark;  // GTK's own dark-theme wish before the host changed it

  UiWindow* find(const std::string& label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
};

template <class T>
T GtkHost::ask_window(const std::string& label, T empty, std::function<T(UiWindow&)> fn) {
  return ui_thread_.run<T>(
      [self = weak_from_this(), label, empty, fn = std::move(fn)]() -> T {
        auto host = self.lock();
        UiWindow* w = host && host->ui_ ? host->ui_->find(label) : nullptr;
        return w ? fn(*w) : empty;
      },
      empty);
}

// User-interface-thread bodies shared by the host's files.
std::vector<Monitor> list_monitors_on_ui();
std::optional<std::pair<double, double>> cursor_on_ui();
// The outer rectangle of a realized window in desktop pixels.
std::optional<PixelRect> window_pixel_rect(GtkWindow* window);
// Moves and sizes the window so that its outer rectangle is `r` (desktop pixels).
void set_window_pixel_rect(GtkWindow* window, const PixelRect& r);
// Moves and sizes the window to the rectangle (screen units), first kept on a monitor's work area.
void place_window_now(UiWindow& w, const Bounds& b);
bool window_is_maximized(UiWindow& w);
// Whether a window manager maximizes windows here (none under a bare X server).
bool window_manager_maximizes(GtkWindow* window);
// Paints the window and its web view in the light or dark colour of its kind for the theme.
void set_background_for_theme(UiWindow& w, bool dark);
bool theme_is_dark(const GtkHost::Ui& ui);
// Click-through by an empty input shape; back to the full shape when off.
void set_click_through_now(UiWindow& w, bool on);
// Maximizing and restoring: by the window manager, or by the host itself where there is none.
void maximize_on_ui(UiWindow& w);
void unmaximize_on_ui(UiWindow& w);
// Asks the web view for a PNG of the page; the answer (bytes or the capture's error) goes to tx.
void start_page_picture(UiWindow& w, OneShotSender<PngResult> tx);
// Cut, copy or paste in the page's focused element, with the real clipboard.
void run_edit_command_on_ui(UiWindow& w, EditKey key);

}  // namespace wd
