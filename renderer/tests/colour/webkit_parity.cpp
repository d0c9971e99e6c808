// Preview and export agree in the program's own web view: every golden frame of the engine's
// compositor is drawn by GLCompose in a WebKitGTK window (WebGL as the program sets it up) and
// compared with the engine's bytes, written beforehand as PAM pictures into the folder named by
// FENN_PARITY_FRAMES. Prints one line per case with its worst channel difference; exit code 0
// when no pixel of any case is more than FENN_PARITY_TOLERANCE levels off (2 when not set).
// FENN_PARITY_DUMP names a folder to write the page's frames into, for a look.
// Run under Xvfb by webkit_parity.sh.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

const std::string kRenderer = std::string(WD_SOURCE_DIR) + "/renderer/";
const std::string kCases = std::string(WD_SOURCE_DIR) + "/fenn-engine/tests/compose/golden/cases.json";
constexpr int kSecondsForAll = 120;

// A file that can't be opened gives an empty string, which read_pam and the JSON check in main
// both turn away.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Pam {
  int w = 0, h = 0;
  std::string px;  // R, G, B, A rows from the top
};

// The engine's frames: "P7" headers with WIDTH, HEIGHT and DEPTH 4, then the bytes.
bool read_pam(const std::string& path, Pam& out) {
  const std::string all = read_text(path);
  const size_t end = all.find("ENDHDR\n");
  if (all.rfind("P7\n", 0) != 0 || end == std::string::npos) return false;
  std::istringstream head(all.substr(0, end));
  std::string word;
  while (head >> word) {
    if (word == "WIDTH") head >> out.w;
    if (word == "HEIGHT") head >> out.h;
  }
  // Skips the seven characters of ENDHDR and its newline. The rest must be exactly four bytes a
  // pixel, so a 2 x 2 picture needs 16, and a shorter or longer one is refused.
  out.px = all.substr(end + 7);
  return out.w > 0 && out.h > 0 && out.px.size() == size_t(out.w) * size_t(out.h) * 4;
}

// The state of the whole comparison, passed as the data pointer to every callback. It lives in
// main's frame, which stays in place while gtk_main runs. The index next counts the same in doc
// and in the page's copy of it, window.__doc.
struct Run {
  WebKitWebView* view = nullptr;
  json doc;
  std::string frames;
  int tolerance = 2;
  size_t next = 0;
  bool failed = false;
  bool done = false;
};

// Marks a run that ended by itself, with or without failures; the time limit quits the loop
// without setting done.
void finish(Run& run) {
  run.done = true;
  gtk_main_quit();
}

void draw_next(Run& run);

// Judges one case, then asks for the next. A script that failed ends the whole run, while a
// picture that is missing or differs only marks the run as failed, so the later cases are still
// printed.
void on_drawn(GObject* source, GAsyncResult* result, gpointer data) {
  Run& run = *static_cast<Run*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  const json& c = run.doc["cases"][run.next];
  const std::string name = c.at("name");
  if (!value) {
    std::printf("parity %s: the page failed: %s\n", name.c_str(), error ? error->message : "?");
    if (error) g_error_free(error);
    run.failed = true;
    return finish(run);
  }
  char* text = jsc_value_to_string(value);
  const json got = json::parse(text, nullptr, false);
  g_free(text);
  g_object_unref(value);
  Pam theirs;
  const int w = c.at("w"), h = c.at("h");
  // Absent fields count as a failure: drawn defaults to false and flat to true. The object test
  // comes first, since value() throws on other JSON types and unreadable text gives no object.
  if (!got.is_object() || !got.value("drawn", false) || got.value("flat", true)) {
    std::printf("parity %s: not drawn with WebGL\n", name.c_str());
    run.failed = true;
  } else if (!read_pam(run.frames + "/" + name + ".pam", theirs) || theirs.w != w || theirs.h != h) {
    std::printf("parity %s: no engine frame of %d x %d in %s\n", name.c_str(), w, h, run.frames.c_str());
    run.failed = true;
  } else {
    gsize n = 0;
    guchar* mine = g_base64_decode(got.value("pixels", std::string()).c_str(), &n);
    int worst = 0, wx = 0, wy = 0, off = 0;
    // read_pam has made sure that px holds w * h * 4 bytes, so equal lengths keep the indexing of
    // both buffers below within bounds.
    if (n != theirs.px.size()) {
      std::printf("parity %s: the page gave %zu bytes\n", name.c_str(), size_t(n));
      run.failed = true;
    } else {
      // A pixel's difference is the largest of its R, G and B differences; alpha isn't compared.
      // With a tolerance of 2, page 10,20,30 against engine 12,20,27 gives 3, so the pixel counts
      // in off.
      for (int i = 0; i < w * h; ++i) {
        int d = 0;
        for (int k = 0; k < 3; ++k)
          d = std::max(d, std::abs(int(mine[4 * i + k]) - int(uint8_t(theirs.px[4 * i + k]))));
        // The strict comparison keeps the first of several equally bad pixels. In a picture 320
        // wide, i = 645 is x 5, y 2.
        if (d > worst) worst = d, wx = i % w, wy = i / w;
        if (d > run.tolerance) ++off;
      }
      const size_t at = 4 * (size_t(wy) * size_t(w) + size_t(wx));
      std::printf("parity %s: worst %d at (%d,%d) page %d,%d,%d engine %d,%d,%d, off %d of %d (WebGL %d)\n",
                  name.c_str(), worst, wx, wy, mine[at], mine[at + 1], mine[at + 2], uint8_t(theirs.px[at]),
                  uint8_t(theirs.px[at + 1]), uint8_t(theirs.px[at + 2]), off, w * h,
                  got.value("webgl2", false) ? 2 : 1);
      if (const char* dump = std::getenv("FENN_PARITY_DUMP"); dump && *dump) {
        std::ofstream pam(std::string(dump) + "/" + name + ".pam", std::ios::binary);
        pam << "P7\nWIDTH " << w << "\nHEIGHT " << h << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
        pam.write(reinterpret_cast<const char*>(mine), std::streamsize(n));
      }
      if (off) run.failed = true;
    }
    g_free(mine);
  }
  std::fflush(stdout);
  // The index moves on only here, after the answer has been judged, so one drawing at a time is
  // under way.
  ++run.next;
  draw_next(run);
}

