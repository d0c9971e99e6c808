// The GTK host with real WebKitGTK windows under Xvfb: two kinds of window open on their pages,
// events sent before and after readiness arrive in order, evals answer expressions, promises and
// statements, a page picture shows the page's colour, bounds are set and read in screen units,
// maximize and restore, hide and show, a navigation away and a camera request are refused, and cut,
// copy and paste move text through the real clipboard; a page prints to PDF with page numbers
// that pdftotext reads back, a question, the file choosers and a popup menu are answered through
// GTK's own widgets, and the session end answers a session manager on the test's bus. A window
// opened hidden runs its timers and animations on; a page whose web process ends, or that never
// answers, is loaded again, and a page that is only slow keeps its process.
//
// The main thread runs GTK (the user-interface thread); a driver thread calls the host as the
// parts do, one step at a time, each bounded and named when it fails. Exit code 0 = pass.
#include <cairo.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "renderer/page_table.h"
#include "wd-app/linux/gtk_host.h"
#include "wd-app/linux/gtk_tray.h"
#include "wd-app/linux/session_watch.h"
#include "wd-app/pdf_numbers.h"
#include "wd-core/async/join.h"
#include "wd-core/log.h"
#include "wd-app/linux/webkit_scheme.h"
#include "wd-app/protocol.h"
#include "wd-app/window_tests/driver_kit.h"

namespace {

using namespace std::chrono_literals;
using wd::Bounds;
using wd::Json;

// The whole file goes through a string stream, so the file's size is not needed beforehand, which
// matters for /proc entries that report a size of 0. A file that can't be opened gives an empty
// string and no error; web_processes counts on that when a process ends between the listing and
// the read.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using wd::window_test::Failed;
using wd::window_test::logged_since;

// The "@window" words and destroyed windows the host reported, for the driver to look at.
struct Heard {
  // Guards the four vectors below: the host's callbacks and the D-Bus handlers add to them while
  // the driver thread reads. The atomics are read without it, and manager_bus relies on the order
  // in which serve_session_manager sets things.
  std::mutex m;
  std::vector<std::pair<std::string, std::string>> words;
  std::vector<std::string> destroyed;
  std::atomic<int> quits{0};  // quit requests from the close rule
  std::atomic<bool> screen_saver{false};  // the fake screen-saver service owns its name
  std::vector<std::string> screen_saver_calls;
  std::atomic<bool> manager{false};  // the fake session manager owns its name
  // Written once, before the manager's name is asked for. The driver reads it after it has seen
  // `manager` true, so the pointer is in place by then.
  GDBusConnection* manager_bus = nullptr;
  std::vector<std::string> manager_calls;
  // Gives a copy, so a caller can search or print the calls while the D-Bus handler goes on adding
  // to the list.
  std::vector<std::string> manager_seen() {
    std::lock_guard lock(m);
    return manager_calls;
  }
  // Compares the whole text of a call, arguments included. A call with an empty last argument
  // keeps its trailing space: a yes without a reason is counted as "EndSessionResponse true ".
  size_t manager_count(const std::string& call) {
    std::lock_guard lock(m);
    return static_cast<size_t>(std::count(manager_calls.begin(), manager_calls.end(), call));
  }
  std::vector<std::string> saver_calls() {
    std::lock_guard lock(m);
    return screen_saver_calls;
  }
  // How often the host has said a word about one window since the program began. Steps that need
  // "again" take the count first and wait for it to grow, as web_process_ends does with "ready".
  size_t count(const std::string& label, const std::string& word) {
    std::lock_guard lock(m);
    size_t n = 0;
    for (auto& [l, w] : words) n += l == label && w == word;
    return n;
  }
};

// Channels run from 0 to 255. `text` is the same reading in words, for the message when the colour
// never comes right.
struct Pixel {
  int width, height, r, g, b;
  std::string text;
};

// The size of a PNG and the colour of its middle pixel.
std::optional<Pixel> middle_pixel(const std::string& png) {
  // cairo asks for the PNG in pieces of its own choosing, so this remembers how far into the bytes
  // it has come. It borrows the string, which outlives the call that reads it.
  struct Reader {
    const std::string* bytes;
    size_t at = 0;
  } reader{&png};
  // cairo answers with a surface object even when reading fails, and the failure is in its status.
  // That is why the status is checked instead of a null pointer, and why the surface is destroyed
  // on both paths.
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(
      +[](void* data, unsigned char* out, unsigned int n) {
        auto* r = static_cast<Reader*>(data);
        // A picture cut short ends here as a read error, so middle_pixel answers nothing and no
        // bytes past the end of the string are touched.
        if (r->at + n > r->bytes->size()) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(out, r->bytes->data() + r->at, n);
        r->at += n;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
  std::optional<Pixel> out;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    // cairo wants pending drawing finished before the pixel memory is read directly.
    cairo_surface_flush(s);
    int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    // Rows are `stride` bytes apart, which may be more than four times the width. For 640 x 480
    // with a stride of 2560 the middle is row 240, column 320: 240 * 2560 + 320 * 4 = 615680 bytes
    // in.
    const unsigned char* px = cairo_image_surface_get_data(s) + (h / 2) * cairo_image_surface_get_stride(s) + (w / 2) * 4;
    uint32_t argb;
    // cairo keeps a pixel as one 32-bit word in the machine's own byte order, so it is copied out
    // as a word and taken apart by shifts, the same on either byte order. The page colour rgb(10,
    // 120, 200), opaque, is 0xFF0A78C8: 0x0A = 10, 0x78 = 120, 0xC8 = 200.
    std::memcpy(&argb, px, 4);
    int r = (argb >> 16) & 255, g = (argb >> 8) & 255, b = argb & 255;
    out = Pixel{w, h, r, g, b,
                std::to_string(w) + "x" + std::to_string(h) + " with (" + std::to_string(r) + "," + std::to_string(g) +
                    "," + std::to_string(b) + ") in the middle"};
  }
  cairo_surface_destroy(s);
  return out;
}

// Lives on the driver thread. It calls the host directly and reaches GTK's widgets through on_ui
// or a posted function, since GTK belongs to the main thread. The steps share the windows "main"
// and "tool" and what the earlier steps did to them, so one step can't be moved or left out
// without looking at those after it.
class Driver {
 public:
  Driver(std::shared_ptr<wd::GtkHost> host, Heard& heard, std::shared_ptr<wd::Runtime> runtime)
      : host_(std::move(host)), heard_(heard), runtime_(std::move(runtime)) {}

  void run();

 private:
  void hidden_window_timers();
  void web_process_ends();
  void slow_page_keeps_its_process();
  void page_stops_answering();
  void page_left_as_it_is();
  void print_to_pdf();
  void question_box();
  void file_choosers();
  void popup_menu();
  void session_end();
  void display_changes();
  void tray_icon();
  // `ok` is called again and again until it holds, so it must bear repeating; it may also throw
  // Failed to end the wait at once. `last_seen` is a pointer because the condition rewrites that
  // string while it waits, and the text wanted in the message is the latest one.
  template <class F>
  void wait_for(const std::string& step, F ok, const std::string* last_seen = nullptr,
                std::chrono::milliseconds limit = 15000ms) {
    wd::window_test::wait_for(step, ok, last_seen, limit);
  }
  // Holds the driver thread until the page answers, and turns an error into a failed step. Where
  // an error is the expected answer, or may come for a while as a page loads again, the steps call
  // host_->eval with block_on themselves.
  Json eval(const std::string& step, const std::string& label, const std::string& script) {
    auto r = wd::block_on(host_->eval(label, script));
    if (!r) throw Failed{step, "eval failed: " + r.error().message};
    return *r;
  }
  // `why` is built before the call, also when `ok` is true. A message taken from a result must
  // therefore be valid in both cases, hence the many `r ? "" : r.error().message` arguments:
  // asking a good result for its error would itself be wrong.
  void expect(const std::string& step, bool ok, const std::string& why) {
    if (!ok) throw Failed{step, why};
  }
  // On the user-interface thread, waited for at most 10 s.
  template <class T, class F>
  T on_ui(F fn, T empty) {
    // `empty` is the answer when none came in time. A caller that tests the result picks a value
    // its check can't mistake for success: -1 for the pointer test, 0xFFFFFFFF for a 24-bit
    // colour.
    return host_->ui_thread().run<T>(std::move(fn), std::move(empty));
  }
  std::optional<std::string> clipboard_text();
  void set_clipboard(const std::string& text);

  // Shared, so that functions posted to the user-interface thread and tasks started on the runtime
  // can hold a copy of their own and don't depend on the Driver still being there.
  std::shared_ptr<wd::GtkHost> host_;
  Heard& heard_;
  std::shared_ptr<wd::Runtime> runtime_;
};

// Lets each of the four numbers be off by one: (481, 259, 640, 480) counts as (480, 260, 640,
// 480), while an x of 482 does not.
bool near(const Bounds& a, const Bounds& b) {
  return std::abs(a.x - b.x) <= 1 && std::abs(a.y - b.y) <= 1 && std::abs(a.width - b.width) <= 1 &&
         std::abs(a.height - b.height) <= 1;
}

// Takes "no bounds" too, because the callers build their message before it is known whether the
// check fails.
std::string text_of(const std::optional<Bounds>& b) {
  if (!b) return "none";
  return "(" + std::to_string(b->x) + ", " + std::to_string(b->y) + ", " + std::to_string(b->width) + ", " +
         std::to_string(b->height) + ")";
}

// Asks on the user-interface thread and waits here for the answer, 5 s at most; no answer in time
// gives nullopt, which equals no text. It must not be called on the user-interface thread, which
// would then wait for work that it has to do itself. The sender is moved to the heap because GTK's
// C callback carries just one pointer.
std::optional<std::string> Driver::clipboard_text() {
  auto [tx, rx] = wd::make_oneshot<std::string>();
  auto* slot = new wd::OneShotSender<std::string>(std::move(tx));
  host_->ui_thread().post([slot] {
    // The request returns at once and the callback comes from the main loop later. The loop stays
    // free meanwhile, which matters because the text may have to come from this very program.
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        +[](GtkClipboard*, const gchar* text, gpointer data) {
          // Takes the sender back from the raw pointer, so it is deleted once the answer is sent.
          // A clipboard without text gives a null `text`, reported as an empty string.
          std::unique_ptr<wd::OneShotSender<std::string>> s(static_cast<wd::OneShotSender<std::string>*>(data));
          s->send(text ? text : "");
        },
        slot);
  });
  return rx.wait_for(5s);
}

// Posts and returns without waiting, so the text is copied into the function. The -1 lets GTK
// measure it up to its end.
void Driver::set_clipboard(const std::string& text) {
  host_->ui_thread().post([text] { gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), -1); });
}

