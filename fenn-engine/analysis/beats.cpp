/*
 * Finds beat times and a tempo in mono sound. The samples become a spectral flux with one value
 * per 10 ms, from which the local mean is taken and which is scaled to unit RMS. A smoothed copy
 * of this envelope goes through autocorrelation to choose the beat period, while the unsmoothed
 * one scores the chains of beats that dynamic programming links at about that period. Weak beats
 * at both ends are cut off, and sound without usable beats gives an empty result.
 */
#include "fenn-engine/analysis/beats.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <complex>
#include <numbers>

namespace fenn {
namespace {

constexpr std::size_t kHop = 480;       // 10 ms at 48 kHz: one envelope frame
constexpr std::size_t kFftSize = 1024;  // window centred on sample 480 * i
// Edges in FFT bins of 46.875 Hz; band b runs from edge b up to, not including, edge b + 1, so 28
// edges make 27 bands. Bin 0, the constant part, is left out.
constexpr std::array<int, 28> kBandEdges = {1,  2,  3,  4,   5,   7,   8,   9,   11,  14,
                                            17, 20, 24, 29,  35,  42,  51,  62,  74,  89,
                                            108, 130, 157, 189, 228, 275, 332, 400};
constexpr std::size_t kMinLag = 30;   // 200 beats a minute
constexpr std::size_t kMaxLag = 100;  // 60 beats a minute

using Cf = std::complex<float>;

// In-place iterative radix-2 transform, forward (e^(-2 pi i k j / n)).
void fft(std::array<Cf, kFftSize>& x, const std::array<Cf, kFftSize / 2>& twiddle) {
  const std::size_t n = kFftSize;
  // Puts the input in bit-reversed order, which the in-place passes below need. j counts along
  // with i but from the top bit down, and i < j keeps a pair from being swapped back.
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    // The table holds the factors for the full length, so shorter passes step through it: at len 8
    // the stride is 128 and k = 3 reads entry 384, which is 3/8 of a turn.
    const std::size_t half = len / 2, stride = n / len;
    for (std::size_t start = 0; start < n; start += len) {
      for (std::size_t k = 0; k < half; ++k) {
        const Cf t = twiddle[k * stride] * x[start + k + half];
        // The upper half is written first because the next line still needs the old x[start + k].
        x[start + k + half] = x[start + k] - t;
        x[start + k] = x[start + k] + t;
      }
    }
  }
}

std::vector<double> spectral_flux(const std::vector<float>& y, std::size_t frames) {
  std::array<float, kFftSize> window{};
  for (std::size_t j = 0; j < kFftSize; ++j) {
    window[j] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(j) / double(kFftSize)));
  }
  std::array<Cf, kFftSize / 2> twiddle{};
  for (std::size_t k = 0; k < kFftSize / 2; ++k) {
    const double a = -2.0 * std::numbers::pi * double(k) / double(kFftSize);
    twiddle[k] = Cf(static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)));
  }
  std::vector<double> flux(frames, 0.0);
  std::array<double, 27> previous{};
  std::array<Cf, kFftSize> buf{};
  const long long n = static_cast<long long>(y.size());
  for (std::size_t i = 0; i < frames; ++i) {
    // Frame 0 starts at sample -512, so half its window lies before the sound; samples outside the
    // sound count as zero.
    const long long first = static_cast<long long>(kHop * i) - 512;
    for (std::size_t j = 0; j < kFftSize; ++j) {
      const long long at = first + static_cast<long long>(j);
      const float v = (at >= 0 && at < n) ? y[static_cast<std::size_t>(at)] : 0.0f;
      buf[j] = Cf(v * window[j], 0.0f);
    }
    fft(buf, twiddle);
    double sum = 0;
    for (std::size_t b = 0; b < 27; ++b) {
      float energy = 0;
      for (int k = kBandEdges[b]; k < kBandEdges[b + 1]; ++k) energy += std::norm(buf[static_cast<std::size_t>(k)]);
      // A full-scale sine on a bin's centre has a peak magnitude of 1024 / 4 under this window, so
      // 4 / 1024 brings it to 1. The logarithm keeps loud bands from drowning quiet ones.
      const double g = std::log(1.0 + 100.0 * (4.0 / 1024.0) * std::sqrt(double(energy)));
      // Rises count and falls don't, since a beat shows as added energy. The first frame has
      // nothing to be compared with.
      if (i > 0) sum += std::max(0.0, g - previous[b]);
      previous[b] = g;
    }
    flux[i] = i > 0 ? sum : 0.0;
  }
  return flux;
}

