// A request from a web view on the program's scheme, and the one-shot way to answer it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "wd-app/http_response.h"

namespace wd {

struct ProtocolRequest {
  std::string method;
  std::string uri;
  std::vector<HttpHeader> headers;
  std::string body;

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
