// Fuzzes the export request: the options, then the request with its project, data URLs, text
// scales and Base64 grade tables. Every refusal must carry a sentence.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fenn-engine/project/base64.h"
#include "fenn-engine/project/export_request.h"
#include "fenn-engine/project/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)fenn::decode_data_url(text);
  auto doc = fenn::parse_json(text);
  if (!doc) return 0;
  fenn::Options options;
  options.short_side = 1080;
  options.fps = 30;
  if (doc->is_object() && doc->contains("options")) {
    auto read = fenn::Options::deserialize((*doc)["options"]);
    if (read) options = *read;
  }
  auto req = fenn::read_export_request(*doc, options);
  if (!req && req.error().sentence.empty()) __builtin_trap();
  if (req) {
    for (const auto& [id, stages] : req->grades) {
      for (const auto& s : stages) {
        if (s.lut.size() != fenn::kGradeTableBytes) __builtin_trap();
      }
    }
  }
  return 0;
}