long long round_half_away(double v) { return static_cast<long long>(std::round(v)); }

// Weighs a lag by how well the envelope repeats at it and, at half weight, at twice the lag. The
// prior is a bell curve over octaves around 120 beats a minute: lag 50 gives 120 and a prior of 1,
// lag 100 gives 60 and about 0.54.
double tempo_score(const std::vector<double>& s, std::size_t lag) {
  const double bpm = 6000.0 / double(lag);
  const double octaves = std::log2(bpm / 120.0) / 0.9;
  const double prior = std::exp(-0.5 * octaves * octaves);
  return prior * (beat_autocorrelation(s, lag) + 0.5 * beat_autocorrelation(s, 2 * lag));
}

}  // namespace

double beat_autocorrelation(const std::vector<double>& s, std::size_t lag) {
  const std::size_t f = s.size();
  if (lag >= f) return 0.0;
  double sum = 0;
  for (std::size_t i = 0; i + lag < f; ++i) sum += s[i] * s[i + lag];
  // Dividing by the number of pairs keeps long lags, which have fewer of them, comparable with
  // short ones.
  return sum / double(f - lag);
}

std::size_t tempo_lag(const std::vector<double>& s, std::size_t best, std::size_t candidate) {
  const double a = tempo_score(s, candidate), b = tempo_score(s, best);
  // strong_order ranks NaN scores too, so the choice is always defined. On equal scores the
  // candidate wins, which in the rising search below is the longer lag.
  return std::strong_order(a, b) >= 0 ? candidate : best;
}

