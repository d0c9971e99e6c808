/*
 * Turns tone settings into filter sections and runs them one after another over stereo sound.
 * design_eq picks the sections and works out their coefficients, and EqBank pairs each set with
 * two state values per channel. Those states carry over between process() calls, so a clip can
 * arrive in chunks, in order, and needs a bank of its own. biquad_gain_at works from coefficients
 * alone and touches no state.
 */
#include "fenn-engine/sound/eq.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fenn {

namespace {

constexpr double kRate = 48000.0;

// The clamp keeps w0 strictly between 0 and pi (60 Hz gives about 0.00785). At either end sin(w0)
// would be 0, and so would the alpha that each design builds from it.
double w0_of(double f) { return 2 * std::numbers::pi * std::clamp(f, kEqLeastHz, kEqMostHz) / kRate; }

BiquadCoefs normalised(double b0, double b1, double b2, double a0, double a1, double a2) {
  // Dividing by a0 makes the leading denominator term 1, so the filter loops need no division and
  // BiquadCoefs has no a0 field.
  return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

// A NaN gain passes the "not 0" tests in design_eq and ends up here as NaN coefficients. Let
// through, they would turn the section's states into NaN, and those would spoil each later sample.
bool finite_coefs(const BiquadCoefs& c) {
  return std::isfinite(c.b0) && std::isfinite(c.b1) && std::isfinite(c.b2) && std::isfinite(c.a1) &&
         std::isfinite(c.a2);
}

}  // namespace

BiquadCoefs highpass_coefs(double f, double q) {
  const double w0 = w0_of(f);
  const double cs = std::cos(w0);
  const double alpha = std::sin(w0) / (2 * q);
  // The three b terms sum to 0, so a constant offset is removed completely. At f = 12000 and q =
  // 0.7071, cs is 0 and alpha 0.7071, which gives b0 = 0.2929, b1 = -0.5858 and a2 = 0.1716; the
  // gain at f is then 0.7071, or -3 dB.
  return normalised((1 + cs) / 2, -(1 + cs), (1 + cs) / 2, 1 + alpha, -2 * cs, 1 - alpha);
}

// Shelf slope 1: alpha = sin(w0)/2 * sqrt((A + 1/A)(1/S - 1) + 2) = sin(w0)/sqrt(2).
BiquadCoefs low_shelf_coefs(double f, double gain_db) {
  // Dividing by 40 rather than 20 makes a the square root of the linear gain. The shelf reaches a
  // * a at 0 Hz and 1 at the top of the band: +6 dB gives a = 1.4125 and a gain of 1.995.
  const double a = std::pow(10.0, gain_db / 40);
  const double w0 = w0_of(f);
  const double cs = std::cos(w0);
  const double alpha = std::sin(w0) / std::sqrt(2.0);
  const double k = 2 * std::sqrt(a) * alpha;
  return normalised(a * ((a + 1) - (a - 1) * cs + k), 2 * a * ((a - 1) - (a + 1) * cs), a * ((a + 1) - (a - 1) * cs - k),
                    (a + 1) + (a - 1) * cs + k, -2 * ((a - 1) + (a + 1) * cs), (a + 1) + (a - 1) * cs - k);
}

// The low shelf mirrored: the signs of the cs terms are swapped, so the gain is 1 at 0 Hz and a *
// a at half the sample rate.
BiquadCoefs high_shelf_coefs(double f, double gain_db) {
  const double a = std::pow(10.0, gain_db / 40);
  const double w0 = w0_of(f);
  const double cs = std::cos(w0);
  const double alpha = std::sin(w0) / std::sqrt(2.0);
  const double k = 2 * std::sqrt(a) * alpha;
  return normalised(a * ((a + 1) + (a - 1) * cs + k), -2 * a * ((a - 1) + (a + 1) * cs),
                    a * ((a + 1) + (a - 1) * cs - k), (a + 1) - (a - 1) * cs + k, 2 * ((a - 1) - (a + 1) * cs),
                    (a + 1) - (a - 1) * cs - k);
}

BiquadCoefs peak_coefs(double f, double gain_db, double q) {
  const double a = std::pow(10.0, gain_db / 40);
  const double w0 = w0_of(f);
  const double cs = std::cos(w0);
  const double alpha = std::sin(w0) / (2 * q);
  // At f the response is (alpha * a) / (alpha / a) = a * a, the full gain; at 0 Hz and at half the
  // sample rate it is 1. A larger q makes alpha smaller and the peak narrower.
  return normalised(1 + alpha * a, -2 * cs, 1 - alpha * a, 1 + alpha / a, -2 * cs, 1 - alpha / a);
}

// The order of these calls is the order in which EqBank runs the sections. If nothing is added the
// result is empty, and ClipChain::make then leaves the equaliser out.
std::vector<BiquadCoefs> design_eq(const EqParams& p) {
  std::vector<BiquadCoefs> out;
  auto add = [&](const BiquadCoefs& c) {
    if (finite_coefs(c)) out.push_back(c);
  };
  if (p.lowCut > 0) add(highpass_coefs(p.lowCut, 1 / std::sqrt(2.0)));
  if (p.lowGain != 0) add(low_shelf_coefs(p.lowFreq, p.lowGain));
  // fmax: a Q that is not a number reads as the least Q.
  if (p.midGain != 0) add(peak_coefs(p.midFreq, p.midGain, std::fmax(p.midQ, 0.0001)));
  if (p.highGain != 0) add(high_shelf_coefs(p.highFreq, p.highGain));
  return out;
}

double biquad_gain_at(const BiquadCoefs& c, double f) {
  // z1 is a delay of one sample at f, written as a turn in the complex plane. The result is a
  // linear factor, not dB: a flat section gives 1.
  const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * f / kRate);
  const std::complex<double> z2 = z1 * z1;
  return std::abs((c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2));
}

