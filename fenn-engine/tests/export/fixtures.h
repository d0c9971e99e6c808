// Test helpers: a fresh folder under $WD_TEST_TMP, tiny media made with Debian's ffmpeg, files
// probed back with ffprobe, and small export requests built in code.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fenn-engine/project/export_request.h"
#include "wd-core/testing/temp_dir.h"

extern char** environ;

namespace fenn::testing {

using TempDir = wd::test::TempDir;

// Runs a program with its arguments (no shell); the exit code, or -1.
inline int run(const std::vector<std::string>& argv, bool quiet = true) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (quiet) {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A program's standard output and error together (fixed arguments only: run through sh).
inline std::string output_of(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> p(::popen((command + " 2>&1").c_str(), "r"), ::pclose);
  if (!p) return out;
  std::array<char, 4096> buf;
  while (auto n = std::fread(buf.data(), 1, buf.size(), p.get())) out.append(buf.data(), n);
  return out;
}

inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// ffmpeg with the given arguments after "-y -loglevel error"; true on success.
inline bool ffmpeg(std::vector<std::string> args) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y", "-loglevel", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv) == 0;
}

// A test-pattern video with a tone: `seconds` long, w x h at fps, H.264 and AAC.
inline bool make_video(const std::filesystem::path& out, double seconds, int w, int h, int fps, bool sound = true,
                       double tone_hz = 440) {
  std::vector<std::string> a = {"-f", "lavfi", "-i",
                                "testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) +
                                    ":rate=" + std::to_string(fps)};
  if (sound) a.insert(a.end(), {"-f", "lavfi", "-i", "sine=frequency=" + std::to_string(tone_hz) + ":sample_rate=48000"});
  a.insert(a.end(), {"-t", std::to_string(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  if (sound) a.insert(a.end(), {"-c:a", "aac"});
  a.push_back(out.string());
  return ffmpeg(a);
}

inline nlohmann::json ffprobe(const std::filesystem::path& file) {
  std::string text = output_of("ffprobe -v error -count_frames -show_streams -show_format -of json " + quoted(file));
  auto j = nlohmann::json::parse(text, nullptr, false);
  return j.is_discarded() ? nlohmann::json::object() : j;
}

inline const nlohmann::json* stream_of(const nlohmann::json& probe, const std::string& type) {
  if (!probe.contains("streams")) return nullptr;
  for (const auto& s : probe["streams"])
    if (s.value("codec_type", "") == type) return &s;
  return nullptr;
}

// A request with one main track; clips and media are added by the test.
inline ExportRequest small_request(std::uint32_t w, std::uint32_t h, std::uint32_t short_side, std::uint32_t fps) {
  ExportRequest r;
  r.project.id = "p";
  r.project.name = "Test";
  r.project.format.w = w;
  r.project.format.h = h;
  r.project.format.fps = fps;
  r.project.format.bg = "#000000";
  Track main;
  main.id = "t0";
  main.kind = TrackKind::Main;
  r.project.tracks.push_back(main);
  r.options.short_side = short_side;
  r.options.fps = fps;
  r.options.sound = true;
  return r;
}

inline Media media(const std::string& id, const std::filesystem::path& path) {
  Media m;
  m.id = id;
  m.path = path.string();
  m.name = path.filename().string();
  return m;
}

inline Clip media_clip(const std::string& id, ClipType type, const std::string& media_id, double start, double dur,
                       double in = 0) {
  Clip c;
  c.id = id;
  c.type = type;
  c.media = media_id;
  c.start = start;
  c.dur = dur;
  c.in = in;
  return c;
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace fenn::testing