BeatsResult analyse_beats(const std::vector<float>& y) {
  const std::size_t frames = y.size() / kHop;
  BeatsResult none;
  if (frames == 0) return none;

  const std::vector<double> flux = spectral_flux(y, frames);
  std::vector<double> o(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    // The mean covers up to half a second at each side and fewer frames near the ends, so a steady
    // level cancels out and peaks above their surroundings stay.
    const std::size_t from = i >= 50 ? i - 50 : 0, to = std::min(frames - 1, i + 50);
    double sum = 0;
    for (std::size_t k = from; k <= to; ++k) sum += flux[k];
    o[i] = std::max(0.0, flux[i] - sum / double(to - from + 1));
  }
  double sq = 0;
  for (double v : o) sq += v * v;
  const double r = std::sqrt(sq / double(std::max<std::size_t>(frames, 1)));
  bool any = false;
  for (double& v : o) {
    // An envelope with an RMS of 0.01 or less counts as silence; scaling it up would turn noise
    // into beats.
    v = r > 0.01 ? v / r : 0.0;
    any = any || v != 0.0;
  }
  // Under three seconds there is too little to judge a tempo by. The limit also keeps the longest
  // doubled lag, 200, inside the envelope.
  if (frames < 300 || !any) return none;

  std::vector<double> s(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double before = i > 0 ? o[i - 1] : 0.0;
    const double after = i + 1 < frames ? o[i + 1] : 0.0;
    s[i] = 0.25 * before + 0.5 * o[i] + 0.25 * after;
  }

  std::size_t best = kMinLag;
  for (std::size_t lag = kMinLag + 1; lag <= kMaxLag; ++lag) best = tempo_lag(s, best, lag);

  // A period over 60 frames may span two beats, so lags around its half are tried: 80 tries 39 to
  // 42. The best of them wins when it repeats more than 85% as well as the long one.
  if (best > 60) {
    const std::size_t h = best / 2;
    std::size_t chosen = 0;
    double chosen_a = 0;
    for (std::size_t c = h - 1; c <= h + 2; ++c) {
      if (c < kMinLag || c > kMaxLag) continue;
      const double a = beat_autocorrelation(s, c);
      if (chosen == 0 || a >= chosen_a) chosen = c, chosen_a = a;
    }
    if (chosen != 0 && chosen_a > 0.85 * beat_autocorrelation(s, best)) best = chosen;
  }

  // A parabola through the three values around the peak gives a period between whole frames. With
  // 6, 10 and 8, d is -6 and the offset 0.17, so lag 50 becomes 50.17. Without a real peak (d not
  // below 0) the whole lag stays.
  const double a = beat_autocorrelation(s, best - 1), m = beat_autocorrelation(s, best),
               z = beat_autocorrelation(s, best + 1);
  const double d = a - 2 * m + z;
  const double offset = d < 0 ? std::clamp(0.5 * (a - z) / d, -0.5, 0.5) : 0.0;
  const double period = double(best) + offset;

  // The beat before may lie from half to twice the period back, so 25 to 100 frames for a period
  // of 50.
  const std::size_t lo = static_cast<std::size_t>(std::max<long long>(1, round_half_away(period / 2)));
  const std::size_t hi = static_cast<std::size_t>(round_half_away(2 * period));
  std::vector<double> score(frames);
  std::vector<long long> link(frames, -1);
  for (std::size_t i = 0; i < frames; ++i) {
    double top = 0;
    long long from = -1;
    for (std::size_t l = lo; l <= std::min(hi, i); ++l) {
      const double lr = std::log(double(l) / period);
      // The penalty grows with the squared log ratio, so half and double the period cost the same.
      // For a period of 50, a step of 55 costs about 0.91.
      const double candidate = score[i - l] - 100.0 * lr * lr;
      // A chain worth nothing after the penalty isn't continued; the frame then starts a new one
      // with link -1.
      if (candidate > 0 && candidate > top) top = candidate, from = static_cast<long long>(i - l);
    }
    score[i] = (from >= 0 ? top : 0.0) + o[i];
    link[i] = from;
  }

  // The last beat is the best score within the final period, the later frame on a tie. Earlier
  // frames are left out so that the chain reaches the end.
  const std::size_t tail = static_cast<std::size_t>(std::ceil(period));
  std::size_t last = frames > tail ? frames - tail : 0;
  for (std::size_t i = last; i < frames; ++i) {
    if (score[i] >= score[last]) last = i;
  }
  std::vector<std::size_t> beats;
  for (long long at = static_cast<long long>(last); at >= 0; at = link[static_cast<std::size_t>(at)]) {
    beats.push_back(static_cast<std::size_t>(at));
  }
  std::reverse(beats.begin(), beats.end());

  double beat_sq = 0;
  for (std::size_t b : beats) beat_sq += o[b] * o[b];
  const double q = 0.2 * std::sqrt(beat_sq / double(beats.size()));
  // A beat counts as strong when an onset within two frames of it passes a fifth of the beats'
  // RMS, since placed beats can miss the peak slightly.
  auto strong = [&](std::size_t b) {
    const std::size_t from = b >= 2 ? b - 2 : 0, to = std::min(frames - 1, b + 2);
    for (std::size_t j = from; j <= to; ++j) {
      if (o[j] > q) return true;
    }
    return false;
  };
  auto first_strong = std::find_if(beats.begin(), beats.end(), strong);
  if (first_strong == beats.end()) return none;
  // base() points one past the last strong beat, just the end the range needs; weak beats between
  // strong ones stay.
  auto last_strong = std::find_if(beats.rbegin(), beats.rend(), strong).base();
  std::vector<std::size_t> kept(first_strong, last_strong);
  if (kept.size() < 2) return none;

  BeatsResult result;
  for (std::size_t b : kept) result.beats.push_back(double(b) / 100.0);
  // The mean over whole intervals: 5 beats across 2 seconds are 4 intervals, so 120.
  result.bpm = double(kept.size() - 1) * 60.0 / (result.beats.back() - result.beats.front());
  return result;
}

}  // namespace fenn
