// bench_export: the export benchmark's driver (not part of the program).
//   bench_export make-w2 MEDIA_DIR OUT_DIR   writes OUT_DIR/w2.json (the 60 s timeline of five
//                                            clips, dissolves, a title, a grade on every clip,
//                                            a vignette, -14 LUFS) and OUT_DIR/grade.cube
//   bench_export make-w2-long MEDIA_DIR OUT_DIR
//                                            writes OUT_DIR/w2-long.json: the same kind of timeline
//                                            of 50 clips (595.5 s), to see memory against length
//   bench_export run REQUEST.json OUT.mp4    exports through the real job, printing progress
//                                            and, last, "seconds: <wall time>"
//   bench_export run-no-encoder REQUEST.json OUT.mp4
//                                            the same with an encoder that only takes the frames
//                                            and the sound: what the pipeline costs without x264
//   bench_export run-hashes REQUEST.json OUT.txt
//                                            the same, writing one line per composed picture and per
//                                            sound block with a hash of its bytes: the pipeline's
//                                            output without the encoder, to compare two builds
//   bench_export preset                      the H.264 preset the writer uses
// With BENCH_TIMES=1 in the environment, run and run-no-encoder also print where the main loop's
// time went: waiting for frames (and sound) between writes, inside write_frame (picture
// conversion and waiting for the writer's encoder thread), inside write_sound, the writer's own
// encoder thread (x264 and the muxer), the sound encoder and the CPU seconds of the whole process.
// Every run prints the process's peak resident memory ("peak-memory-mb").
#include <fmt/format.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fenn-engine/export/job.h"
#include "fenn-engine/project/base64.h"
#include "fenn-engine/project/json.h"

namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string base64(const std::vector<unsigned char>& bytes) { return fenn::encode_base64(bytes.data(), bytes.size()); }

// A mild warm grade: more red, less blue; the same numbers go into the .cube file.
void grade_at(int r, int g, int b, double& R, double& G, double& B) {
  R = std::min(1.0, r / 32.0 * 1.06 + 0.01);
  G = g / 32.0;
  B = std::max(0.0, b / 32.0 * 0.94);
}

// The W2 timeline, or `clip_count` clips of the same kind (the five files over and over) for a
// longer one: 50 clips make 10 minutes less the dissolves' overlaps (595.5 s).
int make_w2(const std::string& media, const std::string& out, int clip_count, const std::string& name) {
  using fenn::Json;
  std::vector<unsigned char> table(33 * 33 * 33 * 4);
  std::ofstream cube(out + "/grade.cube");
  cube << "LUT_3D_SIZE 33\n";
  for (int b = 0; b < 33; ++b)
    for (int g = 0; g < 33; ++g)
      for (int r = 0; r < 33; ++r) {
        double R, G, B;
        grade_at(r, g, b, R, G, B);
        std::size_t at = (r + 33 * g + 1089 * b) * 4;
        table[at] = static_cast<unsigned char>(R * 255 + 0.5);
        table[at + 1] = static_cast<unsigned char>(G * 255 + 0.5);
        table[at + 2] = static_cast<unsigned char>(B * 255 + 0.5);
        table[at + 3] = 255;
        cube << fmt::format("{:.6f} {:.6f} {:.6f}\n", table[at] / 255.0, table[at + 1] / 255.0, table[at + 2] / 255.0);
      }

  Json project = Json::object();
  project["id"] = "w2";
  project["name"] = "W2";
  project["format"] = {{"w", 1080}, {"h", 1920}, {"fps", 30}, {"bg", "#000000"}};
  Json media_list = Json::array();
  Json clips = Json::array();
  Json grades = Json::object();
  const std::string lut = base64(table);
  for (int i = 0; i < 5; ++i) {
    std::string id = fmt::format("m{}", i + 1);
    std::string path = fmt::format("{}/clip{}.mp4", media, i + 1);
    media_list.push_back({{"id", id}, {"path", path}, {"name", fmt::format("clip{}.mp4", i + 1)}, {"kind", "video"},
                          {"dur", 14}, {"w", 1080}, {"h", 1920}, {"fps", 30}, {"sound", true}});
  }
  for (int i = 0; i < clip_count; ++i) {
    std::string id = fmt::format("m{}", i % 5 + 1);
    Json c = {{"id", fmt::format("c{}", i + 1)}, {"type", "video"}, {"media", id}, {"start", 11.9 * i},
              {"dur", 12.4}, {"in", 0}, {"grade", {{"nodes", Json::array()}}}, {"fx", {{"vignette", 50}}}};
    if (i > 0) c["trans"] = {{"kind", "dissolve"}, {"dur", 0.5}};
    clips.push_back(c);
    grades[fmt::format("c{}", i + 1)] = Json::array({{{"lut", lut}, {"window", nullptr}}});
  }
  project["media"] = media_list;
  Json main = {{"id", "main"}, {"kind", "main"}, {"clips", clips}};
  const double length = 11.9 * (clip_count - 1) + 12.4;
  Json title = {{"id", "text"},
                {"kind", "text"},
                {"clips", Json::array({{{"id", "t1"}, {"type", "text"}, {"start", 0}, {"dur", length}}})}};
  project["tracks"] = Json::array({main, title});

  std::string png = read_text(media + "/title.png");
  Json req = Json::object();
  req["project"] = project;
  req["texts"] = {{"t1", "data:image/png;base64," + base64(std::vector<unsigned char>(png.begin(), png.end()))}};
  req["grades"] = grades;
  req["options"] = {{"short", 1080}, {"fps", 30}, {"quality", "good"}, {"codec", "h264"}, {"sound", true},
                    {"loudness", -14}};
  std::ofstream(out + "/" + name) << req.dump();
  return 0;
}

