// Videos whose frames no decoder reads whole, made at test time with ffmpeg: what the engine does
// with frames it can't decode is tested on them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fenn::fixtures {

// Whether ffmpeg's own decoder reports errors reading the file through (concealed ones it tells
// only among its notes).
inline bool ffmpeg_reports_errors(const std::string& path) {
  const std::string cmd = "ffmpeg -hide_banner -nostdin -v info -i '" + path + "' -f null - 2>&1 | grep -qi error";
  return std::system(cmd.c_str()) == 0;
}

// x264's High 4:2:2 profile from 10-bit 4:2:2 pictures, in MOV with AAC sound, at 1280x720 and
// three frames: the x264 of Debian 12 writes pictures of this size so that no decoder reads
// them (ffmpeg fails on every frame and conceals the rest in green). Empty when ffmpeg fails or
// when this machine's x264 writes a file that decodes whole.
inline std::string write_x264_422_video(const std::string& dir) {
  const std::string path = dir + "/x264-422.mov";
  const std::string cmd =
      "ffmpeg -hide_banner -nostdin -v error -y -f lavfi -i testsrc2=s=1280x720:r=30:d=0.1 -f lavfi -i "
      "sine=d=0.1 -pix_fmt yuv422p10le -c:v libx264 -profile:v high422 -c:a aac -shortest '" + path + "'";
  if (std::system(cmd.c_str()) != 0 || !ffmpeg_reports_errors(path)) return {};
  return path;
}

// A small H.264 MP4 (no B-frames) whose first picture has the middle third of its slice
// overwritten: the decoder conceals what it lost and says so on the frame. Empty when ffmpeg
// fails or the picture's slice is not found.
inline std::string write_overwritten_slice_video(const std::string& dir) {
  const std::string path = dir + "/overwritten.mp4";
  const std::string cmd =
      "ffmpeg -hide_banner -nostdin -v error -y -f lavfi -i testsrc2=s=320x180:r=30:d=0.2 -c:v libx264 -bf 0 '" +
      path + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  std::vector<std::uint8_t> f;
  {
    std::ifstream in(path, std::ios::binary);
    f.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string mdat = "mdat";
  auto box = std::search(f.begin(), f.end(), mdat.begin(), mdat.end());
  if (box == f.end()) return {};
  // The first sample's NAL units, each after its 4-byte length: SEI first, then the IDR slice.
  std::size_t at = static_cast<std::size_t>(box - f.begin()) + 4;
  while (at + 5 <= f.size()) {
    const std::size_t len = std::size_t{f[at]} << 24 | std::size_t{f[at + 1]} << 16 | std::size_t{f[at + 2]} << 8 | f[at + 3];
    if (len == 0 || at + 4 + len > f.size()) return {};
    if ((f[at + 4] & 0x1f) == 5) {
      for (std::size_t i = at + 4 + len / 3; i < at + 4 + 2 * len / 3; ++i) f[i] = 0xff;
      std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(f.data()),
                                                                     static_cast<std::streamsize>(f.size()));
      return ffmpeg_reports_errors(path) ? path : std::string();
    }
    at += 4 + len;
  }
  return {};
}

}  // namespace fenn::fixtures
