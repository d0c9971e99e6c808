// Composes the benchmark scene: a 1080 × 1920 frame of three layers (a background with two
// grade stages, one windowed, a vignette, grain, a glow, one blurred and one pixelated hide;
// an overlay turned and scaled; an overlay with transparency at 0.8 opacity).
//
//   bench_compose cubes DIR          writes the two grade tables as DIR/a.cube and DIR/b.cube
//   bench_compose run DIR FRAMES     composes FRAMES frames from DIR/{bg,ov1,ov2}.bgra and
//                                    prints "seconds: S" and "hash: H" of the last frame
//   bench_compose grade DIR          times the colour steps of one opaque 1080 × 1920 layer from
//                                    DIR/bg.bgra (one stage without window, a vignette), on one
//                                    thread; prints "grade-ms-per-layer: T" (best of 7) and a hash
//   bench_compose blur               times the blur of a 1080 × 1920 picture at sigma s and 2s
//                                    for s from 4 to 256; prints the largest 2s/s time ratio
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fenn-engine/compose/compose.h"
#include "fenn-engine/compose/effects.h"
#include "fenn-engine/compose/grade.h"
#include "fenn-engine/project/grade_stage.h"

using namespace fenn;

namespace {

constexpr uint32_t kW = 1080, kH = 1920;

// Stage a: a warm S-curve with a little cross-talk; stage b: a cool desaturation.
std::array<double, 3> stage_a(double r, double g, double b) {
  auto s = [](double v) { return v * v * (3 - 2 * v); };
  return {std::min(1.0, s(r) * 0.9 + 0.1 * g + 0.03), s(g) * 0.95 + 0.02 * b, s(b) * 0.85};
}
std::array<double, 3> stage_b(double r, double g, double b) {
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  return {y + (r - y) * 0.4, y + (g - y) * 0.4, std::min(1.0, y + (b - y) * 0.4 + 0.05)};
}

template <class F>
GradeStage make_stage(F f) {
  GradeStage st;
  st.lut.resize(kGradeTableBytes);
  for (int b = 0; b < 33; ++b)
    for (int g = 0; g < 33; ++g)
      for (int r = 0; r < 33; ++r) {
        const auto o = f(r / 32.0, g / 32.0, b / 32.0);
        uint8_t* e = st.lut.data() + 4 * (r + 33 * g + 1089 * b);
        for (int c = 0; c < 3; ++c) e[c] = uint8_t(std::floor(std::clamp(o[size_t(c)], 0.0, 1.0) * 255 + 0.5));
        e[3] = 255;
      }
  return st;
}

bool write_cube(const std::string& path, const GradeStage& st) {
  std::ofstream out(path);
  out << "LUT_3D_SIZE 33\n";
  for (size_t i = 0; i < kGradeTableBytes; i += 4)
    out << st.lut[i] / 255.0 << ' ' << st.lut[i + 1] / 255.0 << ' ' << st.lut[i + 2] / 255.0 << '\n';
  return bool(out);
}

bool read_raw(const std::string& path, uint32_t w, uint32_t h, bool opaque, Picture& p) {
  p = Picture::blank(w, h);
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(p.bytes.data()), std::streamsize(p.bytes.size()));
  p.opaque = opaque;
  return bool(in);
}

uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// Large blurs cost what small ones do: each doubling above sigma 3 halves the picture once
// more instead of widening the kernel. Best of five runs per sigma, on the compose threads.
int blur_ratio() {
  WorkPicture p(kW, kH);
  uint32_t seed = 1;
  for (auto& b : p.bytes) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
  const unsigned n = std::thread::hardware_concurrency();
  const unsigned threads = n ? std::min(n, 8u) : 4;
  auto best = [&](double sigma) {
    double t = 1e9;
    for (int k = 0; k < 5; ++k) {
      const auto t0 = std::chrono::steady_clock::now();
      const WorkPicture out = gaussian_blur_bands(p, sigma, threads);
      t = std::min(t, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      if (out.width != p.width) return 0.0;
    }
    return t;
  };
  double worst = 0;
  for (double sigma = 4; sigma <= 256; sigma *= 4) {
    const double a = best(sigma), b = best(2 * sigma);
    std::printf("blur sigma %.0f: %.2f ms, sigma %.0f: %.2f ms\n", sigma, a * 1000, 2 * sigma, b * 1000);
    worst = std::max(worst, b / a);
  }
  std::printf("blur-2x-vs-1x: %.2f\n", worst);
  return 0;
}

// The colour steps of an export's clip: one whole-picture stage and a vignette, row by row.
int grade_time(const std::string& dir, const std::vector<GradeStage>& stages) {
  Picture bg;
  if (!read_raw(dir + "/bg.bgra", kW, kH, true, bg)) return 1;
  const std::vector<GradeStage> one{stages[0]};
  Layer L;
  L.picture = std::make_shared<const Picture>(bg);
  L.crop = {0, 0, kW, kH};
  L.cx = kW / 2.0;
  L.cy = kH / 2.0;
  L.w = kW;
  L.h = kH;
  L.grade = &one;
  L.aspect = double(kW) / kH;
  L.vignette = 0.6f;
  const LayerShade sh = prepare_shade(L, 0, 1, false, false);
  std::vector<uint8_t> out(bg.bytes.size());
  double best = 1e9;
  for (int k = 0; k < 7; ++k) {
    std::memcpy(out.data(), bg.bytes.data(), out.size());
    const auto t0 = std::chrono::steady_clock::now();
    for (uint32_t y = 0; y < kH; ++y) apply_look_and_grades(sh, out.data() + uint64_t(y) * bg.stride, kW, 0, y, true);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::printf("hash: %016llx\ngrade-ms-per-layer: %.2f\n", static_cast<unsigned long long>(fnv1a(out)), best * 1000);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "blur") return blur_ratio();
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_compose cubes DIR | run DIR FRAMES\n");
    return 2;
  }
  const std::string mode = argv[1], dir = argv[2];
  std::vector<GradeStage> stages{make_stage(stage_a), make_stage(stage_b)};
  stages[1].window = Window{WindowShape::Ellipse, 0.5, 0.45, 0.6, 0.4, 10, 0.3, false};
  if (mode == "cubes") return write_cube(dir + "/a.cube", stages[0]) && write_cube(dir + "/b.cube", stages[1]) ? 0 : 1;
  if (mode == "grade") return grade_time(dir, stages);
  if (mode != "run" || argc < 4) return 2;
  const int frames = std::atoi(argv[3]);

  Picture bg, ov1, ov2;
  if (!read_raw(dir + "/bg.bgra", kW, kH, true, bg) || !read_raw(dir + "/ov1.bgra", 720, 405, true, ov1) ||
      !read_raw(dir + "/ov2.bgra", 540, 540, false, ov2)) {
    std::fprintf(stderr, "bench_compose: missing inputs in %s\n", dir.c_str());
    return 1;
  }
  const unsigned n = std::thread::hardware_concurrency();
  const unsigned threads = std::getenv("BENCH_THREADS") ? unsigned(std::atoi(std::getenv("BENCH_THREADS"))) : n ? std::min(n, 8u) : 4;  // compose
  const unsigned work_threads = n ? std::max(std::min(n, 8u) / 2, 1u) : 2;  // a clip's effects

  FxJob job;
  job.glow = 0.5;
  job.boxes = {HideBox{0.3, 0.3, 0.25, 0.15, 0.7, HideShape::Ellipse, HideKind::Blur},
               HideBox{0.7, 0.7, 0.25, 0.12, 0.7, HideShape::Rect, HideKind::Pixel}};
  auto p1 = std::make_shared<const Picture>(std::move(ov1));
  auto p2 = std::make_shared<const Picture>(std::move(ov2));

  Picture canvas = Picture::blank(kW, kH);
  if (std::getenv("BENCH_SPLIT")) {  // where the time goes: effects alone, composing alone
    auto s0 = std::chrono::steady_clock::now();
    std::shared_ptr<const Picture> w;
    for (int k = 0; k < 10; ++k) w = std::make_shared<const Picture>(apply_fx_sides(bg, 0, 0, 0, 0, job, work_threads));
    auto s1 = std::chrono::steady_clock::now();
    std::fprintf(stderr, "effects: %.1f ms a frame\n", std::chrono::duration<double>(s1 - s0).count() * 100);
  }
  auto scene = [&](int k, std::shared_ptr<const Picture> worked) {
    std::vector<Layer> layers(3);
    Layer& base = layers[0];
    base.picture = worked;
    base.crop = {0, 0, kW, kH};
    base.cx = kW / 2.0;
    base.cy = kH / 2.0;
    base.w = kW;
    base.h = kH;
    base.grade = &stages;
    base.aspect = double(kW) / kH;
    base.vignette = 0.6f;
    base.grain = LayerGrain{0.3f, 2.0, uint32_t(k * 97 % 256), uint32_t(k * 57 % 256)};
    Layer& turned = layers[1];
    turned.picture = p1;
    turned.crop = {0, 0, 720, 405};
    turned.cx = 540;
    turned.cy = 700;
    turned.w = 864;
    turned.h = 486;
    turned.rot = 15;
    Layer& logo = layers[2];
    logo.picture = p2;
    logo.crop = {0, 0, 540, 540};
    logo.cx = 540;
    logo.cy = 1400;
    logo.w = 540;
    logo.h = 540;
    logo.alpha = 0.8;
    return layers;
  };
  if (std::getenv("BENCH_SPLIT")) {
    auto worked = std::make_shared<const Picture>(apply_fx_sides(bg, 0, 0, 0, 0, job, work_threads));
    auto s0 = std::chrono::steady_clock::now();
    for (int k = 0; k < 10; ++k) compose_frame(canvas, {0, 0, 0}, scene(k, worked), threads);
    auto s1 = std::chrono::steady_clock::now();
    std::fprintf(stderr, "compose: %.1f ms a frame\n", std::chrono::duration<double>(s1 - s0).count() * 100);
  }

  // As in an export: the clip worker applies the effects on its own thread (a video's picture
  // is new every frame, so they run every frame) and hands pictures over a queue of 3 slots;
  // the video thread composes.
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::shared_ptr<const Picture>> queue;
  const auto t0 = std::chrono::steady_clock::now();
  std::jthread worker([&] {
    for (int k = 0; k < frames; ++k) {
      auto worked = std::make_shared<const Picture>(apply_fx_sides(bg, 0, 0, 0, 0, job, work_threads));
      std::unique_lock<std::mutex> held(lock);
      changed.wait(held, [&] { return queue.size() < 3; });
      queue.push_back(std::move(worked));
      changed.notify_all();
    }
  });
  for (int k = 0; k < frames; ++k) {
    std::shared_ptr<const Picture> worked;
    {
      std::unique_lock<std::mutex> held(lock);
      changed.wait(held, [&] { return !queue.empty(); });
      worked = std::move(queue.front());
      queue.pop_front();
      changed.notify_all();
    }
    compose_frame(canvas, {0, 0, 0}, scene(k, worked), threads);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("seconds: %.4f\nhash: %016llx\n", seconds, static_cast<unsigned long long>(fnv1a(canvas.bytes)));
  return 0;
}
