// Opening a window of a kind, the window's events (moves, sizes, focus, the close rule, its end),
// showing, maximizing, backgrounds and click-through, all on the user-interface thread.
#include <gdk/gdkx.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "wd-app/linux/gtk_ui.h"
#include "wd-core/log.h"

namespace wd {

namespace {

GdkRGBA to_rgba(Rgb c, double alpha = 1.0) { return {c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha}; }

// The colour goes to two layers: a CSS rule for the GTK window and the web view's own background
// behind its page. The provider is created on the first call and reloaded on later ones, so a
// theme change replaces the rule instead of stacking another provider. The window holds a
// reference to it until on_destroy lets it go.
void paint_window(UiWindow& w, const std::string& css_colour, const GdkRGBA& view_colour) {
  if (!w.background_css) {
    w.background_css = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(w.window)),
                                   GTK_STYLE_PROVIDER(w.background_css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  std::string css = "window { background-color: " + css_colour + "; }";
  gtk_css_provider_load_from_data(w.background_css, css.c_str(), -1, nullptr);
  webkit_web_view_set_background_color(w.view, &view_colour);
}

std::string css_rgb(Rgb c) {
  return "rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// Transparent and Black windows are painted once at opening and keep that look; the other two
// kinds are repainted by apply_theme_on_ui.
bool follows_theme(const WindowSpec& spec) {
  auto k = spec.background.kind;
  return k == WindowBackground::Kind::Default || k == WindowBackground::Kind::Colors;
}

}  // namespace

// An explicit Light or Dark choice wins outright; only Theme::System looks at GTK. There either
// the prefer-dark setting or a dark theme name is enough, and without settings the answer is
// light.
bool theme_is_dark(const GtkHost::Ui& ui) {
  if (ui.theme != Theme::System) return ui.theme == Theme::Dark;
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  // GTK_THEME stands in for the settings' theme name, for GTK and for the web view's pages alike:
  // a system made dark through it ("Adwaita:dark") has dark pages, so the window is dark too.
  const char* forced = g_getenv("GTK_THEME");
  // A GTK_THEME that is set but empty counts as unset, so the settings' name is used. The text is
  // copied into the string here, before name is freed.
  std::string theme = forced && *forced ? forced : name ? name : "";
  g_free(name);
  // Lower case makes "Adwaita-Dark" match "-dark". The parameter is an unsigned char because
  // tolower is undefined for negative values, which plain char can give for non-ASCII names.
  std::transform(theme.begin(), theme.end(), theme.begin(), [](unsigned char c) { return std::tolower(c); });
  bool dark_name = theme.size() >= 5 && (theme.ends_with("-dark") || theme.ends_with(":dark"));
  return prefer_dark || dark_name;
}

void set_background_for_theme(UiWindow& w, bool dark) {
  Rgb c = dark ? w.spec.background.dark : w.spec.background.light;
  paint_window(w, css_rgb(c), to_rgba(c));
}

void GtkHost::apply_theme_on_ui() {
  if (!ui_) return;
  GtkSettings* settings = gtk_settings_get_default();
  if (settings) {
    // The system's own preference is read once, before the first write below, since this function
    // overwrites the very same property. Without the stored value, going from Dark back to System
    // would read back the TRUE written for Dark and stay dark.
    if (!ui_->system_dark) {
      gboolean prefer_dark = FALSE;
      g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
      ui_->system_dark = prefer_dark != FALSE;
    }
    bool want = ui_->theme == Theme::Dark || (ui_->theme == Theme::System && *ui_->system_dark);
    g_object_set(settings, "gtk-application-prefer-dark-theme", want ? TRUE : FALSE, nullptr);
  }
  // Asked only after the property is written: for Theme::System, theme_is_dark reads that
  // property, which by now holds the system's own value again.
  bool dark = theme_is_dark(*ui_);
  for (auto& [label, w] : ui_->windows) {
    if (follows_theme(w->spec)) set_background_for_theme(*w, dark);
  }
}

// Passing null when turning it off removes the input shape, so the window takes clicks over its
// whole area again.
void set_click_through_now(UiWindow& w, bool on) {
  cairo_region_t* nothing = on ? cairo_region_create() : nullptr;
  // Kept by GTK across re-realizing; an empty input shape lets every click through.
  gtk_widget_input_shape_combine_region(GTK_WIDGET(w.window), nothing);
  if (nothing) cairo_region_destroy(nothing);
  w.click_through = on;
}

// Kept on the monitor nearest the rectangle's centre, inside its work area: a window put back
// where a monitor no longer is comes back on screen.
void place_window_now(UiWindow& w, const Bounds& b) {
  auto monitors = list_monitors_on_ui();
  // The rectangle is fitted in screen units first and only then converted, so the pixels come from
  // the place where the window really ends up.
  set_window_pixel_rect(w.window, to_pixel_rect(monitors, keep_rect_on_monitor(monitors, b)));
}

// Outside X11 maximizing is left to the window system. On X11 the running window manager must
// advertise the maximize hint; with no manager nothing does, and maximize_on_ui then sizes the
// window by hand.
bool window_manager_maximizes(GtkWindow* window) {
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
  if (!screen || !GDK_IS_X11_SCREEN(screen)) return true;
  return gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WM_STATE_MAXIMIZED_VERT"));
}

// A window maximized by hand is unknown to GTK, so a filled restore_rect counts as maximized too.
bool window_is_maximized(UiWindow& w) {
  return w.restore_rect.has_value() || gtk_window_is_maximized(w.window);
}

void maximize_on_ui(UiWindow& w) {
  if (window_manager_maximizes(w.window)) {
    gtk_window_maximize(w.window);
    return;
  }
  // A second call must not go on: it would store the already enlarged rectangle as the one to
  // return to.
  if (w.restore_rect) return;
  auto rect = window_pixel_rect(w.window);
  if (!rect) return;
  // No window manager: fill the work area of the monitor the window's centre is nearest.
  auto monitors = list_monitors_on_ui();
  Bounds b = pixel_rect_to_bounds(monitors, *rect);
  const Monitor* best = nullptr;
  double best_d = 0;
  for (const auto& m : monitors) {
    double cx = b.x + b.width * 0.5, cy = b.y + b.height * 0.5;
    // The distance along an axis is 0 while the centre lies within the monitor's span. With a
    // frame from 0 to 1920 and a centre at 2000, dx is 80.
    double dx = std::max({m.frame.x - cx, cx - m.frame.x - m.frame.width, 0.0});
    double dy = std::max({m.frame.y - cy, cy - m.frame.y - m.frame.height, 0.0});
    double d = std::hypot(dx, dy);
    // Strictly less, so the earlier monitor in the list wins a tie.
    if (!best || d < best_d) {
      best = &m;
      best_d = d;
    }
  }
  if (!best) return;
  w.restore_rect = rect;
  // Only the chosen monitor is passed, so its scale and origin are used for the conversion
  // whatever other monitors are near.
  set_window_pixel_rect(w.window, to_pixel_rect({*best}, best->work));
}

// The filled restore_rect tells which way the window was maximized. It is cleared before the old
// rectangle is set, so the window no longer counts as maximized while it is being moved back.
void unmaximize_on_ui(UiWindow& w) {
  if (!w.restore_rect) {
    gtk_window_unmaximize(w.window);
    return;
  }
  PixelRect back = *w.restore_rect;
  w.restore_rect.reset();
  set_window_pixel_rect(w.window, back);
}

// Focus is taken only if both the caller and the window's spec want it. The focus-on-map hint is
// set before the widget is shown because it matters at the moment of mapping. The "show" event
// goes out on each call, even for a window that was already visible.
void GtkHost::show_on_ui(UiWindow& w, bool take_focus) {
  gtk_window_deiconify(w.window);
  bool keys = take_focus && w.spec.takes_keys;
  gtk_window_set_focus_on_map(w.window, keys ? TRUE : FALSE);
  gtk_widget_show(GTK_WIDGET(w.window));
  if (keys) {
    gtk_window_present(w.window);
    // Without a window manager nobody hands the focus over: ask for it once the window is mapped.
    if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.window)); gw && gdk_window_is_viewable(gw)) {
      gdk_window_focus(gw, GDK_CURRENT_TIME);
    } else {
      // A window that isn't viewable yet can't take the focus; on_map picks this flag up and asks
      // then.
      w.focus_when_mapped = true;
    }
  }
  emit_window_event(w.label, "show");
}