// The order carries meaning. The edit fields are used before print_to_pdf empties main's body, the
// steps that end web processes come late because they replace the pages and what the earlier steps
// left in them, and page_left_as_it_is comes last because afterwards main answers no script.
void Driver::run() {
  // Two windows, events before and after readiness.
  host_->open_window("main", {std::nullopt, {}, wd::ShowMode::WithFocus});
  // Checked straight after the opening, while the page can't have reported yet. is_open stands
  // first, so the state is looked into only for a window that exists.
  expect("opening main", host_->is_open("main") && !host_->window_state("main")->page_ready, "no waiting state for main");
  // These three are sent while no page listens, so the host has to keep them and hand them over at
  // readiness, ahead of the 4 sent afterwards. Anything lost, doubled or overtaken shows up in the
  // [1, 2, 3, 4] expected below.
  for (int i = 1; i <= 3; ++i) host_->send_event("main", "test:ev", {Json(i)});
  wait_for("main's page ready", [&] { auto s = host_->window_state("main"); return s && s->page_ready; });
  host_->send_event("main", "test:ev", {Json(4)});
  wait_for("main shown at ready", [&] { return host_->is_visible("main"); });
  Json got = eval("events in order", "main", "window.__got");
  expect("events in order", got == Json::array({1, 2, 3, 4}), "heard " + got.dump());
  expect("the ready word", heard_.count("main", "ready") == 1 && heard_.count("main", "show") == 1, "no ready and show words");
  auto centred = host_->bounds("main");  // 640 x 480 in the middle of a 1600 x 1000 screen
  // (1600 - 640) / 2 = 480 across and (1000 - 480) / 2 = 260 down. The numbers hold for the size
  // given to main's kind in main() and for a screen of 1600 x 1000.
  expect("main centred", centred && near(*centred, {480, 260, 640, 480}), "main at " + text_of(centred));
  wait_for("main takes the focus", [&] { return host_->is_focused("main"); });

  host_->open_window("tool", {Bounds{900, 120, 300, 200}, {}, wd::ShowMode::WithoutFocus});
  wait_for("tool's page ready", [&] { auto s = host_->window_state("tool"); return s && s->page_ready; });
  wait_for("tool shown at ready", [&] { return host_->is_visible("tool"); });
  // No label means that the event goes to the open windows together.
  host_->send_event(std::nullopt, "test:all", {Json("x")});
  // tool has heard nothing before, so its list is exactly this event. main already holds 1 to 4,
  // so a length of 5 says that it arrived there once.
  wait_for("an event to every window", [&] {
    return eval("an event to every window", "tool", "window.__got") == Json::array({"all:x"}) &&
           eval("an event to every window", "main", "window.__got.length") == 5;
  });
  // The caption buttons: the last element of the document in the window whose page draws its top
  // bar (52 px: 9 px from the top), none in the window with the system's title bar.
  const std::string caption_box =
      "(() => { const d = document.documentElement.lastElementChild; if (d.tagName !== 'DIV') return null;"
      " const r = d.getBoundingClientRect(); return [d.shadowRoot, r.top, innerWidth - r.right, r.width, r.height]; })()";
  Json tool_box = eval("caption buttons", "tool", caption_box);
  // In order: shadowRoot, which reads as null from the page when the root is closed; then 9 px
  // from the top, 12 px from the right edge, 72 wide and 34 high. The 9 is what centres 34 px in
  // the 52 px bar: (52 - 34) / 2.
  expect("caption buttons", tool_box == Json::array({nullptr, 9, 12, 72, 34}), "tool's box: " + tool_box.dump());
  expect("no caption buttons", eval("caption buttons", "main", caption_box).is_null(), "main has caption buttons");
  // main took the focus before tool was opened, so both halves are needed: tool must not have it,
  // and main must not have lost it.
  expect("tool shown without the focus", !host_->is_focused("tool") && host_->is_focused("main"), "the focus moved");
  auto tool_bounds = host_->bounds("tool");
  expect("tool's bounds", tool_bounds && near(*tool_bounds, {900, 120, 300, 200}), "tool at " + text_of(tool_bounds));
  host_->set_bounds("tool", {950, 150, 320, 220});  // a fixed size changes only when the host sets it
  wait_for("tool's bounds set", [&] { auto b = host_->bounds("tool"); return b && near(*b, {950, 150, 320, 220}); });
  // At x = 1500 and 320 wide the window would end at 1820, and at y = 900 and 220 high at 1120.
  // Moved back, it ends at the screen's edges: 1600 - 320 = 1280 and 1000 - 220 = 780.
  host_->set_bounds("tool", {1500, 900, 320, 220});  // partly off the screen: moved back onto it
  wait_for("tool kept on the screen", [&] { auto b = host_->bounds("tool"); return b && near(*b, {1280, 780, 320, 220}); });
  // Back to a known place, because the pointer test below works out the window's middle from these
  // numbers.
  host_->set_bounds("tool", {950, 150, 320, 220});

  // Click-through: the pointer over the tool window finds the window only while clicks land on it.
  auto tool_under_pointer = [&] {
    // Answers 1 when the pointer finds tool, 0 when it finds something else and -1 when the
    // user-interface thread gave no answer. With -1 kept apart, a missing answer can pass neither
    // the "takes clicks" nor the "lets clicks through" check.
    return on_ui<int>(
        [host = host_] {
          GtkWidget* tool = gtk_widget_get_toplevel(GTK_WIDGET(host->web_view("tool")));
          GdkWindow* gw = gtk_widget_get_window(tool);
          GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
          // The middle of tool at (950, 150) with a size of 320 x 220: 950 + 160 = 1110 and 150 +
          // 110 = 260. Changing tool's bounds above means changing these as well.
          gdk_device_warp(pointer, gdk_screen_get_default(), 950 + 160, 150 + 110);
          GdkWindow* at = gdk_device_get_window_at_position(pointer, nullptr, nullptr);
          // The window found may be a child inside tool, so its toplevel is compared. `at` is null
          // when the pointer is over no window of this program, which is what click-through looks
          // like from here.
          return at && gdk_window_get_toplevel(at) == gw ? 1 : 0;
        },
        -1);
  };
  expect("tool takes clicks", tool_under_pointer() == 1, "the pointer does not find the tool window");
  // The change reaches the X server in its own time, so both directions are waited for.
  host_->set_ignore_mouse("tool", true);
  wait_for("tool lets clicks through", [&] { return tool_under_pointer() == 0; });
  host_->set_ignore_mouse("tool", false);
  wait_for("tool takes clicks again", [&] { return tool_under_pointer() == 1; });

  // Evals: expressions, promises, statements, errors.
  struct EvalCase {
    // The script as a caller would write it, and the JSON it has to answer; nullptr stands for
    // JSON null, which is also how undefined arrives. The script that pushes 5 expects 6 because
    // main has heard five events by then (1 to 4 and "all:x"), so another event sent to main
    // earlier changes that number.
    const char* script;
    Json want;
  } cases[] = {
      {"1 + 1", 2},
      {"undefined", nullptr},
      {"new Promise((r) => setTimeout(() => r({a: 1}), 30))", Json{{"a", 1}}},
      {"await (async (t) => { return t + 1; })(4)", 5},
      {"// a leading comment line\n'c' + 'd'", "cd"},
      {"const x = 2; return x * 3", 6},
      {"window.__got.push(5); return window.__got.length", 6},
      {"const y = 1; y + 1", nullptr},  // statements that return nothing
  };
  // The script is part of the step's name, so a failure says which of them answered wrongly.
  for (const auto& c : cases) {
    Json v = eval(std::string("eval of ") + c.script, "main", c.script);
    expect(std::string("eval of ") + c.script, v == c.want, "answered " + v.dump());
  }
  // Asked without the eval helper, which would turn the expected error into a failed step.
  auto thrown = wd::block_on(host_->eval("main", "(() => { throw new TypeError('x'); })()"));
  // rfind with start 0 matches only at the very beginning, so this reads "starts with". The
  // newline in the pattern requires the error's name and text to stand alone on the first line,
  // with anything further below it.
  expect("eval of a throw", !thrown && thrown.error().message.rfind("TypeError: x\n", 0) == 0,
         thrown ? "answered a value" : thrown.error().message);
  // A label without a window is answered with an error, for scripts here and for pictures next, so
  // block_on can't be left waiting for a page that will never come.
  auto missing = wd::block_on(host_->eval("nobody", "1"));
  expect("eval without a window", !missing && missing.error().message == "There's no window called nobody.", "wrong answer");
  auto no_picture = wd::block_on(host_->page_picture("nobody"));
  expect("picture without a window", !no_picture && no_picture.error().message == "There's no window called nobody.",
         no_picture ? "a picture" : no_picture.error().message);

  // A picture of the page: its background colour, once the page has drawn it.
  eval("page colour", "main", "(document.body.style.background = 'rgb(10, 120, 200)', document.body.style.margin = '0', 1)");
  std::string seen;
  // The picture may be taken before the new colour is drawn, so the colour and size are tried
  // again. No picture, bytes that are no PNG or an unreadable one are not a matter of time: the
  // expects inside the condition throw and end the wait at once.
  wait_for("page picture colour", [&] {
    auto png = wd::block_on(host_->page_picture("main"));
    expect("page picture", bool(png), png ? "" : png.error().message);
    expect("page picture", png->rfind("\x89PNG\r\n\x1a\n", 0) == 0, "not a PNG");
    auto middle = middle_pixel(*png);
    expect("page picture", middle.has_value(), "unreadable PNG");
    seen = middle->text;
    return middle->width > 100 && middle->height > 100 && std::abs(middle->r - 10) <= 2 &&
           std::abs(middle->g - 120) <= 2 && std::abs(middle->b - 200) <= 2;
  }, &seen);

  // Monitors, bounds, the normal bounds saved after a move, maximize and restore.
  auto monitors = host_->monitors();
  // The exact frame is checked because other steps count on it: the centring of main, tool being
  // moved back onto the screen and the place of a popup menu.
  expect("monitors", monitors.size() == 1 && monitors[0].primary && monitors[0].frame == (Bounds{0, 0, 1600, 1000}),
         std::to_string(monitors.size()) + " monitors");
  Bounds placed{100, 80, 700, 500};
  host_->set_bounds("main", placed);
  wait_for("bounds set", [&] { auto b = host_->bounds("main"); return b && near(*b, placed); });
  // The saved bounds are a separate record from the live ones and may follow a little later. They
  // are waited for before maximizing, because afterwards normal_bounds has to give back exactly
  // this place.
  wait_for("normal bounds saved after the move", [&] {
    auto s = host_->window_state("main");
    return s && s->normal_bounds && near(*s->normal_bounds, placed);
  });
  host_->maximize("main");
  wait_for("maximized", [&] { return host_->is_maximized("main"); });
  // The state and the size come separately, so each has its own wait. The size is compared with
  // the work area and not the frame, since a panel may take part of the monitor.
  wait_for("maximized to the work area", [&] { auto b = host_->bounds("main"); return b && near(*b, monitors[0].work); });
  auto normal = host_->normal_bounds("main");
  expect("normal bounds while maximized", normal && near(*normal, placed), "normal bounds " + text_of(normal));
  host_->unmaximize("main");
  // Both conditions in one wait: the state may already say restored while the old size is still
  // there.
  wait_for("restored", [&] { auto b = host_->bounds("main"); return !host_->is_maximized("main") && b && near(*b, placed); });

  // Hide and show.
  host_->hide("main");
  wait_for("hidden", [&] { return !host_->is_visible("main"); });
  host_->show("main");
  wait_for("shown again", [&] { return host_->is_visible("main"); });
  // The second "show" is this one; the first came when the page was ready.
  expect("hide and show words", heard_.count("main", "hide") == 1 && heard_.count("main", "show") == 2, "words missing");

  host_->request_attention(false);
  wait_for("attention on the first visible window", [&] {
    return on_ui<bool>([host = host_] {
      // Reads the hint that asks a window manager to mark a window. tool is visible too, so its
      // hint has to be off to show that one window alone was picked.
      auto urgent = [&](const char* label) {
        return gtk_window_get_urgency_hint(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(host->web_view(label))))) != FALSE;
      };
      return urgent("main") && !urgent("tool");
    }, false);
  });

  // The guards: navigations away, a new window, a camera.
  std::string here = eval("navigation filter", "main", "location.href");
  // The second address has the program's own scheme and a host that merely begins with
  // "localhost". A filter that compared beginnings would let it through.
  for (const char* away : {"https://example.com/", "ostra-fenn://localhost.example/index.html"}) {
    // The comma and the 1 give the script a plain value to answer with, whatever becomes of the
    // navigation it started.
    eval("navigation filter", "main", std::string("(location.href = '") + away + "', 1)");
    // A refusal sends no sign, so a navigation that was wrongly allowed gets this long to show in
    // location.href.
    std::this_thread::sleep_for(300ms);
    Json now = eval(std::string("refused navigation to ") + away, "main", "location.href");
    expect(std::string("refused navigation to ") + away, now == here, "the page went to " + now.dump());
  }
  // window.open answers null when no window was made, so this checks the page's view of the
  // refusal.
  expect("no new windows", eval("no new windows", "main", "window.open('ostra-fenn://localhost/win.html') === null") == true,
         "window.open made a window");
  on_ui<bool>(
      [host = host_] {
        // Camera requests reach the permission handler only where the web view offers cameras.
        WebKitSettings* s = webkit_web_view_get_settings(host->web_view("main"));
        webkit_settings_set_enable_media_stream(s, TRUE);
        // Pretend devices, since a machine running Xvfb may have no camera. The null at the end is
        // needed: it tells g_object_set where its list of names and values stops.
        g_object_set(s, "enable-mock-capture-devices", TRUE, nullptr);
        return true;
      },
      false);
  // Both outcomes become a value, so the eval itself succeeds and the name tells why.
  // "NotAllowedError" is a refusal; a missing camera would give another name.
  Json camera = eval("camera refused", "main",
                     "navigator.mediaDevices.getUserMedia({video: true}).then(() => 'allowed', (e) => e.name)");
  expect("camera refused", camera == "NotAllowedError", "the camera request answered " + camera.dump());

  // Cut, copy and paste through the real clipboard.
  set_clipboard("before");
  // The clipboard holds "before" at this point, so leftovers of an earlier copy can't pass for
  // this one. In "hello world" the selection from 6 up to 11 is "world", and the field has the
  // focus because the edit keys act on the focused element.
  eval("edit fields", "main",
       "(() => { for (const id of ['a', 'b']) { const f = document.createElement('input'); f.id = id; "
       "document.body.appendChild(f); } const a = document.getElementById('a'); a.value = 'hello world'; "
       "a.focus(); a.setSelectionRange(6, 11); return 1; })()");
  host_->send_keys("main", wd::EditKey::Copy);
  wait_for("copy to the clipboard", [&] { return clipboard_text() == "world"; });
  // From 0 up to 5 is "hello", so the cut leaves " world" with its leading space.
  eval("edit fields", "main", "(document.getElementById('a').setSelectionRange(0, 5), 1)");
  host_->send_keys("main", wd::EditKey::Cut);
  // The field and the clipboard change in different processes, so they are waited for one after
  // the other and neither is taken as proof of the other.
  wait_for("cut from the field", [&] { return eval("cut", "main", "document.getElementById('a').value") == " world"; });
  wait_for("cut to the clipboard", [&] { return clipboard_text() == "hello"; });
  // Moves the focus first: the paste goes to the field that has it, and b is still empty, so
  // "hello" there comes from the clipboard.
  eval("edit fields", "main", "(document.getElementById('b').focus(), 1)");
  host_->send_keys("main", wd::EditKey::Paste);
  wait_for("paste into the field", [&] { return eval("paste", "main", "document.getElementById('b').value") == "hello"; });

  // Theme: backgrounds that follow it take the kind's light or dark colour.
  auto background = [&](const char* label) {
    return on_ui<uint32_t>(
        [host = host_, label] {
          GdkRGBA c{};
          webkit_web_view_get_background_color(host->web_view(label), &c);
          // Packs the three channels as 0xRRGGBB. GDK keeps them as fractions from 0 to 1, so they
          // are rounded, not cut off: 17 / 255 times 255 could come out a hair under 17 and would
          // otherwise read as 16.
          return uint32_t(std::lround(c.red * 255) << 16 | std::lround(c.green * 255) << 8 | std::lround(c.blue * 255));
        },
        0xFFFFFFFF);
  };
  host_->set_theme("dark");
  // tool's colours are the light and dark pair set for its kind in main(); main's kind names none,
  // so it shows the defaults of its spec. Two different pairs prove that the colours come from the
  // kind.
  wait_for("dark backgrounds", [&] { return background("main") == 0x1B1B1B && background("tool") == 0x111111; });
  const std::string dark_query = "matchMedia('(prefers-color-scheme: dark)').matches";
  // The page learns of the theme through its web process, apart from the background set on the web
  // view, so it gets a wait of its own.
  wait_for("the page hears the dark theme", [&] { return eval("page theme", "main", dark_query) == true; });
  host_->set_theme("light");
  wait_for("light backgrounds", [&] { return background("main") == 0xF4F8F9 && background("tool") == 0xE8EFF2; });
  wait_for("the page hears the light theme", [&] { return eval("page theme", "main", dark_query) == false; });
  host_->set_theme("Dark");  // not a theme word: the system's, light here
  wait_for("the system's theme", [&] { return background("main") == 0xF4F8F9; });
  // A system made dark through GTK_THEME, which the web view follows too: the windows are dark.
  g_setenv("GTK_THEME", "Adwaita:dark", TRUE);
  // A change of the variable alone is not expected to do anything: after each change
  // set_theme("system") is called again, and the colours are checked after that call.
  host_->set_theme("system");
  wait_for("a dark GTK_THEME", [&] { return background("main") == 0x1B1B1B && background("tool") == 0x111111; });
  g_setenv("GTK_THEME", "Adwaita", TRUE);
  host_->set_theme("system");
  wait_for("a light GTK_THEME", [&] { return background("main") == 0xF4F8F9 && background("tool") == 0xE8EFF2; });
  // Removed so that the later steps, and programs started from here, don't inherit the theme.
  g_unsetenv("GTK_THEME");

  // Keeping awake: one inhibition however often asked, let go at the first "off".
  wait_for("the screen-saver service", [&] { return heard_.screen_saver.load(); });
  // Asked twice on purpose, and only after the service owns its name, because a call sent earlier
  // would find nobody on the bus.
  host_->keep_awake(true);
  host_->keep_awake(true);
  wait_for("screen kept on", [&] { return heard_.saver_calls() == std::vector<std::string>{"Inhibit Window test"}; });
  host_->keep_awake(false);
  // The 7 is the cookie that serve_screen_saver handed out, so the host must have kept it. The
  // whole list is compared: a second "Inhibit" that arrived late would make it differ.
  wait_for("screen free again",
           [&] { return heard_.saver_calls() == std::vector<std::string>{"Inhibit Window test", "UnInhibit 7"}; });

  print_to_pdf();
  question_box();
  file_choosers();
  popup_menu();
  session_end();
  display_changes();
  tray_icon();
  hidden_window_timers();
  web_process_ends();
  slow_page_keeps_its_process();
  page_stops_answering();

  // The close rule: closing "main" asks for the quit and keeps it; with hide-on-close it hides.
  host_->close_window_from_page("main");
  // The quit request set in main() just counts, so the program goes on and main can be looked at
  // afterwards.
  wait_for("closing main asks to quit", [&] { return heard_.quits.load() == 1; });
  expect("main stays after close", host_->is_open("main") && host_->is_visible("main") && heard_.count("main", "close") == 1,
         "main went, or no close word");
  host_->set_hide_main_on_close(true);
  host_->close_window_from_page("main");
  // The window is hidden and not destroyed; with the quit count still at 1, this close did not
  // take the way of the first one.
  wait_for("closing main hides it", [&] { return !host_->is_visible("main"); });
  expect("hidden, not quit", heard_.quits.load() == 1 && host_->is_open("main"), "quit asked again");

  // Closing: the label stays open while its window is there. With the user-interface thread held
  // the window can't go yet; opened again at once, the label gets a new window once the old one is
  // gone, shown when its page is ready, and bounds off every monitor bring it back on screen.
  auto destroyed = [&](const std::string& label) {
    // The host's callback adds to this list on another thread. A count, and not a yes or no, is
    // needed because tool is closed twice below.
    std::lock_guard lock(heard_.m);
    return std::count(heard_.destroyed.begin(), heard_.destroyed.end(), label);
  };
  // `release` lets the user-interface thread go on, `holding` says that it has stopped. Both are
  // shared with the posted function, which may still be using them when this step has moved on.
  auto release = std::make_shared<std::promise<void>>();
  auto holding = std::make_shared<std::promise<void>>();
  host_->ui_thread().post([until = release->get_future().share(), holding] {
    holding->set_value();
    until.wait();
  });
  // Waits until the user-interface thread is really inside the function. Without this, the close
  // below could be carried out before the thread was held, and the check for the label would find
  // the window gone.
  holding->get_future().wait();
  // From here to the release nothing runs on the user-interface thread, so no on_ui call may stand
  // in between: it would wait in vain.
  host_->close_window("tool");
  expect("tool open while its window is there", host_->is_open("tool") && host_->open_labels().size() == 2,
         "tool forgotten before its window went");
  // Asked for while the old window still exists. The place lies off the screen on both axes, to
  // the left and below, which the check of the bounds further down needs.
  host_->open_window("tool", {Bounds{-900, 2400, 300, 200}, {}, wd::ShowMode::WithoutFocus});
  release->set_value();
  // Waited for first, so that the readiness read next is the new window's and not what is left of
  // the old one's.
  wait_for("the old tool window gone", [&] { return destroyed("tool") == 1; });
  wait_for("tool open again with its page ready", [&] { auto s = host_->window_state("tool"); return s && s->page_ready; });
  wait_for("tool shown again", [&] { return host_->is_visible("tool"); });
  auto back = host_->bounds("tool");
  // -900 is moved to 0, the left edge, and 2400 to 1000 - 200 = 800, where the window just fits
  // above the bottom edge.
  expect("tool back on the screen", back && near(*back, {0, 800, 300, 200}), "tool at " + text_of(back));

  // The word comes at the request and again once the window is gone; then the state goes.
  host_->close_window("tool");
  wait_for("tool destroyed", [&] { return destroyed("tool") == 2; });
  // Two closes of tool in this run, with two words each, make four.
  expect("two closed words each time", heard_.count("tool", "closed") == 4,
         std::to_string(heard_.count("tool", "closed")) + " closed words");
  expect("closed window answers nothing", !host_->is_open("tool") && !host_->is_visible("tool") && !host_->bounds("tool"),
         "tool still answers");

  page_left_as_it_is();
}

