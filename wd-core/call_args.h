// CallArgs: the arguments of a channel call, a list of JSON values and the byte blobs sent
// beside them, and decode_ipc_body, which reads them from a page's message body:
//   4 bytes little-endian n | n bytes of JSON {"args": [...], "sizes": [...]} | the blobs
// A page's bytes stand in "args" as {"$bytes": i}; blob i is blobs()[i].
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wd-core/json.h"
#include "wd-core/result.h"

namespace wd {

using Blobs = std::shared_ptr<const std::vector<std::string>>;

class CallArgs {
 public:
  CallArgs() = default;
  explicit CallArgs(std::vector<Json> args, Blobs blobs = nullptr)
      : args_(std::move(args)), blobs_(std::move(blobs)) {}
  // In-program calls: null gives no arguments, an array its elements, anything else one.
  static CallArgs from_value(const Json& value);

  size_t size() const { return args_.size(); }
  const std::vector<Json>& list() const { return args_; }
  // Argument i; past the end reads as null.
  const Json& at(size_t i) const;
  // Argument i moved out (null left in its place); past the end null.
  Json take(size_t i);
  // null gives "", a string itself, anything else its compact JSON text.
  std::string text(size_t i) const;
  // null false; a boolean itself; a number true unless 0; a string true unless empty; arrays
  // and objects true.
  bool flag(size_t i) const;
  // A finite number: a JSON number, or a string (trimmed of Unicode white space) that parses as
  // a decimal floating-point number.
  std::optional<double> number(size_t i) const;
  // The shared blob list (never null).
  const std::vector<std::string>& blobs() const;
  const Blobs& shared_blobs() const { return blobs_; }

 private:
  std::vector<Json> args_;
  Blobs blobs_;
};

// The largest body a page may send: 256 MiB. The largest real call is an export of a big
// project: each distinct colour-grade stage is a 143,748-byte table sent as 191,664 characters
// of Base64; each text clip a PNG data URL, measured at 130-185 kB for a 1080 x 1920 picture
// and 0.7-0.9 MB for a moving text's sprite drawn at 4x (sprites are capped at 4096 pixels a
// side). 300 distinct stages and 100 sprites at 4x come to about 58 + 90 MB, still well under
// the cap; a body above it is refused before it is read.
inline constexpr size_t kMaxIpcBodyBytes = size_t{256} << 20;

// "{display name} couldn't read that message.": the one answer to a body that can't be read.
Error ipc_body_error();

// Every failure answers ipc_body_error(), a body over kMaxIpcBodyBytes too. A repeated key in
// the JSON is refused too (which of two values was meant can't be told).
Result<CallArgs> decode_ipc_body(std::string_view body);

// Builds a body in the same form (pages' shim does this in JavaScript; tests and fuzzing use it).
std::string encode_ipc_body(const Json& args, const std::vector<std::string>& blobs);

}  // namespace wd