gboolean GtkHost::on_map(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* w = static_cast<UiWindow*>(data);
  if (w->focus_when_mapped) {
    // Cleared at once, so a later mapping without a focus request doesn't grab the keys.
    w->focus_when_mapped = false;
    if (GdkWindow* gw = gtk_widget_get_window(widget)) gdk_window_focus(gw, GDK_CURRENT_TIME);
  }
  return FALSE;
}

// Everything that can fail is checked before a GTK object is made, so giving up only has to drop
// the stored state of this opening. After that the order is: build, choose visual and background,
// realize, apply the spec, connect the events, store, load the page.
void GtkHost::open_window_of_kind(const std::string& label, const WindowSpec& spec, const OpenOptions& options,
                                  uint64_t opening) {
  auto give_up = [&](const std::string& why) {
    log_line("host", "couldn't open " + label + ": " + why);
    forget_window_state(label, opening);
  };
  if (!ui_ || !ui_->context) {
    give_up("The app isn't ready");
    return;
  }
  auto url = window_page_url(scheme_, spec.page, options.query);
  if (!url) {
    give_up(url.error().message);
    return;
  }
  if (UiWindow* open = ui_->find(label)) {
    // on_destroy hands this number to forget_window_state, so the open window has to carry the
    // newest opening, not the one it was created with.
    open->opening = opening;  // the shell still has it: the open one serves
    return;
  }
  auto monitors = list_monitors_on_ui();
  Placement place = place_window(spec, options, monitors);
  // A size that rounds to nothing, such as 0.4, still becomes 1 pixel.
  int width = std::max(1, to_pixel(place.width)), height = std::max(1, to_pixel(place.height));

  auto w = std::make_unique<UiWindow>();
  w->host = this;
  w->label = label;
  w->opening = opening;
  w->spec = spec;
  w->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  w->view = make_web_view(label, spec);
  GtkWindow* win = w->window;
  gtk_window_set_title(win, spec.title.c_str());
  gtk_window_set_default_size(win, width, height);
  // The presence of a minimum size decides whether the window can be resized at all.
  if (spec.min_size) {
    GdkGeometry hints{};
    hints.min_width = std::max(1, to_pixel(spec.min_size->first));
    hints.min_height = std::max(1, to_pixel(spec.min_size->second));
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(win, TRUE);
  } else {
    // A fixed size: GTK sizes a window that cannot be resized by what its content asks for.
    gtk_widget_set_size_request(GTK_WIDGET(w->view), width, height);
    gtk_window_set_resizable(win, FALSE);
  }
  gtk_window_set_decorated(win, spec.button_inset ? FALSE : TRUE);
  if (spec.tool_window) {
    gtk_window_set_skip_taskbar_hint(win, TRUE);
    gtk_window_set_skip_pager_hint(win, TRUE);
  }
  if (!spec.takes_keys) {
    gtk_window_set_accept_focus(win, FALSE);
    gtk_window_set_focus_on_map(win, FALSE);
  }
  switch (spec.background.kind) {
    case WindowBackground::Kind::Transparent: {
      GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(win));
      // Transparency needs a visual with an alpha channel, chosen before the window is realized
      // below. Where the screen has none, the default visual stays.
      if (GdkVisual* visual = screen ? gdk_screen_get_rgba_visual(screen) : nullptr) {
        gtk_widget_set_visual(GTK_WIDGET(win), visual);
      }
      gtk_widget_set_app_paintable(GTK_WIDGET(win), TRUE);
      paint_window(*w, "transparent", GdkRGBA{0, 0, 0, 0});
      break;
    }
    case WindowBackground::Kind::Black:
      paint_window(*w, "rgb(0,0,0)", GdkRGBA{0, 0, 0, 1});
      break;
    default:
      set_background_for_theme(*w, theme_is_dark(*ui_));
  }
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w->view));
  gtk_widget_show(GTK_WIDGET(w->view));
  // Realizing creates the underlying GdkWindow without showing it, so the steps below have a real
  // window to act on while it is still hidden.
  gtk_widget_realize(GTK_WIDGET(win));

  if (spec.ignore_mouse && clicks_pass_for_real()) set_click_through_now(*w, true);
  if (spec.on_top) {
    w->on_top = true;
    gtk_window_set_keep_above(win, TRUE);
  }
  // Without a position from place_window the window system picks the spot, and only the default
  // size set above applies.
  if (place.position) place_window_now(*w, {place.position->first, place.position->second, place.width, place.height});
  if (spec.is_protected) set_protected(label, true);
  connect_window_events(*w);
  // Moving the unique_ptr into the map doesn't move the UiWindow itself, so this reference and the
  // pointers given to the signal handlers stay valid.
  UiWindow& kept = *w;
  ui_->windows[label] = std::move(w);
  // The window is in the map before its page starts loading, so a lookup by label finds it from
  // the first moment of the load.
  webkit_web_view_load_uri(kept.view, url->c_str());
  // Hidden until its page reports ready (on_page_ready shows it when a show is pending).
}

