/*
 * Covers the self-test machinery on a fake host: running a script and writing results.json, the
 * words of run_test_command, the readers of loosely typed arguments, the PDF counts, and the
 * record of dialogs, menus and prints. TestSideHost joins the recording host with a HostRecord, so
 * an answer queued by a command comes back from a later dialog call, and the reports read that
 * same record. ScriptRun and Commands give a test its own folder, context and host. The log and
 * the check list outlive a single test, so tests search the log and count checks from a size taken
 * before.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include "wd-app/recording_host.h"
#include "wd-app/selftest/host_record.h"
#include "wd-app/selftest/selftest_run.h"
#include "wd-app/selftest/test_commands.h"
#include "wd-core/log.h"
#include "wd-core/testing/temp_dir.h"
#include "wd-core/testing/test_ctx.h"

namespace wd {
namespace {

// The recording host with a host record, as the program's self-test host has one.
class TestSideHost : public RecordingHost, public TestHostSide {
 public:
  TestSideHost() : RecordingHost(true, default_main_kind("Test App", {WindowKind{"about", {}}})) {}
  // The commands reach the record through this side of the host. A plain RecordingHost lacks it,
  // and its reports come out as null.
  std::shared_ptr<HostRecord> host_record() override { return record; }
  Json window_style_facts(const std::string& label) override {
    // Facts exist for main alone, so the window report can be checked for a window with them and
    // for one without.
    if (label != "main") return nullptr;
    return Json{
        {"protected", true}, {"level", 1}, {"panel", false}, {"keys", true}, {"through", false}};
  }
  // No pixel can be read here, which the pixel command passes on as null.
  std::optional<std::array<uint8_t, 3>> screen_pixel(int32_t, int32_t) override { return std::nullopt; }
  bool press(const std::string& label, double, double) override { return label == "main"; }
  void keep_awake_on_ui(bool) override {}
  void dock_visible_on_ui(bool) override {}
  // The dialogs answer from the record, as the program's self-test host does.
  Task<std::optional<std::string>> save_file(std::string label, FileDialogOptions options) override {
    co_return record->save_file(std::move(label), std::move(options));
  }
  Task<std::vector<std::string>> choose_files(std::string label, FileDialogOptions options) override {
    co_return record->choose_files(std::move(label), std::move(options));
  }
  // Listed first, as the program's self-test host does; the PDF is `pdf`, or a failure when empty.
  Task<Result<std::string>> print_to_pdf(std::string label, PrintOptions options) override {
    // Recorded before the failure check, so a print that fails is still in the printed report.
    record->record_print(label, options);
    if (pdf.empty()) co_return fail("the page didn't print");
    co_return pdf;
  }
  // The whole bytes that print_to_pdf hands back; left empty, printing fails.
  std::string pdf;
  std::shared_ptr<HostRecord> record = std::make_shared<HostRecord>();
};

// An error line as the host keeps it for main; the expected-words filter looks at its text.
Json page_line(const std::string& text) {
  return Json{{"window", "main"}, {"level", "error"}, {"text", text}};
}

// The summary takes the number of checks, the failed ones, the page errors and the failure, in
// that order. The failure is added after a comma as it stands, line breaks included.
TEST(SelftestRun, SummaryAndPassRule) {
  EXPECT_EQ(selftest_summary(3, 0, 0, std::nullopt), "3 checks, 0 failed, 0 errors in the pages");
  EXPECT_EQ(selftest_summary(1, 0, 2, std::string("Error: x\nstack")),
            "1 checks, 0 failed, 2 errors in the pages, Error: x\nstack");

  Json pass = check_record("a", true, nullptr);
  Json failed = check_record("b", false, Json{{"got", 1}});
  Json odd = Json{{"name", "c"}, {"ok", 1}};  // "ok" that is not the JSON value true counts as failed
  EXPECT_EQ(count_failed_checks({pass, failed, odd}), 2u);
  // A run passes with no failure, at least one check, no failed check and no page error. The first
  // row meets all four, and the rows after it break one each.
  struct Case {
    std::optional<std::string> failure;
    std::vector<Json> checks;
    size_t errors;
    bool passed;
  } cases[] = {
      {std::nullopt, {pass}, 0, true},
      {std::nullopt, {}, 0, false},  // no check at all
      {std::nullopt, {pass, failed}, 0, false},
      {std::nullopt, {pass}, 1, false},
      {std::string("the script took more than 600 seconds"), {pass}, 0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(selftest_passed(c.failure, c.checks, c.errors), c.passed);
}

TEST(SelftestRun, ResultsKeepTheirKeyOrderAndTheWrapper) {
  Json r = selftest_results(false, std::string("boom"), {check_record("a", true, nullptr)}, {page_line("x")},
                            {"[test] ok   a"});
  std::vector<std::string> keys;
  // The key order is part of the format, so it is compared as a list; comparing objects might not
  // show a change of order.
  for (auto& [k, v] : r.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "failed", "checks", "errors", "log"}));
  EXPECT_EQ(r["checks"][0].dump(), R"({"name":"a","ok":true,"info":null})");
  // Without a failure the key is still there, holding null.
  EXPECT_TRUE(selftest_results(true, std::nullopt, {}, {}, {})["failed"].is_null());
  // The script stands on lines of its own, so a line comment at its end can't swallow the closing
  // brackets.
  EXPECT_EQ(wrap_selftest_script("await t.sleep(1);"),
            "await (async (t) => {\nawait t.sleep(1);\n})(window.__selftest)");
}

TEST(SelftestRun, ExpectedWordsFilterComplaintsWhenTaken) {
  RecordingHost host(true);
  ExpectedErrorWords words;
  host.add_page_line(page_line("TypeError: a is undefined"));
  host.add_page_line(page_line("img didn't load: x.png"));
  host.add_page_line(Json{{"window", "main"}, {"level", "error"}, {"text", 5}});  // not a text: always kept
  // With no words added, all three lines are unexpected.
  EXPECT_EQ(words.unexpected(host).size(), 3u);
  words.add("didn't load");  // after the complaint: still filtered, the filter runs when taken
  auto left = words.unexpected(host);
  // The image line is gone; the line whose text is the number 5 can't match a word and stays.
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0]["text"], "TypeError: a is undefined");
  words.add("typeerror");  // case-sensitive
  EXPECT_EQ(words.unexpected(host).size(), 2u);
  words.add("");  // the empty text is in every text
  ASSERT_EQ(words.unexpected(host).size(), 1u);
  EXPECT_EQ(words.unexpected(host)[0]["text"], 5);
}

// Runs on the fake host with the exit code caught instead of quitting.
class ScriptRun : public ::testing::Test {
 protected:
  test::TempDir dir;
  TestCtx t = make_test_ctx(dir.path());
  // Held in a member that a test may replace, since run uses whichever host is here at the time.
  std::shared_ptr<TestSideHost> host = std::make_shared<TestSideHost>();

  // Runs a script to its end and returns the exit code with the parsed results.json from the
  // context's folder. A code of -1 means that the exit callback was never called.
  std::pair<int, Json> run(const std::filesystem::path& script, std::chrono::milliseconds limit) {
    int code = -1;
    // Capturing the local by reference works because block_on returns after the run is over.
    SelftestRunOptions options{limit, [&](int c) { code = c; }};
    block_on(run_selftest_script(script, t.ctx, host, options));
    std::ifstream in(dir / "results.json");
    return {code, Json::parse(in)};
  }
};

TEST_F(ScriptRun, AMissingScriptFailsWithTheSystemsText) {
  // The expected text pairs the path with the system's message for error 2, a missing file.
  auto [code, results] = run(dir / "none.js", std::chrono::seconds(5));
  EXPECT_EQ(code, 1);
  EXPECT_EQ(results["failed"], (dir / "none.js").string() + ": No such file or directory (os error 2)");
  EXPECT_FALSE(results["ok"].get<bool>());
  EXPECT_TRUE(host->calls_of("run_script").empty());  // nothing evaluated
}

TEST_F(ScriptRun, AScriptThatIsNotUtf8IsNotRun) {
  // The byte 0xff occurs nowhere in valid UTF-8, so the file is refused as a whole before any of
  // it reaches the page.
  std::string script = dir.write("bad.js", "await t.check('\xff', true);");
  auto [code, results] = run(script, std::chrono::seconds(5));
  EXPECT_EQ(code, 1);
  EXPECT_EQ(results["failed"], script + ": Invalid or incomplete multibyte or wide character (os error 84)");
  EXPECT_TRUE(host->calls_of("run_script").empty());
}

TEST_F(ScriptRun, NoMainWindowAndTheDeadline) {
  std::string script = dir.write("s.js", "await t.check('x', true);");
  // The script itself is fine here; the run fails because no window has been opened yet.
  EXPECT_EQ(run(script, std::chrono::seconds(5)).second["failed"], "There's no window called main.");
  host->open_window("main", {});  // held, but its page never becomes ready
  // The limit is given in milliseconds and reported in seconds: 1000 becomes "1 seconds".
  auto [code, results] = run(script, std::chrono::milliseconds(1000));
  EXPECT_EQ(code, 1);
  EXPECT_EQ(results["failed"], "the script took more than 1 seconds");
}

// A page whose web process ended is loaded again without the script, and one that loads itself
// again (location.reload()) drops it: the run ends then, naming why, not at its time limit.
TEST_F(ScriptRun, APageLoadedAgainEndsTheRunAtOnce) {
  struct Case {
    // What happens to the page while the script is running in it.
    std::function<void(TestSideHost&)> befall;
    std::string failed;
  };
  const std::vector<Case> cases = {
      {[](TestSideHost& h) { h.on_page_gone("main", "crashed"); },
       "the page did not answer: the web process of main crashed"},
      {[](TestSideHost& h) { h.on_page_loaded_again("main"); }, "the page did not answer: the page of main loaded again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failed);
    // A new host per case, so its list of calls starts empty. With the old one, the thread below
    // would find the earlier case's run_script and act too soon.
    host = std::make_shared<TestSideHost>();
    host->open_window("main", {});
    host->on_page_loaded_again("main");  // its first load: nothing waits in it yet
    EXPECT_FALSE(host->window_state("main")->page_ready);
    // The page has to be ready before the script is handed to it, and the thread below waits for
    // that call.
    host->on_page_ready("main");
    // A thread of its own, because run blocks this one. It waits until the script has been passed
    // to the page, since the event must hit a run already under way.
    std::thread befall([&] {
      while (host->calls_of("run_script").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      c.befall(*host);
    });
    // The limit is far off, so a run that merely timed out would show up by its different failure
    // text.
    auto [code, results] = run(dir.write("s.js", "await t.check('x', true);"), std::chrono::seconds(20));
    befall.join();
    EXPECT_EQ(code, 1);
    EXPECT_EQ(results["failed"], c.failed);
    EXPECT_FALSE(host->window_state("main")->page_ready);  // events wait for the page that loads
  }
}

TEST_F(ScriptRun, AnUnwritableResultsFileIsLoggedAndTheRunEnds) {
  std::filesystem::create_directories(dir / "results.json");  // a folder where the file goes
  // The run helper can't be used here: it would go on to parse results.json, which is a folder in
  // this test.
  int code = -1;
  block_on(
      run_selftest_script(dir / "none.js", t.ctx, host, {std::chrono::seconds(1), [&](int c) { code = c; }}));
  EXPECT_EQ(code, 1);
  auto log = log_snapshot();
  // The log holds lines from other tests as well, so the message is searched for rather than
  // expected at a place.
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
    return l.find("couldn't write results.json: Is a directory (os error 21)") != std::string::npos;
  }));
}

TEST(SelftestRun, TheTrayIconOnlyWhenTheRunAsksForIt) {
  // The environment belongs to the whole process, so the variable is removed at the start and
  // again at the end.
  unsetenv("WD_SELFTEST_VISIBLE");
  EXPECT_TRUE(tray_icon_wanted(false));
  EXPECT_FALSE(tray_icon_wanted(true));
  // Presence decides, not the value: an empty variable is enough to ask for the icon.
  setenv("WD_SELFTEST_VISIBLE", "", 1);  // present, though empty
  EXPECT_TRUE(tray_icon_wanted(true));
  unsetenv("WD_SELFTEST_VISIBLE");
}

TEST(TestReaders, Arguments) {
  // The checks below go by position, counted from 0: 1 and 2 are the smallest and largest sizes
  // allowed, 3 and 4 lie just outside, 5 is a number written as text, 6 is null, 7 is a mixed
  // list, and 8 and 9 are numbers that don't fit a whole 32-bit value as they are.
  CallArgs a(
      std::vector<Json>{"w", 100, 8000, 99, 8001, "500", nullptr, Json::array({"a", 5, "b"}), 2.5e9, -7.9});
  EXPECT_TRUE(test_size_arg(a, 1).ok());
  EXPECT_TRUE(test_size_arg(a, 2).ok());
  // Sizes are strict: out of range, text, null and a position past the end all give the same
  // error.
  for (size_t i : {3, 4, 5, 6, 20}) EXPECT_EQ(test_size_arg(a, i).error().message, "not a size") << i;
  EXPECT_EQ(test_text_or_none(a, 5), "500");
  EXPECT_EQ(test_text_or_none(a, 1), std::nullopt);
  // Entries that aren't texts are dropped, so the 5 in the middle goes missing without an error.
  EXPECT_EQ(test_texts_arg(a, 7), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(test_list_arg(a, 5).empty());
  // 2.5e9 is above the 32-bit maximum of 2147483647 and is held at that maximum.
  EXPECT_EQ(test_coordinate_arg(a, 8), INT32_MAX);
  // The fraction is cut off towards zero: -7.9 gives -7, not -8.
  EXPECT_EQ(test_coordinate_arg(a, 9), -7);
  // Unlike a size, a coordinate may be written as text.
  EXPECT_EQ(test_coordinate_arg(a, 5), 500);
  EXPECT_EQ(test_coordinate_arg(a, 6), 0);
  // Slashes become dashes, so the name can't lead into another folder.
  EXPECT_EQ(test_file_name("a/b/c", ".png"), "a-b-c.png");
}

TEST(TestReaders, OpenOptions) {
  EXPECT_EQ(test_open_options(Json{{"show", false}}).show, ShowMode::Hidden);
  // Just the JSON value false hides the window; 0 doesn't count as false here, and options that
  // aren't an object give the default.
  EXPECT_EQ(test_open_options(Json{{"show", 0}}).show, ShowMode::WithoutFocus);
  EXPECT_EQ(test_open_options(Json(3)).show, ShowMode::WithoutFocus);
  auto o = test_open_options(Json::parse(R"({"bounds":[10,20,800,600],"query":{"a":"x","b":{"c":1}}})"));
  EXPECT_EQ(o.bounds, (Bounds{10, 20, 800, 600}));
  // A query value that is a text is taken as it is, and another value is written out as JSON.
  EXPECT_EQ(o.query, (std::vector<std::pair<std::string, std::string>>{{"a", "x"}, {"b", R"({"c":1})"}}));
  // Bounds need four numbers. With three they are left unset and the other options still count.
  EXPECT_FALSE(test_open_options(Json::parse(R"({"bounds":[10,20,800]})")).bounds);
}

TEST(TestReaders, BoundsFromJson) {
  // Bounds may be an object or a list of four. The extra key z is ignored, while a missing height
  // or a number written as text is an error.
  EXPECT_EQ(*bounds_from_json(Json::parse(R"({"x":10,"y":20,"width":300,"height":200,"z":1})")),
            (Bounds{10, 20, 300, 200}));
  EXPECT_EQ(*bounds_from_json(Json::parse("[10,20,300,200]")), (Bounds{10, 20, 300, 200}));
  EXPECT_FALSE(bounds_from_json(Json::parse("[10,20,300]")).ok());
  EXPECT_FALSE(bounds_from_json(Json::parse(R"({"x":10,"y":20,"width":300})")).ok());
  EXPECT_FALSE(bounds_from_json(Json::parse(R"({"x":"10","y":20,"width":300,"height":1})")).ok());
  EXPECT_EQ(bounds_to_json(std::nullopt), Json(nullptr));
  // The numbers are kept as doubles, which is why they are written with .0.
  EXPECT_EQ(bounds_to_json(Bounds{1, 2, 3, 4}).dump(), R"({"x":1.0,"y":2.0,"width":3.0,"height":4.0})");
}

// The counter looks for markers in the raw text, not for parsed objects, so these fragments
// needn't be real PDFs. A page marker needs a byte after it, which tells /Page from /Pages.
TEST(PdfReports, CountPages) {
  struct Case {
    std::string pdf;
    uint64_t pages;
  } cases[] = {
      {"", 0},
      {"/Type /Pages /Count 3 /Type /Page x /Type /Page\n", 3},  // the count wins over two pages
      {"/Type /Pages /Type/Pages", 0},                           // page-tree nodes only
      {"/Type /Page /Type/Page /Type /Page ", 3},
      {"/Type /Page", 0},                               // no byte after it
      {"/Count   12 /Count 4", 12},                     // blanks skipped, the largest
      {"/Count\t5", 0},                                 // only the blank character is skipped
      {"/Count 99999999999999999999 /Type /Page ", 1},  // past 64 bits: left out
      {"/Count x /Count 18446744073709551615", UINT64_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(count_pdf_pages(c.pdf), c.pages) << c.pdf;
}

TEST(PdfReports, StampedFootersAndTheReport) {
  std::string pdf = "%PDF-1.4\nBT 1 0 0 1 20 20 Tm (1 / 2) Tj\r\nnot this\n(plain) Tj\nET (x) Tj extra\n";
  // A line counts when it ends in Tj, a carriage return aside, and is reported from its opening
  // bracket on. The last line ends in "extra" and is left out; the two that remain are joined by a
  // blank.
  EXPECT_EQ(pdf_stamped_text(pdf), "(1 / 2) Tj (plain) Tj");
  Json r = pdf_report(pdf);
  // The text has no page objects, so pages and shows are both 0 although stamped text was found:
  // that part works on lines alone.
  EXPECT_EQ(r.dump(), R"({"bytes":)" + std::to_string(pdf.size()) +
                          R"(,"head":"%PDF-","pages":0,"shows":0,"stamped":"(1 / 2) Tj (plain) Tj"})");
  // The head is the first five bytes, or fewer when the file is shorter.
  EXPECT_EQ(pdf_report("%P")["head"], "%P");
}

// A PDF with one page per content stream, its cross-reference table written out.
std::string make_pdf(const std::vector<std::string>& contents) {
  std::vector<std::string> objects;
  std::string kids;
  size_t n = contents.size();
  // Objects are numbered by position: 1 is the catalog, 2 the page tree, then a page and its
  // content in turn. For two pages the kids are 3 and 5, and their contents 4 and 6. The pushes
  // below must keep this order or the references point at the wrong objects.
  for (size_t i = 0; i < n; ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
  for (size_t i = 0; i < n; ++i) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                      std::to_string(4 + 2 * i) + " 0 R >>");
    // The length covers the content alone, without the line break before endstream.
    objects.push_back("<< /Length " + std::to_string(contents[i].size()) + " >>\nstream\n" + contents[i] +
                      "\nendstream");
  }
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // The offset is where "N 0 obj" begins, so it is taken before the object is added. The first
    // is 9, the length of the header line.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  // Taken before the table is added, since startxref has to point at the word xref.
  size_t xref = pdf.size();
  // One entry more than there are objects, because the table begins with the free entry for object
  // 0.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    std::string digits = std::to_string(o);
    // Table entries must be exactly 20 bytes, so the offset is padded to ten digits and the line
    // ends in a blank and a line break: offset 9 becomes "0000000009 00000 n ".
    pdf += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

TEST(PdfReports, TextShowingOperationsOfAllPages) {
  // All four text-showing operators appear: Tj, TJ and the single quote on the first page, Tj and
  // the double quote on the second, which makes five.
  std::string pdf = make_pdf({"BT /F1 12 Tf (a) Tj [(b) 2 (c)] TJ (d) ' ET",
                              "BT 1 0 0 1 20 20 Tm (1 / 2) Tj\nET\nBT 1 2 (e) \" ET"});
  EXPECT_EQ(pdf_summary(pdf), 5u);
  Json r = pdf_report(pdf);
  EXPECT_EQ(r["pages"], 2);
  EXPECT_EQ(r["head"], "%PDF-");
  // The first page's line ends in ET, not in Tj, so its text isn't taken for a stamp.
  EXPECT_EQ(r["stamped"], "(1 / 2) Tj");
  EXPECT_EQ(pdf_summary(make_pdf({"0 0 1 rg 0 0 10 10 re f"})), 0u);  // no text shown
  // Input that can't be read as a PDF counts as no text shown, not as an error.
  EXPECT_EQ(pdf_summary("not a pdf"), 0u);
}

TEST(HostRecordTest, QueuesAnswerFrontFirstPerKind) {
  HostRecord r;
  EXPECT_EQ(r.popup_menu({}), std::nullopt);  // nothing queued
  r.queue_pick("a");
  r.queue_pick("b");
  EXPECT_EQ(r.popup_menu({MenuItem{}}), "a");
  // Popup and tray menus draw from one queue, so a test has to queue picks in the order the menus
  // will open.
  EXPECT_EQ(r.tray_menu({}), "b");  // the tray takes the second pick
  // Menus are recorded even when no pick was waiting: the first popup is one of the three.
  EXPECT_EQ(r.menus().size(), 3u);
  r.queue_choose_folder("/f");
  EXPECT_EQ(r.choose_file(), std::nullopt);  // a folder answer is never a file answer
  EXPECT_EQ(r.choose_folder(), "/f");
  EXPECT_EQ(r.choose_files("main", {}), std::vector<std::string>{});
  // Queuing an empty list gives the same answer as queuing nothing.
  r.queue_choose_files({});
  EXPECT_EQ(r.choose_files("main", {}), std::vector<std::string>{});
  EXPECT_EQ(r.save_file("main", {}), std::nullopt);
  // Two choose_files calls and one save_file make three; choose_file and choose_folder leave no
  // entry here.
  EXPECT_EQ(r.file_windows().size(), 3u);  // save and choose-files windows are always written down
  // With no answer queued, the first button is taken.
  EXPECT_EQ(r.ask({}), 0u);
  r.queue_answer(7);
  EXPECT_EQ(r.ask({}), 7u);  // passed on past the last button
}

TEST(HostRecordTest, Reports) {
  // A null record is allowed and gives null, which is how a host without one is reported.
  EXPECT_EQ(menus_report(nullptr), Json(nullptr));
  HostRecord r;
  EXPECT_EQ(dock_report(&r).dump(), R"({"asked":null,"bounces":[]})");
  EXPECT_EQ(awake_report(&r).dump(), R"({"now":false,"changes":[]})");
  r.record_awake(true);
  r.record_awake(false);
  r.record_dock(true);
  r.record_attention(false);
  EXPECT_EQ(dock_report(&r).dump(), R"({"asked":true,"bounces":[false]})");
  // The last change gives the present state, while the list keeps both in order.
  EXPECT_EQ(awake_report(&r).dump(), R"({"now":false,"changes":[true,false]})");

  r.ask({"m", "d", {"a", "b", "c"}, 5});
  r.ask({"m", "d", {"a", "b", "c"}, std::nullopt});
  r.ask({"m", "d", {"a", "b", "c"}, 1});
  r.ask({"m", "d", {}, std::nullopt});
  auto q = questions_report(&r);
  // Escape 5 is past the three buttons and is held at the last one, index 2. Unset also means the
  // last button (2), 1 stays as it is, and without buttons the result is 0.
  EXPECT_EQ(q[0].dump(), R"({"message":"m","detail":"d","buttons":["a","b","c"],"escape":2})");
  EXPECT_EQ(q[1]["escape"], 2);
  EXPECT_EQ(q[2]["escape"], 1);
  EXPECT_EQ(q[3]["escape"], 0);

  MenuItem item{false, "open", "Open", std::nullopt, "Ctrl+O", true};
  MenuItem divider;
  // A separator is reported as a bare null in the menu's list, without any of its fields.
  divider.separator = true;
  (void)r.popup_menu({item, divider});
  EXPECT_EQ(menus_report(&r).dump(),
            R"([[{"id":"open","label":"Open","sublabel":null,"enabled":true,"key":"Ctrl+O"},null]])");

  PrintOptions p;
  p.landscape = true;
  // The footer doesn't appear in the printed report below, which covers paper, direction, margins
  // and background.
  p.footer = Footer{"l", "c", "r"};
  r.record_print("main", p);
  EXPECT_EQ(
      printed_report(&r).dump(),
      R"([{"window":"main","paper":[8.5,11.0],"landscape":true,"margins":[0.5,0.5,0.5,0.5],"background":true}])");

  FileDialogOptions f;
  f.title = "Save";
  f.start = "/home";
  f.kinds = {FileKind{"Video", {"mp4", "mov"}}};
  r.save_file("main", f);
  EXPECT_EQ(
      file_windows_report(&r).dump(),
      R"([{"window":"main","title":"Save","start":"/home","button":null,"kinds":[{"name":"Video","endings":["mp4","mov"]}]}])");
  // JSON text has to be UTF-8, so a path with other bytes is an error rather than a changed name.
  EXPECT_EQ(path_to_json("\xff").error().message, "path contains invalid UTF-8 characters");
}

class Commands : public ::testing::Test {
 protected:
  test::TempDir dir;
  TestCtx t = make_test_ctx(dir.path());
  std::shared_ptr<TestSideHost> host = std::make_shared<TestSideHost>();

  // Sends a command as a list whose first entry is the word and whose other entries are its
  // arguments, and waits for the result.
  Result<Json> run(std::vector<Json> args) {
    return block_on(run_test_command(t.ctx, host, CallArgs(std::move(args))));
  }
};

TEST_F(Commands, UnknownWords) {
  EXPECT_EQ(run({"answer-with-key", "q", "k"}).error().message, "the self-test has no answer-with-key");
  // A word that isn't a text, or none at all, is read as empty, so the message ends after the
  // blank.
  EXPECT_EQ(run({5}).error().message, "the self-test has no ");
  EXPECT_EQ(run({}).error().message, "the self-test has no ");
}

TEST_F(Commands, ChecksAreWrittenAndLogged) {
  // The check list is shared by the whole process, so new entries are counted from here.
  size_t before = check_list().copy().size();
  // The outcome may be any JSON value and is judged as true or false: the text "yes" passes and 0
  // fails. The command returns that judgement, and the list stores it as a real boolean.
  EXPECT_EQ(*run({"check", "yes as text", "yes"}), Json(true));
  EXPECT_EQ(*run({"check", "zero", 0, Json{{"got", 1}, {"want", 2}}}), Json(false));
  EXPECT_EQ(*run({"check", "no info", false}), Json(false));
  auto checks = check_list().copy();
  ASSERT_EQ(checks.size(), before + 3);
  EXPECT_EQ(checks[before + 1].dump(), R"({"name":"zero","ok":false,"info":{"got":1,"want":2}})");
  auto log = log_snapshot();
  auto has = [&](const std::string& s) {
    return std::any_of(log.begin(), log.end(),
                       [&](const std::string& l) { return l.find(s) != std::string::npos; });
  };
  EXPECT_TRUE(has("[test] ok   yes as text"));
  EXPECT_TRUE(has(R"([test] FAIL zero: {"got":1,"want":2})"));
  EXPECT_TRUE(has("[test] FAIL no info"));
  // A failure without info is logged with no colon after its name.
  EXPECT_FALSE(has("[test] FAIL no info:"));
}

TEST_F(Commands, QueuedAnswersReachTheHostRecord) {
  // An answer may be a number written as text. The negative one and the missing one both come back
  // as 0 below, in the order they were queued.
  EXPECT_TRUE(run({"answer", "2"})->is_null());
  ASSERT_TRUE(run({"answer", -3}).ok());
  ASSERT_TRUE(run({"answer"}).ok());
  EXPECT_EQ(host->record->ask({}), 2u);
  EXPECT_EQ(host->record->ask({}), 0u);
  EXPECT_EQ(host->record->ask({}), 0u);
  ASSERT_TRUE(run({"pick", 5}).ok());  // not a text: none, which answers as Cancel
  ASSERT_TRUE(run({"pick", "open"}).ok());
  EXPECT_EQ(host->record->popup_menu({}), std::nullopt);
  EXPECT_EQ(host->record->popup_menu({}), "open");
  ASSERT_TRUE(run({"save-file", "/out.mp4"}).ok());
  // The 5 isn't a text and is dropped, so choosing files gives a and b.
  ASSERT_TRUE(run({"choose-files", Json::array({"a", 5, "b"})}).ok());
  EXPECT_EQ(*run({"host-save-file", "main", Json{{"title", "Save"}}}), Json("/out.mp4"));
  EXPECT_EQ(*run({"host-choose-files", "main", nullptr}), Json::array({"a", "b"}));
  // These counts tie up with the calls above: one save and one choose, three questions, two popup
  // menus.
  EXPECT_EQ(run({"file-windows"})->size(), 2u);
  EXPECT_EQ(run({"questions"})->size(), 3u);
  EXPECT_EQ(run({"menus"})->size(), 2u);
}

TEST_F(Commands, WithoutARecordReportsAreNull) {
  auto plain = std::make_shared<RecordingHost>(true);
  // Even pick, which would queue an answer, gives null instead of an error when there is no record
  // to put it in.
  for (const char* word :
       {"pick", "menus", "questions", "file-windows", "printed", "awake", "dock", "drags"}) {
    auto r = block_on(run_test_command(t.ctx, plain, CallArgs(std::vector<Json>{word})));
    EXPECT_TRUE(r->is_null()) << word;
  }
}

TEST_F(Commands, FakeSystemAndContextReports) {
  EXPECT_TRUE(run({"clipboard"})->is_null());
  ASSERT_TRUE(t.system->copy_html("plain", "<b>plain</b>").ok());
  EXPECT_EQ(run({"clipboard"})->dump(), R"({"text":"plain","html":"<b>plain</b>"})");
  ASSERT_TRUE(t.system->copy_image("1234").ok());
  // A new copy replaces the one before it, and an image is reported by its size in bytes: "1234"
  // is 4.
  EXPECT_EQ(run({"clipboard"})->dump(), R"({"png":4})");
  ASSERT_TRUE(t.system->copy_hidden_text("s").ok());
  // Hidden text is marked with secret, which ordinary text doesn't carry.
  EXPECT_EQ(run({"clipboard"})->dump(), R"({"text":"s","secret":true})");
  ASSERT_TRUE(t.system->copy_files({"/a"}).ok());
  EXPECT_EQ(run({"clipboard"})->dump(), R"({"files":["/a"]})");
  t.system->notify("Title", "Body");
  EXPECT_EQ(run({"notices"})->dump(), R"([["Title","Body"]])");
  t.system->reveal("/x", {});
  EXPECT_EQ(run({"opened"})->dump(), R"([{"kind":"reveal","path":"/x"}])");
  EXPECT_EQ(*run({"folder"}), Json(dir.path().string()));
  // The 1 counts as true, so the word busy is added to the status.
  EXPECT_TRUE(run({"flag", "busy", 1})->is_null());
  EXPECT_EQ(t.ctx->status->snapshot().words.count("busy"), 1u);
}

TEST_F(Commands, TheWindowReport) {
  host->open_window("main", {});
  host->open_window("about", {});
  // Main alone gets bounds and about alone ignores the mouse, so the report shows both values of
  // each field.
  host->window_bounds["main"] = Bounds{1, 2, 3, 4};
  host->set_ignore_mouse("about", true);
  EXPECT_EQ(run({"windows"})->dump(),
            R"({"about":{"id":null,"ignoreMouse":true,"visible":true,"bounds":null},)"
            R"("main":{"protected":true,"level":1,"panel":false,"keys":true,"through":false,"id":null,)"
            R"("ignoreMouse":false,"visible":true,"bounds":{"x":1.0,"y":2.0,"width":3.0,"height":4.0}}})");
  host->set_exiting();  // the program is ending: no facts are asked for
  EXPECT_FALSE(run({"windows"})->at("main").contains("protected"));
}

TEST_F(Commands, SizeAndShotFailures) {
  // The size is out of range too, but the missing window is reported first.
  EXPECT_EQ(run({"size", "nope", 99, 99}).error().message, "that window isn't open");
  host->window_bounds["main"] = Bounds{5, 6, 700, 500};
  EXPECT_EQ(run({"size", "main", 99, 600}).error().message, "not a size");
  EXPECT_EQ(run({"size", "main", 800, "600"}).error().message, "not a size");
  EXPECT_TRUE(run({"size", "main", 100, 8000}).ok());
  // The position 5, 6 stays; just the width and height change.
  EXPECT_EQ(host->window_bounds["main"], (Bounds{5, 6, 100, 8000}));
  EXPECT_EQ(run({"pixel", 1, 1})->dump(), "null");
}

TEST_F(Commands, MakePdfReadsTheOptionsAsPrintingDoesAndKeepsTheFile) {
  host->pdf = make_pdf({"BT (a) Tj ET", "BT 1 0 0 1 20 20 Tm (2 / 2) Tj\nET"});
  // The last argument is the name to keep the file under; its slash becomes a dash, giving
  // week-1.pdf in the pdfs folder.
  Json report =
      *run({"make-pdf", "main", Json{{"paper", "a4"}, {"footer", Json{{"center", "{page}"}}}}, "week/1"});
  EXPECT_EQ(report["pages"], 2);
  EXPECT_EQ(report["shows"], 2);
  EXPECT_EQ(report["stamped"], "(2 / 2) Tj");
  std::ifstream kept(dir.path() / "pdfs" / "week-1.pdf", std::ios::binary);
  // The kept file must match the printed bytes exactly, hence the binary mode.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), host->pdf);
  EXPECT_TRUE(run({"make-pdf", "main", nullptr})->is_object());  // no keep name: nothing written

  // An empty pdf makes the host fail the print. The error comes through unchanged, and no file is
  // left under the requested name.
  host->pdf.clear();
  EXPECT_EQ(run({"make-pdf", "main", nullptr, "lost"}).error().message, "the page didn't print");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "pdfs" / "lost.pdf"));
  // Printing's own defaults (half-inch margins, backgrounds printed); every request listed.
  EXPECT_EQ(
      run({"printed"})->dump(),
      R"([{"window":"main","paper":[8.27,11.69],"landscape":false,"margins":[0.5,0.5,0.5,0.5],"background":true},)"
      R"({"window":"main","paper":[8.5,11.0],"landscape":false,"margins":[0.5,0.5,0.5,0.5],"background":true},)"
      R"({"window":"main","paper":[8.5,11.0],"landscape":false,"margins":[0.5,0.5,0.5,0.5],"background":true}])");
}

}  // namespace
}  // namespace wd
