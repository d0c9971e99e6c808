/*
 * Carries out the commands a self-test script sends: the first argument is the command word, and
 * the small readers below turn the others into typed values, mostly falling back to a default when
 * one doesn't fit. run_test_command compares the word with each command in turn and acts on the
 * host, the context or the host's record, replying with JSON or an error. Commands that queue an
 * answer must come before the action that uses it it. The PDF helpers measure a printed document
 * in several independent ways, so a script can check it without reading the bytes itself.
 */
#include "wd-app/selftest/test_commands.h"

// Has to stand before the first qpdf header, which reads it.
#define POINTERHOLDER_TRANSITION 4  // qpdf: std::shared_ptr throughout
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "wd-app/pdf_numbers.h"
#include "wd-app/power.h"
#include "wd-app/protocol.h"
#include "wd-app/quit.h"
#include "wd-app/selftest/host_record.h"
#include "wd-app/selftest/selftest_run.h"
#include "wd-app/single_copy.h"
#include "wd-core/async/runtime.h"
#include "wd-core/fs.h"
#include "wd-core/log.h"
#include "wd-core/module.h"
#include "wd-core/testing/fake_system.h"
#include "wd-core/utf8.h"

namespace fs = std::filesystem;

namespace wd {

namespace {

// Slept in full before the reply of the two commands that make a real desktop change, even when
// there is no test side to make it.
constexpr auto kRealChangeWait = std::chrono::milliseconds(300);
// How long simulate-power listens; words that arrive later are not in its reply.
constexpr auto kPowerWait = std::chrono::milliseconds(500);
// Slept twice by the maximize command, which therefore takes at least 1.8 seconds.
constexpr auto kMaximizeWait = std::chrono::milliseconds(900);

// The variable's presence is enough, whatever its value.
bool is_ci() {
  return std::getenv("GITHUB_ACTIONS") != nullptr;
}

// Makes the folder (with parents) and writes the bytes over any earlier file.
Result<std::string> write_test_file(const fs::path& folder, const std::string& name,
                                    const std::string& bytes) {
  std::error_code ec;
  // A folder that already exists is not an error here.
  fs::create_directories(folder, ec);
  if (ec) return os_error(ec.value());
  fs::path file = folder / name;
  // Streams need not set errno, so it is cleared to keep an older error out of the message; the
  // fallback codes serve when it stays 0.
  errno = 0;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return os_error(errno ? errno : EACCES);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Buffered bytes are written out now, so that a full disk shows in the check below.
  out.flush();
  if (!out) return os_error(errno ? errno : EIO);
  return path_text(file);
}

Json clipboard_report(const ClipboardContent& content) {
  // The lambda names Json as its return type because the empty case returns nullptr and the others
  // an object. Its last branch takes whatever alternative is left, so a new clipboard type needs a
  // branch of its own above it.
  return std::visit(
      [](const auto& c) -> Json {
        using T = std::decay_t<decltype(c)>;
        Json out = Json::object();
        if constexpr (std::is_same_v<T, ClipboardEmpty>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, ClipboardText>) {
          out["text"] = utf8_lossy(c.text);
        } else if constexpr (std::is_same_v<T, ClipboardImage>) {
          // Only the picture's size in bytes is reported, not its contents.
          out["png"] = c.png.size();
        } else if constexpr (std::is_same_v<T, ClipboardFiles>) {
          out["files"] = strings_to_json(c.paths);
        } else if constexpr (std::is_same_v<T, ClipboardHiddenText>) {
          out["text"] = utf8_lossy(c.text);
          out["secret"] = true;
        } else {
          out["text"] = utf8_lossy(c.text);
          out["html"] = utf8_lossy(c.html);
        }
        return out;
      },
      content);
}

Json window_entry(Host& host, const std::string& label) {
  Json entry = Json::object();
  // The style facts come from the user-interface thread and may take up to 10 s, so they are not
  // asked for during exit.
  if (!host.exiting()) {
    if (TestHostSide* side = test_side_of(host)) {
      // Replaces the whole object, so this has to happen before the other keys are added.
      if (Json facts = side->window_style_facts(label); facts.is_object()) entry = std::move(facts);
    }
  }
  auto handle = host.native_handle(label);
  entry["id"] = handle ? Json(*handle) : Json(nullptr);
  auto state = host.window_state(label);
  entry["ignoreMouse"] = state && state->ignore_mouse;
  entry["visible"] = host.is_visible(label);
  entry["bounds"] = bounds_to_json(host.bounds(label));
  return entry;
}

Json check_command(const CallArgs& args) {
  std::string name = args.text(1);
  bool ok = args.flag(2);
  Json info = args.at(3);
  // "ok" is padded to the width of "FAIL", which lines the names up in the log.
  std::string line = std::string(ok ? "ok  " : "FAIL") + " " + name;
  if (!ok && !info.is_null()) line += ": " + info.dump(-1, ' ', false, Json::error_handler_t::replace);
  log_line("test", std::move(line));
  // Name and info are moved away here, so the log line has to be built first.
  check_list().add(check_record(std::move(name), ok, std::move(info)));
  return ok;
}

// In self-test mode the context always holds the fake services.
FakeSystem& fake_of(const Ctx& ctx) {
  return ctx.as_test();
}

}  // namespace

// Keeps an empty text apart from no text: "" stays "", while null or 5 gives none.
std::optional<std::string> test_text_or_none(const CallArgs& args, size_t i) {
  const Json& v = args.at(i);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

std::vector<Json> test_list_arg(const CallArgs& args, size_t i) {
  const Json& v = args.at(i);
  if (!v.is_array()) return {};
  return std::vector<Json>(v.begin(), v.end());
}

std::vector<std::string> test_texts_arg(const CallArgs& args, size_t i) {
  std::vector<std::string> out;
  for (const auto& e : test_list_arg(args, i)) {
    // Elements that are not texts are dropped and later ones move up: ["a", 3, "b"] gives "a",
    // "b".
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}

Result<double> test_size_arg(const CallArgs& args, size_t i) {
  const Json& v = args.at(i);
  if (!v.is_number()) return fail("not a size");
  double d = v.get<double>();
  // Both ends are allowed, so 100 and 8000 pass and 99.9 fails. Written as a negated range, the
  // test also refuses NaN, for which every comparison is false.
  if (!(d >= 100 && d <= 8000)) return fail("not a size");
  return d;
}

int32_t test_coordinate_arg(const CallArgs& args, size_t i) {
  auto d = args.number(i);
  if (!d) return 0;
  double t = std::trunc(*d);
  // Limits are applied before the cast, because converting a double outside the int32_t range is
  // undefined. So -3.7 becomes -3 and 3e9 becomes 2147483647.
  if (t <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  if (t >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(t);
}

OpenOptions test_open_options(const Json& options) {
  OpenOptions out;
  out.show = ShowMode::WithoutFocus;
  if (!options.is_object()) return out;
  // Only a literal false hides the window; a missing value or 0 still shows it without focus.
  if (auto it = options.find("show"); it != options.end() && it->is_boolean() && !it->get<bool>()) {
    out.show = ShowMode::Hidden;
  }
  if (auto it = options.find("bounds"); it != options.end()) {
    // Bounds that can't be read are left out without an error, and the window opens as if none
    // were given.
    if (auto b = bounds_from_json(*it)) out.bounds = *b;
  }
  if (auto it = options.find("query"); it != options.end() && it->is_object()) {
    for (const auto& [key, value] : it->items()) {
      // Texts are passed as they are, because dumping them would add quotes; other values become
      // their JSON text, so {"n": 5, "s": "a"} gives n=5 and s=a.
      out.query.emplace_back(key, value.is_string()
                                      ? value.get<std::string>()
                                      : value.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
  }
  return out;
}

std::string test_file_name(const std::string& name, std::string_view extension) {
  std::string out = name;
  for (char& c : out) {
    // Without slashes the name stays a single path component: "main/dark" with ".png" gives
    // "main-dark.png".
    if (c == '/') c = '-';
  }
  out += extension;
  return out;
}

// Estimates the page count from the raw bytes in two ways, by page objects and by the page tree's
// totals, and takes the larger. Two "/Type /Page" entries beside a "/Count 3" give 3. Objects
// inside compressed streams are invisible to both searches, so a document that keeps all of them
// there gives 0.
uint64_t count_pdf_pages(std::string_view pdf) {
  auto count_pages = [&](std::string_view needle) {
    uint64_t n = 0;
    for (size_t at = pdf.find(needle); at != std::string_view::npos; at = pdf.find(needle, at + 1)) {
      size_t next = at + needle.size();
      // The next character tells a page from the "/Pages" tree node; a match at the very end of
      // the data has none and is not counted.
      if (next < pdf.size() && pdf[next] != 's') ++n;
    }
    return n;
  };
  uint64_t pages = count_pages("/Type /Page") + count_pages("/Type/Page");
  uint64_t largest = 0;
  constexpr std::string_view kCount = "/Count";
  for (size_t at = pdf.find(kCount); at != std::string_view::npos; at = pdf.find(kCount, at + 1)) {
    size_t i = at + kCount.size();
    while (i < pdf.size() && pdf[i] == ' ') ++i;
    // Skips a "/Count" without a plain number after it, such as "/Count -3".
    if (i >= pdf.size() || pdf[i] < '0' || pdf[i] > '9') continue;
    uint64_t value = 0;
    bool fits = true;
    for (; i < pdf.size() && pdf[i] >= '0' && pdf[i] <= '9'; ++i) {
      uint64_t digit = static_cast<uint64_t>(pdf[i] - '0');
      // Tests for overflow before multiplying. The largest uint64_t is 18446744073709551615, so
      // after 1844674407370955161 a digit 5 still fits and a 6 does not. A number that doesn't fit
      // is read to its end and then ignored.
      if (value > (UINT64_MAX - digit) / 10) fits = false;
      if (fits) value = value * 10 + digit;
    }
    // Nested tree nodes hold partial totals, so the largest one stands for the whole document.
    if (fits && value > largest) largest = value;
  }
  return std::max(largest, pages);
}

namespace {

// Receives the parsed contents object by object and counts the four PDF operators that show text.
// The count is never reset, so one counter used for several pages gives their sum.
class ShowCounter : public QPDFObjectHandle::ParserCallbacks {
 public:
  void handleObject(QPDFObjectHandle object) override {
    if (!object.isOperator()) return;
    std::string op = object.getOperatorValue();
    if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") ++shows;
  }
  void handleEOF() override {}
  uint64_t shows = 0;
};

}  // namespace

uint64_t pdf_summary(std::string_view pdf) {
  try {
    QPDF doc;
    doc.setSuppressWarnings(true);
    // qpdf reads from this buffer without copying it, so it must stay in place until the pages are
    // parsed.
    std::string bytes(pdf);
    doc.processMemoryFile("page.pdf", bytes.data(), bytes.size());
    ShowCounter counter;
    // qpdf decodes compressed page contents here, which the plain text searches in this file can't
    // see into.
    for (auto& page : QPDFPageDocumentHelper(doc).getAllPages()) page.parseContents(&counter);
    return counter.shows;
  } catch (const std::exception&) {
    // A document qpdf can't read gives 0, the same as one that shows no text.
    return 0;
  }
}

// Collects, joined by spaces, the lines that end in ") Tj", each cut to what follows its last " Tm
// ". The line "BT /F1 9 Tf 1 0 0 1 290 30 Tm (1 / 3) Tj" gives "(1 / 3) Tj". It finds only text in
// uncompressed contents that ends its line this way.
std::string pdf_stamped_text(std::string_view pdf) {
  std::string text = utf8_lossy(pdf);
  std::string out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    // The carriage return is dropped only before a newline; at the end of the data it stays, and
    // that line doesn't match.
    if (!line.empty() && line.back() == '\r' && end < text.size()) line.remove_suffix(1);
    constexpr std::string_view kShow = ") Tj";
    if (line.size() >= kShow.size() && line.substr(line.size() - kShow.size()) == kShow) {
      size_t tm = line.rfind(" Tm ");
      std::string_view part = tm == std::string_view::npos ? line : line.substr(tm + 4);
      if (!out.empty()) out += ' ';
      out += part;
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  return out;
}

Json pdf_report(std::string_view pdf) {
  Json out = Json::object();
  out["bytes"] = pdf.size();
  // Five bytes are enough for the "%PDF-" that opens a PDF; shorter data is taken whole.
  out["head"] = utf8_lossy(pdf.substr(0, std::min<size_t>(5, pdf.size())));
  out["pages"] = count_pdf_pages(pdf);
  out["shows"] = pdf_summary(pdf);
  out["stamped"] = pdf_stamped_text(pdf);
  return out;
}

Json list_windows_for_test(Host& host) {
  Json out = Json::object();
  for (const auto& label : host.open_labels()) out[label] = window_entry(host, label);
  return out;
}

std::function<Task<Result<Json>>(CallArgs)> test_channel_for(std::shared_ptr<Ctx> ctx) {
  // Outside self-test mode the function is empty, and calling an empty std::function throws, so
  // the caller has to test it first.
  if (!ctx->selftest()) return nullptr;
  // The host is looked up at each call, not when the channel is made.
  return [ctx](CallArgs args) { return run_test_command(ctx, ctx->host, std::move(args)); };
}

// Everything is taken by value, because the coroutine goes on after its caller's arguments may be
// gone. The host pointer held here also keeps the borrowed test side valid across the waits.
Task<Result<Json>> run_test_command(std::shared_ptr<Ctx> ctx, std::shared_ptr<Host> host, CallArgs args) {
  // A first argument that is not a text becomes the empty word, which matches no command and ends
  // in the error at the bottom.
  const std::string word = args.at(0).is_string() ? args.at(0).get<std::string>() : std::string();
  Runtime& rt = *ctx->runtime;
  std::shared_ptr<HostRecord> record = host_record_of(*host);
  TestHostSide* side = test_side_of(*host);
  const Json null;

  if (word == "check") co_return check_command(args);
  if (word == "shot") {
    // The picture comes before the folder check, so a window that can't be pictured reports its
    // own error first.
    auto picture = co_await host->page_picture(args.text(1));
    if (!picture) co_return std::move(picture).take_error();
    if (!ctx->folders.selftest_base) co_return fail("not a test");
    auto written = write_test_file(*ctx->folders.selftest_base / "shots",
                                   test_file_name(args.text(2), ".png"), *picture);
    if (!written) co_return std::move(written).take_error();
    co_return Json(*written);
  }
  if (word == "eval") co_return co_await host->eval(args.text(1), args.text(2));
  if (word == "call") {
    co_return co_await route_call(*ctx->registry, args.text(1), CallArgs(test_list_arg(args, 2)), "@");
  }
  if (word == "emit") {
    ctx->events->emit(args.text(1), Json(test_list_arg(args, 2)));
    co_return null;
  }
  if (word == "windows") co_return list_windows_for_test(*host);
  if (word == "open") {
    host->open_window(args.text(1), test_open_options(args.at(2)));
    co_return null;
  }
  if (word == "pixel") {
    // The screen is read only on a GitHub Actions runner; elsewhere the reply is null.
    if (!is_ci() || !side) co_return null;
    co_return pixel_to_json(side->screen_pixel(test_coordinate_arg(args, 1), test_coordinate_arg(args, 2)));
  }
  if (word == "press") {
    if (!side) co_return null;
    double x = args.number(2).value_or(0), y = args.number(3).value_or(0);
    co_return Json(side->press(args.text(1), x, y));
  }
  if (word == "size") {
    std::string label = args.text(1);
    auto now = host->bounds(label);
    if (!now) co_return fail("that window isn't open");
    WD_CO_TRY(double width, test_size_arg(args, 2));
    // Both sizes are read before the window is touched, so a good width with a bad height changes
    // nothing.
    WD_CO_TRY(double height, test_size_arg(args, 3));
    host->set_bounds(label, Bounds{now->x, now->y, width, height});
    co_return null;
  }
  if (word == "close") {
    host->close_window(args.text(1));
    co_return null;
  }
  if (word == "tray") co_return bounds_to_json(host->tray_rect());
  if (word == "flag") {
    ctx->status->set(args.text(1), args.flag(2));
    co_return null;
  }
  if (word == "quit") {
    request_quit(ctx);
    co_return null;
  }
  if (word == "opened") co_return Json(fake_of(*ctx).opened());
  if (word == "notices") {
    Json out = Json::array();
    for (const auto& n : fake_of(*ctx).notices())
      out.push_back(Json::array({utf8_lossy(n.title), utf8_lossy(n.body)}));
    co_return out;
  }
  if (word == "clipboard") co_return clipboard_report(fake_of(*ctx).clipboard());
  // Uses the same filter as the final results, so a script sees the complaints that would fail the
  // run at that moment.
  if (word == "errors") co_return Json(unexpected_page_errors(*host));
  if (word == "expect-error") {
    expected_error_words().add(args.text(1));
    co_return null;
  }
  if (word == "folder") {
    if (!ctx->folders.selftest_base) co_return null;
    co_return Json(path_text(*ctx->folders.selftest_base));
  }
  if (word == "log") {
    Json out = Json::array();
    for (auto& line : log_snapshot()) out.push_back(std::move(line));
    co_return out;
  }
  if (word == "pick" || word == "choose-folder" || word == "choose-file" || word == "save-file") {
    if (!record) co_return null;
    // Anything but a text queues none, which uses up a turn like any other answer.
    auto answer = test_text_or_none(args, 1);
    if (word == "pick") record->queue_pick(std::move(answer));
    if (word == "choose-folder") record->queue_choose_folder(std::move(answer));
    if (word == "choose-file") record->queue_choose_file(std::move(answer));
    if (word == "save-file") record->queue_save_file(std::move(answer));
    co_return null;
  }
  if (word == "open-files") {
    deliver_opened_files(test_texts_arg(args, 1));
    co_return null;
  }
  if (word == "choose-files") {
    if (record) record->queue_choose_files(test_texts_arg(args, 1));
    co_return null;
  }
  if (word == "file-windows") co_return file_windows_report(record.get());
  if (word == "host-save-file") {
    auto chosen = co_await host->save_file(args.text(1), FileDialogOptions::from_json(args.at(2)));
    // A chosen path that is not UTF-8 makes the command fail; no choice gives null.
    co_return optional_path_to_json(chosen);
  }
  if (word == "host-choose-files") {
    auto chosen = co_await host->choose_files(args.text(1), FileDialogOptions::from_json(args.at(2)));
    co_return strings_to_json(chosen);
  }
  if (word == "printed") co_return printed_report(record.get());
  if (word == "make-pdf") {
    // The file name is optional: without it the PDF is only measured, with it the bytes are also
    // written to the pdfs folder.
    auto keep = test_text_or_none(args, 3);
    auto pdf = co_await host->print_to_pdf(args.text(1), read_print_options(args.at(2)));
    if (!pdf) co_return std::move(pdf).take_error();
    if (keep) {
      if (!ctx->folders.selftest_base) co_return fail("not a test");
      auto written =
          write_test_file(*ctx->folders.selftest_base / "pdfs", test_file_name(*keep, ".pdf"), *pdf);
      if (!written) co_return std::move(written).take_error();
    }
    co_return pdf_report(*pdf);
  }
  if (word == "awake") co_return awake_report(record.get());
  // Prints are always answered by the record; scripts written when they were not still ask.
  if (word == "answer-prints") co_return null;
  if (word == "queue-pdf") {
    // The text becomes a successful answer and serves as the PDF's bytes, while queue-pdf-error
    // below wraps it as a failure.
    if (record) record->queue_print(args.text(1));
    co_return null;
  }
  if (word == "queue-pdf-error") {
    if (record) record->queue_print(fail(args.text(1)));
    co_return null;
  }
  if (word == "tray-record") co_return tray_record_report(record.get());
  if (word == "keep-awake-for-real") {
    if (side) side->keep_awake_on_ui(args.flag(1));
    co_await sleep_for(rt, kRealChangeWait);
    co_return null;
  }
  if (word == "pick-menu") {
    (void)args.text(1);
    (void)args.text(2);
    co_return Json(false);
  }
  if (word == "app-menu") co_return null;
  if (word == "maximize") {
    std::string label = args.text(1);
    // Holds two values, while the later two states hold three, with the normal bounds last.
    Json before = Json::array({host->is_maximized(label), bounds_to_json(host->bounds(label))});
    host->maximize(label);
    // The desktop may apply the change after the call returns, so reading at once could still show
    // the old state.
    co_await sleep_for(rt, kMaximizeWait);
    Json during =
        maximize_to_json(host->is_maximized(label), host->bounds(label), host->normal_bounds(label));
    host->unmaximize(label);
    co_await sleep_until(rt, Runtime::Clock::now() + kMaximizeWait);
    Json after = maximize_to_json(host->is_maximized(label), host->bounds(label), host->normal_bounds(label));
    Json out = Json::object();
    out["before"] = std::move(before);
    out["during"] = std::move(during);
    out["after"] = std::move(after);
    co_return out;
  }
  if (word == "dock") co_return dock_report(record.get());
  if (word == "dock-for-real") {
    // Needs a real true or false; with anything else nothing changes, though the wait still
    // follows.
    if (side && args.at(1).is_boolean()) side->dock_visible_on_ui(args.at(1).get<bool>());
    co_await sleep_for(rt, kRealChangeWait);
    co_return null;
  }
  if (word == "simulate-power") {
    struct Heard {
      std::mutex m;
      std::vector<std::string> words;
    };
    // Shared with the listener, so a word delivered while this command is finishing still has a
    // place to go.
    auto heard = std::make_shared<Heard>();
    // Listening starts before the word is sent, or an event delivered at once would be lost.
    ListenerHandle listener = ctx->events->listen("@power", [heard](const std::vector<Json>& a) {
      std::lock_guard lock(heard->m);
      heard->words.push_back(!a.empty() && a[0].is_string() ? a[0].get<std::string>() : std::string());
    });
    auto sent = simulate_power_word(args.text(1));
    if (!sent) co_return std::move(sent).take_error();
    co_await sleep_for(rt, kPowerWait);
    std::vector<std::string> words;
    {
      // The listener is still attached and may run on another thread, so the words are copied
      // under its lock.
      std::lock_guard lock(heard->m);
      words = heard->words;
    }
    listener.reset();
    co_return strings_to_json(words);
  }
  if (word == "answer") {
    if (record) record->queue_answer(arg_whole_number(args, 1));
    co_return null;
  }
  if (word == "questions") co_return questions_report(record.get());
  if (word == "menus") co_return menus_report(record.get());
  if (word == "drags") {
    // Without a record the reply is null; a record without drags gives [].
    if (!record) co_return null;
    co_return path_lists_to_json(record->drags());
  }
  co_return fail("the self-test has no " + word);
}

}  // namespace wd