// The toplevel window that `match` picks, on the user-interface thread; null when none.
template <class F>
GtkWidget* find_toplevel(F match) {
  // The list is ours to free, the widgets in it are GTK's. The test for visibility matters as much
  // as `match`: GTK can keep the toplevel of a menu that has been put away, and the waits for
  // "popup menu gone" need it not to be found.
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = all; l && !found; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (gtk_widget_get_visible(w) && match(w)) found = w;
  }
  g_list_free(all);
  return found;
}

// Gives what the command wrote to its standard output. A tool that is missing or fails gives
// little or nothing, and its exit code is not looked at, so callers must check the text itself.
// The command goes through a shell, hence the quotes the callers put around paths.
std::string run_tool(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// The pids of this process's WebKit web processes (the network process is another name).
std::vector<pid_t> web_processes() {
  std::vector<pid_t> found;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    // Directories named by digits alone are processes; the rest of /proc is passed over.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_text(e.path().string() + "/stat");
    // A program's name may itself hold spaces and brackets, so it is taken from the first "(" to
    // the last ")" and not by splitting at spaces.
    size_t open = stat.find('('), close = stat.rfind(')');
    // Also the way out for a process that ended after it was listed: its stat reads as empty and
    // has no brackets.
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
    std::string comm = stat.substr(open + 1, close - open - 1);
    // In "1234 (WebKitWebProces) S 1200 ..." the text four characters after the bracket starts
    // with 1200, the parent's pid, and atol stops at the space behind it.
    pid_t parent = static_cast<pid_t>(std::atol(stat.c_str() + close + 4));  // after ") S "
    // The kernel keeps 15 characters of a name, so the last "s" of WebKitWebProcess is missing.
    // Comparing the parent keeps the kills in the later steps away from web processes that another
    // program started.
    if (parent == ::getpid() && comm.rfind("WebKitWebProces", 0) == 0) found.push_back(std::stoi(name));
  }
  return found;
}

