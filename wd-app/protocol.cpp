/*
 * Takes each web view request, splits page loads from channel calls by path, and carries calls
 * from a per-window queue to an answer. The entry point only queues or posts work; the window's
 * worker then takes calls in order and starts a dispatch for each, which decodes the body, runs
 * the channel and answers. The queue map is shared between threads and guarded by its mutex, while
 * shared pointers keep the state and queues alive for tasks still running.
 */
#include "wd-app/protocol.h"

#include <cstdint>

#include "wd-app/file_urls.h"
#include "wd-core/async/join.h"

namespace wd {

using json = Json;

namespace {

constexpr std::string_view kIpcPrefix = "/__ipc/";

// Reads and decodes a call's body: small ones here, at once; large ones (and those of unknown
// size) on the blocking pool, awaited, so that the call waits like any other slow call.
Task<Result<CallArgs>> read_call_args(Runtime& runtime, IpcRequest& request) {
  // The source and body are moved out of the caller's request, so they can be read just once; the
  // channel and responder stay in place for the dispatch.
  std::shared_ptr<BodySource> source = std::move(request.body_source);
  std::optional<uint64_t> size = source ? source->size() : std::optional<uint64_t>(request.body.size());
  if (size && *size > kMaxIpcBodyBytes) co_return ipc_body_error();
  auto work = [source, body = std::move(request.body)]() mutable -> Result<CallArgs> {
    if (source) {
      // The limit is passed again because a source of unknown size got past the check above.
      auto read = source->read(kMaxIpcBodyBytes);
      if (!read) return ipc_body_error();
      body = std::move(*read);
    }
    return decode_ipc_body(body);
  };
  // A body of exactly 1,048,576 bytes is still decoded here; one byte more goes to the pool.
  if (size && *size <= kInlineBodyBytes) co_return work();
  auto blocking_work_task = run_blocking(runtime, std::move(work));  // a named task: see the note in task.h
  co_return co_await std::move(blocking_work_task);
}

}  // namespace

uint64_t arg_whole_number(const CallArgs& args, size_t i) {
  auto d = args.number(i);
  if (!d || *d < 0) return 0;
  // Checked before the cast, since converting a double outside the range of uint64_t is undefined.
  // 7.9 becomes 7.
  if (*d >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(*d);
}

HttpResponse ipc_answer(const Result<json>& outcome) {
  json answer = json::object();
  if (outcome) {
    answer["ok"] = *outcome;
  } else {
    // A failed call still answers with status 200; the page tells the outcomes apart by the key
    // "ok" or "error".
    answer["error"] = outcome.error().message;
  }
  // With `replace`, invalid UTF-8 in a value or an error text becomes U+FFFD instead of making
  // dump throw.
  return asset_response_headers(200, "application/json", answer.dump(-1, ' ', false, json::error_handler_t::replace));
}

void log_page_line(ChannelBackend& backend, Host& host, const std::string& label, const std::string& level,
                   const std::string& text) {
  backend.log("page", label + ": " + level + ": " + text);
  if (host.keeps_page_lines()) {
    Json line;
    line["window"] = label;
    line["level"] = level;
    line["text"] = text;
    host.add_page_line(std::move(line));
  }
}

void handle_protocol_request(const std::shared_ptr<ProtocolState>& state, const std::string& label,
                             ProtocolRequest request, ResponderPtr responder) {
  std::string path = uri_path(request.uri);
  std::optional<std::string> channel;
  // "/__ipc/$log" gives the channel "$log"; the name is decoded after the prefix is cut off.
  if (path.size() >= kIpcPrefix.size() && path.compare(0, kIpcPrefix.size(), kIpcPrefix) == 0) {
    channel = percent_decode_text(std::string_view(path).substr(kIpcPrefix.size()));
  }
  if (!channel) {
    // Pages and local files: a task of its own on the blocking pool.
    auto shared = std::make_shared<std::pair<ProtocolRequest, ResponderPtr>>(std::move(request), std::move(responder));
    state->runtime->post_blocking([state, shared] {
      const ProtocolRequest& req = shared->first;
      // The range is a view into the request's header, which the shared pair keeps alive until the
      // response is made.
      std::optional<std::string_view> range;
      if (const auto* r = req.header("Range")) range = *r;
      shared->second->respond(serve_page_or_file({req.method, req.uri, range}, *state->pages, state->file_allowed,
                                                 origin_of_base(file_url_base())));
    });
    return;
  }
  if (request.header("x-wd-send") != nullptr) {
    // The page gets its answer before the call runs. Clearing the responder keeps the dispatch
    // from answering again, so a later failure shows in the log alone.
    responder->respond(asset_response_headers(200, "application/json", "{}"));
    responder.reset();
  }
  IpcRequest call{std::move(*channel), std::move(request.body), std::move(responder), std::move(request.body_source)};
  // Held until the push, so forget_window can't remove and close the queue between finding it and
  // adding the call.
  std::lock_guard lock(state->queues.mutex);
  auto& queue = state->queues.queues[label];
  if (!queue) {
    queue = std::make_shared<IpcQueue>();
    // The worker's first step is to move to the runtime, so no call runs under this lock. A label
    // used again after forget_window gets a new queue and worker here.
    run_window_worker(state, label, queue).detach();
  }
  queue->push(std::move(call));
}

void forget_window(ProtocolState& state, const std::string& label) {
  std::shared_ptr<IpcQueue> queue;
  {
    std::lock_guard lock(state.queues.mutex);
    auto it = state.queues.queues.find(label);
    if (it == state.queues.queues.end()) return;
    // The queue is taken out under the lock but closed after it, so whatever the closing sets off
    // doesn't run while the map is locked.
    queue = std::move(it->second);
    state.queues.queues.erase(it);
  }
  queue->close();
}

Task<void> run_window_worker(std::shared_ptr<ProtocolState> state, std::string label, std::shared_ptr<IpcQueue> queue) {
  // Off the caller's thread (the user-interface thread) before anything runs.
  co_await schedule(*state->runtime);
  while (true) {
    std::optional<IpcRequest> next = co_await queue->pop();
    // None comes once the queue is closed and empty, which ends the worker.
    if (!next) break;
    Task<void> call = dispatch_ipc_request(state, label, std::move(*next));
    if (!call.ready()) std::move(call).detach();  // waits: goes on as a task of its own
  }
}

Task<void> dispatch_ipc_request(std::shared_ptr<ProtocolState> state, std::string label, IpcRequest request) {
  // These references stay valid across the waits because the coroutine holds its own copy of the
  // state pointer.
  ChannelBackend& backend = *state->backend;
  Host& host = *state->host;
  const std::string& ch = request.channel;
  // Channels that produce no value leave this as it is, so their answer is {"ok": null}.
  Result<json> outcome = json(nullptr);

  Result<CallArgs> decoded = co_await read_call_args(*state->runtime, request);
  if (!decoded) {
    outcome = std::move(decoded).take_error();
  } else if (!ch.empty() && ch.front() == '$') {
    CallArgs& a = *decoded;
    if (ch == "$log") {
      log_page_line(backend, host, label, a.text(0), a.text(1));
    } else if (ch == "$ready") {
      host.on_page_ready(label);
    } else if (ch == "$close") {
      host.close_window_from_page(label);
    } else if (ch == "$button") {
      host.on_caption_button(label, a.text(0));
    } else if (ch == "$titlebar") {
      host.on_titlebar_double_click(label);
    } else if (ch == "$drag") {
      host.start_window_drag(label);
    } else if (ch == "$play") {
      host.play_media(label, arg_whole_number(a, 0));
    } else if (ch == "$eval") {
      host.on_eval_answer(arg_whole_number(a, 0), a.at(1), a.at(2));
    } else if (ch == "$test" && backend.selftest()) {
      outcome = co_await backend.run_test_command(std::move(a));
    } else {
      outcome = fail(ch + " isn't one of " + backend.display_name() + "'s.");
    }
  } else {
    outcome = co_await backend.call_part(ch, std::move(*decoded), label);
  }

  // Failures are logged whether or not someone waits for the answer.
  if (!outcome) backend.log("ipc", label + ": " + ch + ": " + outcome.error().message);
  if (request.responder) request.responder->respond(ipc_answer(outcome));
}

}  // namespace wd
