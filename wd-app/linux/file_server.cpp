// The loopback file server on libsoup 3: a SoupServer on a thread and GMainContext of its own.
// Each request is paused, answered by one of 4 reader threads (files are read there, so a whole
// picture never holds up a video's ranges), and finished back on the server's thread.
#include <libsoup/soup.h>

#include <future>
#include <optional>
#include <thread>

#include "wd-app/file_server.h"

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

struct Job {
  LocalFileServer::Impl* impl;
  SoupServerMessage* msg;  // referenced until finished
  std::string method, path;
  std::optional<std::string> origin, range;
  HttpResponse response;
};

// Server thread: sets the answer and lets the message go on.
gboolean finish_job(gpointer data) {
  std::unique_ptr<Job> job(static_cast<Job*>(data));
  HttpResponse& r = job->response;
  SoupServerMessage* msg = job->msg;
  soup_server_message_set_status(msg, static_cast<guint>(r.status), nullptr);
  SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
  for (const auto& [name, value] : r.headers) soup_message_headers_append(out, name.c_str(), value.c_str());
  auto* body = new std::string(std::move(r.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), free_string, body);
  soup_message_headers_set_content_length(out, static_cast<goffset>(g_bytes_get_size(bytes)));
  soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes);
  g_bytes_unref(bytes);
  soup_server_message_unpause(msg);
  g_object_unref(msg);
  return G_SOURCE_REMOVE;
}

// Reader thread: the rules, the file and the range.
void answer_job(gpointer data, gpointer) {
  auto* job = static_cast<Job*>(data);
  FileServerRequest req;
  req.method = job->method;
  req.path = job->path;
  if (job->origin) req.origin = *job->origin;
  if (job->range) req.range = *job->range;
  job->response = answer_file_server_request(req, job->impl->key, job->impl->page_origin, job->impl->allowed);
  g_main_context_invoke(job->impl->context, finish_job, job);
}

void on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  auto* impl = static_cast<LocalFileServer::Impl*>(data);
  SoupMessageHeaders* in = soup_server_message_get_request_headers(msg);
  const char* origin = soup_message_headers_get_one(in, "Origin");
  const char* range = soup_message_headers_get_one(in, "Range");
  const char* method = soup_server_message_get_method(msg);
  const char* path = g_uri_get_path(soup_server_message_get_uri(msg));
  auto* job = new Job{impl, SOUP_SERVER_MESSAGE(g_object_ref(msg)), method ? method : "", path ? path : "",
                      std::nullopt, std::nullopt, {}};
  if (origin) job->origin = origin;
  if (range) job->range = range;
  soup_server_message_pause(msg);
  g_thread_pool_push(impl->readers, job, nullptr);
}

}  // namespace

Result<std::unique_ptr<LocalFileServer>> LocalFileServer::start(FileAllowed allowed, std::string page_origin) {
  auto impl = std::make_unique<Impl>();
  impl->allowed = std::move(allowed);
  impl->page_origin = std::move(page_origin);
  impl->key = new_file_server_key();
  impl->context = g_main_context_new();
  impl->loop = g_main_loop_new(impl->context, FALSE);
  impl->readers = g_thread_pool_new(answer_job, nullptr, 4, FALSE, nullptr);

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
  // Readers finish what they hold first; their answers are queued before the loop's end.
  g_thread_pool_free(impl_->readers, FALSE, TRUE);
  g_main_context_invoke(impl_->context, [](gpointer loop) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }, impl_->loop);
  if (impl_->thread.joinable()) impl_->thread.join();
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
}

uint16_t LocalFileServer::port() const { return impl_->port; }
const std::string& LocalFileServer::key() const { return impl_->key; }
std::string LocalFileServer::base() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/" + impl_->key;
}

}  // namespace wd
