// Media files written at test time with the project's own writer.
#pragma once

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fenn-engine/io/encoder.h"
#include "fenn-engine/tests/io/helpers.h"

namespace fenn::test {

struct WriteSpec {
  std::uint32_t w = 320, h = 180, fps = 30, frames = 45;
  Codec codec = Codec::H264;
  bool sound = false;
  float left_amp = 0.5f, right_amp = 0.25f;  // a 440 Hz sine on each side
  std::function<Picture(unsigned)> frame = nullptr;  // default: numbered frames
};

// Writes the file; sound is kept 0.1 s ahead of the pictures, as the export does.
inline std::uint64_t write_video(const std::string& path, const WriteSpec& s) {
  EncoderSettings es;
  es.width = s.w, es.height = s.h, es.fps = s.fps, es.bitrate = 2000000, es.codec = s.codec, es.sound = s.sound;
  auto enc = start_sink_writer(path, es, 2);
  EXPECT_TRUE(enc.ok()) << (enc.ok() ? "" : enc.error().debug());
  if (!enc.ok()) return 0;
  const std::uint64_t total_sound = std::uint64_t{s.frames} * 48000 / s.fps;
  std::uint64_t sound_done = 0;
  for (unsigned n = 0; n < s.frames; ++n) {
    while (s.sound && sound_done < total_sound && sound_done * s.fps <= (std::uint64_t{n} + 3) * 48000) {
      std::vector<float> block;
      for (unsigned i = 0; i < 4800 && sound_done < total_sound; ++i, ++sound_done) {
        const double v = std::sin(2 * M_PI * 440.0 * static_cast<double>(sound_done) / 48000.0);
        block.push_back(static_cast<float>(s.left_amp * v));
        block.push_back(static_cast<float>(s.right_amp * v));
      }
      EXPECT_TRUE((*enc)->write_sound(block).ok());
    }
    Picture p = s.frame ? s.frame(n) : number_frame(s.w, s.h, n);
    auto st = (*enc)->write_frame(n, p);
    EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error().debug());
  }
  auto bytes = (*enc)->finish();
  EXPECT_TRUE(bytes.ok()) << (bytes.ok() ? "" : bytes.error().debug());
  return bytes.ok() ? *bytes : 0;
}

// Rewrites the display matrix of every track header (tkhd) of an MP4 file: [a b; c d] in whole
// units, as a phone would store a turn or a mirror.
inline bool patch_display_matrix(const std::string& path, int a, int b, int c, int d) {
  std::vector<std::uint8_t> f = read_bytes(path);
  bool patched = false;
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    f[at] = static_cast<std::uint8_t>(v >> 24), f[at + 1] = static_cast<std::uint8_t>(v >> 16);
    f[at + 2] = static_cast<std::uint8_t>(v >> 8), f[at + 3] = static_cast<std::uint8_t>(v);
  };
  for (std::size_t i = 4; i + 4 <= f.size(); ++i) {
    if (std::memcmp(&f[i], "tkhd", 4) != 0) continue;
    const std::size_t box = i - 4;
    const int version = f[i + 4];
    const std::size_t matrix = box + (version == 1 ? 60 : 48);
    if (matrix + 36 > f.size()) return false;
    const int vals[4] = {a, b, c, d};
    const std::size_t at[4] = {0, 4, 12, 16};
    for (int k = 0; k < 4; ++k) put32(matrix + at[k], static_cast<std::uint32_t>(vals[k] * 65536));
    patched = true;
  }
  write_bytes(path, f);
  return patched;
}

}  // namespace fenn::test
