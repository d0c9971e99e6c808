// Makes a HEIC photo from a picture for the self-test's media: make_heic IN OUT. Ffmpeg can't
// write HEIF, so the picture goes through the engine's own reader and libheif's encoder.
#include <cstdio>

#include "fenn-engine/io/picture_reader.h"
#include "fenn-engine/io/testing/heic_fixture.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_heic IN OUT\n");
    return 2;
  }
  auto picture = fenn::read_picture(argv[1]);
  if (!picture.ok()) {
    std::fprintf(stderr, "make_heic: %s\n", picture.error().display().c_str());
    return 1;
  }
  if (!fenn::testing::write_heic_fixture(argv[2], *picture, 1, {})) {
    std::fprintf(stderr, "make_heic: no HEIC could be written\n");
    return 1;
  }
  return 0;
}