// Takes every frame and block and writes nothing but a one-byte file at the end.
struct NoEncoder : fenn::Encoder {
  std::string path;
  fenn::Status write_frame(std::uint64_t, const fenn::Picture&) override { return {}; }
  fenn::Status write_sound(std::span<const float>) override { return {}; }
  fenn::Result<std::uint64_t> finish() override {
    std::ofstream(path) << "x";
    return std::uint64_t{1};
  }
};

// What the timed encoder measured. Kept by the caller: the job drops the encoder once finished.
struct Timings {
  double between = 0, frames = 0, sound = 0, longest_wait = 0, finishing = 0;
  std::uint64_t waits_over_10ms = 0;
  fenn::EncoderTimes inner;  // the wrapped encoder's own counts, read when it finished
};

// Passes everything to another encoder, timing the main loop's calls.
struct TimedEncoder : fenn::Encoder {
  using Clock = std::chrono::steady_clock;
  std::unique_ptr<fenn::Encoder> inner;
  Timings* out = nullptr;
  Clock::time_point last_return{};
  double sound_since_last = 0;  // write_sound's time since the last write_frame returned

  static double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }
  fenn::Result<fenn::EncoderReady> ready() override { return inner->ready(); }
  fenn::Status write_frame(std::uint64_t n, const fenn::Picture& p) override {
    auto t0 = Clock::now();
    if (last_return != Clock::time_point{}) {
      double w = std::chrono::duration<double>(t0 - last_return).count() - sound_since_last;
      out->between += w;
      out->longest_wait = std::max(out->longest_wait, w);
      if (w > 0.010) ++out->waits_over_10ms;
    }
    fenn::Status s = inner->write_frame(n, p);
    out->frames += since(t0);
    last_return = Clock::now();
    sound_since_last = 0;
    return s;
  }
  fenn::Status write_sound(std::span<const float> samples) override {
    auto t0 = Clock::now();
    fenn::Status s = inner->write_sound(samples);
    const double spent = since(t0);
    out->sound += spent;
    sound_since_last += spent;
    return s;
  }
  fenn::Status flush() override { return inner->flush(); }
  fenn::Result<std::uint64_t> finish() override {
    auto t0 = Clock::now();
    auto r = inner->finish();
    out->finishing = since(t0);
    out->inner = inner->times();
    return r;
  }
};

