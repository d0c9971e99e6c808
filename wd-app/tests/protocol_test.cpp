/*
 * Sends made-up requests through handle_protocol_request and checks the HTTP answers, the log
 * lines and the calls the host records. The fixture joins a fake backend, a recording host and one
 * page in a shared state, and gives each request a responder that files its answer under a tag.
 * Work goes on in other threads, so a test waits for a tag or a number of answers before it looks
 * at the results. Gates hold slow calls back, and the order of the tags then shows which calls
 * could go on without them.
 */
#include "wd-app/protocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "wd-app/recording_host.h"
#include "wd-app/tests/protocol_fakes.h"

namespace wd {
namespace {

using json = Json;
using test::Answers;
using test::FakeBackend;
using test::Gate;
using test::make_body;

Task<Result<json>> answer_now(json v) { co_return v; }
Task<Result<json>> fail_now(std::string text) { co_return fail(std::move(text)); }
// The gate is passed by value so that the suspended coroutine keeps it alive until it is opened.
Task<Result<json>> answer_after(std::shared_ptr<Gate> gate, json v) {
  co_await gate->rx;
  co_return v;
}

// Each test gets its own runtime, state, backend, host and answers; the state's members can be
// swapped before the first call.
class Protocol : public ::testing::Test {
 protected:
  void SetUp() override {
    state->runtime = Runtime::create({2, 2});
    state->backend = backend;
    state->host = host;
    auto pages = std::make_shared<PageSet>();
    pages->table = {{"index.html", "<p>hi</p>"}};
    state->pages = pages;
    // Echoes what it was given, so a test can read the decoded arguments, blobs and calling window
    // from the answer.
    backend->parts["fenn:save"] = [](CallArgs args, std::string caller) {
      return answer_now(json{{"args", args.list()}, {"blobs", args.blobs()}, {"caller", caller}});
    };
    backend->parts["a+b"] = [](CallArgs, std::string) { return answer_now("plus"); };
    backend->parts["fenn:open"] = [](CallArgs, std::string) { return fail_now("Which project?"); };
  }
  // The windows go first, as they do when the program quits: their workers end, and with them
  // the state each holds (left waiting, every test would leak the whole protocol state).
  void TearDown() override {
    std::vector<std::string> labels;
    {
      // forget_window takes entries out of this map, so the labels are copied first and the map
      // isn't changed while it is being walked.
      std::lock_guard lock(state->queues.mutex);
      for (const auto& entry : state->queues.queues) labels.push_back(entry.first);
    }
    for (const auto& label : labels) forget_window(*state, label);
    // Each worker and each call still running holds a share of the state; a stopped runtime
    // would leave them suspended for good.
    for (int i = 0; i < 5000 && state.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Reached when the fixture holds the last share of the state, or after about five seconds, so
    // a stuck call can't keep the loop above going for good.
    state->runtime->shutdown();
  }

  // Without a tag the answer is filed under the path. Tests that send the same path more than once
  // give tags, since looking one up finds the first match.
  void send(const std::string& label, const std::string& path, const std::string& body, bool wait = true,
            std::string tag = "", std::string method = "POST") {
    ProtocolRequest r{method, "ostra-fenn://localhost" + path, {}, body};
    // The header's presence alone marks a call that nobody waits for; its value is empty.
    if (!wait) r.headers.emplace_back("X-WD-Send", "");
    handle_protocol_request(state, label, std::move(r),
                            std::make_unique<test::TagResponder>(answers, tag.empty() ? path : tag));
  }
  // channel_path goes into the address as it stands, so a test chooses for itself what is
  // percent-encoded. The default tag is this path, without the /__ipc/ in front.
  void call(const std::string& label, const std::string& channel_path, const json& args, std::string tag = "") {
    send(label, "/__ipc/" + channel_path, make_body(args), true, tag.empty() ? channel_path : tag);
  }
  // Waits for the answer, and gives an empty body if none comes in time.
  std::string body_of(const std::string& tag) { return answers->of(tag).response.body; }

  std::shared_ptr<ProtocolState> state = std::make_shared<ProtocolState>();
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  std::shared_ptr<Answers> answers = std::make_shared<Answers>();
};

TEST_F(Protocol, ChannelNamesArePercentDecodedAndAnswersAreCompactJson) {
  // %3A is a colon, so this reaches fenn:save, and the query after the question mark is not part
  // of the name.
  call("main", "fenn%3Asave?ignored=1", json::array({1, "x"}), "save");
  // The plus must stay a plus: decoding it as in a form would give "a b", which no part answers.
  call("main", "a+b", json::array(), "plus");
  // An empty name is still treated as a call and gets the router's error, not a page.
  call("main", "", json::array(), "empty");
  ASSERT_TRUE(answers->wait_count(3));
  auto save = answers->of("save").response;
  EXPECT_EQ(save.status, 200);
  EXPECT_EQ(save.body, R"({"ok":{"args":[1,"x"],"blobs":[],"caller":"main"}})");
  EXPECT_EQ(save.headers, (std::vector<HttpHeader>{{"Content-Type", "application/json"},
                                                   {"Cache-Control", "no-cache"},
                                                   {"X-Content-Type-Options", "nosniff"}}));
  EXPECT_EQ(body_of("plus"), R"({"ok":"plus"})");
  EXPECT_EQ(body_of("empty"), R"({"error":"No part of Test App answers ."})");
  auto lines = backend->lines();
  // The router's own line, then the protocol's.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "router No part of Test App answers .");
  EXPECT_EQ(lines[1], "ipc main: : No part of Test App answers .");
}

TEST_F(Protocol, UndecodableChannelsGoToThePageServer) {
  // "zz" is not hexadecimal, and the "50%" below ends before its two digits. Neither is a channel
  // name, so the page server answers: 405 to the POST and 404 to the GET for a page it doesn't
  // have. The empty log shows that the router never saw them.
  send("main", "/__ipc/%zz", make_body(json::array()), true, "post");
  send("main", "/__ipc/50%", "", true, "get", "GET");
  send("main", "/index.html", "", true, "page", "GET");
  ASSERT_TRUE(answers->wait_count(3));
  EXPECT_EQ(answers->of("post").response.status, 405);
  EXPECT_EQ(answers->of("get").response.status, 404);
  EXPECT_EQ(body_of("page"), "<p>hi</p>");
  EXPECT_TRUE(backend->lines().empty());
}

TEST_F(Protocol, SendWithoutWaitingAnswersBracesAtOnceAndLogsAFailure) {
  send("main", "/__ipc/fenn%3Aopen", make_body(json::array()), false, "nowait");
  ASSERT_TRUE(answers->wait_count(1));
  auto r = answers->at(0).response;
  EXPECT_EQ(r.status, 200);
  // The braces say only that the call was taken in. The part's error comes later and goes to the
  // log alone.
  EXPECT_EQ(r.body, "{}");
  EXPECT_EQ(*r.header("Content-Type"), "application/json");
  call("main", "a+b", json::array(), "after");  // the queue has run the failed call by now
  answers->of("after");
  EXPECT_EQ(backend->lines(), (std::vector<std::string>{"ipc main: fenn:open: Which project?"}));
  // The failed call must not answer a second time; its responder would abort the program if it
  // did.
  EXPECT_EQ(answers->tags().size(), 2u);
}

TEST_F(Protocol, EveryDollarChannelReachesTheHost) {
  // The window has to exist for $ready to mark its page as ready, which is checked below.
  host->open_window("main", {});
  // The dollar sign may come percent-encoded or plain; both forms reach the host.
  call("main", "%24ready", json::array());
  call("main", "$close", json::array());
  call("main", "$button", json::array({"max"}));
  call("main", "$titlebar", json::array());
  call("main", "$drag", json::array());
  call("main", "$log", json::array({"error", "boom"}));
  call("main", "$log", json::array({"warn", json{{"a", 1}}}), "log2");
  ASSERT_TRUE(answers->wait_count(7));
  for (const auto& tag : answers->tags()) EXPECT_EQ(body_of(tag), R"({"ok":null})") << tag;
  std::vector<std::string> ops;
  for (auto& c : host->calls()) ops.push_back(c["op"]);
  // A window event is recorded after $ready and before $close. The two $log calls don't show up
  // here, since they go to the backend's log.
  EXPECT_EQ(ops, (std::vector<std::string>{"open_window", "$ready", "window_event", "$close", "$button", "$titlebar", "$drag"}));
  EXPECT_EQ(host->calls_of("$button")[0]["name"], "max");
  EXPECT_TRUE(host->window_state("main")->page_ready);
  // A text is logged as it is, and any other value as compact JSON.
  EXPECT_EQ(backend->lines(), (std::vector<std::string>{"page main: error: boom", R"(page main: warn: {"a":1})"}));
  EXPECT_TRUE(host->page_lines().empty());  // kept only in self-test mode
}

TEST_F(Protocol, PlayIdsAreWholeNumbers) {
  // Fractions are cut off, so 4.9 gives 4. Strings are read as numbers with spaces around them
  // allowed, so "1e3" gives 1000, but "0x10" gives 0. Negative numbers, infinity and values that
  // aren't numbers give 0, and 1e30 stops at the largest 64-bit value.
  const std::vector<std::pair<json, uint64_t>> cases = {
      {json::array({-3}), 0},           {json::array({"abc"}), 0},     {json::array(), 0},
      {json::array({4.9}), 4},          {json::array({" 12 "}), 12},   {json::array({"1e3"}), 1000},
      {json::array({1e30}), UINT64_MAX}, {json::array({"inf"}), 0},     {json::array({nullptr}), 0},
      {json::array({true}), 0},         {json::array({"0x10"}), 0},    {json::array({18446744073709551615ull}), UINT64_MAX},
  };
  for (size_t i = 0; i < cases.size(); ++i) call("w", "$play", cases[i].first, "p" + std::to_string(i));
  ASSERT_TRUE(answers->wait_count(cases.size()));
  // All the calls come from one window and are handled in sending order, so the recorded plays
  // line up with the cases by index.
  auto plays = host->calls_of("$play");
  ASSERT_EQ(plays.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(plays[i]["id"].get<uint64_t>(), cases[i].second) << cases[i].first;
  // Entry 3 is the case 4.9, whose script carries the cut-off id 4.
  EXPECT_EQ(host->calls_of("run_script")[3]["script"], "\n__wd.play(4)");
}

TEST_F(Protocol, EvalAnswersReachTheWaitingScript) {
  host->open_window("main", {});
  // Held by shared_ptr because the detached coroutine writes here and isn't tied to this
  // function's scope.
  auto waiting = std::make_shared<std::optional<Result<json>>>();
  auto run = [](std::shared_ptr<RecordingHost> h, std::shared_ptr<std::optional<Result<json>>> out) -> Task<void> {
    *out = co_await h->eval("main", "1 + 1");
  };
  run(host, waiting).detach();
  // Read straight after detach(), so eval must have recorded its script before it first suspended.
  auto script = host->calls_of("run_script").at(0);
  EXPECT_EQ(script["eval"], 1);
  // The page's answer holds the id of the eval, whether it succeeded, and the value or the error
  // text.
  call("main", "$eval", json::array({1, true, {{"v", 2}}}));
  answers->of("$eval");
  // The eval's result is already in place when the answer to $eval arrives, so no further wait is
  // needed.
  ASSERT_TRUE(waiting->has_value());
  // The three stars go through the shared_ptr, the optional and the Result.
  EXPECT_EQ(***waiting, (json{{"v", 2}}));

  run(host, waiting).detach();
  EXPECT_EQ(host->calls_of("run_script").at(1)["eval"], 2);  // ids grow by one
  call("main", "$eval", json::array({2, false, "ReferenceError: x"}), "e2");
  answers->of("e2");
  EXPECT_EQ((*waiting)->error().message, "ReferenceError: x");
  call("main", "$eval", json::array({99}), "unknown");  // an id nobody waits for changes nothing
  EXPECT_EQ(body_of("unknown"), R"({"ok":null})");
}

TEST_F(Protocol, UnknownDollarNamesAndBadBodiesAnswerErrors) {
  call("main", "$nope", json::array(), "nope");
  call("main", "$test", json::array(), "test");
  // The first four bytes give the length of the JSON, lowest byte first: 5 is promised and 2 bytes
  // follow. The body is read before the channel is acted on, so the host never hears of this
  // $ready.
  send("main", "/__ipc/$ready", std::string("\x05\0\0\0{}", 6), true, "short");
  send("main", "/__ipc/fenn:save", "", true, "empty");
  ASSERT_TRUE(answers->wait_count(4));
  EXPECT_EQ(body_of("nope"), R"({"error":"$nope isn't one of Test App's."})");
  // Outside self-test mode $test gets the same answer as a name that doesn't exist.
  EXPECT_EQ(body_of("test"), R"({"error":"$test isn't one of Test App's."})");
  EXPECT_EQ(body_of("short"), R"({"error":"Test App couldn't read that message."})");
  EXPECT_EQ(body_of("empty"), R"({"error":"Test App couldn't read that message."})");
  EXPECT_TRUE(host->calls_of("$ready").empty());
  auto lines = backend->lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ipc main: $nope: $nope isn't one of Test App's."), lines.end());
}

TEST_F(Protocol, SelfTestModeRunsTestCommandsAndKeepsPageLines) {
  auto selftest_host = std::make_shared<RecordingHost>(true);
  // Swapped before the first call, so that every call of this test finds the self-test host.
  state->host = selftest_host;
  backend->self_test = true;
  backend->test_command = [](CallArgs args) { return answer_now(json{{"ran", args.list()}}); };
  call("main", "$test", json::array({"click", "#go"}), "test");
  call("main", "$log", json::array({"warn", "careful"}), "log");
  EXPECT_EQ(body_of("test"), R"({"ok":{"ran":["click","#go"]}})");
  answers->of("log");
  auto lines = selftest_host->page_lines();
  ASSERT_EQ(lines.size(), 1u);
  // Comparing the dump pins the order of the keys as well as their values.
  EXPECT_EQ(lines[0].dump(), R"({"window":"main","level":"warn","text":"careful"})");
}

TEST_F(Protocol, QuickCallsAnswerInOrderWhileSlowOnesRunBesideThem) {
  auto gate1 = std::make_shared<Gate>();
  auto gate2 = std::make_shared<Gate>();
  backend->parts["slow:1"] = [gate1](CallArgs, std::string) { return answer_after(gate1, "one"); };
  backend->parts["slow:2"] = [gate2](CallArgs, std::string) { return answer_after(gate2, "two"); };
  host->open_window("main", {});

  call("main", "slow:1", json::array(), "slow1");
  call("main", "slow:2", json::array(), "slow2");
  for (int i = 0; i < 20; ++i) call("main", "a+b", json::array(), "quick" + std::to_string(i));
  call("main", "$ready", json::array(), "ready");
  // Twenty quick calls and $ready make 21; the two slow calls can't be among them while their
  // gates are closed.
  ASSERT_TRUE(answers->wait_count(21));
  auto tags = answers->tags();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(tags[i], "quick" + std::to_string(i));  // sending order
  EXPECT_EQ(tags[20], "ready");  // handled while both slow calls still wait
  EXPECT_TRUE(host->window_state("main")->page_ready);

  gate2->open();
  // Waiting for this answer before opening the other gate is what makes the order checked below
  // certain.
  EXPECT_EQ(body_of("slow2"), R"({"ok":"two"})");
  gate1->open();
  EXPECT_EQ(body_of("slow1"), R"({"ok":"one"})");
  tags = answers->tags();
  EXPECT_EQ(tags[21], "slow2");  // the later slow call answered first
  EXPECT_EQ(tags[22], "slow1");
}

TEST_F(Protocol, WindowsHaveQueuesOfTheirOwn) {
  auto gate = std::make_shared<Gate>();
  // A part that holds its worker thread would block the window's queue; a waiting one must not
  // block another window's.
  backend->parts["slow:1"] = [gate](CallArgs, std::string) { return answer_after(gate, "late"); };
  call("main", "slow:1", json::array(), "main-slow");
  call("second", "fenn%3Asave", json::array(), "second-quick");
  EXPECT_EQ(body_of("second-quick"), R"({"ok":{"args":[],"blobs":[],"caller":"second"}})");
  // The call from "main" was sent first and is still waiting, so the second window's answer didn't
  // depend on it.
  EXPECT_EQ(answers->tags(), (std::vector<std::string>{"second-quick"}));
  gate->open();
  EXPECT_EQ(body_of("main-slow"), R"({"ok":"late"})");

  // A forgotten window's next call makes a new queue and worker.
  forget_window(*state, "second");
  EXPECT_EQ(state->queues.queues.count("second"), 0u);
  call("second", "a+b", json::array(), "again");
  EXPECT_EQ(body_of("again"), R"({"ok":"plus"})");
}

TEST_F(Protocol, BadBodiesNeverReachAPartAndAnswerTheReadError) {
  // A plain int is enough: the part raises it before its answer passes through the lock in
  // Answers, and the test reads it after waiting there.
  int reached = 0;
  backend->parts["fenn:count"] = [&reached](CallArgs, std::string) {
    ++reached;
    return answer_now(nullptr);
  };
  // A whole body with one argument and one blob, from which several of the broken ones are made by
  // changing or dropping a single byte.
  std::string good = make_body(json::array({"a"}), {"xyz"});
  std::string lying = good;
  lying[0] = static_cast<char>(lying[0] + 1);  // a JSON length one past the JSON
  std::string huge = good;
  huge[3] = '\x7f';                            // about 2 GB of JSON that is not there
  // The last byte of the blob "xyz" is missing, while the JSON before it is whole.
  std::string short_blob = good.substr(0, good.size() - 1);
  // Here the length is right and the text is no JSON. The next one is valid JSON, but the top
  // level must be an object and not an array.
  std::string not_json = std::string("\x03\0\0\0{]x", 7);
  std::string not_object = std::string("\x02\0\0\0[]", 6);
  const std::pair<std::string, std::string> cases[] = {
      {"empty", ""}, {"three", std::string("\x01\0\0", 3)}, {"zero", std::string(4, '\0')}, {"lying", lying},
      {"huge", huge}, {"short_blob", short_blob}, {"not_json", not_json}, {"not_object", not_object},
  };
  for (const auto& [tag, body] : cases) send("main", "/__ipc/fenn:count", body, true, tag);
  send("main", "/__ipc/fenn:count", good + "trailing bytes are ignored", true, "good");
  ASSERT_TRUE(answers->wait_count(std::size(cases) + 1));
  for (const auto& [tag, body] : cases) {
    EXPECT_EQ(body_of(tag), R"({"error":"Test App couldn't read that message."})") << tag;
  }
  EXPECT_EQ(body_of("good"), R"({"ok":null})");
  // Only the good body got as far as the part.
  EXPECT_EQ(reached, 1);
}

// A body the web view still holds: `body`, or a stream of `streamed` bytes that is not kept.
// Its read can be held until the test lets it go, and counts how often it ran.
class HeldBody final : public BodySource {
 public:
  // size is what the source says beforehand, possibly nothing, and streamed is how much really
  // comes. streamed_ is set from the member body_, as the parameter has been moved from by then,
  // so body_ must stay declared before it.
  HeldBody(std::string body, std::optional<uint64_t> size, std::optional<uint64_t> streamed = std::nullopt)
      : body_(std::move(body)), size_(size), streamed_(streamed.value_or(body_.size())) {}
  std::optional<uint64_t> size() const override { return size_; }
  // Counts the call before it waits, so a read that is still held shows in reads too. Nothing
  // comes back when the stream is longer than cap.
  std::optional<std::string> read(size_t cap) override {
    ++reads;
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return released_; });
    if (streamed_ > cap) return std::nullopt;
    return body_;
  }
  void release() {
    std::lock_guard lock(m_);
    released_ = true;
    cv_.notify_all();
  }
  // Atomic because the read may run on another thread than the one that checks the count.
  std::atomic<int> reads{0};

 private:
  std::string body_;
  std::optional<uint64_t> size_;
  uint64_t streamed_;
  std::mutex m_;
  std::condition_variable cv_;
  bool released_ = false;
};

TEST_F(Protocol, ABigBodyIsReadAsideWhileTheWindowsLaterCallsGoOn) {
  // Over the size the worker reads itself, so it is read on the blocking pool.
  std::string big = make_body(json::array({std::string(kInlineBodyBytes, 'x')}));
  auto held = std::make_shared<HeldBody>(big, big.size());
  // Answers the length of the text, which shows that the whole argument arrived without repeating
  // it in the answer.
  backend->parts["fenn:big"] = [](CallArgs args, std::string) { return answer_now(args.text(0).size()); };
  // The body's own text is left empty, and the bytes are to come from the source in the last
  // field.
  ProtocolRequest r{"POST", "ostra-fenn://localhost/__ipc/fenn:big", {}, {}, held};
  handle_protocol_request(state, "main", std::move(r), std::make_unique<test::TagResponder>(answers, "big"));
  call("main", "a+b", json::array(), "later");
  EXPECT_EQ(body_of("later"), R"({"ok":"plus"})");
  // The big body was sent first, but reading it doesn't hold up the window's queue.
  EXPECT_EQ(answers->tags(), (std::vector<std::string>{"later"}));  // the big one is still being read
  held->release();
  EXPECT_EQ(body_of("big"), "{\"ok\":" + std::to_string(kInlineBodyBytes) + "}");
  EXPECT_EQ(held->reads, 1);
}

TEST_F(Protocol, ABodyOverTheCapIsRefusedUnread) {
  int reached = 0;
  backend->parts["fenn:count"] = [&reached](CallArgs, std::string) {
    ++reached;
    return answer_now(nullptr);
  };
  // One byte over the cap, and known to be so before reading. It is released in advance, so a
  // mistaken read would be counted below and not hang the test.
  auto over = std::make_shared<HeldBody>("", kMaxIpcBodyBytes + 1);
  over->release();
  ProtocolRequest r{"POST", "ostra-fenn://localhost/__ipc/fenn:count", {}, {}, over};
  handle_protocol_request(state, "main", std::move(r), std::make_unique<test::TagResponder>(answers, "over"));
  // A stream that turns out longer than the cap as it is read (its size unknown beforehand).
  auto unknown = std::make_shared<HeldBody>("", std::nullopt, kMaxIpcBodyBytes + 1);
  unknown->release();
  ProtocolRequest u{"POST", "ostra-fenn://localhost/__ipc/fenn:count", {}, {}, unknown};
  handle_protocol_request(state, "main", std::move(u), std::make_unique<test::TagResponder>(answers, "unknown"));
  EXPECT_EQ(body_of("over"), R"({"error":"Test App couldn't read that message."})");
  EXPECT_EQ(body_of("unknown"), R"({"error":"Test App couldn't read that message."})");
  EXPECT_EQ(over->reads, 0);
  EXPECT_EQ(reached, 0);
  // Both refusals give the same log line, whether the size was known beforehand or found out while
  // reading.
  EXPECT_EQ(backend->lines(), (std::vector<std::string>{"ipc main: fenn:count: Test App couldn't read that message.",
                                                        "ipc main: fenn:count: Test App couldn't read that message."}));
}

TEST_F(Protocol, BlobsReachThePartBesideTheArguments) {
  // {"$bytes": 0} stands in the arguments for the first blob, and this part sees it unchanged. Of
  // the three bytes, 0 and 1 are escaped in the answer's JSON, and 0xFF becomes U+FFFD.
  send("main", "/__ipc/fenn:save", make_body(json::array({json{{"$bytes", 0}}}), {std::string("\0\xff\x01", 3)}), true, "blob");
  // The blob comes through byte for byte; a part answering bytes that are not UTF-8 gets them
  // replaced in the answer text rather than a broken answer.
  EXPECT_EQ(body_of("blob"), "{\"ok\":{\"args\":[{\"$bytes\":0}],\"blobs\":[\"\\u0000\xEF\xBF\xBD\\u0001\"],\"caller\":\"main\"}}");
}

}  // namespace
}  // namespace wd
