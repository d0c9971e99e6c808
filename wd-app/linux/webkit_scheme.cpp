#include "wd-app/linux/webkit_scheme.h"

#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <algorithm>

namespace wd {
namespace {

constexpr const char* kLabelKey = "wd-label";

// Finishes one scheme request on the user-interface thread; holds a reference to the request
// until then. A request dropped unanswered is finished with an empty 500 so the page never hangs.
class SchemeResponder : public Responder {
 public:
  explicit SchemeResponder(WebKitURISchemeRequest* request) : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  ~SchemeResponder() override {
    if (request_) respond(asset_response_headers(500, "text/plain", {}));
  }

  void respond(HttpResponse response) override {
    if (!request_) return;
    auto* job = new Job{request_, std::move(response)};
    request_ = nullptr;
    // Always queued on the main loop: from another thread, g_main_context_invoke would run the
    // finish right there whenever the loop was not running at that moment.
    g_idle_add_full(G_PRIORITY_DEFAULT, &finish, job, nullptr);
  }

 private:
  struct Job {
    WebKitURISchemeRequest* request;
    HttpResponse response;
  };

  static void free_body(gpointer p) { delete static_cast<std::string*>(p); }

  // A whole local file is read by WebKit from its own descriptor (a copy, at the file's start),
  // piece by piece; anything else is the bytes in memory.
  static GInputStream* body_stream(HttpResponse& r, gsize& size) {
    if (r.file) {
      int fd = ::dup(r.file->fd);
      if (fd >= 0 && ::lseek(fd, 0, SEEK_SET) == 0) {
        size = static_cast<gsize>(r.file->length);
        return g_unix_input_stream_new(fd, TRUE);
      }
      if (fd >= 0) ::close(fd);
      r = asset_response_headers(404, "text/plain", {});
    }
    auto* body = new std::string(std::move(r.body));
    size = body->size();
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), size, free_body, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    return stream;
  }

  static gboolean finish(gpointer data) {
    std::unique_ptr<Job> job(static_cast<Job*>(data));
    HttpResponse& r = job->response;
    gsize size = 0;
    GInputStream* stream = body_stream(r, size);
    WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(r.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : r.headers) {
      soup_message_headers_append(headers, name.c_str(), value.c_str());
      if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
        webkit_uri_scheme_response_set_content_type(answer, value.c_str());
      }
    }
    soup_message_headers_set_content_length(headers, static_cast<goffset>(size));
    webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(job->request, answer);
    g_object_unref(answer);
    g_object_unref(job->request);
    return G_SOURCE_REMOVE;
  }

  WebKitURISchemeRequest* request_;
};

}  // namespace

StreamBody::StreamBody(GInputStream* stream) : stream_(G_INPUT_STREAM(g_object_ref(stream))) {
  // A body in memory (as fetch() bodies come) is seekable: its length is known unread.
  if (G_IS_SEEKABLE(stream_) && g_seekable_can_seek(G_SEEKABLE(stream_)) &&
      g_seekable_seek(G_SEEKABLE(stream_), 0, G_SEEK_END, nullptr, nullptr)) {
    goffset end = g_seekable_tell(G_SEEKABLE(stream_));
    if (g_seekable_seek(G_SEEKABLE(stream_), 0, G_SEEK_SET, nullptr, nullptr) && end >= 0)
      size_ = static_cast<uint64_t>(end);
  }
}

StreamBody::~StreamBody() { g_object_unref(stream_); }

std::optional<std::string> StreamBody::read(size_t cap) {
  std::string body;
  if (size_) body.reserve(static_cast<size_t>(std::min<uint64_t>(*size_, cap)));
  char buf[65536];
  while (true) {
    GError* error = nullptr;
    gssize n = g_input_stream_read(stream_, buf, sizeof buf, nullptr, &error);
    if (n < 0) {
      g_error_free(error);
      return std::nullopt;
    }
    if (n == 0) return body;
    if (body.size() + static_cast<size_t>(n) > cap) return std::nullopt;
    body.append(buf, static_cast<size_t>(n));
  }
}

namespace {

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& state = *static_cast<std::shared_ptr<ProtocolState>*>(data);
  ProtocolRequest req;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  req.method = method ? method : "GET";
  req.uri = webkit_uri_scheme_request_get_uri(request);
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, h);
    const char* name;
    const char* value;
    while (soup_message_headers_iter_next(&it, &name, &value)) req.headers.emplace_back(name, value);
  }
  // The body is read by the call's worker, not here.
  if (GInputStream* in = webkit_uri_scheme_request_get_http_body(request)) {
    req.body_source = std::make_shared<StreamBody>(in);
    g_object_unref(in);
  }
  std::string label = web_view_label(webkit_uri_scheme_request_get_web_view(request));
  handle_protocol_request(state, label, std::move(req), std::make_unique<SchemeResponder>(request));
}

void free_state(gpointer p) { delete static_cast<std::shared_ptr<ProtocolState>*>(p); }

}  // namespace

void register_protocol_scheme(WebKitWebContext* context, const std::string& scheme, std::shared_ptr<ProtocolState> state) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request,
                                         new std::shared_ptr<ProtocolState>(std::move(state)), free_state);
}

void set_web_view_label(WebKitWebView* view, const std::string& label) {
  g_object_set_data_full(G_OBJECT(view), kLabelKey, g_strdup(label.c_str()), g_free);
}

std::string web_view_label(WebKitWebView* view) {
  if (!view) return {};
  const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), kLabelKey));
  return label ? label : "";
}

}  // namespace wd
