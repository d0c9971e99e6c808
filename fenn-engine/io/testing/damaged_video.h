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

// x264's High 4:2:2 profile from 10-bit 4:2:2 pictures, in MOV with AAC sound, at 1920x1080 and
// ten frames: the x264 of Debian 12 writes pictures of this size so that no decoder reads them.
// FFmpeg's decoder gives three plain green pictures without a word, and only then refuses the
// rest. Empty when ffmpeg fails or when this machine's x264 writes a file that decodes whole.
inline std::string write_x264_422_video(const std::string& dir) {
  const std::string path = dir + "/x264-422.mov";
  const std::string cmd =
      "ffmpeg -hide_banner -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=30:d=0.34 -f lavfi -i "
      "sine=d=0.34 -pix_fmt yuv422p10le -c:v libx264 -profile:v high422 -c:a aac -shortest '" + path + "'";
  if (std::system(cmd.c_str()) != 0 || !ffmpeg_reports_errors(path)) return {};
  return path;
}

// A small H.264 MP4 (no B-frames, 12 pictures) whose picture number `picture` (0 is the first)
// has the middle third of its slice overwritten: the decoder conceals what it lost and says so on
// that frame. Empty when ffmpeg fails or the picture's slice is not found.
inline std::string write_overwritten_slice_video(const std::string& dir, int picture = 0) {
  const std::string path = dir + "/overwritten-" + std::to_string(picture) + ".mp4";
  const std::string cmd =
      "ffmpeg -hide_banner -nostdin -v error -y -f lavfi -i testsrc2=s=320x180:r=30:d=0.4 -c:v libx264 -bf 0 '" +
      path + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  std::vector<std::uint8_t> f;
  {
    std::ifstream in(path, std::ios::binary);
    f.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string mdat = "mdat";
  auto box = std::search(f.begin(), f.end(), mdat.begin(), mdat.end());
  if (box == f.end() || box - f.begin() < 4) return {};
  const std::size_t start = static_cast<std::size_t>(box - f.begin()) - 4;
  const std::size_t box_size = std::size_t{f[start]} << 24 | std::size_t{f[start + 1]} << 16 |
                               std::size_t{f[start + 2]} << 8 | f[start + 3];
  const std::size_t end = std::min(f.size(), start + box_size);
  // The samples' NAL units, one after another, each after its 4-byte length.
  int slices = 0;
  for (std::size_t at = start + 8; at + 5 <= end;) {
    const std::size_t len = std::size_t{f[at]} << 24 | std::size_t{f[at + 1]} << 16 | std::size_t{f[at + 2]} << 8 | f[at + 3];
    if (len == 0 || at + 4 + len > end) return {};
    const int type = f[at + 4] & 0x1f;
    if ((type == 1 || type == 5) && slices++ == picture) {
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