// Each handler gets the raw UiWindow pointer, which is good until on_destroy erases the map entry.
// An entry must therefore not be erased or replaced while its GTK window lives.
void GtkHost::connect_window_events(UiWindow& w) {
  GtkWidget* widget = GTK_WIDGET(w.window);
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), &w);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), &w);
  g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), &w);
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus), &w);
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus), &w);
  g_signal_connect(widget, "map-event", G_CALLBACK(on_map), &w);
}

// Returning FALSE lets GTK destroy the window, which leads to on_destroy; TRUE keeps it. For
// "main" the "close" event is sent first, then the window is hidden if there is no quit callback
// or hiding on close is on; otherwise a quit is requested.
gboolean GtkHost::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<UiWindow*>(data);
  GtkHost* host = w->host;
  // The close rule: any window but "main", or anything while the program is leaving, closes.
  if (w->label != "main" || host->exiting()) return FALSE;
  std::string label = w->label;
  host->emit_window_event(label, "close");
  if (!host->request_quit_ || host->hide_main_on_close_.load()) {
    host->hide(label);
  } else {
    host->request_quit_();  // the quit sequence may still refuse; "main" then stays open
  }
  return TRUE;
}

void GtkHost::on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<UiWindow*>(data);
  GtkHost* host = w->host;
  // What is needed later is copied out first, because erasing the map entry below destroys w.
  std::string label = w->label;
  bool closed_by_host = w->closed_by_host;
  uint64_t opening = w->opening;
  if (w->background_css) g_object_unref(w->background_css);
  if (host->ui_) host->ui_->windows.erase(label);  // frees w
  // forget_window_state has to stand first: with the operands swapped, a window closed by the host
  // would skip it and leave its state behind.
  if (host->forget_window_state(label, opening) || closed_by_host) host->emit_window_event(label, "closed");
  if (host->on_destroyed_) host->on_destroyed_(label);
}