// A window opened hidden runs its page's timers as a shown one does: a 100 ms interval ticks
// some 50 times in 5 s of the page's own clock (about 10 when WebKit throttles a hidden page's
// timers to once a second). Shown once and hidden again, its CSS animations run on too (WebKit
// would hold them still).
void Driver::hidden_window_timers() {
  // Uses a window of its own, because main has been shown already and the first part is about a
  // page that never was.
  host_->open_window("main-2", {std::nullopt, {}, wd::ShowMode::Hidden});
  wait_for("the hidden window's page ready", [&] { auto s = host_->window_state("main-2"); return s && s->page_ready; });
  expect("the window stays hidden", !host_->is_visible("main-2"), "main-2 was shown");
  eval("timers in the hidden window", "main-2",
       "(() => { window.__ticks = []; const start = performance.now(); window.__start = start;"
       " setInterval(() => window.__ticks.push(performance.now() - start), 100);"
       " const d = document.createElement('div'); document.body.appendChild(d);"
       " window.__spin = d.animate([{ opacity: 0 }, { opacity: 1 }], { duration: 600000 }); return 1; })()");
  wait_for("5 s of the hidden page's clock", [&] {
    return eval("5 s of the hidden page's clock", "main-2", "performance.now() - window.__start >= 5000") == true;
  }, nullptr, 30000ms);
  // Asked after 5 s or more have passed, so ticks later than 5000 ms are left out; a slow answer
  // then can't add to the count. The limit of 40 leaves room for a busy machine and is still far
  // from the 10 of a throttled page.
  Json ticks = eval("ticks in the hidden window", "main-2", "window.__ticks.filter((t) => t <= 5000).length");
  expect("a hidden window's timers run on", ticks.is_number() && ticks.get<int>() >= 40,
         ticks.dump() + " of 50 ticks in 5 s");

  host_->show_inactive("main-2");
  wait_for("the window shown", [&] { return host_->is_visible("main-2"); });
  // currentTime is no number until the animation has started, hence the test of its type. Hiding
  // the window before the animation was drawn would leave nothing running to measure.
  wait_for("the animation drawn", [&] {
    Json t = eval("the animation drawn", "main-2", "window.__spin.currentTime");
    return t.is_number() && t.get<double>() > 0;
  });
  host_->hide("main-2");
  wait_for("the window hidden again", [&] { return !host_->is_visible("main-2"); });
  // Both clocks are read in one script, so the two numbers belong to the same moment.
  const std::string times = "[performance.now(), window.__spin.currentTime]";
  Json before = eval("an animation in the hidden window", "main-2", times), after;
  wait_for("2 s of the hidden page's clock", [&] {
    after = eval("an animation in the hidden window", "main-2", times);
    return after[0].get<double>() - before[0].get<double>() >= 2000;
  }, nullptr, 30000ms);
  const double clock_ms = after[0].get<double>() - before[0].get<double>();
  const double animation_ms = after[1].get<double>() - before[1].get<double>();
  // Half the page's clock is enough: in 2000 ms the animation must have moved 1000 ms or more,
  // while one held still moves hardly at all. Its length of ten minutes keeps it from ending on
  // its own during the test.
  expect("a hidden window's animations run on", animation_ms >= clock_ms / 2,
         "the animation moved " + std::to_string(animation_ms) + " ms in " + std::to_string(clock_ms) + " ms");
  host_->close_window("main-2");
  wait_for("the hidden window closed", [&] { return !host_->is_open("main-2"); });
}

// A web process that ends is replaced: the page comes back at its address, "#" part included,
// and the host says so in the log.
void Driver::web_process_ends() {
  // replaceState changes the address without loading anything, so the "#" part is known to this
  // page alone until the host loads it again. window.__old marks the old page; a newly loaded one
  // doesn't have it.
  eval("an address to come back to", "main", "history.replaceState(null, '', location.pathname + '#p=kept'); window.__old = 1; 0");
  auto before = web_processes();
  expect("finding the web processes", !before.empty(), "no WebKitWebProcess under this process");
  // The log and the "ready" count so far, so that what is looked for below has to come after the
  // kill.
  const size_t logged = wd::log_snapshot().size();
  const size_t ready = heard_.count("main", "ready");
  // A script the page runs when its process ends is answered then, not at its time limit.
  auto unanswered = std::async(std::launch::async, [host = host_] {
    // On a thread of its own, because the promise never settles and the call blocks until the web
    // process ends.
    return wd::block_on(host->eval("main", "(window.__waiting = 1, new Promise(() => {}))"));
  });
  // The mark is set by the waiting script itself, so once it is seen the script has been started.
  // Killing sooner could end the process before it held the script.
  wait_for("a script waiting in the page", [&] { return eval("a script waiting in the page", "main", "window.__waiting === 1") == true; });
  // Both windows' pages lose their process here, whether they share one or not, which is why tool
  // is waited for further down as well.
  for (pid_t pid : before) ::kill(pid, SIGKILL);
  expect("the waiting script answered", unanswered.wait_for(30s) == std::future_status::ready, "no answer yet");
  auto answer = unanswered.get();
  expect("the waiting script answered", !answer && answer.error().message.rfind("the page did not answer: ", 0) == 0,
         answer ? "it answered " + answer->dump() : answer.error().message);
  // The new page says it is ready (through its channel) before anything is asked of it.
  wait_for("the page loaded again after its web process ended", [&] { return heard_.count("main", "ready") > ready; },
           nullptr, 30000ms);
  // Holds three things at once: the old page's mark is gone, the page's own script has run again,
  // and the address kept its "#" part. If one of the first two is missing the answer is empty and
  // the check fails.
  expect("the page back at its address", eval("the page back at its address", "main",
                                               "window.__old === undefined && Array.isArray(window.__got) ? location.hash : ''") == "#p=kept",
         "another page, or the address without its \"#\" part");
  // tool may not answer while its page loads, so an error counts as "not yet"; the eval helper
  // would end the test there.
  wait_for("tool back too", [&] {
    auto r = wd::block_on(host_->eval("tool", "Array.isArray(window.__got)"));
    return r && *r == Json(true);
  });
  auto lines = wd::log_snapshot();
  bool said = false;
  // Looks at the lines from `logged` on. The wording between the window's name and the colon is
  // left open, as it tells how the process ended.
  for (size_t i = logged; i < lines.size(); ++i)
    said = said || (lines[i].rfind("[host] the web process of main ", 0) == 0 &&
                    lines[i].find(": loading its page again") != std::string::npos);
  expect("the ended web process in the log", said, "no host line about it");
  host_->send_event("main", "test:ev", {Json(5)});
  // The list holds this event alone, because the events heard before went with the old page.
  wait_for("events reach the page again", [&] { return eval("events reach the page again", "main", "window.__got") == Json::array({5}); });
}

// A key press and release on main's web view, and with `press` a press and release of the mouse
// in its middle, as a person's on the window; posted to the user-interface thread.
void poke_main(const std::shared_ptr<wd::GtkHost>& host, bool press) {
  // Nothing happens when main has no web view or its GDK window isn't there. Callers repeat the
  // call, so a poke lost in that way does no harm.
  host->ui_thread().post([host, press] {
    GtkWidget* view = GTK_WIDGET(host->web_view("main"));
    GdkWindow* gw = view ? gtk_widget_get_window(view) : nullptr;
    if (!gw) return;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
      GdkEvent* e = gdk_event_new(type);
      // gdk_event_free gives up one reference to the event's window, so the event must own one;
      // without it each poke would take a reference away from the web view's window.
      e->key.window = GDK_WINDOW(g_object_ref(gw));
      e->key.send_event = TRUE;
      // Shift alone types nothing and is no shortcut, so the page gets a key to answer without
      // being changed by it.
      e->key.keyval = GDK_KEY_Shift_L;
      gdk_event_set_device(e, gdk_seat_get_keyboard(seat));
      // Hands the event straight to the web view, past the X server, so neither the keyboard focus
      // nor the place of the real pointer matters.
      gtk_widget_event(view, e);
      gdk_event_free(e);
    }
    if (!press) return;
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* e = gdk_event_new(type);
      e->button.window = GDK_WINDOW(g_object_ref(gw));
      e->button.send_event = TRUE;
      e->button.button = 1;
      e->button.x = gtk_widget_get_allocated_width(view) / 2.0;
      e->button.y = gtk_widget_get_allocated_height(view) / 2.0;
      e->button.time = GDK_CURRENT_TIME;
      gdk_event_set_device(e, gdk_seat_get_pointer(seat));
      gtk_widget_event(view, e);
      gdk_event_free(e);
    }
  });
}

