// Small pictures and helpers shared by the compose tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "fenn-engine/compose/blur.h"
#include "fenn-engine/io/picture.h"

namespace fenn::test {

// Colours are passed in memory order, blue first. The opaque flag follows from a alone, so a test
// that later writes other alpha bytes must set the flag itself.
inline Picture solid(uint32_t w, uint32_t h, uint8_t b, uint8_t g, uint8_t r, uint8_t a = 255) {
  Picture p = Picture::blank(w, h);
  for (size_t i = 0; i < p.bytes.size(); i += 4) {
    p.bytes[i] = b;
    p.bytes[i + 1] = g;
    p.bytes[i + 2] = r;
    p.bytes[i + 3] = a;
  }
  p.opaque = a == 255;
  return p;
}

// Deterministic noise; alpha 255 unless `with_alpha`.
inline Picture noise(uint32_t w, uint32_t h, uint32_t seed, bool with_alpha = false) {
  Picture p = Picture::blank(w, h);
  std::mt19937 rng(seed);
  // Alpha bytes are drawn even when they are overwritten below, so one seed gives the same colours
  // with and without alpha.
  for (size_t i = 0; i < p.bytes.size(); ++i) p.bytes[i] = uint8_t(rng() >> 24);
  if (!with_alpha)
    for (size_t i = 3; i < p.bytes.size(); i += 4) p.bytes[i] = 255;
  p.opaque = !with_alpha;
  return p;
}

// Alpha is random here too, so a colour may exceed its alpha, unlike in truly premultiplied data.
inline WorkPicture work_noise(uint64_t w, uint64_t h, uint32_t seed) {
  WorkPicture p(w, h);
  std::mt19937 rng(seed);
  for (auto& b : p.bytes) b = uint8_t(rng() >> 24);
  return p;
}

// Rows are found by stride, and x and y are not range checked.
inline const uint8_t* px(const Picture& p, uint32_t x, uint32_t y) { return p.bytes.data() + y * p.stride + 4 * x; }
inline uint8_t* px(Picture& p, uint32_t x, uint32_t y) { return p.bytes.data() + y * p.stride + 4 * x; }

inline std::shared_ptr<const Picture> share(Picture p) { return std::make_shared<const Picture>(std::move(p)); }

// FNV-1a over the bytes: the golden frames' hash.
inline uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : bytes) {
    h ^= b;
    // The product wraps modulo 2^64, which unsigned arithmetic defines, so the hash is the same on
    // each platform.
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace fenn::test
