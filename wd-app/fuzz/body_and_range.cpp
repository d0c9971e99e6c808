// Fuzzes what a page or another local program can send: the channel message body, the Range
// header against a file length, and the page-address path encoding.
// First byte picks the target; the rest is the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "wd-app/file_urls.h"
#include "wd-app/page_server.h"
#include "wd-core/call_args.h"
#include "wd-core/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      auto args = wd::decode_ipc_body(in);
      if (args) {
        size_t total = 0;
        for (const auto& b : args->blobs()) total += b.size();
        if (total > in.size()) std::abort();  // blobs come out of the body, never more
        for (size_t i = 0; i <= args->size(); ++i) {
          (void)args->text(i);
          (void)args->number(i);
        }
      }
      break;
    }
    case 1: {
      // Eight bytes of file length, then the header value.
      if (in.size() < 8) return 0;
      uint64_t len = 0;
      for (int i = 0; i < 8; ++i) len = (len << 8) | static_cast<uint8_t>(in[i]);
      auto r = wd::parse_range(in.substr(8), len);
      if (r && (r->end < r->start || r->end >= len || r->end - r->start + 1 > wd::kMaxRangeBytes)) std::abort();
      break;
    }
    default: {
      std::string encoded = wd::encode_file_path(in);
      auto back = wd::percent_decode_text(encoded);
      bool decodable = wd::is_valid_utf8(in) && in.find('\0') == std::string_view::npos;
      if (decodable != back.has_value() || (back && *back != in)) std::abort();
      (void)wd::percent_decode_text(in);
      break;
    }
  }
  return 0;
}
