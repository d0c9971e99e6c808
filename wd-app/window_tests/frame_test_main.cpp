// The window frame a person uses, under a window manager (openbox) with the real mouse (xdotool):
// a window whose page draws its top bar gets the program's own caption buttons, at the end of the
// document and where the bar puts them; each double click on the bar maximizes or restores it,
// the page's layout following and no text selected; dragging the bar moves the window, and the
// next click is a click: minimize iconifies the window, close runs the close rule.
//
// The main thread runs GTK; a driver thread moves and clicks the pointer and asks the host, one
// bounded step at a time. Exit code 0 = pass.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "renderer/page_table.h"
#include "wd-app/linux/gtk_host.h"
#include "wd-app/linux/webkit_scheme.h"
#include "wd-app/protocol.h"
#include "wd-core/async/join.h"
#include "wd-core/log.h"
#include "wd-app/window_tests/driver_kit.h"

namespace {

using namespace std::chrono_literals;
using wd::Bounds;
using wd::Json;

using wd::window_test::Failed;
using wd::window_test::logged_since;

struct Heard {
  std::mutex m;
  std::vector<std::string> words;  // "@window" words of "main"
  std::atomic<int> quits{0};
  size_t count(const std::string& word) {
    std::lock_guard lock(m);
    size_t n = 0;
    for (const auto& w : words) n += w == word;
    return n;
  }
};

std::string text_of(const std::optional<Bounds>& b) {
  if (!b) return "none";
  return "(" + std::to_string(b->x) + ", " + std::to_string(b->y) + ", " + std::to_string(b->width) + ", " +
         std::to_string(b->height) + ")";
}

bool near(const Bounds& a, const Bounds& b) {
  return std::abs(a.x - b.x) <= 1 && std::abs(a.y - b.y) <= 1 && std::abs(a.width - b.width) <= 1 &&
         std::abs(a.height - b.height) <= 1;
}

class Driver {
 public:
  Driver(std::shared_ptr<wd::GtkHost> host, Heard& heard) : host_(std::move(host)), heard_(heard) {}
  void run();

 private:
  template <class F>
  void wait_for(const std::string& step, F ok, std::chrono::milliseconds limit = 15000ms) {
    wd::window_test::wait_for(step, ok, nullptr, limit);
  }
  Json eval(const std::string& step, const std::string& script) {
    auto r = wd::block_on(host_->eval("main", script));
    if (!r) throw Failed{step, "eval failed: " + r.error().message};
    return *r;
  }
  void expect(const std::string& step, bool ok, const std::string& why) {
    if (!ok) throw Failed{step, why};
  }
  // The real pointer: moved to a screen point, then clicked `times` times in a row.
  void click(const std::string& step, double x, double y, int times = 1) {
    std::string command = "xdotool mousemove --sync " + std::to_string(std::lround(x)) + " " + std::to_string(std::lround(y)) +
                          " click --repeat " + std::to_string(times) + " --delay 60 1";
    expect(step, std::system(command.c_str()) == 0, "xdotool failed: " + command);
  }
  Bounds bounds(const std::string& step) {
    auto b = host_->bounds("main");
    expect(step, b.has_value(), "main has no bounds");
    return *b;
  }

