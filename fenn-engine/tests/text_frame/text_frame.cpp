// fenn_text_frame REQUEST.json OUT.png SECONDS
// Reads an export request the way the export channel does and saves the frame at SECONDS as a
// PNG, so that the page tests can check a text picture the pages drew against what the export
// makes of it. Prints each text picture's decoded size and text scale as JSON; a refused request
// prints its sentence and exits with 1.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "fenn-engine/export/png_read.h"
#include "fenn-engine/export/save_frame.h"
#include "fenn-engine/project/export_request.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: fenn_text_frame REQUEST.json OUT.png SECONDS\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  auto json = fenn::parse_json(text);
  if (!json) {
    std::cout << "not JSON: " << json.error() << "\n";
    return 1;
  }
  auto request = fenn::read_export_request(*json, fenn::Options{});
  if (!request) {
    std::cout << request.error().sentence << "\n";
    return 1;
  }
  fenn::Json out = fenn::Json::object();
  for (const auto& [id, bytes] : request->texts) {
    auto picture = fenn::decode_png_rgba(bytes);
    out["texts"][id] = picture ? fenn::Json::array({picture->width, picture->height}) : fenn::Json();
  }
  for (const auto& [id, scale] : request->textScales) out["textScales"][id] = scale;

  auto png = fenn::save_frame_png(*request, std::strtod(argv[3], nullptr), fenn::StopFlag{});
  if (!png.ok()) {
    std::cout << png.error().display() << "\n";
    return 1;
  }
  std::ofstream(argv[2], std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                                 static_cast<std::streamsize>(png->size()));
  std::cout << out.dump() << "\n";
  return 0;
}