// The first event only records position and size, since there is nothing to compare with. After
// (100, 100), an event at (120, 100) counts as a move. A change of both sends "resized" and then
// "moved", and the second save request outdates the first. FALSE lets GTK go on with its own
// handling.
gboolean GtkHost::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* w = static_cast<UiWindow*>(data);
  std::pair<int, int> position{event->x, event->y}, size{event->width, event->height};
  bool moved = w->position && *w->position != position;
  bool resized = w->size && *w->size != size;
  w->position = position;
  w->size = size;
  GtkHost* host = w->host;
  if (resized) {
    host->emit_window_event(w->label, "resized");
    host->schedule_bounds_save(w->label);
  }
  if (moved) {
    host->emit_window_event(w->label, "moved");
    host->schedule_bounds_save(w->label);
  }
  return FALSE;
}

gboolean GtkHost::on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* w = static_cast<UiWindow*>(data);
  w->focused = event->in != 0;
  // The window has the user's attention now, so a pending urgency hint is dropped.
  if (w->focused) gtk_window_set_urgency_hint(w->window, FALSE);
  w->host->emit_window_event(w->label, w->focused ? "focus" : "blur");
  return FALSE;
}

// Raising the generation outdates every save still waiting for this label. Moves numbered 5, 6 and
// 7 within 400 ms start three tasks, and only the one holding 7 goes on to store bounds.
void GtkHost::schedule_bounds_save(const std::string& label) {
  if (!runtime_) return;
  std::optional<uint64_t> generation = with_window_state(label, [](WindowState& s) {
    return std::optional<uint64_t>(++s.save_generation);
  });
  // The lambda always returns a number, so an empty result means it never ran and there is no
  // state to save into.
  if (!generation) return;
  debounce_window_save(weak_from_this(), runtime_, label, *generation).detach();
}

// The parameters are taken by value because the coroutine outlives its caller. The weak pointer
// keeps a waiting save from holding the host alive, while the runtime is shared because the sleep
// needs it.
Task<void> GtkHost::debounce_window_save(std::weak_ptr<GtkHost> self, std::shared_ptr<Runtime> rt, std::string label,
                                         uint64_t generation) {
  co_await sleep_for(*rt, std::chrono::milliseconds(400));
  auto host = self.lock();
  if (!host) co_return;
  bool latest = host->with_window_state(label, [&](WindowState& s) { return s.save_generation == generation; });
  if (!latest) co_return;  // a later move or resize came
  bool big = host->ask_window<bool>(label, false, [](UiWindow& w) {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.window));
    bool full = gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return window_is_maximized(w) || full;
  });
  // A maximized or full-screen rectangle is not stored, so normal_bounds keeps the last ordinary
  // one.
  if (big) co_return;
  auto b = host->bounds(label);
  if (!b) co_return;
  host->with_window_state(label, [&](WindowState& s) { s.normal_bounds = b; });
}

}  // namespace wd
