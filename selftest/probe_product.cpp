// A small product for the self-test runs of the host itself. Its one part, "probe", hands the
// host operations that pages never reach directly to the page, each answering what the host
// answered: menus (popup and tray), the four kinds of file window, questions, drags, keeping
// awake, the dock, attention and the edit keys. In self-test mode the host answers them from its queues and
// writes them down; the script then reads the record back through the test commands. The same
// goes for the system services ("probe:system"), which self-test mode only writes down.
#include <string>
#include <vector>

#include "renderer/page_table.h"
#include "wd-app/app.h"
#include "wd-app/host.h"
#include "wd-core/log.h"

namespace {

std::vector<wd::MenuItem> menu_rows(const wd::Json& list) {
  std::vector<wd::MenuItem> rows;
  if (!list.is_array()) return rows;
  for (const auto& r : list) {
    wd::MenuItem item;
    if (!r.is_object()) {
      item.separator = true;
      rows.push_back(std::move(item));
      continue;
    }
    item.id = r.value("id", std::string());
    item.label = r.value("label", std::string());
    if (auto it = r.find("sublabel"); it != r.end() && it->is_string())
      item.sublabel = it->get<std::string>();
    if (auto it = r.find("key"); it != r.end() && it->is_string()) item.accelerator = it->get<std::string>();
    item.enabled = r.value("enabled", true);
    rows.push_back(std::move(item));
  }
  return rows;
}

wd::Json optional_text(const std::optional<std::string>& v) {
  return v ? wd::Json(*v) : wd::Json(nullptr);
}

class ProbePart : public wd::Module {
 public:
  explicit ProbePart(std::shared_ptr<wd::Ctx> ctx) : ctx_(std::move(ctx)) {}
  std::string name() const override { return "probe"; }
  std::vector<std::string> channels() const override {
    return {"probe:menu", "probe:tray-menu", "probe:folder", "probe:file", "probe:save",      "probe:files",
            "probe:ask",  "probe:drag",      "probe:awake",  "probe:dock", "probe:attention", "probe:system",
            "probe:through", "probe:tray", "probe:keys"};
  }
  // The test commands call as "@", not as a window: everything is asked for the main window.
  wd::Task<wd::Result<wd::Json>> call(std::string channel, wd::CallArgs args, std::string) override {
    wd::Host& host = *ctx_->host;
    const std::string window = "main";
    if (channel == "probe:menu") {
      std::pair<double, double> at{20, 30};
      co_return optional_text(co_await host.popup_menu(window, menu_rows(args.at(0)), at));
    }
    if (channel == "probe:tray-menu") co_return optional_text(co_await host.tray_menu(menu_rows(args.at(0))));
    if (channel == "probe:folder")
      co_return optional_text(co_await host.choose_folder(window, args.text(0), std::nullopt));
    if (channel == "probe:file") {
      wd::FileKind videos{"Videos", {"mp4"}};
      co_return optional_text(co_await host.choose_file(window, args.text(0), std::move(videos)));
    }
    if (channel == "probe:save")
      co_return optional_text(co_await host.save_file(window, wd::FileDialogOptions::from_json(args.at(0))));
    if (channel == "probe:files")
      co_return wd::Json(co_await host.choose_files(window, wd::FileDialogOptions::from_json(args.at(0))));
    if (channel == "probe:ask") {
      wd::Question q;
      q.message = args.text(0);
      q.detail = args.text(1);
      for (const auto& b : args.at(2).is_array() ? args.at(2) : wd::Json::array()) {
        if (b.is_string()) q.buttons.push_back(b.get<std::string>());
      }
      if (args.at(3).is_number_unsigned()) q.escape = args.at(3).get<size_t>();
      co_return wd::Json(co_await host.ask(window, std::move(q)));
    }
    if (channel == "probe:drag") {
      std::vector<std::string> paths;
      for (const auto& p : args.at(0).is_array() ? args.at(0) : wd::Json::array()) {
        if (p.is_string()) paths.push_back(p.get<std::string>());
      }
      host.drag_files(window, std::move(paths), std::string());
      co_return wd::Json(nullptr);
    }
    if (channel == "probe:system") co_return system(args);
    if (channel == "probe:through") host.set_ignore_mouse(args.text(0), args.flag(1));
    if (channel == "probe:tray") {
      host.set_tray_icon(args.text(0), args.flag(1));
      host.set_tray_tooltip(args.text(2));
    }
    if (channel == "probe:keys") {
      const std::string key = args.text(0);
      host.send_keys(window, key == "cut" ? wd::EditKey::Cut : key == "copy" ? wd::EditKey::Copy : wd::EditKey::Paste);
    }
    if (channel == "probe:awake") host.keep_awake(args.flag(0));
    if (channel == "probe:dock") host.set_dock_visible(args.flag(0));
    if (channel == "probe:attention") host.request_attention(args.flag(0));
    co_return wd::Json(nullptr);
  }