// A page that is only slow keeps its process: busy for 7 s after a press of the mouse, with keys
// pressed meanwhile so that WebKit finds it deaf, it is the same page once the host's checks are
// over (the press's and the one after WebKit's notice), and the log says nothing of it.
void Driver::slow_page_keeps_its_process() {
  const size_t logged = wd::log_snapshot().size();
  const size_t ready = heard_.count("main", "ready");
  // The time at which this page's life began. A page loaded again gets another value, so comparing
  // it at the end tells whether this is still the same one.
  const Json origin = eval("the page before the press", "main", "performance.timeOrigin");
  // Shared between this step and the signal handler, which may still be connected if the step
  // fails halfway. The handler's own pointer is deleted by the function given with it when the
  // handler is disconnected.
  auto deaf = std::make_shared<std::atomic<bool>>(false);
  const gulong heard_deaf = on_ui<gulong>([&] {
    return g_signal_connect_data(host_->web_view("main"), "notify::is-web-process-responsive",
                                 G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer data) {
                                   // The signal comes for both directions, deaf and hearing again;
                                   // only the first is noted, and it stays noted.
                                   if (!webkit_web_view_get_is_web_process_responsive(view))
                                     static_cast<std::shared_ptr<std::atomic<bool>>*>(data)->get()->store(true);
                                 }),
                                 new std::shared_ptr<std::atomic<bool>>(deaf),
                                 +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<std::atomic<bool>>*>(data); },
                                 static_cast<GConnectFlags>(0));
  }, 0);
  // The loop blocks the page's thread for 7 s and `once` keeps a second press from starting it
  // again. window.__busy is set after the loop, so a value of 1 means that the page has been busy
  // and has come through.
  eval("a page busy after a press", "main",
       "(addEventListener('mousedown', () => { const end = performance.now() + 7000;"
       " while (performance.now() < end) {} window.__busy = (window.__busy || 0) + 1; }, { once: true }), 0)");
  poke_main(host_, true);
  const auto pressed = std::chrono::steady_clock::now();
  // Keys for 6 of the 7 busy seconds, about one each half second, so that WebKit has unanswered
  // input to notice while the loop runs.
  while (std::chrono::steady_clock::now() - pressed < 6s) {  // keys now and then while it is busy
    std::this_thread::sleep_for(500ms);
    poke_main(host_, false);
  }
  auto checks_over = [&] {
    return on_ui<int>([host = host_] {
      // The host hangs its two pending checks on the web view under these names. With both gone,
      // nothing is left that could still load the page again; without a view the answer is 0 and
      // the wait goes on.
      GObject* view = G_OBJECT(host->web_view("main"));
      return view && !g_object_get_data(view, "wd-press-check") && !g_object_get_data(view, "wd-unanswered-check") ? 1 : 0;
    }, -1) == 1;
  };
  wait_for("the slow page answers again", [&] {
    auto r = wd::block_on(host_->eval("main", "window.__busy"));
    return r && *r == Json(1);
  }, nullptr, 60000ms);
  // Without WebKit's notice the host would have had little to decide, and the rest of the step
  // would pass without testing it.
  expect("WebKit found the busy page deaf", deaf->load(), "no notice from WebKit");
  wait_for("the host's checks over", checks_over, nullptr, 60000ms);
  on_ui<bool>([&] {
    g_signal_handler_disconnect(host_->web_view("main"), heard_deaf);
    return true;
  }, false);
  const Json after = eval("the page after the checks", "main", "performance.timeOrigin");
  // Two independent signs of a new load, the page's own start time and the host's "ready" word;
  // neither may have changed.
  expect("the slow page keeps its process", after == origin && heard_.count("main", "ready") == ready,
         "the page was loaded again");
  expect("nothing logged of a slow page", !logged_since(logged, "[host] the page of main doesn't answer"),
         "the host said it doesn't answer");
}

// A page whose script never ends is handled like one whose web process ended: WebKit finds it
// deaf to the keys pressed on it (and the press of the mouse goes unanswered), the host ends its
// web process and loads the page again.
void Driver::page_stops_answering() {
  const size_t logged = wd::log_snapshot().size();
  const size_t ready = heard_.count("main", "ready");
  // The endless loop starts from a timer, so this eval gets its 0 back before the page goes deaf.
  eval("a script that never ends", "main", "setTimeout(() => { for (;;) {} }, 0); 0");
  int polls = 0;
  wait_for("the page loaded again after it stopped answering", [&] {
    // A key now and then, as a person would press on a window that shows nothing new; the mouse
    // the first time.
    if (polls % 25 == 0) poke_main(host_, polls == 0);
    ++polls;
    return heard_.count("main", "ready") > ready;
  }, nullptr, 60000ms);
  // Two lines, because the host reports the silence and the new load separately, and both are
  // wanted.
  const bool noticed = logged_since(logged, "[host] the page of main doesn't answer");
  const bool said = logged_since(logged, "[host] the web process of main stopped answering: loading its page again");
  expect("the unanswering page in the log", noticed && said, "no host lines about it");
  host_->send_event("main", "test:ev", {Json(6)});
  wait_for("events reach the page again", [&] { return eval("events reach the page again", "main", "window.__got") == Json::array({6}); });
}

// A page whose web process keeps ending soon after it loads is left as it is; a script asked of
// it then is answered at once that the page did not answer (WebKit itself has no result for it).
void Driver::page_left_as_it_is() {
  const size_t logged = wd::log_snapshot().size();
  auto left = [&] {
    for (const auto& line : wd::log_snapshot())
      if (line.rfind("[host] the web process of main crashed again: the page is left as it is", 0) == 0) return true;
    return false;
  };
  // How many ends the host puts up with is not written down here: the loop kills until the log
  // says that the page is left. It can't go on forever, since a wait that fails or 20 new log
  // lines end it.
  while (!left()) {
    // Counted before the kill, so that a page which comes back quickly is not missed.
    const size_t ready = heard_.count("main", "ready");
    auto pids = web_processes();
    expect("finding the web processes", !pids.empty(), "no WebKitWebProcess under this process");
    for (pid_t pid : pids) ::kill(pid, SIGKILL);
    // Either outcome ends the round: a page that came back is killed again, one that was left ends
    // the loop.
    wait_for("the page loaded again or left", [&] { return heard_.count("main", "ready") > ready || left(); }, nullptr,
             30000ms);
    expect("a page ending again and again is left", wd::log_snapshot().size() - logged < 20, "it is loaded again each time");
  }
  auto answer = wd::block_on(host_->eval("main", "1"));
  expect("a script asked of a page left as it is", !answer && answer.error().message ==
         "the page did not answer: the page of main went away while it ran the script",
         answer ? "it answered " + answer->dump() : answer.error().message);
}

// Replaces main's body with three blocks that each ask for a page break after them, under both the
// new and the old property name. Three pages are expected, so the break after the last block must
// not add an empty fourth.
void Driver::print_to_pdf() {
  // Three pages of text; the footer numbers them. Read back by poppler, not by our own reader.
  eval("pages to print", "main",
       "(() => { document.body.innerHTML = ''; for (let i = 1; i <= 3; i++) { const d = document.createElement('div'); "
       "d.textContent = 'Sheet ' + i; d.style.breakAfter = 'page'; d.style.pageBreakAfter = 'always'; "
       "document.body.appendChild(d); } return 1; })()");
  // The delimiter j is needed because the text contains a bracket followed by a quote, in "a (b)",
  // which would end a plain raw string there. Brackets also enclose strings inside a PDF, so that
  // footer shows whether they are written properly.
  auto options = wd::read_print_options(Json::parse(R"j({"footer": {"center": "{page} of {pages}", "left": "a (b)"}})j"));
  auto pdf = wd::block_on(host_->print_to_pdf("main", options));
  expect("print to PDF", bool(pdf), pdf ? "" : pdf.error().message);
  expect("print to PDF", pdf->rfind("%PDF-", 0) == 0, "no PDF came back");
  std::string file = std::string(g_get_tmp_dir()) + "/printed.pdf";
  // The stream is a temporary, closed at the end of this line, so the file is complete when
  // pdfinfo opens it.
  std::ofstream(file, std::ios::binary) << *pdf;
  std::string info = run_tool("pdfinfo '" + file + "'");
  size_t at = info.find("Pages:");
  // The number follows the six characters of "Pages:", and atoi skips the spaces between. Without
  // the word the count is 0, and the check fails with the tool's output in its message.
  int count = at == std::string::npos ? 0 : std::atoi(info.c_str() + at + 6);
  expect("printed page count", count == 3, "pdfinfo said: " + info);
  std::string text = run_tool("pdftotext -layout '" + file + "' -");
  for (const char* want : {"Sheet 1", "Sheet 3", "1 of 3", "2 of 3", "3 of 3", "a (b)"})
    expect("printed footers", text.find(want) != std::string::npos, std::string("no \"") + want + "\" in: " + text);
  std::error_code ec;
  // g_get_tmp_dir is this run's own folder because main() sets TMPDIR first, so a "wd-pdf-" file
  // found here was left by the print above.
  for (const auto& e : std::filesystem::directory_iterator(g_get_tmp_dir(), ec))
    expect("print's temporary file removed", e.path().filename().string().rfind("wd-pdf-", 0) != 0, e.path().string());
  auto nobody = wd::block_on(host_->print_to_pdf("nobody", options));
  expect("print without a window", !nobody && nobody.error().message == "There's no window called nobody.", "wrong answer");
}

void Driver::question_box() {
  // Kept only to compare addresses with the owner of the box; it is not used as a widget on this
  // thread.
  auto main_window = on_ui<GtkWidget*>([host = host_] { return gtk_widget_get_toplevel(GTK_WIDGET(host->web_view("main"))); },
                                       nullptr);
  struct Case {
    // `want` is the index of the answer. Pressing response 101 is the button with index 1. Closing
    // the box gives the escape index where there is one, 0 in the second case, and the last
    // button's index, 1, where there is none.
    std::optional<size_t> escape;
    int press;  // a response id, or -1 to close the box
    size_t want;
  } cases[] = {{std::nullopt, 101, 1}, {0, -1, 0}, {std::nullopt, -1, 1}};
  for (const auto& c : cases) {
    // Runs on the runtime, because the question stays open until someone answers and that someone
    // is this thread. Waiting for it here would keep the button from ever being pressed.
    auto answer = wd::spawn(*runtime_, [host = host_, c]() {
      return host->ask("main", wd::Question{"Stop the export?", "It isn't finished.", {"Keep exporting", "Stop it and quit"}, c.escape});
    });
    std::string step = "question " + std::to_string(c.press) + " answered";
    auto box = [&] {
      // box() is also called from inside other on_ui calls below, so it relies on the
      // user-interface thread's run answering when it is called on that very thread. The box is
      // looked up anew each time and no pointer to it is kept.
      return on_ui<GtkWidget*>([] { return find_toplevel([](GtkWidget* w) { return GTK_IS_MESSAGE_DIALOG(w); }); }, nullptr);
    };
    wait_for("question shown", [&] { return box() != nullptr; });
    bool owned = on_ui<bool>([&] { return GTK_WIDGET(gtk_window_get_transient_for(GTK_WINDOW(box()))) == main_window; }, false);
    expect("question owned by main", owned, "the box has another owner");
    on_ui<bool>([&, press = c.press] {
      GtkWidget* dialog = box();
      if (press >= 0) {
        // Clicks the button itself instead of sending the response, so the button's link to its
        // response id is tested too.
        gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), press)));
      } else {
        // Asks the box to close as its title bar or a window manager would, without naming any
        // response.
        gtk_window_close(GTK_WINDOW(dialog));
      }
      return true;
    }, false);
    // take() comes after finished(), so a question that never ends fails by name in this wait.
    wait_for(step, [&] { return answer.finished(); });
    size_t got = answer.take();
    expect(step, got == c.want, "answered " + std::to_string(got));
  }
}