  std::shared_ptr<wd::GtkHost> host_;
  Heard& heard_;
};

void Driver::run() {
  host_->open_window("main", {Bounds{300, 200, 900, 600}, {}, wd::ShowMode::WithFocus});
  wait_for("main shown", [&] { return host_->is_visible("main"); });
  wait_for("main placed", [&] { auto b = host_->bounds("main"); return b && near(*b, {300, 200, 900, 600}); });

  // The box at the end of the document, its shadow root closed, where the bar puts it.
  Json box;
  wait_for("the caption buttons' box", [&] {
    box = eval("the caption buttons' box",
               "(() => { const d = document.documentElement.lastElementChild; if (!d || d.tagName !== 'DIV') return null;"
               " const r = d.getBoundingClientRect(); return [d.shadowRoot, r.top, innerWidth - r.right, r.width, r.height]; })()");
    return !box.is_null();
  });
  // Two 34 px buttons with 4 px between them, 9 px from the top of a 52 px bar, 12 px from the right.
  expect("the caption buttons' box", box == Json::array({nullptr, 9, 12, 72, 34}), "the box is " + box.dump());

  Bounds normal = bounds("normal bounds");
  const double button_y = normal.y + 9 + 17;
  const double close_x = normal.x + normal.width - 12 - 17;
  const double minimize_x = close_x - 34 - 4;

  // Each double click on the bar toggles; the page's layout follows the window.
  const double bar_x = normal.x + normal.width / 2, bar_y = normal.y + 26;
  click("double click to maximize", bar_x, bar_y, 2);
  wait_for("maximized", [&] { return host_->is_maximized("main"); });
  wait_for("the page laid out maximized", [&] {
    auto b = host_->bounds("main");
    return b && b->width > normal.width + 100 && eval("maximized layout", "innerWidth") == std::lround(b->width);
  });
  Bounds big = bounds("maximized bounds");
  click("double click to restore", big.x + big.width / 2, big.y + 26, 2);
  wait_for("restored", [&] { return !host_->is_maximized("main"); });
  wait_for("the page laid out restored", [&] {
    auto b = host_->bounds("main");
    return b && near(*b, normal) && eval("restored layout", "innerWidth") == std::lround(normal.width);
  });
  click("double click to maximize again", bar_x, bar_y, 2);
  wait_for("maximized again", [&] { return host_->is_maximized("main"); });
  big = bounds("maximized again");
  click("double click to restore again", big.x + big.width / 2, big.y + 26, 2);
  wait_for("restored again", [&] { auto b = host_->bounds("main"); return !host_->is_maximized("main") && b && near(*b, normal); });
  Json selected = eval("no text selected", "String(getSelection())");
  expect("no text selected", selected == "", "the double clicks selected " + selected.dump());

  // Pressing the bar and moving moves the window; the page hears the button go up, so the next
  // click is a click.
  // Pressed well away from the double clicks, so the press counts as a first click however soon;
  // the pointer goes on moving with the button held until the window follows it.
  auto xdotool = [&](const std::string& step, const std::string& args) {
    std::string command = "xdotool " + args;
    expect(step, std::system(command.c_str()) == 0, "xdotool failed: " + command);
  };
  auto at = [](double x, double y) { return std::to_string(std::lround(x)) + " " + std::to_string(std::lround(y)); };
  const double drag_x = bar_x - 200;
  xdotool("drag the bar", "mousemove --sync " + at(drag_x, bar_y) + " mousedown 1");
  int step = 0;
  wait_for("moved by the drag", [&] {
    ++step;
    xdotool("drag the bar", "mousemove " + at(drag_x + 4 + step % 40, bar_y + 4 + step % 40));
    auto b = host_->bounds("main");
    return b && (std::abs(b->x - normal.x) >= 2 || std::abs(b->y - normal.y) >= 2);
  });
  xdotool("drag the bar", "mousemove " + at(drag_x + 60, bar_y + 70) + " mouseup 1");
  // Back where it was, so the buttons are where they were.
  host_->set_bounds("main", normal);
  wait_for("put back after the drag", [&] { auto b = host_->bounds("main"); return b && near(*b, normal); });

  // Minimize: the window manager iconifies it; showing brings it back.
  click("minimize", minimize_x, button_y);
  wait_for("minimized at the first click", [&] { return host_->is_minimized("main"); });
  host_->show("main");
  wait_for("back from minimized", [&] { return !host_->is_minimized("main") && host_->is_visible("main"); });

  // Close: the close rule keeps "main" and asks for the quit.
  click("close", close_x, button_y);
  wait_for("close asks to quit", [&] { return heard_.quits.load() == 1; });
  expect("main stays after close", host_->is_open("main") && host_->is_visible("main") && heard_.count("close") == 1,
         "main went, or no close word; bounds " + text_of(host_->bounds("main")));

  // A page that stops answering while the person only uses the mouse: the pointer's moves are
  // never answered, so WebKit holds the presses behind them; the host's own question on a press
  // finds the page deaf, ends its web process and loads the page again.
  const size_t logged = wd::log_snapshot().size();
  const size_t ready = heard_.count("ready");
  eval("a script that never ends", "setTimeout(() => { for (;;) {} }, 0); 0");
  const double page_x = normal.x + normal.width / 2, page_y = normal.y + normal.height / 2;
  int polls = 0;
  wait_for("the page loaded again after it stopped answering", [&] {
    if (polls++ % 50 == 0) {
      xdotool("click on a page that doesn't answer", "mousemove --sync " + at(page_x + polls % 7, page_y) + " click 1");
    }
    return heard_.count("ready") > ready;
  }, 60000ms);
  const bool noticed = logged_since(logged, "[host] the page of main doesn't answer");
  const bool said = logged_since(logged, "[host] the web process of main stopped answering: loading its page again");
  expect("the unanswering page in the log", noticed && said, "no host lines about it");
  expect("the page answers again", eval("the page answers again", "1 + 1") == 2, "another answer");
}

}  // namespace

int main() {
  wd::use_x11_display_backend();
  gtk_init(nullptr, nullptr);
  auto runtime = wd::Runtime::create({2, 2});

  static const std::string page =
      "<!doctype html><meta charset=utf-8><meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'; "
      "script-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'none'; object-src 'none'\">"
      "<body style=\"margin:0\"><div style=\"position:fixed;top:0;left:0;right:0;height:52px;--app-region:drag;"
      "display:flex;align-items:center;justify-content:center\">Untitled project</div>"
      "<p style=\"margin-top:60px\">frame test</p></body>";
  auto table = renderer::page_table();
  auto pages = std::make_shared<wd::PageSet>();
  pages->table.push_back({"frame.html", page});
  pages->table.insert(pages->table.end(), table.begin(), table.end());
  pages->bridge_script = std::string(wd::page_text(table, "preload.js"));

  wd::WindowKind main_kind{"main", wd::WindowSpec{}};
  main_kind.spec.page = "frame.html";
  main_kind.spec.title = "Frame test";
  main_kind.spec.min_size = {{400, 300}};
  main_kind.spec.button_inset = {{18, 28}};  // the page draws its top bar
  main_kind.spec.bar_height = 52;
  auto host = std::make_shared<wd::GtkHost>(false, wd::default_main_kind("Frame test", {main_kind}),
                                            wd::page_texts_for(*pages, {}), false, "ostra-fenn");

  auto state = std::make_shared<wd::ProtocolState>();
  state->runtime = runtime;
  state->backend = std::make_shared<wd::window_test::NoParts>("Frame test");
  state->host = host;
  state->pages = pages;
  state->file_allowed = [](const std::string&) { return false; };

  Heard heard;
  host->set_quit_request([&heard] { ++heard.quits; });
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  wd::register_protocol_scheme(context, "ostra-fenn", state);
  host->attach(
      context, runtime,
      [&heard](const std::string& label, const std::string& word) {
        std::lock_guard lock(heard.m);
        if (label == "main") heard.words.push_back(word);
      },
      [state](const std::string& label) { wd::forget_window(*state, label); });

  return wd::window_test::run_driver("frame test", 170, host, state, runtime, [&] { Driver(host, heard).run(); });
}
