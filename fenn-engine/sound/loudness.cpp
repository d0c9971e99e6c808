/*
 * Measures stereo sound as it streams in and derives an integrated loudness and a true peak from
 * it. Each frame goes through two filter stages per channel into sub-block energies, while the
 * unfiltered samples feed the peak filter. Filter states, the open sub-block and the running peak
 * carry over between calls, so blocks must arrive in playing order. The two result functions only
 * read the meter.
 */
#include "fenn-engine/sound/loudness.h"

#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fenn {

namespace {

// The interpolation filter of the true-peak meter, 4 phases of 12 taps; tap 0 meets the newest
// sample.
constexpr float kPhases[4][12] = {
    {0.0017089843750f, 0.0109863281250f, -0.0196533203125f, 0.0332031250000f, -0.0594482421875f, 0.1373291015625f,
     0.9721679687500f, -0.1022949218750f, 0.0476074218750f, -0.0266113281250f, 0.0148925781250f, -0.0083007812500f},
    {-0.0291748046875f, 0.0292968750000f, -0.0517578125000f, 0.0891113281250f, -0.1665039062500f, 0.4650878906250f,
     0.7797851562500f, -0.2003173828125f, 0.1015625000000f, -0.0582275390625f, 0.0330810546875f, -0.0189208984375f},
    {-0.0189208984375f, 0.0330810546875f, -0.0582275390625f, 0.1015625000000f, -0.2003173828125f, 0.7797851562500f,
     0.4650878906250f, -0.1665039062500f, 0.0891113281250f, -0.0517578125000f, 0.0292968750000f, -0.0291748046875f},
    {-0.0083007812500f, 0.0148925781250f, -0.0266113281250f, 0.0476074218750f, -0.1022949218750f, 0.9721679687500f,
     0.1373291015625f, -0.0594482421875f, 0.0332031250000f, -0.0196533203125f, 0.0109863281250f, 0.0017089843750f},
};

// The same table by tap: kTaps[i][p] = kPhases[p][i], so the four phases advance side by side
// (one vector operation a tap); each phase still sums its taps in order 0..11.
struct TapTable {
  float t[12][4];
  constexpr TapTable() : t{} {
    for (int i = 0; i < 12; ++i)
      for (int p = 0; p < 4; ++p) t[i][p] = kPhases[p][i];
  }
};
constexpr TapTable kTaps;

}  // namespace

float true_peak_filter(TruePeakFilter& f, float x) {
  // The index runs backwards, so h[0] is the newest sample and h[i] the one i pushes earlier. At
  // index 11 the window is hist[11..22], which needs the second copy.
  f.index = f.index == 0 ? 11 : f.index - 1;
  f.hist[f.index] = x;
  f.hist[f.index + 12] = x;
  const float* h = f.hist + f.index;
#if defined(__SSE2__)
  // One lane a phase: a multiply, then an add, tap by tap, as the plain loop below.
  __m128 acc = _mm_setzero_ps();
  for (int i = 0; i < 12; ++i) acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(kTaps.t[i]), _mm_set1_ps(h[i])));
  float a[4];
  _mm_storeu_ps(a, acc);
#else
  float a[4] = {0, 0, 0, 0};
  for (int i = 0; i < 12; ++i)
    for (int p = 0; p < 4; ++p) a[p] += kTaps.t[i][p] * h[i];
#endif
  return std::max(std::max(std::abs(a[0]), std::abs(a[1])), std::max(std::abs(a[2]), std::abs(a[3])));
}

// K-weighting at 48 kHz: stage 1 the high-shelf pre-filter, stage 2 the RLB high-pass.
LoudnessMeter::LoudnessMeter() {
  s1_.b0 = 1.53512485958697;
  s1_.b1 = -2.69169618940638;
  s1_.b2 = 1.19839281085285;
  s1_.a1 = -1.69065929318241;
  s1_.a2 = 0.73248077421585;
  s2_.b0 = 1.0;
  s2_.b1 = -2.0;
  s2_.b2 = 1.0;
  s2_.a1 = -1.99004745483398;
  s2_.a2 = 0.99007225036621;
}

void LoudnessMeter::add_block(const float* s, std::size_t count) {
  const std::size_t frames = count / 2;
  auto run = [](Stage& st, int ch, double x) {
    const double y = st.b0 * x + st.z1[ch];
    // z1 takes in the old z2, so it must be updated before z2 is overwritten.
    st.z1[ch] = st.b1 * x - st.a1 * y + st.z2[ch];
    st.z2[ch] = st.b2 * x - st.a2 * y;
    return y;
  };
  for (std::size_t i = 0; i < frames; ++i) {
    const float l = s[2 * i], r = s[2 * i + 1];
    const double yl = run(s2_, 0, run(s1_, 0, l));
    const double yr = run(s2_, 1, run(s1_, 1, r));
    energy_ += yl * yl + yr * yr;
    const float tl = true_peak_filter(filters_[0], l);
    const float tr = true_peak_filter(filters_[1], r);
    // The raw samples count too, because the interpolated values may fall short of them: the
    // largest tap is about 0.972.
    peak_ = std::max({peak_, std::abs(l), tl, std::abs(r), tr});
    // A sub-block may span calls; one left unfilled when the sound ends never reaches energies_.
    if (++count_ == kSubBlockFrames) {
      energies_.push_back(energy_);
      energy_ = 0;
      count_ = 0;
    }
  }
  for (Stage* st : {&s1_, &s2_})
    for (int ch = 0; ch < 2; ++ch) {
      // In silence the recursive states would decay into denormal numbers, which can be slow to
      // compute with.
      if (std::abs(st->z1[ch]) < 1e-30) st->z1[ch] = 0;
      if (std::abs(st->z2[ch]) < 1e-30) st->z2[ch] = 0;
    }
}

std::optional<double> integrated_loudness(const LoudnessMeter& m) {
  const auto& e = m.energies();
  if (e.size() < 4) return std::nullopt;
  std::vector<double> z;
  z.reserve(e.size() - 3);
  // Blocks start one sub-block apart, so 5 energies give 2 blocks. 19200 is 4 * 4800 frames,
  // making z the mean square summed over both channels.
  for (std::size_t j = 0; j + 4 <= e.size(); ++j) z.push_back((e[j] + e[j + 1] + e[j + 2] + e[j + 3]) / 19200.0);
  auto lufs = [](double zz) { return -0.691 + 10 * std::log10(zz); };
  double sum = 0;
  std::size_t n = 0;
  // A silent block gives minus infinity here and drops out.
  for (double zz : z)
    if (lufs(zz) > -70) sum += zz, ++n;
  if (n == 0) return std::nullopt;
  // The mean is of energies, not decibels. A mean of -20 sets the gate at -30; one of -65 would
  // set -75 and is held at -70.
  const double gate = std::max(lufs(sum / static_cast<double>(n)) - 10, -70.0);
  sum = 0;
  n = 0;
  for (double zz : z)
    if (lufs(zz) > gate) sum += zz, ++n;
  if (n == 0) return std::nullopt;
  return lufs(sum / static_cast<double>(n));
}

double true_peak_db(const LoudnessMeter& m) {
  float best = m.peak();
  for (int ch = 0; ch < 2; ++ch) {
    // Working on a copy leaves the meter unchanged. The zeros push the last samples through the
    // heavy middle taps, so a peak at the very end still counts.
    TruePeakFilter f = m.filter(ch);
    for (int i = 0; i < 7; ++i) best = std::max(best, true_peak_filter(f, 0.0f));
  }
  return 20 * std::log10(static_cast<double>(best));
}

}  // namespace fenn