void Driver::file_choosers() {
  std::string folder = std::string(g_get_tmp_dir()) + "/choose";
  std::filesystem::create_directories(folder);
  for (const char* name : {"a.mp4", "B.MOV", "notes.txt"}) std::ofstream(folder + "/" + name) << "x";
  // Finds the open chooser afresh at each use. At most one is open at a time here, since each is
  // answered and waited for before the next is asked for.
  auto chooser = [&] {
    return on_ui<GtkWidget*>([] { return find_toplevel([](GtkWidget* w) { return GTK_IS_FILE_CHOOSER_DIALOG(w); }); }, nullptr);
  };
  auto respond = [&](int response) {
    on_ui<bool>([&] {
      gtk_dialog_response(GTK_DIALOG(chooser()), response);
      return true;
    }, false);
  };

  // Several files from a start folder, with the kind's filter matching any letter case.
  wd::FileDialogOptions videos;
  // The kinds are given in small letters and B.MOV is in capitals, so the filter must ignore case;
  // notes.txt is there to be left out.
  videos.title = "Bring in videos";
  videos.start = folder;
  videos.kinds = {wd::FileKind{"Videos", {"mp4", "mov"}}};
  videos.button = "Bring in";
  auto picked = wd::spawn(*runtime_, [host = host_, videos]() { return host->choose_files("main", videos); });
  wait_for("many-files chooser shown", [&] { return chooser() != nullptr; });
  // The text is read on the user-interface thread and comes back as a copy, because GTK's string
  // belongs to the button.
  std::string button = on_ui<std::string>([&] {
    GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser()), GTK_RESPONSE_ACCEPT);
    const gchar* text = accept && GTK_IS_BUTTON(accept) ? gtk_button_get_label(GTK_BUTTON(accept)) : nullptr;
    return std::string(text ? text : "none");
  }, "");
  expect("the chooser's button has the text asked for", button == "Bring in", "its button says " + button);
  std::string seen;
  bool set_up = on_ui<bool>([&] {
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser());
    gchar* current = gtk_file_chooser_get_current_folder(fc);
    GSList* filters = gtk_file_chooser_list_filters(fc);
    seen = std::string("folder ") + (current ? current : "none") + ", " + std::to_string(g_slist_length(filters)) + " filters";
    // Exactly one filter: an extra one for other files would make the count 2 and fail the step.
    // `current` is tested first, since GTK gives null while no local folder is set.
    bool ok = current && folder == current && g_slist_length(filters) == 1 &&
              std::string(gtk_file_filter_get_name(GTK_FILE_FILTER(filters->data))) == "Videos";
    if (ok) {
      for (const char* name : {"B.MOV", "notes.txt"}) {
        // Offers the filter a display name alone, as the chooser would for a file in its list.
        // B.MOV has to pass and notes.txt has to fail, and one wrong answer turns `ok` false for
        // good.
        GtkFileFilterInfo info{GTK_FILE_FILTER_DISPLAY_NAME, nullptr, nullptr, name, nullptr};
        bool shown = gtk_file_filter_filter(GTK_FILE_FILTER(filters->data), &info);
        ok = ok && shown == (std::string(name) == "B.MOV");
      }
    }
    g_free(current);
    // Frees just the list: the filters in it belong to the chooser. The file names further down
    // are ours, so there both the list and its strings are freed.
    g_slist_free(filters);
    return ok;
  }, false);
  expect("many-files chooser set up", set_up, seen);
  std::string selected;
  wait_for("a file selected", [&] {
    return on_ui<int>([&] {
      // The folder loads in the background: selecting is tried again until it holds.
      GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser());
      gtk_file_chooser_select_filename(fc, (folder + "/B.MOV").c_str());
      GSList* files = gtk_file_chooser_get_filenames(fc);
      int n = static_cast<int>(g_slist_length(files));
      // Written down at each try, so the failure message tells what the last one held, including
      // whether several files could be chosen at all.
      selected = std::to_string(n) + " selected, many " + std::to_string(gtk_file_chooser_get_select_multiple(fc));
      for (GSList* f = files; f; f = f->next) selected += std::string(" ") + static_cast<const char*>(f->data);
      g_slist_free_full(files, g_free);
      return n;
    }, 0) == 1;
  }, &selected);
  respond(GTK_RESPONSE_ACCEPT);
  wait_for("many-files chooser answered", [&] { return picked.finished(); });
  auto paths = picked.take();
  expect("many-files chooser answered", paths == std::vector<std::string>{folder + "/B.MOV"},
         std::to_string(paths.size()) + " paths");

  // Save: a name in an existing folder is suggested; the default extension is added.
  wd::FileDialogOptions save;
  // Nothing called "cut" exists, but its folder does, so the path is split: the folder is opened
  // and "cut" is put into the name field.
  save.start = folder + "/cut";
  save.kinds = {wd::FileKind{"Videos", {"mp4"}}};
  auto saved = wd::spawn(*runtime_, [host = host_, save]() { return host->save_file("main", save); });
  wait_for("save dialog shown", [&] { return chooser() != nullptr; });
  std::string name = on_ui<std::string>([&] {
    gchar* n = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser()));
    std::string out = n ? n : "";
    g_free(n);
    return out;
  }, "");
  expect("save dialog suggests the name", name == "cut", "suggested \"" + name + "\"");
  // get_filename joins the folder and the name, so it gives the full path once the folder is set
  // in the dialog. Accepting earlier could leave the answer without its folder.
  wait_for("save dialog in the folder", [&] {
    return on_ui<bool>([&] {
      gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser()));
      bool ok = f && std::string(f) == folder + "/cut";
      g_free(f);
      return ok;
    }, false);
  });
  respond(GTK_RESPONSE_ACCEPT);
  wait_for("save dialog answered", [&] { return saved.finished(); });
  auto saved_path = saved.take();
  // "cut" has no extension, so the first one of the kind is added: cut.mp4.
  expect("save adds the extension", saved_path == folder + "/cut.mp4", saved_path.value_or("none"));

  // Cancelled: nothing; and no window: nothing, at once.
  auto none = wd::spawn(*runtime_, [host = host_]() { return host->choose_folder("main", "Where?", std::string()); });
  // This chooser gets an empty start folder, so it also shows that none is needed to open it.
  wait_for("folder chooser shown", [&] { return chooser() != nullptr; });
  respond(GTK_RESPONSE_CANCEL);
  wait_for("folder chooser cancelled", [&] { return none.finished(); });
  expect("folder chooser cancelled", !none.take().has_value(), "a folder came back");
  // No dialog opens for a missing window, so nobody has to answer and the call can be waited for
  // right here.
  auto missing = wd::block_on(host_->choose_file("nobody", "x", wd::FileKind{"Any", {}}));
  expect("chooser without a window", !missing, "a path came back");
}

void Driver::popup_menu() {
  // Four rows for four cases: one with a shortcut, a separator, one with a note behind its text
  // and an "&" that must be shown as it is, and one switched off. "CmdOrCtrl+X" has to appear as
  // "Ctrl+X".
  std::vector<wd::MenuItem> rows{{false, "a", "Cut", std::nullopt, "CmdOrCtrl+X", true},
                                 {true, "", "", std::nullopt, std::nullopt, true},
                                 {false, "b", "Save & Close", "beta", std::nullopt, true},
                                 {false, "c", "Gone", std::nullopt, std::nullopt, false}};
  auto menu = [&] {
    // GTK puts a menu into a toplevel window of its own, so the search goes by the child of each
    // toplevel. The pointer is used for calls made on the user-interface thread and as a sign on
    // this one that a menu is there.
    return on_ui<GtkWidget*>([] {
      GtkWidget* top = find_toplevel([](GtkWidget* w) { return GTK_IS_MENU(gtk_bin_get_child(GTK_BIN(w))); });
      return top ? gtk_bin_get_child(GTK_BIN(top)) : nullptr;
    }, nullptr);
  };
  // The first round chooses a row and expects its id, the second dismisses the menu and expects
  // nothing.
  for (bool pick : {true, false}) {
    auto chosen = wd::spawn(*runtime_, [host = host_, rows]() { return host->popup_menu("main", rows, std::pair{20.0, 30.0}); });
    wait_for("popup menu shown", [&] { return menu() != nullptr; });
    std::string texts;
    on_ui<bool>([&] {
      GtkWidget* m = menu();
      GList* items = gtk_container_get_children(GTK_CONTAINER(m));
      int index = 0;
      for (GList* l = items; l; l = l->next, ++index) {
        GtkWidget* item = GTK_WIDGET(l->data);
        // The texts of a row sit in a box inside the item. A separator has none, so it adds just
        // its closing slash, with "(off)" or without.
        if (GtkWidget* box = gtk_bin_get_child(GTK_BIN(item)); box && GTK_IS_BOX(box)) {
          GList* labels = gtk_container_get_children(GTK_CONTAINER(box));
          for (GList* k = labels; k; k = k->next) texts += std::string(gtk_label_get_text(GTK_LABEL(k->data))) + "|";
          g_list_free(labels);
        }
        texts += gtk_widget_get_sensitive(item) ? "/" : "(off)/";
        // Counting the separator, index 2 is "Save & Close", whose id is "b". `items` is a list of
        // its own, so the walk can go on after the row was activated.
        if (pick && index == 2) gtk_menu_shell_activate_item(GTK_MENU_SHELL(m), item, TRUE);
      }
      g_list_free(items);
      if (!pick) gtk_menu_shell_cancel(GTK_MENU_SHELL(m));
      return true;
    }, false);
    // The row of "a" reads "Cut|Ctrl+X|/", a bar after each text and a slash at the end. Two
    // results are accepted because a separator may or may not count as switched off; the other
    // rows are the same in both.
    expect("popup menu rows", texts == "Cut|Ctrl+X|/(off)/Save & Close (beta)|/Gone|(off)/" || texts == "Cut|Ctrl+X|//Save & Close (beta)|/Gone|(off)/",
           texts);
    wait_for("popup menu answered", [&] { return chosen.finished(); });
    auto id = chosen.take();
    expect("popup menu answered", pick ? id == "b" : !id, id.value_or("none"));
    // The old menu has to be gone before the next one is looked for, or menu() could find the
    // wrong one.
    wait_for("popup menu gone", [&] { return menu() == nullptr; });
  }
  expect("popup menu without a window", !wd::block_on(host_->popup_menu("nobody", rows, std::nullopt)), "an id came back");

  // An owner that is open but hidden still owns a menu; a point past the screen's edge is kept
  // inside the monitor's work area.
  host_->hide("tool");
  wait_for("tool hidden for its menu", [&] { return !host_->is_visible("tool"); });
  // The point is far beyond the 1600 x 1000 screen, in whichever window it is measured.
  auto hidden_owner = wd::spawn(*runtime_, [host = host_, rows]() { return host->popup_menu("tool", rows, std::pair{5000.0, 5000.0}); });
  wait_for("a hidden owner's menu shown", [&] { return menu() != nullptr; });
  // Reads the place and dismisses the menu in one go on the user-interface thread, since after the
  // dismissal there is no place left to read.
  auto corner = on_ui<std::optional<std::pair<int, int>>>([&]() -> std::optional<std::pair<int, int>> {
    GdkWindow* gw = gtk_widget_get_window(gtk_widget_get_toplevel(menu()));
    if (!gw) return std::nullopt;
    int x = 0, y = 0;
    gdk_window_get_origin(gw, &x, &y);
    gtk_menu_shell_cancel(GTK_MENU_SHELL(menu()));
    return std::pair{x, y};
  }, std::nullopt);
  // Checks that the menu's upper left corner lies on the screen: 0 to 1599 across and 0 to 999
  // down.
  expect("a menu kept on the monitor", corner && corner->first >= 0 && corner->first < 1600 && corner->second >= 0 && corner->second < 1000,
         corner ? std::to_string(corner->first) + ", " + std::to_string(corner->second) : "no place");
  wait_for("a hidden owner's menu dismissed", [&] { return hidden_owner.finished(); });
  expect("a hidden owner's menu dismissed", !hidden_owner.take(), "an id came back");
  wait_for("popup menu gone", [&] { return menu() == nullptr; });
  // Leaves tool visible, as this step found it.
  host_->show_inactive("tool");
  wait_for("tool shown again", [&] { return host_->is_visible("tool"); });

  // No tray icon here: a tray menu opens at the pointer over "main"; dismissed, it answers none.
  auto tray = wd::spawn(*runtime_, [host = host_, rows]() { return host->tray_menu(rows); });
  wait_for("tray menu shown", [&] { return menu() != nullptr; });
  on_ui<bool>([&] {
    gtk_menu_shell_cancel(GTK_MENU_SHELL(menu()));
    return true;
  }, false);
  wait_for("tray menu dismissed", [&] { return tray.finished(); });
  expect("tray menu dismissed", !tray.take(), "an id came back");

  // The tray picture's check: bytes that are no PNG are logged once; a PNG is taken quietly.
  auto png_lines = [] {
    // Counts the lines in the whole log, so the check below compares with the count taken before.
    size_t n = 0;
    for (const auto& line : wd::log_snapshot()) n += line.find("the icon's picture wasn't a PNG: ") != std::string::npos;
    return n;
  };
  size_t before = png_lines();
  host_->set_tray_icon("not a picture", false);
  auto picture = wd::block_on(host_->page_picture("main"));
  expect("tray picture", bool(picture), "no page picture to use");
  host_->set_tray_icon(*picture, false);
  // One more line for two calls: the first picture was complained about once and the real PNG not
  // at all.
  expect("tray picture checked", png_lines() == before + 1, std::to_string(png_lines() - before) + " log lines");
}