 private:
  // ["copy-text", text], ["copy-html", text, html], ["copy-image", bytes], ["copy-files", [paths]],
  // ["copy-hidden", text], ["clear"], ["read"], ["notify", title, body], ["reveal" | "open", path],
  // ["url", link], ["run", program, [args]], ["trash", path]: what the service answered.
  wd::Result<wd::Json> system(const wd::CallArgs& args) {
    wd::SystemServices& sys = *ctx_->system;
    const std::string op = args.text(0);
    auto texts = [&](size_t i) {
      std::vector<std::string> out;
      for (const auto& v : args.at(i).is_array() ? args.at(i) : wd::Json::array()) {
        if (v.is_string()) out.push_back(v.get<std::string>());
      }
      return out;
    };
    auto done = [](wd::Result<void> r) -> wd::Result<wd::Json> {
      if (!r) return std::move(r).take_error();
      return wd::Json(nullptr);
    };
    if (op == "copy-text") return done(sys.copy_text(args.text(1)));
    if (op == "copy-html") return done(sys.copy_html(args.text(1), args.text(2)));
    if (op == "copy-image") return done(sys.copy_image(args.text(1)));
    if (op == "copy-files") return done(sys.copy_files(texts(1)));
    if (op == "copy-hidden") return done(sys.copy_hidden_text(args.text(1)));
    if (op == "clear") return done(sys.clear_clipboard());
    if (op == "read") {
      auto text = sys.read_text();
      return text ? wd::Json(*text) : wd::Json(nullptr);
    }
    if (op == "notify") {
      sys.notify(args.text(1), args.text(2));
      return wd::Json(nullptr);
    }
    if (op == "reveal") {
      auto [tx, rx] = wd::make_oneshot<wd::Result<void>>();
      auto sender = std::make_shared<wd::OneShotSender<wd::Result<void>>>(std::move(tx));
      sys.reveal(args.text(1), [sender](wd::Result<void> shown) { sender->send(std::move(shown)); });
      auto shown = rx.wait_for(std::chrono::seconds(10));  // the test's services answer at once
      return done(shown ? std::move(*shown) : wd::Result<void>(wd::fail("The file manager didn't answer.")));
    }
    if (op == "open") return done(sys.open(args.text(1)));
    if (op == "url") return done(sys.open_url(args.text(1)));
    if (op == "run") return done(sys.run(args.text(1), texts(2)));
    if (op == "trash") return done(sys.trash(args.text(1)));
    return wd::fail("the probe has no " + op);
  }

  std::shared_ptr<wd::Ctx> ctx_;
};

const char kPage[] =
    "<!doctype html><meta charset=utf-8><title>Probe</title>"
    "<style>body{font:16px sans-serif;margin:0}p{margin:0;padding:12px 16px;border-bottom:1px solid "
    "#ccc}</style>"
    "<body><p>probe</p></body>";

}  // namespace

int main() {
  wd::AppInfo info{"Selftest Probe", "selftest-probe",
                   "selftest-probe", "local.rarezevuda.selftest-probe",
                   "Selftest Probe", "local.rarezevuda.selftest-probe",
                   "0.0.1",          {}};
  auto table = renderer::page_table();
  static std::vector<wd::PageFile> pages;
  pages.push_back({"index.html", kPage});
  pages.insert(pages.end(), table.begin(), table.end());
  wd::AppBuilder builder(wd::basic_shell_config(info), pages,
                         std::string(wd::page_text(table, "preload.js")));
  // A small tool window above the others, kept out of screen captures, that never takes the
  // keyboard.
  wd::WindowSpec panel;
  panel.min_size.reset();
  panel.width = 420;
  panel.height = 300;
  panel.tool_window = true;
  panel.takes_keys = false;
  panel.is_protected = true;
  panel.on_top = true;
  builder = std::move(builder).window_kind("panel", panel);
  auto outcome =
      wd::App::run(info, wd::UpdaterOptions{}, std::move(builder),
                   [](const std::shared_ptr<wd::Ctx>& ctx) { return std::make_shared<ProbePart>(ctx); });
  if (!outcome) {
    wd::log_line("app", info.display_name + " couldn't start: " + outcome.error().message);
    return 1;
  }
  return 0;
}
