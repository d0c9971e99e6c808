// The loopback file server on libsoup 3: a SoupServer on a thread and GMainContext of its own.
// Each request is paused, answered by one of 4 reader threads (files are read there, so a whole
// picture never holds up a video's ranges), and finished back on the server's thread. A whole
// file goes out in pieces of kFilePieceBytes, each read on a reader thread as the socket takes
// the one before.
#include <libsoup/soup.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <future>
#include <optional>
#include <thread>

#include "wd-app/file_server.h"
#include "wd-app/file_urls.h"

namespace wd {

struct LocalFileServer::Impl {
  FileAllowed allowed;
  std::string page_origin;
  std::string key;
  uint16_t port = 0;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  SoupServer* server = nullptr;
  GThreadPool* readers = nullptr;
  std::thread thread;
};

namespace {

void free_string(gpointer p) { delete static_cast<std::string*>(p); }

// Work for the reader threads: a request's answer, or the next piece of a whole file.
using ReaderTask = std::function<void()>;
void run_reader_task(gpointer data, gpointer) {
  std::unique_ptr<ReaderTask> task(static_cast<ReaderTask*>(data));
  (*task)();
}
void to_readers(LocalFileServer::Impl* impl, ReaderTask task) {
  g_thread_pool_push(impl->readers, new ReaderTask(std::move(task)), nullptr);
}
// Runs `fn` on the server's thread, always through its loop (g_main_context_invoke would run it
// on the calling thread while no loop runs); dropped unrun, with what it holds, when the server
// ends first.
void to_server(LocalFileServer::Impl* impl, std::function<void()> fn) {
  GSource* idle = g_idle_source_new();
  g_source_set_callback(
      idle,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(idle, impl->context);
  g_source_unref(idle);
}

// A whole file on its way out, piece by piece. Its fields are the server thread's, but for
// the file itself, which readers read with pread. At most two pieces are read and not yet
// written, so a request holds at most 2 x kFilePieceBytes however large the file.
struct FileStream {
  LocalFileServer::Impl* impl = nullptr;
  SoupServerMessage* msg = nullptr;  // valid until `finished`; libsoup holds it until then
  std::shared_ptr<FileBody> file;
  uint64_t asked = 0;      // bytes asked of the readers so far
  uint64_t appended = 0;   // bytes given to the body, in order
  std::map<uint64_t, std::unique_ptr<std::string>> arrived;  // read, waiting for an earlier piece
  int pending = 0;         // pieces asked and not yet written
  bool finished = false;
};

void ask_for_pieces(const std::shared_ptr<FileStream>& st);

// Server thread: a piece came back from a reader. Two readers may finish out of order, so
// pieces wait in `arrived` until the one before them has gone to the body.
void take_piece(const std::shared_ptr<FileStream>& st, uint64_t offset, std::string&& bytes, bool whole) {
  if (st->finished) return;
  SoupMessageBody* body = soup_server_message_get_response_body(st->msg);
  if (!whole) {
    // The file shrank or failed under us: the length already sent can't be kept, so the
    // connection is closed and the client sees a short body rather than wrong bytes.
    if (GSocket* socket = soup_server_message_get_socket(st->msg)) g_socket_shutdown(socket, TRUE, TRUE, nullptr);
    soup_message_body_complete(body);
    soup_server_message_unpause(st->msg);
    st->finished = true;  // nothing more goes to this body
    return;
  }
  st->arrived.emplace(offset, std::make_unique<std::string>(std::move(bytes)));
  bool appended = false;
  for (auto it = st->arrived.begin(); it != st->arrived.end() && it->first == st->appended;
       it = st->arrived.erase(it)) {
    std::string* raw = it->second.release();
    st->appended += raw->size();
    GBytes* b = g_bytes_new_with_free_func(raw->data(), raw->size(), free_string, raw);
    soup_message_body_append_bytes(body, b);
    g_bytes_unref(b);
    appended = true;
  }
  if (!appended) return;
  if (st->appended == st->file->length) soup_message_body_complete(body);
  soup_server_message_unpause(st->msg);
}

// Server thread: keeps two pieces on their way while any of the file is left to ask for.
void ask_for_pieces(const std::shared_ptr<FileStream>& st) {
  while (!st->finished && st->pending < 2 && st->asked < st->file->length) {
    const uint64_t offset = st->asked;
    const uint64_t count = std::min(kFilePieceBytes, st->file->length - offset);
    st->asked += count;
    ++st->pending;
    to_readers(st->impl, [st, offset, count] {
      auto bytes = std::make_shared<std::string>(count, '\0');
      uint64_t got = 0;
      while (got < count) {
        ssize_t n = ::pread(st->file->fd, bytes->data() + got, count - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<uint64_t>(n);
      }
      const bool whole = got == count;
      to_server(st->impl, [st, offset, bytes, whole] { take_piece(st, offset, std::move(*bytes), whole); });
    });
  }
}

// Server thread: sends a whole file's headers and starts its pieces; the message stays paused
// until the first piece is there.
void start_file_stream(LocalFileServer::Impl* impl, SoupServerMessage* msg, std::shared_ptr<FileBody> file) {
  SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
  soup_message_headers_set_content_length(out, static_cast<goffset>(file->length));
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  const bool head = std::string_view(soup_server_message_get_method(msg)) == "HEAD";
  if (head || file->length == 0) {
    soup_message_body_complete(body);
    soup_server_message_unpause(msg);
    return;
  }
  soup_message_body_set_accumulate(body, FALSE);  // a written piece is let go at once
  auto st = std::make_shared<FileStream>();
  st->impl = impl;
  st->msg = msg;
  st->file = std::move(file);
  const auto hold = [](const std::shared_ptr<FileStream>& s) { return new std::shared_ptr<FileStream>(s); };
  const GClosureNotify drop = [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<FileStream>*>(data); };
  g_signal_connect_data(msg, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
                          auto& s = *static_cast<std::shared_ptr<FileStream>*>(data);
                          --s->pending;
                          ask_for_pieces(s);
                        }),
                        hold(st), drop, static_cast<GConnectFlags>(0));
  g_signal_connect_data(msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
                          (*static_cast<std::shared_ptr<FileStream>*>(data))->finished = true;
                        }),
                        hold(st), drop, static_cast<GConnectFlags>(0));
  ask_for_pieces(st);
}