// What the session end would do to the program's parts, written down in order instead of done. The
// steps are added from other threads and read by the driver, so the list has its lock, and seen()
// gives a copy.
struct FakeParts {
  std::mutex m;
  std::vector<std::string> steps;
  std::atomic<bool> busy{false};
  void add(std::string s) {
    std::lock_guard lock(m);
    steps.push_back(std::move(s));
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(m);
    return steps;
  }
};

void Driver::session_end() {
  wait_for("the session manager", [&] { return heard_.manager.load(); });
  // Shared, because the watch on the session goes on after this step has returned and still calls
  // these functions.
  auto parts = std::make_shared<FakeParts>();
  wd::SessionEndSteps steps;
  steps.busy_reason = [parts]() -> std::optional<std::string> {
    if (parts->busy) return "An export is running.";
    return std::nullopt;
  };
  // A coroutine reads its captures through the lambda object and not from its own frame, so the
  // object must live until the task is done. `end` holds the steps and the watch holds `end`.
  steps.stop_parts = [parts]() -> wd::Task<void> {
    parts->add("stop");
    co_return;
  };
  steps.flush_json_files = [parts] { parts->add("flush"); };
  steps.end_children = [parts] { parts->add("children"); };
  auto end = std::make_shared<wd::SessionEnd>(steps, nullptr);
  on_ui<bool>([&] {
    wd::watch_session_end({end, runtime_, "ostra-test", "Window test"});
    return true;
  }, false);
  auto has = [&](const std::string& call) {
    auto calls = heard_.manager_seen();
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  };
  wait_for("registered with the session manager", [&] { return has("RegisterClient ostra-test"); });
  // Sent from the fake manager's own connection, so it reaches the program over the bus as a real
  // one would. CancelEndSession carries nothing; the other signals carry one unsigned number, 0
  // here.
  auto emit = [&](const char* signal) {
    g_dbus_connection_emit_signal(heard_.manager_bus, nullptr, "/org/gnome/SessionManager/Client1",
                                  "org.gnome.SessionManager.ClientPrivate", signal,
                                  std::string(signal) == "CancelEndSession" ? nullptr : g_variant_new("(u)", 0u), nullptr);
  };
  parts->busy = true;
  // The program subscribes once its registration is answered: ask until it hears.
  auto asked = std::chrono::steady_clock::now() - 1s;
  // Emits at most once in 300 ms and stops when the refusal has come; a signal sent before the
  // program listens is simply lost. `asked` starts one second back, so the first poll emits at
  // once. Both the hold and the refusal must give the reason.
  wait_for("logging off held back while busy", [&] {
    if (!has("EndSessionResponse false An export is running.") && std::chrono::steady_clock::now() - asked > 300ms) {
      emit("QueryEndSession");
      asked = std::chrono::steady_clock::now();
    }
    return has("Inhibit ostra-test 1 An export is running.") && has("EndSessionResponse false An export is running.");
  });
  // The question may have been asked several times above, but repeated refusals share one hold.
  expect("one hold", heard_.manager_count("Inhibit ostra-test 1 An export is running.") == 1, "held more than once");
  parts->busy = false;
  // 9 is the cookie that the fake manager gave for the hold. Nobody asks again at this point, so
  // the program has to notice by itself that it is no longer busy.
  wait_for("the hold lifted once nothing is busy", [&] { return has("Uninhibit 9"); }, nullptr, 3000ms);
  emit("QueryEndSession");
  // The text ends in a space because a yes comes with an empty reason, which the handler adds
  // after it.
  wait_for("nothing busy: yes", [&] { return has("EndSessionResponse true "); });
  auto steps_text = [&] {
    std::string out;
    for (const auto& step : parts->seen()) out += step + ", ";
    out += "calls: ";
    for (const auto& call : heard_.manager_seen()) out += call + ", ";
    return out;
  };
  // One flush, though the busy queries came before: those were refused without writing anything.
  expect("files written at the query", parts->seen() == std::vector<std::string>{"flush"}, "steps: " + steps_text());
  emit("EndSession");
  // The files are written again at the real end, after the parts have stopped, since stopping may
  // change them; the children go last. The two yes answers are the one to the query and the one to
  // the end.
  wait_for("the session's end answered", [&] {
    return parts->seen() == std::vector<std::string>{"flush", "stop", "flush", "children"} &&
           heard_.manager_count("EndSessionResponse true ") == 2;
  });
  emit("EndSession");  // a second end runs nothing more
  // There is no sign for "nothing happened", so a wrongly repeated step gets this long to appear.
  std::this_thread::sleep_for(300ms);
  expect("the session's end once", parts->seen().size() == 4, std::to_string(parts->seen().size()) + " steps");
}

void Driver::display_changes() {
  // GDK's own signals, as the screen sends them: three quick ones give one "@displays" to no page.
  auto events = wd::Events::create(host_);
  auto heard_count = std::make_shared<std::atomic<int>>(0);  // the listener may outlive this step
  std::atomic<int>& heard = *heard_count;
  auto listening = events->listen("@displays", [heard_count](const std::vector<Json>& args) {
    // Only notices without arguments are counted, so one that carried something would leave the
    // count short and the wait would fail.
    if (args.empty()) ++*heard_count;
  });
  on_ui<bool>([&] {
    wd::watch_display_changes(events, runtime_);
    return true;
  }, false);
  auto change = [&] {
    // GDK's signals are raised on its own thread, as they are when a monitor really changes.
    on_ui<bool>([] {
      g_signal_emit_by_name(gdk_screen_get_default(), "monitors-changed");
      return true;
    }, false);
  };
  // Taken before the first signal, so the time measured can't come out shorter than the host's own
  // wait.
  auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    change();
    std::this_thread::sleep_for(100ms);
  }
  wait_for("one notice of the display changes", [&] { return heard.load() >= 1; }, nullptr, 3000ms);
  // 690 and not 700 leaves a little room for the timers' grain. A notice sent at the first signal
  // would come right away and fail here.
  expect("not before 700 ms", std::chrono::steady_clock::now() - started >= 690ms, "came early");
  // With one timer per signal the notices would come near 700, 800 and 900 ms; half a second more
  // is enough for the later two to show.
  std::this_thread::sleep_for(500ms);
  expect("one notice for the burst", heard.load() == 1, std::to_string(heard.load()) + " notices");
  // The burst must not have used up the watch: a single change later on gives its own notice.
  change();
  wait_for("a later change gives another", [&] { return heard.load() == 2; }, nullptr, 3000ms);
  expect("no page hears it", eval("no page hears @displays", "main", "window.__got.includes('@displays')") == false,
         "a page heard it");
}

void Driver::tray_icon() {
  // A product's tray set-up: an indicator (nothing shows without a StatusNotifier host) whose menu
  // holds the pair's rows; choosing one is the click and goes to the pair.
  auto ctx = std::make_shared<wd::Ctx>();
  // The minimum that the tray set-up gets here: names, events and the runtime.
  ctx->app.short_name = "wintest";
  ctx->app.display_name = "Window test";
  ctx->events = wd::Events::create(host_);
  ctx->runtime = runtime_;
  auto clicks = std::make_shared<std::atomic<int>>(0);
  auto listening = ctx->events->listen("@tray", [clicks](const std::vector<Json>& args) {
    // The arguments must be exactly the one word "click"; other "@tray" events are not counted.
    if (args == std::vector<Json>{"click"}) ++*clicks;
  });
  auto acted = std::make_shared<std::vector<std::string>>();
  wd::TraySetup setup;
  setup.width = 2;
  setup.height = 2;
  // 2 x 2 pixels of 4 bytes each make 16 bytes, so the size follows from width and height above.
  setup.rgba.assign(16, 200);
  setup.tooltip = "Window test";
  setup.menu = wd::TrayMenuPair{
      [](const std::shared_ptr<wd::Ctx>&) {
        return std::vector<wd::MenuItem>{{false, "show", "Show", std::nullopt, std::nullopt, true},
                                         {true, "", "", std::nullopt, std::nullopt, true},
                                         {false, "quit", "Quit", std::nullopt, std::nullopt, true}};
      },
      [acted](const std::shared_ptr<wd::Ctx>&, const std::string& id) { acted->push_back(id); }};
  // Run on the user-interface thread because it makes GTK widgets. The error's text takes the
  // place of "made", so the check below prints the reason.
  std::string made = on_ui<std::string>([&] {
    auto r = wd::setup_tray(ctx, setup);
    return r ? std::string("made") : r.error().message;
  }, "no answer");
  expect("tray icon made", made == "made", made);
  std::string folder = on_ui<std::string>([] { return wd::tray_picture_folder(); }, "");
  expect("tray picture written", std::filesystem::exists(folder + "/tray-1.png"), folder);
  std::string rows = on_ui<std::string>([&] {
    std::string out;
    GList* items = gtk_container_get_children(GTK_CONTAINER(wd::tray_indicator_menu()));
    for (GList* l = items; l; l = l->next) {
      const gchar* label = gtk_menu_item_get_label(GTK_MENU_ITEM(l->data));
      out += std::string(label ? label : "-") + "|";
      // Activating the item raises its signal before the call returns, so the choice is made while
      // on_ui is still waiting. The check further down reads both results without any wait.
      if (label && std::string(label) == "Quit") gtk_menu_item_activate(GTK_MENU_ITEM(l->data));
    }
    g_list_free(items);
    return out;
  }, "");
  // Two spellings, because a separator's label may be null, shown as "-", or an empty text.
  expect("tray menu rows", rows == "Show|-|Quit|" || rows == "Show||Quit|", rows);
  expect("tray row chosen", *acted == std::vector<std::string>{"quit"} && clicks->load() == 1,
         std::to_string(acted->size()) + " choices, " + std::to_string(clicks->load()) + " clicks");
  auto picture = wd::block_on(host_->page_picture("main"));
  expect("tray picture", bool(picture), "no page picture to use");
  host_->set_tray_icon(*picture, false);
  // A new picture gets a new file name and the old file goes. Waiting for both conditions makes
  // sure that files don't pile up with each change.
  wait_for("tray picture changed", [&] {
    return std::filesystem::exists(folder + "/tray-2.png") && !std::filesystem::exists(folder + "/tray-1.png");
  });
}

