// A request from a web view on the program's scheme, and the one-shot way to answer it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wd-app/http_response.h"

namespace wd {

// A request body the web view still holds, read only when the call is taken up: never on the
// user-interface thread, which hands requests over and goes on.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // The body's length when it is known without reading it.
  virtual std::optional<uint64_t> size() const = 0;
  // The whole body; none when it is longer than `cap` (reading stops there) or can't be read.
  virtual std::optional<std::string> read(size_t cap) = 0;
};

struct ProtocolRequest {
  std::string method;
  std::string uri;
  std::vector<HttpHeader> headers;
  std::string body;
  std::shared_ptr<BodySource> body_source = {};  // when set, the body is still to be read from it

  // First header with this name, compared without case; nullptr when absent.
  const std::string* header(std::string_view name) const;
};

// Takes exactly one answer, from any thread, possibly later. The web-view glue finishes the
// request on the user-interface thread itself.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void respond(HttpResponse response) = 0;
};
using ResponderPtr = std::unique_ptr<Responder>;

}  // namespace wd