struct Job {
  ~Job() { g_object_unref(msg); }
  LocalFileServer::Impl* impl;
  SoupServerMessage* msg;  // referenced while the job lives
  std::string method, path;
  std::optional<std::string> origin, range;
  FileServerAnswer answer;
};

// Server thread: sets the answer and lets the message go on.
void finish_job(std::unique_ptr<Job> job) {
  HttpResponse& r = job->answer.response;
  SoupServerMessage* msg = job->msg;
  soup_server_message_set_status(msg, static_cast<guint>(r.status), nullptr);
  SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
  for (const auto& [name, value] : r.headers) soup_message_headers_append(out, name.c_str(), value.c_str());
  if (job->answer.file) {
    start_file_stream(job->impl, msg, std::move(job->answer.file));
  } else {
    auto* body = new std::string(std::move(r.body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), free_string, body);
    soup_message_headers_set_content_length(out, static_cast<goffset>(g_bytes_get_size(bytes)));
    if (g_bytes_get_size(bytes) > 0) soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes);
    g_bytes_unref(bytes);
    soup_server_message_unpause(msg);
  }
}

// Reader thread: the rules, the file and the range.
void answer_job(std::unique_ptr<Job> job) {
  FileServerRequest req;
  req.method = job->method;
  req.path = job->path;
  if (job->origin) req.origin = *job->origin;
  if (job->range) req.range = *job->range;
  job->answer = answer_file_server_request(req, job->impl->key, job->impl->page_origin, job->impl->allowed);
  LocalFileServer::Impl* impl = job->impl;
  auto shared = std::make_shared<std::unique_ptr<Job>>(std::move(job));
  to_server(impl, [shared] { finish_job(std::move(*shared)); });
}