// Starts the next case, or ends the run after the last. The answer reaches on_drawn from the main
// loop, so the two calling each other doesn't deepen the stack with each case.
void draw_next(Run& run) {
  if (run.next >= run.doc["cases"].size()) return finish(run);
  const std::string script = "(() => { const r = Scene.drawCase(window.__doc, window.__doc.cases[" +
                             std::to_string(run.next) + "]); return JSON.stringify(r); })()";
  webkit_web_view_evaluate_javascript(run.view, script.c_str(), -1, nullptr, nullptr, nullptr, on_drawn,
                                      &run);
}

// The first case is drawn only from here, since the script in draw_next reads window.__doc, which
// the script in on_load sets.
void on_doc_set(GObject* source, GAsyncResult* result, gpointer data) {
  Run& run = *static_cast<Run*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    std::printf("parity: the page did not start: %s\n", error ? error->message : "?");
    if (error) g_error_free(error);
    run.failed = true;
    return finish(run);
  }
  char* text = jsc_value_to_string(value);
  std::printf("parity: %s\n", text);
  g_free(text);
  g_object_unref(value);
  draw_next(run);
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  Run& run = *static_cast<Run*>(data);
  // The page learns the cases and tells which WebGL it got.
  const std::string script =
      "window.__doc = " + run.doc.dump() +
      "; (() => { const c = document.createElement('canvas'); const gl = c.getContext('webgl2') || "
      "c.getContext('webgl'); return typeof Scene + ' ' + (gl ? gl.getParameter(gl.VERSION) + ' / ' + "
      "gl.getParameter(gl.RENDERER) : 'no WebGL'); })()";
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, on_doc_set, &run);
}

}  // namespace

int main() {
  // Must come before gtk_init, which picks the display backend.
  g_setenv("GDK_BACKEND", "x11", TRUE);
  const char* frames = std::getenv("FENN_PARITY_FRAMES");
  if (!frames || !*frames) {
    std::fprintf(stderr, "parity: FENN_PARITY_FRAMES names no folder\n");
    return 2;
  }
  Run run;
  run.frames = frames;
  if (const char* t = std::getenv("FENN_PARITY_TOLERANCE"); t && *t) run.tolerance = std::atoi(t);
  // With exceptions off, bad JSON gives a discarded value that isn't an object, so the next check
  // ends with exit code 2.
  run.doc = json::parse(read_text(kCases), nullptr, false);
  if (!run.doc.is_object() || !run.doc.contains("cases")) {
    std::fprintf(stderr, "parity: can't read %s\n", kCases.c_str());
    return 2;
  }

  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 240);
  run.view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  WebKitSettings* settings = webkit_web_view_get_settings(run.view);
  webkit_settings_set_enable_webgl(settings, TRUE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(run.view));
  gtk_widget_show_all(window);
  g_signal_connect(run.view, "load-changed", G_CALLBACK(on_load), &run);
  const std::string page =
      "<!doctype html><meta charset=utf-8><body style=\"margin:0\">"
      "<script src=\"glfx.js\"></script><script src=\"glcompose.js\"></script><script "
      "src=\"grade.js\"></script>"
      "<script src=\"tests/colour/scene.js\"></script></body>";
  // The base address ends in the slash of kRenderer, so glfx.js is looked up inside renderer/;
  // without that slash it would be looked up one folder higher.
  webkit_web_view_load_html(run.view, page.c_str(), ("file://" + kRenderer).c_str());

  // Covers a page that never loads or a script that never answers, when no other callback would
  // quit the loop.
  g_timeout_add_seconds(
      kSecondsForAll,
      [](gpointer data) -> gboolean {
        std::printf("parity: no end in %d s\n", kSecondsForAll);
        static_cast<Run*>(data)->failed = true;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      &run);
  gtk_main();
  const bool ok = run.done && !run.failed;
  std::printf("parity: %s\n", ok ? "passed" : "FAILED");
  gtk_widget_destroy(window);
  return ok ? 0 : 1;
}
