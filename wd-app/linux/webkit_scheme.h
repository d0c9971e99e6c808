// The program's URL scheme on WebKitGTK: every request of every web view goes to the channel
// protocol, with the label of the window whose web view sent it. Answers may come from any
// thread; each request is finished on the user-interface thread, with Content-Type and
// Content-Length set in its headers (WebKit hides them from scripts otherwise).
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "wd-app/protocol.h"

namespace wd {

// A request's body as WebKit hands it over (a stream of its own, with its own reference), read
// later on whichever thread takes the call up.
class StreamBody final : public BodySource {
 public:
  explicit StreamBody(GInputStream* stream);
  ~StreamBody() override;
  StreamBody(const StreamBody&) = delete;
  StreamBody& operator=(const StreamBody&) = delete;
  std::optional<uint64_t> size() const override { return size_; }
  std::optional<std::string> read(size_t cap) override;

 private:
  GInputStream* stream_;
  std::optional<uint64_t> size_;
};

// Registers the scheme (secure, CORS-enabled) on the context. Call once, on the UI thread.
void register_protocol_scheme(WebKitWebContext* context, const std::string& scheme,
                              std::shared_ptr<ProtocolState> state);

// The label requests from this web view carry.
void set_web_view_label(WebKitWebView* view, const std::string& label);
std::string web_view_label(WebKitWebView* view);

}  // namespace wd