void on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  auto* impl = static_cast<LocalFileServer::Impl*>(data);
  SoupMessageHeaders* in = soup_server_message_get_request_headers(msg);
  const char* origin = soup_message_headers_get_one(in, "Origin");
  const char* range = soup_message_headers_get_one(in, "Range");
  const char* method = soup_server_message_get_method(msg);
  const char* path = g_uri_get_path(soup_server_message_get_uri(msg));
  // libsoup's server hands the path decoded already (whatever the URI's flags say). Written out
  // again in the pages' form, the rules decode it exactly once: "50%25.png" is the file
  // "50%.png", and "k%2520m.png" the file "k%20m.png", never "k m.png".
  std::string encoded = encode_file_path(path ? path : "");
  auto* job = new Job{impl, SOUP_SERVER_MESSAGE(g_object_ref(msg)), method ? method : "", std::move(encoded),
                      std::nullopt, std::nullopt, {}};
  if (origin) job->origin = origin;
  if (range) job->range = range;
  soup_server_message_pause(msg);
  to_readers(impl, [job] { answer_job(std::unique_ptr<Job>(job)); });
}

}  // namespace

Result<std::unique_ptr<LocalFileServer>> LocalFileServer::start(FileAllowed allowed, std::string page_origin) {
  auto impl = std::make_unique<Impl>();
  impl->allowed = std::move(allowed);
  impl->page_origin = std::move(page_origin);
  impl->key = new_file_server_key();
  impl->context = g_main_context_new();
  impl->loop = g_main_loop_new(impl->context, FALSE);
  impl->readers = g_thread_pool_new(run_reader_task, nullptr, 4, FALSE, nullptr);

  std::promise<std::string> started;  // "" once listening, else the error text
  auto ready = started.get_future();
  Impl* p = impl.get();
  impl->thread = std::thread([p, &started] {
    g_main_context_push_thread_default(p->context);
    p->server = soup_server_new("server-header", nullptr, nullptr);
    soup_server_add_handler(p->server, nullptr, on_request, p, nullptr);
    GError* error = nullptr;
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    gboolean ok = soup_server_listen(p->server, address, static_cast<SoupServerListenOptions>(0), &error);
    g_object_unref(address);
    g_object_unref(loopback);
    if (!ok) {
      started.set_value(std::string("the file server couldn't listen: ") + (error ? error->message : "unknown error"));
      if (error) g_error_free(error);
      g_object_unref(p->server);
      p->server = nullptr;
      g_main_context_pop_thread_default(p->context);
      return;
    }
    GSList* uris = soup_server_get_uris(p->server);
    if (uris) p->port = static_cast<uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    started.set_value("");
    g_main_loop_run(p->loop);
    soup_server_disconnect(p->server);
    g_object_unref(p->server);
    p->server = nullptr;
    g_main_context_pop_thread_default(p->context);
  });
  std::string failure = ready.get();
  if (!failure.empty()) {
    impl->thread.join();
    g_thread_pool_free(impl->readers, FALSE, TRUE);
    g_main_loop_unref(impl->loop);
    g_main_context_unref(impl->context);
    impl->loop = nullptr;
    impl->context = nullptr;
    return fail(failure);
  }
  return std::unique_ptr<LocalFileServer>(new LocalFileServer(std::move(impl)));
}

LocalFileServer::LocalFileServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LocalFileServer::~LocalFileServer() {
  if (!impl_) return;
  // The loop ends first, so nothing new reaches the readers; then the readers finish what they
  // hold. What they send back stays queued on the ended loop's context and goes with it.
  GSource* quit = g_idle_source_new();
  g_source_set_callback(
      quit,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      impl_->loop, nullptr);
  g_source_attach(quit, impl_->context);
  g_source_unref(quit);
  if (impl_->thread.joinable()) impl_->thread.join();
  g_thread_pool_free(impl_->readers, FALSE, TRUE);
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
}

uint16_t LocalFileServer::port() const { return impl_->port; }
const std::string& LocalFileServer::key() const { return impl_->key; }
std::string LocalFileServer::base() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/" + impl_->key;
}

}  // namespace wd
