// Ostra Fenn as real processes under Xvfb, each copy with its own HOME, XDG folders and runtime
// folder: it starts and opens its main window, a page's channel calls answer, closing "main" asks
// for the quit (and a refused quit keeps "main"), SIGTERM quits, the web view's processes end
// with the program, and a failed start says why in one line and ends with 1.
//
// The windows are found and closed from here through Xlib, as a window manager would: by their
// title, with the WM_DELETE_WINDOW message.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "wd-core/fs.h"
#include "wd-core/json.h"
#include "wd-core/testing/child_env.h"
#include "wd-core/testing/temp_dir.h"

// Last: Xlib's macros (None, Bool, True) would change the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wd::Json;

// Bounds for what takes a moment under Xvfb (a web process starting); never a measure of speed.
constexpr auto kPatience = 60s;

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = kPatience) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

// --- Windows on the test's X display ---

class Screen {
 public:
  Screen() : display_(XOpenDisplay(nullptr)) {
    // Windows of the programs come and go between two requests: an error about one is no failure.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~Screen() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  // Top-level windows with this title (there is no window manager: they are the root's children).
  std::vector<Window> titled(const std::string& title, bool viewable_only) {
    std::vector<Window> found;
    Window root_back = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    XSync(display_, False);
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root_back, &parent, &children, &count)) return found;
    for (unsigned int i = 0; i < count; ++i) {
      if (title_of(children[i]) != title) continue;
      XWindowAttributes attrs;
      if (!XGetWindowAttributes(display_, children[i], &attrs)) continue;
      if (viewable_only && attrs.map_state != IsViewable) continue;
      found.push_back(children[i]);
    }
    if (children) XFree(children);
    return found;
  }

  // The window's icons as window lists read them (_NET_WM_ICON): each one's width, height and
  // ARGB pixels, in the property's order.
  struct Icon {
    unsigned long width = 0, height = 0;
    std::vector<uint32_t> argb;
  };
  std::vector<Icon> icons(Window w) {
    std::vector<Icon> out;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, w, XInternAtom(display_, "_NET_WM_ICON", False), 0, 1 << 22, False,
                           XA_CARDINAL, &type, &format, &items, &after, &data) == Success && data && format == 32) {
      const auto* longs = reinterpret_cast<const unsigned long*>(data);  // 32-bit items come as longs
      for (unsigned long at = 0; at + 2 <= items;) {
        Icon icon{longs[at], longs[at + 1], {}};
        at += 2;
        if (icon.width * icon.height > items - at) break;
        for (unsigned long i = 0; i < icon.width * icon.height; ++i) icon.argb.push_back(static_cast<uint32_t>(longs[at + i]));
        at += icon.width * icon.height;
        out.push_back(std::move(icon));
      }
    }
    if (data) XFree(data);
    return out;
  }

  // As the close button of a window manager: the window's client gets WM_DELETE_WINDOW.
  void close(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, w, False, NoEventMask, &e);
    XFlush(display_);
  }

 private:
  std::string title_of(Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    if (XGetWindowProperty(display_, w, XInternAtom(display_, "_NET_WM_NAME", False), 0, 1024, False, utf8, &type,
                           &format, &items, &after, &data) == Success && data) {
      title.assign(reinterpret_cast<char*>(data), items);
    }
    if (data) XFree(data);
    return title;
  }

  Display* display_;
};

// --- Copies of the program ---

std::vector<pid_t> web_view_children(pid_t parent) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    auto stat = wd::read_file_bytes(entry.path() / "stat");
    if (!stat) continue;
    size_t close = stat->rfind(')');
    if (close == std::string::npos) continue;
    // "pid (comm) state ppid ...": the parent is the second field after the name.
    int ppid = std::atoi(stat->c_str() + stat->find(' ', close + 2) + 1);
    std::error_code ec;
    std::string exe = fs::read_symlink(entry.path() / "exe", ec).filename().string();
    if (ppid == parent && exe.rfind("WebKit", 0) == 0) found.push_back(std::stoi(pid));
  }
  return found;
}