// 64-bit FNV-1a over bytes.
std::uint64_t fnv1a(const unsigned char* p, std::size_t n, std::uint64_t h = 14695981039346656037ull) {
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// Writes a hash of every picture (its visible rows only) and every sound block.
struct HashEncoder : fenn::Encoder {
  std::string path;
  std::string lines;
  fenn::Status write_frame(std::uint64_t n, const fenn::Picture& p) override {
    std::uint64_t h = 14695981039346656037ull;
    for (std::uint32_t y = 0; y < p.height; ++y) h = fnv1a(p.bytes.data() + y * p.stride, std::size_t{4} * p.width, h);
    lines += fmt::format("frame {} {}x{} {:016x}\n", n, p.width, p.height, h);
    return {};
  }
  fenn::Status write_sound(std::span<const float> s) override {
    lines += fmt::format("sound {} {:016x}\n", s.size(),
                         fnv1a(reinterpret_cast<const unsigned char*>(s.data()), s.size_bytes()));
    return {};
  }
  fenn::Result<std::uint64_t> finish() override {
    std::ofstream(path) << lines;
    return std::uint64_t{lines.size()};
  }
};

enum class Sink { Encoder, Nothing, Hashes };

// The request read from its file; the parsed text is dropped before the export, as the program
// drops the page's.
std::optional<fenn::ExportRequest> read_request(const std::string& request_path) {
  auto parsed = fenn::parse_json(read_text(request_path));
  if (!parsed) {
    std::cerr << "bench_export: the request is not JSON: " << parsed.error() << "\n";
    return std::nullopt;
  }
  const fenn::Json& doc = *parsed;
  auto options = fenn::Options::deserialize(doc.contains("options") ? doc["options"] : fenn::Json());
  if (!options) {
    std::cerr << "bench_export: options: " << options.error() << "\n";
    return std::nullopt;
  }
  auto req = fenn::read_export_request(doc, *options);
  if (!req) {
    std::cerr << "bench_export: " << req.error().sentence << " " << req.error().log << "\n";
    return std::nullopt;
  }
  return std::move(*req);
}

int run(const std::string& request_path, const std::string& out, Sink sink) {
  std::optional<fenn::ExportRequest> req = read_request(request_path);
  if (!req) return 2;
  req->output = std::filesystem::absolute(out);
  std::filesystem::remove(out);
  fenn::StopFlag stop;
  auto t0 = std::chrono::steady_clock::now();
  fenn::ExportServices services = fenn::default_export_services();
  if (sink == Sink::Nothing)
    services.start_encoder = [](const std::string& path, const fenn::EncoderSettings&,
                                unsigned) -> fenn::Result<std::unique_ptr<fenn::Encoder>> {
      auto e = std::make_unique<NoEncoder>();
      e->path = path;
      return std::unique_ptr<fenn::Encoder>(std::move(e));
    };
  if (sink == Sink::Hashes)
    services.start_encoder = [](const std::string& path, const fenn::EncoderSettings&,
                                unsigned) -> fenn::Result<std::unique_ptr<fenn::Encoder>> {
      auto e = std::make_unique<HashEncoder>();
      e->path = path;
      return std::unique_ptr<fenn::Encoder>(std::move(e));
    };
  const char* times_env = std::getenv("BENCH_TIMES");
  const bool times = times_env != nullptr && std::string(times_env) == "1";
  Timings timed;
  if (times) {
    services.start_encoder = [start = services.start_encoder, &timed](const std::string& path,
                                                                      const fenn::EncoderSettings& settings,
                                                                      unsigned threads)
        -> fenn::Result<std::unique_ptr<fenn::Encoder>> {
      auto e = start(path, settings, threads);
      if (!e) return e;
      auto t = std::make_unique<TimedEncoder>();
      t->inner = std::move(*e);
      t->out = &timed;
      return std::unique_ptr<fenn::Encoder>(std::move(t));
    };
  }
  double passes_end = 0;  // the last report of the loudness passes (parts up to 0.1)
  auto r = fenn::export_video(
      *req, stop,
      [&](const fenn::Progress& p) {
        std::fprintf(stderr, "\rprogress: %5.1f%%", p.part * 100);
        if (p.part <= 0.1) passes_end = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      },
      services);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::fprintf(stderr, "\n");
  if (!r.ok()) {
    std::cerr << "bench_export: " << r.error().debug() << "\n";
    return 1;
  }
  if (times) {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const double cpu = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                       static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    std::cerr << fmt::format(
        "main loop: waiting between frames (sound written aside) {:.2f} s (longest {:.3f} s, {} over 10 ms), write_frame {:.2f} s, "
        "write_sound {:.2f} s\nbefore the frames (plan, loudness passes): {:.2f} s\n"
        "process cpu: {:.2f} s over {:.2f} s wall\n",
        timed.between, timed.longest_wait, timed.waits_over_10ms, timed.frames, timed.sound, passes_end, cpu, secs);
    const fenn::EncoderTimes& w = timed.inner;
    std::cerr << fmt::format(
        "inside write_frame: conversion {:.2f} s, waiting for the encoder {:.2f} s\n"
        "writer's encoder thread: video encoder and muxer {:.2f} s; sound encoder (in write_sound) {:.2f} s; "
        "finish {:.2f} s\n",
        w.converting, w.waiting_for_encoder, w.encoding, w.sound, timed.finishing);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
  std::cout << fmt::format("bytes: {}\nlength: {}\npeak-memory-mb: {:.0f}\nseconds: {:.3f}\n", r->bytes, r->seconds,
                           peak_mb, secs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 3 && a[0] == "make-w2") return make_w2(a[1], a[2], 5, "w2.json");
  if (a.size() == 3 && a[0] == "make-w2-long") return make_w2(a[1], a[2], 50, "w2-long.json");
  if (a.size() == 3 && a[0] == "run") return run(a[1], a[2], Sink::Encoder);
  if (a.size() == 3 && a[0] == "run-no-encoder") return run(a[1], a[2], Sink::Nothing);
  if (a.size() == 3 && a[0] == "run-hashes") return run(a[1], a[2], Sink::Hashes);
  if (a.size() == 1 && a[0] == "preset") {
    std::cout << fenn::encoder_preset(fenn::Codec::H264) << "\n";
    return 0;
  }
  std::cerr << "usage: bench_export make-w2 MEDIA OUT | make-w2-long MEDIA OUT | run REQUEST.json OUT.mp4 | run-no-encoder REQUEST.json "
               "OUT.mp4 | run-hashes REQUEST.json OUT.txt | preset\n";
  return 2;
}
