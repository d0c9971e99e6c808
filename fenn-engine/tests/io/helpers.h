// Test helpers: the test folder, running Debian's ffmpeg and ffprobe with an argument
// vector, and pictures that carry their frame number and a colour per quadrant.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fenn-engine/io/encoder.h"
#include "fenn-engine/io/picture.h"
#include "wd-core/testing/temp_dir.h"

extern char** environ;

namespace fenn::test {

using TempDir = wd::test::TempDir;

// Runs a program found on PATH; gives its exit status and what it wrote to stdout.
struct RunResult {
  int status = -1;
  std::string out;
};
inline RunResult run(const std::vector<std::string>& args) {
  RunResult rr;
  int pipefd[2];
  if (::pipe(pipefd) != 0) return rr;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_addclose(&fa, pipefd[0]);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int r = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipefd[1]);
  if (r != 0) {
    ::close(pipefd[0]);
    return rr;
  }
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) rr.out.append(buf, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  rr.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return rr;
}

// ffmpeg quietly, overwriting.
inline bool ffmpeg(std::vector<std::string> args) {
  std::vector<std::string> all = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  return run(all).status == 0;
}

inline nlohmann::json ffprobe(const std::string& path, bool count_frames = false) {
  std::vector<std::string> a = {"ffprobe", "-v", "error", "-print_format", "json", "-show_streams", "-show_format"};
  if (count_frames) a.push_back("-count_frames");
  a.push_back(path);
  RunResult r = run(a);
  if (r.status != 0) return nlohmann::json();
  return nlohmann::json::parse(r.out, nullptr, false);
}

inline void set_px(Picture& p, std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                   std::uint8_t a = 255) {
  std::uint8_t* d = p.bytes.data() + p.stride * y + 4 * x;
  d[0] = b, d[1] = g, d[2] = r, d[3] = a;
}

inline const std::uint8_t* px(const Picture& p, std::uint32_t x, std::uint32_t y) {
  return p.bytes.data() + p.stride * y + 4 * std::size_t{x};
}

// A frame whose top half shows 10 bars (white = bit set, black = clear) with frame number n,
// lowest bit on the left; the bottom half is mid grey.
inline Picture number_frame(std::uint32_t w, std::uint32_t h, unsigned n) {
  Picture p = Picture::blank(w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t v = 128;
      if (y < h / 2) v = ((n >> (x * 10 / w)) & 1) ? 235 : 20;
      set_px(p, x, y, v, v, v);
    }
  }
  p.opaque = true;
  return p;
}

inline int read_number(const Picture& p) {
  int n = 0;
  for (int bit = 0; bit < 10; ++bit) {
    const std::uint32_t x = static_cast<std::uint32_t>((2 * bit + 1) * p.width / 20);
    const std::uint8_t* d = px(p, x, p.height / 4);
    if (d[1] > 128) n |= 1 << bit;
  }
  return n;
}

// A frame with a colour per quadrant: top-left red, top-right green, bottom-left blue,
// bottom-right white.
inline Picture quadrant_frame(std::uint32_t w, std::uint32_t h) {
  Picture p = Picture::blank(w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const bool right = x >= w / 2, bottom = y >= h / 2;
      if (!right && !bottom) set_px(p, x, y, 230, 20, 20);
      else if (right && !bottom) set_px(p, x, y, 20, 230, 20);
      else if (!right) set_px(p, x, y, 20, 20, 230);
      else set_px(p, x, y, 230, 230, 230);
    }
  }
  p.opaque = true;
  return p;
}

// The colour name of a pixel of a quadrant frame: 'R', 'G', 'B', 'W' or '?'.
inline char colour_at(const Picture& p, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* d = px(p, x, y);
  const int b = d[0], g = d[1], r = d[2];
  if (r > 150 && g > 150 && b > 150) return 'W';
  if (r > 150 && g < 100 && b < 100) return 'R';
  if (g > 150 && r < 100 && b < 100) return 'G';
  if (b > 150 && r < 100 && g < 100) return 'B';
  return '?';
}

// The four quadrant colours read at the quadrant centres: TL, TR, BL, BR.
inline std::string quadrants(const Picture& p) {
  const std::uint32_t x0 = p.width / 4, x1 = 3 * p.width / 4, y0 = p.height / 4, y1 = 3 * p.height / 4;
  return {colour_at(p, x0, y0), colour_at(p, x1, y0), colour_at(p, x0, y1), colour_at(p, x1, y1)};
}

inline std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}
inline void write_bytes(const std::string& path, const std::vector<std::uint8_t>& b) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

}  // namespace fenn::test
