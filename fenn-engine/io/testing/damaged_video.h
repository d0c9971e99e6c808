// Videos whose frames no decoder reads whole, made at test time with ffmpeg: what the engine does
// with frames it can't decode is tested on them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace fenn::fixtures {

inline std::vector<std::uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void put_file_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A packet of a file as ffprobe places it: its presentation second, and where its bytes are.
struct PacketPlace {
  double t = 0;
  std::size_t pos = 0;
  std::size_t size = 0;
};

// The packets of the stream ffprobe's `stream` picks ("v:0", "a:0").
inline std::vector<PacketPlace> packets_of(const std::string& path, const std::string& stream = "v:0") {
  std::vector<PacketPlace> out;
  const std::string cmd = "ffprobe -v error -select_streams " + stream +
                          " -show_entries packet=pts_time,pos,size -of csv=p=0 '" + path + "'";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char line[256];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    PacketPlace k;
    unsigned long long size = 0, pos = 0;
    if (std::sscanf(line, "%lf,%llu,%llu", &k.t, &size, &pos) == 3) {
      k.size = size;
      k.pos = pos;
      out.push_back(k);
    }
  }
  ::pclose(p);
  return out;
}

// The [begin, end) of the first top-level box of the type; {0, 0} when there is none.
inline std::pair<std::size_t, std::size_t> mp4_box(const std::vector<std::uint8_t>& f, const char* type) {
  for (std::size_t at = 0; at + 8 <= f.size();) {
    const std::size_t size = std::size_t{f[at]} << 24 | std::size_t{f[at + 1]} << 16 | std::size_t{f[at + 2]} << 8 | f[at + 3];
    if (size < 8) break;
    if (std::equal(type, type + 4, f.begin() + static_cast<long>(at) + 4)) return {at, std::min(f.size(), at + size)};
    at += size;
  }
  return {0, 0};
}

// A 10 s H.264 MP4 with AAC sound as a phone makes it (key frames every second, B-frames),
// named `name`, whose pictures at the seconds `refused` picks have the head of their slice
// overwritten: the decoder refuses those packets, with any number of threads, and decodes the
// others. Empty when ffmpeg fails or no picture was picked.
inline std::string write_refused_pictures_video(const std::string& dir, const std::string& name, int w, int h,
                                                const std::function<bool(double)>& refused) {
  const std::string path = dir + "/" + name;
  const std::string cmd = "ffmpeg -hide_banner -nostdin -v error -y -f lavfi -i testsrc2=s=" + std::to_string(w) + "x" +
                          std::to_string(h) + ":r=30:d=10 -f lavfi -i sine=f=440:d=10 -c:v libx264 -g 30 "
                          "-pix_fmt yuv420p -c:a aac -shortest '" + path + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  std::vector<std::uint8_t> f = file_bytes(path);
  int changed = 0;
  for (const PacketPlace& k : packets_of(path)) {
    if (!refused(k.t) || k.pos + k.size > f.size()) continue;
    // The sample's NAL units, each after its 4-byte length: the slice is the picture.
    for (std::size_t at = k.pos; at + 5 <= k.pos + k.size;) {
      const std::size_t len = std::size_t{f[at]} << 24 | std::size_t{f[at + 1]} << 16 | std::size_t{f[at + 2]} << 8 | f[at + 3];
      const int type = f[at + 4] & 0x1f;
      if ((type == 1 || type == 5) && len > 8) {
        std::fill(f.begin() + static_cast<long>(at) + 5, f.begin() + static_cast<long>(at) + 11, std::uint8_t{0xff});
        ++changed;
        break;
      }
      at += 4 + len;
    }
  }
  if (changed == 0) return {};
  put_file_bytes(path, f);
  return path;
}

// The same with the one picture at `picture_s` refused.
inline std::string write_refused_picture_video(const std::string& dir, const std::string& name, int w, int h,
                                               double picture_s) {
  return write_refused_pictures_video(dir, name, w, h, [&](double t) { return std::fabs(t - picture_s) < 0.5 / 30; });
}

// `whole` with half of the bytes of its media data replaced by noise (each byte by chance, from
// a fixed seed) after its first `kept` bytes, and its index left whole, written as `damaged`.
// Empty when the file has no media data past `kept`.
inline std::string write_half_noise_copy(const std::string& whole, const std::string& damaged, std::size_t kept) {
  std::vector<std::uint8_t> f = file_bytes(whole);
  const auto [begin, end] = mp4_box(f, "mdat");
  if (end <= begin + 8 || kept >= end) return {};
  std::uint32_t seed = 46;
  for (std::size_t i = std::max(begin + 8, kept); i < end; ++i) {
    seed = seed * 1664525u + 1013904223u;
    if (seed >> 31) f[i] = static_cast<std::uint8_t>(seed >> 23);
  }
  put_file_bytes(damaged, f);
  return damaged;
}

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