// A stand-in for the desktop's session manager on a connection of its own to the test's bus: it
// registers one client and records what the program calls.
void serve_session_manager(Heard& heard) {
  // Static, like the two values below it: the bus calls into them for as long as the objects are
  // registered, long after this function has returned.
  static const char* xml =
      "<node><interface name='org.gnome.SessionManager'>"
      "<method name='RegisterClient'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='o' direction='out'/></method>"
      "<method name='Inhibit'><arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='u' direction='in'/><arg type='u' direction='out'/></method>"
      "<method name='Uninhibit'><arg type='u' direction='in'/></method></interface>"
      "<interface name='org.gnome.SessionManager.ClientPrivate'>"
      "<method name='EndSessionResponse'><arg type='b' direction='in'/><arg type='s' direction='in'/></method>"
      "</interface></node>";
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
  // One handler for both interfaces. It runs on the main thread's loop, because the objects are
  // registered from there, while the driver reads the lists; hence the lock.
  static const GDBusInterfaceVTable vtable = {
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* args,
          GDBusMethodInvocation* call, gpointer data) {
        auto* heard = static_cast<Heard*>(data);
        std::lock_guard lock(heard->m);
        std::string name = method;
        if (name == "RegisterClient") {
          const gchar* app = nullptr;
          const gchar* startup = nullptr;
          // "&s" lends the strings out of the arguments, so there is nothing to free, but they
          // must be copied before the call's arguments go. The calls are stored as text right
          // away.
          g_variant_get(args, "(&s&s)", &app, &startup);
          heard->manager_calls.push_back(std::string("RegisterClient ") + app);
          // Other clients of the test's bus (the accessibility bus) get a path nobody signals.
          const char* path = std::string(app) == "ostra-test" ? "/org/gnome/SessionManager/Client1"
                                                               : "/org/gnome/SessionManager/Other";
          g_dbus_method_invocation_return_value(call, g_variant_new("(o)", path));
        } else if (name == "Inhibit") {
          const gchar* app = nullptr;
          const gchar* why = nullptr;
          guint32 xid = 0, flags = 0;
          g_variant_get(args, "(&su&su)", &app, &xid, &why, &flags);
          heard->manager_calls.push_back(std::string("Inhibit ") + app + " " + std::to_string(flags) + " " + why);
          // An arbitrary cookie; session_end looks for the same 9 in "Uninhibit 9". Change both
          // together.
          g_dbus_method_invocation_return_value(call, g_variant_new("(u)", 9u));
        } else if (name == "Uninhibit") {
          guint32 cookie = 0;
          g_variant_get(args, "(u)", &cookie);
          heard->manager_calls.push_back("Uninhibit " + std::to_string(cookie));
          g_dbus_method_invocation_return_value(call, nullptr);
        } else {
          // EndSessionResponse is the one method left among those the XML declares.
          gboolean ok = FALSE;
          const gchar* why = nullptr;
          g_variant_get(args, "(b&s)", &ok, &why);
          heard->manager_calls.push_back(std::string("EndSessionResponse ") + (ok ? "true " : "false ") + why);
          g_dbus_method_invocation_return_value(call, nullptr);
        }
      },
      nullptr, nullptr, {}};
  // Makes a connection of its own from the bus's address. g_bus_get would give the connection that
  // the rest of the program shares, and the manager would then be talking to itself.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GDBusConnection* bus = address ? g_dbus_connection_new_for_address_sync(
                                       address,
                                       static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                       nullptr, nullptr, nullptr)
                                 : nullptr;
  g_free(address);
  // Without a bus the name is never owned, so session_end fails by name in its first wait.
  if (!bus) return;
  heard.manager_bus = bus;
  // The objects are registered before the name is asked for, so whoever finds the name on the bus
  // finds them there too.
  g_dbus_connection_register_object(bus, "/org/gnome/SessionManager", info->interfaces[0], &vtable, &heard, nullptr, nullptr);
  g_dbus_connection_register_object(bus, "/org/gnome/SessionManager/Client1", info->interfaces[1], &vtable, &heard, nullptr,
                                    nullptr);
  g_bus_own_name_on_connection(
      bus, "org.gnome.SessionManager", G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, gpointer data) { static_cast<Heard*>(data)->manager = true; }, nullptr, &heard,
      nullptr);
}

// A stand-in for the desktop's screen-saver service on the test's own session bus.
void serve_screen_saver(Heard& heard) {
  // Works like serve_session_manager, but on the program's shared connection: the host's calls go
  // out to the bus and come back to this handler.
  static const char* xml =
      "<node><interface name='org.freedesktop.ScreenSaver'>"
      "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='u' direction='out'/></method>"
      "<method name='UnInhibit'><arg type='u' direction='in'/></method></interface></node>";
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
  static const GDBusInterfaceVTable vtable = {
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* args,
          GDBusMethodInvocation* call, gpointer data) {
        auto* heard = static_cast<Heard*>(data);
        std::lock_guard lock(heard->m);
        if (g_strcmp0(method, "Inhibit") == 0) {
          const gchar* app = nullptr;
          const gchar* why = nullptr;
          g_variant_get(args, "(&s&s)", &app, &why);
          heard->screen_saver_calls.push_back(std::string("Inhibit ") + app);
          // The cookie that the host has to give back; run() expects it in "UnInhibit 7".
          g_dbus_method_invocation_return_value(call, g_variant_new("(u)", 7u));
        } else {
          guint32 cookie = 0;
          g_variant_get(args, "(u)", &cookie);
          heard->screen_saver_calls.push_back("UnInhibit " + std::to_string(cookie));
          g_dbus_method_invocation_return_value(call, nullptr);
        }
      },
      nullptr, nullptr, {}};
  // The first callback comes when the bus is reached and registers the object, the second when the
  // name is owned. The flag set in the second therefore means that the service can be called.
  g_bus_own_name(
      G_BUS_TYPE_SESSION, "org.freedesktop.ScreenSaver", G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection* bus, const gchar*, gpointer data) {
        g_dbus_connection_register_object(bus, "/org/freedesktop/ScreenSaver", info->interfaces[0], &vtable, data,
                                          nullptr, nullptr);
      },
      +[](GDBusConnection*, const gchar*, gpointer data) { static_cast<Heard*>(data)->screen_saver = true; }, nullptr,
      &heard, nullptr);
}

}  // namespace

int main() {
  // The print's temporary files go to a folder of this run's own, where the test can look.
  if (const char* home = std::getenv("HOME")) {
    std::string tmp = std::string(home) + "/tmp";
    std::filesystem::create_directories(tmp);
    // Must come before the first use of g_get_tmp_dir, because GLib looks TMPDIR up once and keeps
    // the answer.
    setenv("TMPDIR", tmp.c_str(), 1);
  }
  // The choice of display backend has no effect once gtk_init has opened a display, so it comes
  // first.
  wd::use_x11_display_backend();
  gtk_init(nullptr, nullptr);
  auto runtime = wd::Runtime::create({2, 2});

  static const std::string page =
      "<!doctype html><meta charset=utf-8><meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'; "
      "script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'none'; "
      "object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'\"><body><p>window test</p></body>";
  auto table = renderer::page_table();
  auto pages = std::make_shared<wd::PageSet>();
  // The page itself carries no script, and its policy refuses inline ones. What fills window.__got
  // has to come from the texts that the host puts into the page.
  pages->table.push_back({"win.html", page});
  pages->table.insert(pages->table.end(), table.begin(), table.end());
  pages->bridge_script = std::string(wd::page_text(table, "preload.js"));

  // The program's own page texts, caption buttons included.
  wd::PageTexts texts = wd::page_texts_for(*pages, {{"wintest", read_text(WD_WINDOW_TEST_PAGE_JS)}});

  // The numbers of both kinds come back in Driver's checks: 640 x 480 in the centred place, tool's
  // 300 x 200, the 52 px bar in the place of the caption buttons, and the two colours in the theme
  // step. Change them together.
  wd::WindowKind main_kind{"main", wd::WindowSpec{}};
  main_kind.spec.page = "win.html";
  main_kind.spec.title = "Window test";
  main_kind.spec.width = 640;
  main_kind.spec.height = 480;
  main_kind.spec.min_size = {{320, 240}};
  main_kind.spec.button_inset.reset();  // the system's title bar
  wd::WindowKind tool_kind{"tool", wd::WindowSpec{}};
  tool_kind.spec.page = "win.html";
  tool_kind.spec.width = 300;
  tool_kind.spec.height = 200;
  tool_kind.spec.min_size.reset();  // a fixed size
  tool_kind.spec.bar_height = 52;
  tool_kind.spec.tool_window = true;
  tool_kind.spec.on_top = true;
  // The light colour stands first, the dark one second; the theme step reads them back as 0xE8EFF2
  // and 0x111111.
  tool_kind.spec.background = {wd::WindowBackground::Kind::Colors, {0xE8, 0xEF, 0xF2}, {0x11, 0x11, 0x11}};
  auto host = std::make_shared<wd::GtkHost>(false, wd::default_main_kind("Window test", {main_kind, tool_kind}), texts,
                                            false, "ostra-fenn");

  auto state = std::make_shared<wd::ProtocolState>();
  state->runtime = runtime;
  state->backend = std::make_shared<wd::window_test::NoParts>("Window test");
  state->host = host;
  state->pages = pages;
  // The test's pages need no files from the disk, so requests for one are refused.
  state->file_allowed = [](const std::string&) { return false; };

  // The host's callbacks and the bus handlers point at this object, so it stands here in main()
  // and outlives the run of the driver.
  Heard heard;
  host->set_quit_request([&heard] { ++heard.quits; });
  serve_screen_saver(heard);
  serve_session_manager(heard);
  // Keeps cookies, storage and cache in memory, so one run can't leave anything behind for the
  // next.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  // Done before attach and before the first window is opened, since a page can't be loaded from a
  // scheme that the context doesn't know yet.
  wd::register_protocol_scheme(context, "ostra-fenn", state);
  host->attach(
      context, runtime,
      [&heard](const std::string& label, const std::string& word) {
        std::lock_guard lock(heard.m);
        heard.words.emplace_back(label, word);
      },
      [&heard, state](const std::string& label) {
        // The protocol's record of the window is dropped first and outside the lock, so `m` is
        // held just for the push. By the time the driver sees the label in `destroyed`, that
        // record is gone.
        wd::forget_window(*state, label);
        std::lock_guard lock(heard.m);
        heard.destroyed.push_back(label);
      });

  // The Driver is made inside the function, so it lives exactly as long as its run. The first
  // Failed leaves run() at once and the steps after it don't run, as they would start from windows
  // in an unknown state.
  return wd::window_test::run_driver("window test", 280, host, state, runtime, [&] { Driver(host, heard, runtime).run(); });
}