EqBank::EqBank(const std::vector<BiquadCoefs>& sections) {
  for (const auto& c : sections) sections_.push_back(Biquad{{0, 0}, {0, 0}, c});
}

void EqBank::process(float* s, std::size_t count) {
  const std::size_t frames = count / 2;
  const std::size_t n = sections_.size();
  if (n == 0) return;
  // All sections and both channels in one pass over the frames: the per-sample sums are those
  // of running each section over the whole chunk in turn, but the independent chains overlap.
  constexpr std::size_t kMost = 4;
  // The fixed arrays hold four sections, the most design_eq can return; a longer list has to take
  // the other branch.
  if (n <= kMost) {
    BiquadCoefs c[kMost];
    double z1[kMost][2], z2[kMost][2];
    for (std::size_t k = 0; k < n; ++k) {
      c[k] = sections_[k].c;
      for (int ch = 0; ch < 2; ++ch) z1[k][ch] = sections_[k].z1[ch], z2[k][ch] = sections_[k].z2[ch];
    }
#if defined(__SSE2__)
    // Left and right in the two lanes of one register: the same multiplies and adds, in order.
    __m128d cb0[kMost], cb1[kMost], cb2[kMost], ca1[kMost], ca2[kMost], vz1[kMost], vz2[kMost];
    for (std::size_t k = 0; k < n; ++k) {
      cb0[k] = _mm_set1_pd(c[k].b0), cb1[k] = _mm_set1_pd(c[k].b1), cb2[k] = _mm_set1_pd(c[k].b2);
      ca1[k] = _mm_set1_pd(c[k].a1), ca2[k] = _mm_set1_pd(c[k].a2);
      vz1[k] = _mm_setr_pd(z1[k][0], z1[k][1]), vz2[k] = _mm_setr_pd(z2[k][0], z2[k][1]);
    }
    for (std::size_t i = 0; i < frames; ++i) {
      // Loads the eight bytes of one left and right pair together; this load needs no alignment.
      __m128 xf = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(s + 2 * i)));
      for (std::size_t k = 0; k < n; ++k) {
        const __m128d x = _mm_cvtps_pd(xf);
        const __m128d y = _mm_add_pd(_mm_mul_pd(cb0[k], x), vz1[k]);
        // This reads the old vz2, so it has to come before the next line replaces it.
        vz1[k] = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(cb1[k], x), _mm_mul_pd(ca1[k], y)), vz2[k]);
        vz2[k] = _mm_sub_pd(_mm_mul_pd(cb2[k], x), _mm_mul_pd(ca2[k], y));
        xf = _mm_cvtpd_ps(y);  // stored as f32 between sections
      }
      _mm_store_sd(reinterpret_cast<double*>(s + 2 * i), _mm_castps_pd(xf));
    }
    for (std::size_t k = 0; k < n; ++k) {
      _mm_storel_pd(&z1[k][0], vz1[k]), _mm_storeh_pd(&z1[k][1], vz1[k]);
      _mm_storel_pd(&z2[k][0], vz2[k]), _mm_storeh_pd(&z2[k][1], vz2[k]);
    }
#else
    for (std::size_t i = 0; i < frames; ++i) {
      double x[2] = {s[2 * i], s[2 * i + 1]};
      for (std::size_t k = 0; k < n; ++k) {
        for (int ch = 0; ch < 2; ++ch) {
          const double y = c[k].b0 * x[ch] + z1[k][ch];
          z1[k][ch] = c[k].b1 * x[ch] - c[k].a1 * y + z2[k][ch];
          z2[k][ch] = c[k].b2 * x[ch] - c[k].a2 * y;
          x[ch] = static_cast<float>(y);  // stored as f32 between sections
        }
      }
      s[2 * i] = static_cast<float>(x[0]);
      s[2 * i + 1] = static_cast<float>(x[1]);
    }
#endif
    for (std::size_t k = 0; k < n; ++k)
      for (int ch = 0; ch < 2; ++ch) sections_[k].z1[ch] = z1[k][ch], sections_[k].z2[ch] = z2[k][ch];
  } else {
    // Each section finishes the whole chunk before the next one starts, and s carries the rounded
    // float result from one to the next.
    for (auto& q : sections_) {
      const BiquadCoefs c = q.c;
      for (int ch = 0; ch < 2; ++ch) {
        double z1 = q.z1[ch], z2 = q.z2[ch];
        for (std::size_t i = 0; i < frames; ++i) {
          const double x = s[2 * i + ch];
          const double y = c.b0 * x + z1;
          z1 = c.b1 * x - c.a1 * y + z2;
          z2 = c.b2 * x - c.a2 * y;
          s[2 * i + ch] = static_cast<float>(y);
        }
        q.z1[ch] = z1, q.z2[ch] = z2;
      }
    }
  }
  // Denormal guard: long silences must not slow the filters down.
  for (auto& q : sections_)
    for (int ch = 0; ch < 2; ++ch) {
      // 1e-30 is 600 dB below full scale, so clearing the state can't be heard. The check runs
      // once a call, not once a frame.
      if (std::abs(q.z1[ch]) < 1e-30) q.z1[ch] = 0.0;
      if (std::abs(q.z2[ch]) < 1e-30) q.z2[ch] = 0.0;
    }
}

}  // namespace fenn
