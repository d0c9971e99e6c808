#include "fenn-engine/io/hdr.h"

#include <algorithm>
#include <cmath>

namespace fenn {

namespace {

// Small tables stay in the first cache level: that is most of this conversion's speed.
constexpr std::size_t kCodes = 4096;      // 12-bit signal: a quarter of a 10-bit step
constexpr int kCodeShift = 4;             // from 16 bits
constexpr std::size_t kToneSteps = 4096;  // the EETF over sqrt(largest / peak)
constexpr std::size_t kOutSteps = 4096;   // sqrt(linear 0..1) to 8 bits: finest near black, as the curve is

// HLG (BT.2100).
constexpr double kHlgA = 0.17883277, kHlgB = 0.28466892, kHlgC = 0.55991073;
constexpr double kHlgGamma = 1.2;  // the system gamma of a 1000 cd/m2 display
// PQ (SMPTE ST 2084).
constexpr double kPqM1 = 2610.0 / 16384, kPqM2 = 2523.0 / 4096 * 128;
constexpr double kPqC1 = 3424.0 / 4096, kPqC2 = 2413.0 / 4096 * 32, kPqC3 = 2392.0 / 4096 * 32;

// BT.2020 to BT.709 primaries in linear light (BT.2087), rows R, G, B.
constexpr float kToBt709[3][3] = {{1.660491f, -0.587641f, -0.072850f},
                                  {-0.124550f, 1.132900f, -0.008349f},
                                  {-0.018151f, -0.100579f, 1.118730f}};

double srgb_oetf(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }
double srgb_eotf(double e) { return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4); }

std::uint8_t byte_of(double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }

// Table t over [0, steps] at position x (in steps), linearly between entries. Indices are
// ints: a float to a 64-bit unsigned is a slow conversion.
float lookup(const std::vector<float>& t, float x) {
  const float last = static_cast<float>(t.size() - 1);
  if (!(x > 0)) return t.front();
  if (x >= last) return t.back();
  const int i = static_cast<int>(x);
  const float f = x - static_cast<float>(i);
  return t[i] + (t[i + 1] - t[i]) * f;
}

}  // namespace

bool needs_colour_conversion(ColourKind kind) { return !(kind == ColourKind{}); }

double hlg_inverse_oetf(double e) {
  e = std::clamp(e, 0.0, 1.0);
  return e <= 0.5 ? e * e / 3 : (std::exp((e - kHlgC) / kHlgA) + kHlgB) / 12;
}

double pq_eotf_nits(double e) {
  const double p = std::pow(std::clamp(e, 0.0, 1.0), 1 / kPqM2);
  return 10000 * std::pow(std::max(p - kPqC1, 0.0) / (kPqC2 - kPqC3 * p), 1 / kPqM1);
}

double pq_inverse_eotf(double nits) {
  const double y = std::pow(std::clamp(nits / 10000, 0.0, 1.0), kPqM1);
  return std::pow((kPqC1 + kPqC2 * y) / (1 + kPqC3 * y), kPqM2);
}

double eetf_nits(double nits) {
  const double top = pq_inverse_eotf(kHdrPeakNits);
  const double e1 = std::min(pq_inverse_eotf(nits) / top, 1.0);
  const double most = pq_inverse_eotf(kReferenceWhiteNits) / top;
  const double ks = 1.5 * most - 0.5;  // the knee: below it nothing changes
  double e2 = e1;
  if (e1 > ks) {
    const double t = (e1 - ks) / (1 - ks), t2 = t * t, t3 = t2 * t;
    e2 = (2 * t3 - 3 * t2 + 1) * ks + (t3 - 2 * t2 + t) * (1 - ks) + (-2 * t3 + 3 * t2) * most;
  }
  return pq_eotf_nits(e2 * top);
}

ColourConverter::ColourConverter(ColourKind kind) : kind_(kind) {
  const bool hdr = kind.transfer != Transfer::Sdr;
  to_linear_.resize(kCodes);
  for (std::size_t i = 0; i < kCodes; ++i) {
    const double e = static_cast<double>(i) / (kCodes - 1);
    double v = 0;
    switch (kind.transfer) {
      // HLG's OOTF on each colour, as zscale has it: the luminance form turns saturated colours
      // duller (a red patch that reads (145, 26, 26) this way reads (131, 37, 32) that way).
      case Transfer::Hlg: v = kHdrPeakNits / kReferenceWhiteNits * std::pow(hlg_inverse_oetf(e), kHlgGamma); break;
      case Transfer::Pq: v = pq_eotf_nits(e) / kReferenceWhiteNits; break;
      case Transfer::Sdr: v = srgb_eotf(e); break;
    }
    to_linear_[i] = static_cast<float>(v);
  }
  if (hdr) {
    peak_ = static_cast<float>(kHdrPeakNits / kReferenceWhiteNits);
    // The ratio out / in at each level, so that the three colours are scaled alike.
    tone_.resize(kToneSteps + 1);
    for (std::size_t i = 0; i <= kToneSteps; ++i) {
      const double s = static_cast<double>(i) / kToneSteps;
      const double m = s * s * peak_;
      tone_[i] = m > 0 ? static_cast<float>(eetf_nits(m * kReferenceWhiteNits) / kReferenceWhiteNits / m) : 1.0f;
    }
    // Below the first table step that changes anything, the ratio is 1.
    std::size_t same = 0;
    while (same + 1 <= kToneSteps && tone_[same + 1] == 1.0f) ++same;
    knee_ = static_cast<float>(static_cast<double>(same) * same / kToneSteps / kToneSteps * peak_);
  }
  out_.resize(kOutSteps);
  for (std::size_t i = 0; i < kOutSteps; ++i) {
    const double s = static_cast<double>(i) / (kOutSteps - 1);
    out_[i] = byte_of(srgb_oetf(s * s));
  }
}

void ColourConverter::convert_row(const std::uint16_t* rgb, std::uint8_t* bgra, std::size_t pixels) const {
  const bool wide = kind_.primaries == Primaries::Bt2020;
  const bool tone = !tone_.empty();
  const float* lin = to_linear_.data();
  const float out_scale = static_cast<float>(kOutSteps - 1);
  const float inverse_peak = 1.0f / peak_;
  for (std::size_t i = 0; i < pixels; ++i, rgb += 3, bgra += 4) {
    float r = lin[rgb[0] >> kCodeShift], g = lin[rgb[1] >> kCodeShift], b = lin[rgb[2] >> kCodeShift];
    if (wide) {
      const float r2 = kToBt709[0][0] * r + kToBt709[0][1] * g + kToBt709[0][2] * b;
      const float g2 = kToBt709[1][0] * r + kToBt709[1][1] * g + kToBt709[1][2] * b;
      const float b2 = kToBt709[2][0] * r + kToBt709[2][1] * g + kToBt709[2][2] * b;
      r = r2, g = g2, b = b2;
    }
    r = std::max(r, 0.0f), g = std::max(g, 0.0f), b = std::max(b, 0.0f);  // outside BT.709: cut
    const float m = std::max(r, std::max(g, b));
    if (tone && m > knee_) {
      const float k = m >= peak_ ? 1.0f / m : lookup(tone_, std::sqrt(m * inverse_peak) * kToneSteps);
      r *= k, g *= k, b *= k;
    }
    const auto code = [&](float v) { return out_[static_cast<int>(std::sqrt(std::min(v, 1.0f)) * out_scale + 0.5f)]; };
    bgra[0] = code(b);
    bgra[1] = code(g);
    bgra[2] = code(r);
    bgra[3] = 255;
  }
}

}  // namespace fenn