bool process_gone(pid_t pid) {
  auto stat = wd::read_file_bytes("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  size_t close = stat->rfind(')');
  return close != std::string::npos && stat->compare(close + 2, 1, "Z") == 0;
}

struct Copy {
  pid_t pid = -1;
  fs::path err;
  std::optional<int> exit_code;

  std::optional<int> wait(std::chrono::seconds limit = kPatience) {
    eventually([&] {
      int status = 0;
      if (!exit_code && ::waitpid(pid, &status, WNOHANG) == pid)
        exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_code.has_value();
    }, limit);
    return exit_code;
  }
  bool running() { return !wait(0s).has_value(); }
  std::string errors() const { return wd::read_file_bytes(err).value_or(""); }
  ~Copy() {
    if (pid > 0 && !exit_code) {
      ::kill(pid, SIGKILL);
      wait(10s);
    }
  }
};

// One copy's folders: HOME, the XDG folders and a runtime folder of its own.
struct Folders {
  wd::test::TempDir dir{"program"};
  fs::path runtime;
  Folders() {
    std::string pattern = "/tmp/fenn-program-XXXXXX";  // short: the hand-off socket lives here
    runtime = ::mkdtemp(pattern.data());
    ::chmod(runtime.c_str(), 0700);
    for (const char* sub : {"config", "cache", "data"}) fs::create_directories(dir / sub);
  }
  ~Folders() {
    std::error_code ec;
    fs::remove_all(runtime, ec);
  }
  fs::path data() const { return dir / "config" / "Ostra Fenn"; }
  Json settings() const {
    auto text = wd::read_file_bytes(data() / "settings.json");
    if (!text) return Json::object();
    Json j = Json::parse(*text, nullptr, false);
    return j.is_discarded() ? Json::object() : j;
  }
};

std::unique_ptr<Copy> launch(const char* program, const Folders& f, std::map<std::string, std::string> env = {}) {
  auto copy = std::make_unique<Copy>();
  copy->err = f.dir / (fs::path(program).filename().string() + ".err");
  std::map<std::string, std::string> vars{
      {"HOME", f.dir.path().string()},
      {"XDG_CONFIG_HOME", (f.dir / "config").string()},
      {"XDG_CACHE_HOME", (f.dir / "cache").string()},
      {"XDG_DATA_HOME", (f.dir / "data").string()},
      {"XDG_RUNTIME_DIR", f.runtime.string()},
  };
  for (const auto& [k, v] : env) vars[k] = v;
  std::vector<std::string> texts = wd::test::child_environment(vars);
  std::vector<char*> envp;
  for (auto& t : texts) envp.push_back(t.data());
  envp.push_back(nullptr);
  std::string path = program;
  std::vector<char*> argv{path.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, copy->err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  EXPECT_EQ(posix_spawn(&copy->pid, path.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  return copy;
}

const std::string kTitle = "Ostra Fenn";

TEST(Program, StartsWithItsMainWindowAndSigtermEndsItWithItsWebProcesses) {
  Screen screen;
  ASSERT_TRUE(screen.ok());
  Folders f;
  auto copy = launch(OSTRA_FENN, f);
  // "main" is made at once and shown when its page reports ready; a build whose page table has no
  // main page yet has no page to report it.
  const bool shown = OSTRA_FENN_HAS_MAIN_PAGE;
  std::vector<pid_t> web;
  ASSERT_TRUE(eventually([&] {
    web = web_view_children(copy->pid);
    return !web.empty() && !screen.titled(kTitle, shown).empty();
  })) << copy->errors();
  EXPECT_TRUE(copy->running()) << copy->errors();
  EXPECT_TRUE(fs::is_directory(f.data()));

  // The program's icon on its main window, for window lists and task switchers: square pictures
  // from 16 px up, the amber card beside the dark play mark.
  auto icons = screen.icons(screen.titled(kTitle, false).front());
  ASSERT_GE(icons.size(), 3u) << copy->errors();
  EXPECT_EQ(icons.front().width, 16u);
  for (const auto& icon : icons) {
    EXPECT_EQ(icon.width, icon.height);
    uint32_t card = icon.argb[(icon.height / 2) * icon.width + icon.width / 5];
    uint32_t mark = icon.argb[(icon.height / 2) * icon.width + icon.width / 2];
    EXPECT_EQ(card >> 24, 0xFFu) << icon.width;
    EXPECT_GT((card >> 16) & 0xFF, 0xE0u) << icon.width;  // amber: much red, some green, little blue
    EXPECT_LT(card & 0xFF, 0x60u) << icon.width;
    EXPECT_LT((mark >> 16) & 0xFF, 0x60u) << icon.width;  // the play mark is dark
  }

  ::kill(copy->pid, SIGTERM);
  EXPECT_EQ(copy->wait(), 0) << copy->errors();
  EXPECT_EQ(copy->errors().find("couldn't start"), std::string::npos) << copy->errors();
  for (pid_t child : web) EXPECT_TRUE(eventually([&] { return process_gone(child); })) << "web process " << child;
  EXPECT_TRUE(screen.titled(kTitle, false).empty());
}

TEST(Program, PageCallsAnswerAndClosingMainAsksForTheQuitWhichMayBeRefused) {
  Screen screen;
  ASSERT_TRUE(screen.ok());
  Folders f;
  auto copy = launch(OSTRA_FENN_CHECK, f);
  // Ready: the page reported ready, so "main" is shown.
  std::vector<Window> main_window;
  ASSERT_TRUE(eventually([&] { return (main_window = screen.titled(kTitle, true)).size() == 1; })) << copy->errors();

  // The page's calls went through the bridge to the core and product parts; the settings hook
  // took "updateCheck" out of the page's patch and kept the rest.
  ASSERT_TRUE(eventually([&] { return f.settings().contains("check"); })) << copy->errors();
  Json settings = f.settings();
  Json check = settings["check"];
  EXPECT_EQ(check["info"]["name"], kTitle) << check.dump();
  EXPECT_EQ(check["info"]["version"], "0.2.0") << check.dump();
  EXPECT_TRUE(check["projects"].contains("ok")) << check.dump();
  EXPECT_FALSE(check["projects"].contains("thrown")) << check.dump();
  EXPECT_FALSE(settings.contains("updateCheck")) << settings.dump();
  std::vector<pid_t> web = web_view_children(copy->pid);
  EXPECT_FALSE(web.empty());

  // Closing "main" asks for the quit; the before-quit hook asks a question in a box of its own.
  screen.close(main_window[0]);
  std::vector<Window> shown;
  ASSERT_TRUE(eventually([&] { return (shown = screen.titled(kTitle, true)).size() == 2; })) << copy->errors();
  Window box = shown[0] == main_window[0] ? shown[1] : shown[0];
  // The box closed without a button answers "Stay": the quit is refused and "main" stays.
  screen.close(box);
  ASSERT_TRUE(eventually([&] { return f.settings().value("quitAnswer", -1) == 1; })) << copy->errors();
  EXPECT_EQ(screen.titled(kTitle, true), main_window);
  EXPECT_TRUE(copy->running()) << copy->errors();

  // Asked again, the quit goes on through the product's own hook, and everything ends.
  screen.close(main_window[0]);
  EXPECT_EQ(copy->wait(), 0) << copy->errors();
  for (pid_t child : web) EXPECT_TRUE(eventually([&] { return process_gone(child); })) << "web process " << child;
  EXPECT_TRUE(screen.titled(kTitle, false).empty());
}

TEST(Program, AFailedStartSaysWhyInOneLineAndEndsWithOne) {
  {
    Folders f;
    auto copy = launch(OSTRA_FENN, f, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    EXPECT_EQ(copy->wait(), 1);
    EXPECT_EQ(copy->errors(), "[app] Ostra Fenn couldn't start: There's no display to show the windows on.\n");
  }
  {
    // In a self-test run no box is shown: the line, and the end.
    Folders f;
    f.dir.write("selftest/userData", "a file where the data folder should be");
    auto copy = launch(OSTRA_FENN, f, {{"WD_SELFTEST", (f.dir / "selftest").string()}});
    EXPECT_EQ(copy->wait(), 1);
    std::string line = "[app] Ostra Fenn couldn't start: " + (f.dir / "selftest" / "userData").string() + ": ";
    EXPECT_EQ(copy->errors().rfind(line, 0), 0u) << copy->errors();
  }
  {
    // Otherwise the reason is shown in a box, and the program ends once it is closed.
    Screen screen;
    ASSERT_TRUE(screen.ok());
    Folders f;
    f.dir.write("config/Ostra Fenn", "a file where the data folder should be");
    auto copy = launch(OSTRA_FENN, f);
    std::vector<Window> box;
    ASSERT_TRUE(eventually([&] { return !(box = screen.titled("Ostra Fenn couldn't start", true)).empty(); }))
        << copy->errors();
    EXPECT_TRUE(copy->running());
    screen.close(box[0]);
    EXPECT_EQ(copy->wait(), 1);
    std::string line = "[app] Ostra Fenn couldn't start: " + f.data().string() + ": ";
    EXPECT_NE(copy->errors().find(line), std::string::npos) << copy->errors();
  }
}

}  // namespace
