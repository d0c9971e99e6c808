// The channel protocol over the program's scheme: every request of a web view arrives at
// handle_protocol_request. "/__ipc/<channel>" paths are channel calls, put on the calling window's
// queue; everything else goes to the page server on the blocking pool.
//
// Ordering: one queue and one worker per window label. The worker starts each call in arrival
// order and runs it inline until it first waits; a call that finishes at once has answered before
// the next call of that window begins; a call that waits goes on as a task of its own.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "wd-app/host.h"
#include "wd-app/page_server.h"
#include "wd-app/page_set.h"
#include "wd-app/responder.h"
#include "wd-core/async/queue.h"
#include "wd-core/async/runtime.h"
#include "wd-core/async/task.h"
#include "wd-core/call_args.h"
#include "wd-core/json.h"
#include "wd-core/result.h"

namespace wd {

// What the protocol needs of the application core: routing a call to the part that owns the
// channel, the self-test's commands, facts and the log. CtxChannelBackend (ctx_backend.h) is the
// program's; tests give scripted parts.
class ChannelBackend {
 public:
  virtual ~ChannelBackend() = default;
  // route_call with the window label as the caller: the part's JSON value or an error text.
  virtual Task<Result<Json>> call_part(std::string channel, CallArgs args, std::string caller) = 0;
  // The "$test" channel, reached only in self-test mode.
  virtual Task<Result<Json>> run_test_command(CallArgs args) = 0;
  virtual bool selftest() const = 0;
  virtual std::string display_name() const = 0;
  virtual void log(std::string_view tag, std::string text) = 0;
};

struct IpcRequest {
  std::string channel;
  std::string body;
  ResponderPtr responder;  // null when the call was sent with "x-wd-send" (answered already)
  std::shared_ptr<BodySource> body_source = {};  // the body still to read, when set
};

// Bodies up to this size are read and decoded by the window's worker as the call starts; a
// larger one (or one of unknown size) on the blocking pool, so the window's later calls go on
// meanwhile. Above kMaxIpcBodyBytes a body is refused unread.
inline constexpr uint64_t kInlineBodyBytes = 1 << 20;

using IpcQueue = AsyncQueue<IpcRequest>;

struct WindowQueues {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<IpcQueue>> queues;
};

struct ProtocolState {
  std::shared_ptr<Runtime> runtime;
  std::shared_ptr<ChannelBackend> backend;
  std::shared_ptr<Host> host;
  std::shared_ptr<const PageSet> pages;
  FileAllowed file_allowed;
  WindowQueues queues;
};

// Returns at once; never waits for a call or a file.
void handle_protocol_request(const std::shared_ptr<ProtocolState>& state, const std::string& label,
                             ProtocolRequest request, ResponderPtr responder);

// The window is gone: its queue is closed; its worker answers what is queued and ends.
void forget_window(ProtocolState& state, const std::string& label);

Task<void> run_window_worker(std::shared_ptr<ProtocolState> state, std::string label,
                             std::shared_ptr<IpcQueue> queue);

Task<void> dispatch_ipc_request(std::shared_ptr<ProtocolState> state, std::string label, IpcRequest request);

// "$log": the "page" log line, and in self-test mode the host's page-line list.
void log_page_line(ChannelBackend& backend, Host& host, const std::string& label, const std::string& level,
                   const std::string& text);

// Argument i as a whole number: not a finite number, or negative, gives 0; 2^64 and above give
// 2^64 - 1; otherwise the value with its fraction dropped.
uint64_t arg_whole_number(const CallArgs& args, size_t i);

// The answer of a call that waits: {"ok": value} or {"error": text}, compact, as application/json.
HttpResponse ipc_answer(const Result<Json>& outcome);

}  // namespace wd
