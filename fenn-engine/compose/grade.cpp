#include "fenn-engine/compose/grade.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "fenn-engine/compose/num.h"

namespace fenn {

std::array<uint8_t, 65536> make_grain_table() {
  std::array<uint8_t, 65536> t{};
  uint32_t s = 0x9E3779B9u;
  for (auto& b : t) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    b = uint8_t(s >> 24);
  }
  return t;
}

const std::array<uint8_t, 65536>& grain_table() {
  static std::once_flag once;
  static std::unique_ptr<std::array<uint8_t, 65536>> table;
  std::call_once(once, [] { table = std::make_unique<std::array<uint8_t, 65536>>(make_grain_table()); });
  return *table;
}

namespace {
bool has_avx2();
std::shared_ptr<const RedPairs> red_pairs_of(const std::vector<uint8_t>& lut);
}  // namespace

LayerShade prepare_shade(const Layer& layer, double s, double c, bool flipH, bool flipV) {
  LayerShade sh;
  sh.look = layer.look;
  const double pw = layer.picture->width, ph = layer.picture->height;
  const PixelRect& cr = layer.crop;
  // The canvas point as parts of the whole picture: pu = pu0 + pux X + puy Y, pv likewise.
  const double kx = (flipH ? -1 : 1) * cr.w / (layer.w * pw);
  const double ky = (flipV ? -1 : 1) * cr.h / (layer.h * ph);
  const double mx = (cr.x + cr.w / 2) / pw, my = (cr.y + cr.h / 2) / ph;
  const double pux = kx * c, puy = kx * s, pu0 = mx - kx * (c * layer.cx + s * layer.cy);
  const double pvx = -ky * s, pvy = ky * c, pv0 = my - ky * (c * layer.cy - s * layer.cx);

  if (layer.grade) {
    const double A = layer.aspect > 0 && std::isfinite(layer.aspect) ? layer.aspect : 1.0;
    for (const GradeStage& st : *layer.grade) {
      PreparedStage p;
      p.stage = &st;
      sh.stagesAlpha = sh.stagesAlpha || st.hasAlpha;
      if (st.window) {
        const Window& w = *st.window;
        const double phi = w.rot * 0.017453292519943295;
        const double cp = std::cos(phi), sp = std::sin(phi);
        const double hx = std::max(std::fabs(w.w) * A / 2, 0.000000001);
        const double hy = std::max(std::fabs(w.h) / 2, 0.000000001);
        const double a0 = A * (pu0 - w.x), ax = A * pux, ay = A * puy;
        const double b0 = pv0 - w.y, bx = pvx, by = pvy;
        p.ua = (a0 * cp + b0 * sp) / hx;
        p.ub = (ax * cp + bx * sp) / hx;
        p.uc = (ay * cp + by * sp) / hx;
        p.va = (b0 * cp - a0 * sp) / hy;
        p.vb = (bx * cp - ax * sp) / hy;
        p.vc = (by * cp - ay * sp) / hy;
        p.soft = std::max(std::min(std::max(w.soft, 0.0), 1.0), 0.001);
        p.rect = w.shape == WindowShape::Rect;
        p.kind = w.invert ? StageWindow::Inverted : StageWindow::Window;
      }
      sh.stages.push_back(p);
    }
    // One plain stage (the usual grade of a clip) is read through its table made ahead along red.
    if (sh.stages.size() == 1 && sh.stages[0].kind == StageWindow::None && !sh.stages[0].stage->hasAlpha &&
        has_avx2())
      sh.stages[0].redPairs = red_pairs_of(sh.stages[0].stage->lut);
  }

  sh.vignette = layer.vignette;
  if (layer.vignette > 0) {
    const double cw = std::max(cr.w / pw, 0.000000001), ch = std::max(cr.h / ph, 0.000000001);
    VignetteMap& v = sh.vignetteMap;
    v.fa = 2 * (pu0 - cr.x / pw) / cw - 1;
    v.fb = 2 * pux / cw;
    v.fc = 2 * puy / cw;
    v.ga = 2 * (pv0 - cr.y / ph) / ch - 1;
    v.gb = 2 * pvx / ch;
    v.gc = 2 * pvy / ch;
  }
  sh.grain = layer.grain;
  if (layer.mix && layer.mix->part > 0) {
    sh.mixOn = true;
    sh.mixGrey = float(layer.mix->grey);
    sh.mixPart = float(std::min(layer.mix->part, 1.0));
  }
  return sh;
}

namespace {

// Spans whose columns all fit in a signed 32-bit number: the usual case, where the column
// loops vectorise (64-bit integers have no packed conversion to double).
constexpr uint64_t kColumnsAsInt = 0x7fffffff;
inline bool columns_fit(uint64_t x0, uint64_t count) { return x0 <= kColumnsAsInt && count <= kColumnsAsInt - x0; }

// std::max and std::min, the same choices (NaN and signed zeros included) written as
// selections of values, which the vectoriser turns into lane-wise selections.
template <class T>
inline T max_of(T a, T b) { return a < b ? b : a; }
template <class T>
inline T min_of(T a, T b) { return b < a ? b : a; }
// byte_clamped, in that form.
inline uint8_t clamped_byte(float v) { return uint8_t(int(min_of(255.0f, max_of(0.0f, v)))); }

// Cell (0..31) and fraction (0..256) of a 16-bit channel.
inline void cell_of(uint32_t c16, uint32_t& cell, uint32_t& frac) {
  const uint32_t t = c16 * 8192 + 32512;
  cell = std::min<uint32_t>(t / 16711680u, 31);
  frac = t / 65280u - 256 * cell;
}

// The stage's weights at the pixel centres (x0 + i + 0.5, Y): 65536 fully in, 0 out. One
// loop without branches per window kind, so the roots and divisions of neighbouring pixels
// overlap (and vectorise).
template <bool Rect, bool Inverted, class Index, class Column>
[[gnu::always_inline]] inline void window_weights_at(const PreparedStage& p, double Y, Index count, uint32_t* d, Column column) {
  const double inner = 1 - p.soft, twice = 2 * p.soft;
  for (Index i = 0; i < count; ++i) {
    const double X = column(i);
    const double u = p.ua + p.ub * X + p.uc * Y;
    const double v = p.va + p.vb * X + p.vc * Y;
    const double dist = Rect ? max_of(std::fabs(u), std::fabs(v)) : std::sqrt(u * u + v * v);
    const double q = min_of(max_of((dist - inner) / twice, 0.0), 1.0);
    double m = 1 - (3 - 2 * q) * q * q;
    if (Inverted) m = 1 - m;
    d[i] = uint32_t(min_of(65536.0, max_of(0.0, m * 65536 + 0.5)));  // m is in 0..1; NaN gives 0
  }
}

template <bool Rect, bool Inverted>
[[gnu::always_inline]] inline void window_weights(const PreparedStage& p, uint64_t x0, double Y, uint64_t count, uint32_t* d) {
  if (columns_fit(x0, count)) {
    const uint32_t x = uint32_t(x0), n = uint32_t(count);
    window_weights_at<Rect, Inverted>(p, Y, n, d, [x](uint32_t i) { return double(int32_t(x + i)) + 0.5; });
  } else {
    window_weights_at<Rect, Inverted>(p, Y, count, d, [x0](uint64_t i) { return double(x0 + i) + 0.5; });
  }
}

[[gnu::always_inline]] inline void stage_weights(const PreparedStage& p, uint64_t x0, double Y, uint64_t count, uint32_t* d) {
  const bool inv = p.kind == StageWindow::Inverted;
  if (p.kind == StageWindow::None) {
    std::fill(d, d + count, 65536u);
  } else if (p.rect) {
    inv ? window_weights<true, true>(p, x0, Y, count, d) : window_weights<true, false>(p, x0, Y, count, d);
  } else {
    inv ? window_weights<false, true>(p, x0, Y, count, d) : window_weights<false, false>(p, x0, Y, count, d);
  }
}

// Per band thread: the span's working numbers, grown as needed.
struct ShadeScratch {
  std::vector<uint32_t> c16;    // R16, G16, B16 of each pixel
  std::vector<uint32_t> stays;  // stays16 of each pixel
  std::vector<uint32_t> d;      // one stage's weights
  std::vector<uint8_t> on;      // the stages work on this pixel
  std::vector<float> k;         // vignette factors
  std::vector<uint8_t> grain_cols;  // the grain's noise column for the columns from grain_x0
  uint64_t grain_x0 = 0;
  double grain_cell = 0;
  uint64_t grain_shift = 0;
};

// floor(v) as unsigned with saturation, for v ≥ 0 (a pixel centre over a cell size).
inline uint64_t grain_cell(double v) { return v < 9.0e18 ? uint64_t(v) : sat_u64(std::floor(v)); }

}  // namespace

namespace {

// The trilinear read from the table entry e00 (cell corner) with the fractions fr, fg, fb,
// for the four bytes of an entry at once. Along red, c = e × (256 − fr) + e' × fr stays
// within 16 bits (at most 255 × 256); along green and blue the lanes are 32 bits. The sum
// Σ c × (g weight × b weight) is taken as Σ_b (Σ_g c × g weight) × b weight, the same
// integer. Its largest value is 65280 × 65536 + 32768 = 4278222848: past the signed 32-bit
// range (a signed sum overflows on white), inside the unsigned one.
using U8x8 = uint8_t __attribute__((vector_size(8)));
using U16x8 = uint16_t __attribute__((vector_size(16)));
using U16x4 = uint16_t __attribute__((vector_size(8)));
using U32x4 = uint32_t __attribute__((vector_size(16)));

// The entries at a and b (four bytes each) as eight 16-bit lanes.
[[gnu::always_inline]] inline U16x8 entries(const uint8_t* a, const uint8_t* b) {
  U8x8 v;
  std::memcpy(&v, a, 4);
  std::memcpy(reinterpret_cast<uint8_t*>(&v) + 4, b, 4);
  return __builtin_convertvector(v, U16x8);
}

[[gnu::always_inline]] inline U32x4 wide_taps(const uint8_t* e00, uint32_t fr, uint32_t fg, uint32_t fb) {
  const uint8_t* e10 = e00 + 4 * 33;    // (g + 1, b)
  const uint8_t* e01 = e00 + 4 * 1089;  // (g, b + 1)
  const uint8_t* e11 = e01 + 4 * 33;    // (g + 1, b + 1)
  const uint16_t wr = uint16_t(fr), vr = uint16_t(256 - fr);
  const U16x8 c0 = entries(e00, e10) * vr + entries(e00 + 4, e10 + 4) * wr;  // c00 | c10
  const U16x8 c1 = entries(e01, e11) * vr + entries(e01 + 4, e11 + 4) * wr;  // c01 | c11
  auto low = [](U16x8 v) { return __builtin_convertvector(__builtin_shufflevector(v, v, 0, 1, 2, 3), U32x4); };
  auto high = [](U16x8 v) { return __builtin_convertvector(__builtin_shufflevector(v, v, 4, 5, 6, 7), U32x4); };
  const uint32_t gg = 256 - fg, gb = 256 - fb;
  const U32x4 b0 = low(c0) * gg + high(c0) * fg, b1 = low(c1) * gg + high(c1) * fg;
  return (b0 * gb + b1 * fb + 32768u) >> 16;
}

// The same sums byte by byte: quicker where 32-bit lanes multiply slowly (before SSE4.1).
template <int Bytes>
inline void narrow_taps(const uint8_t* e00, uint32_t fr, uint32_t fg, uint32_t fb, uint32_t out16[4]) {
  const uint8_t* e10 = e00 + 4 * 33;
  const uint8_t* e01 = e00 + 4 * 1089;
  const uint8_t* e11 = e01 + 4 * 33;
  const uint32_t gr = 256 - fr, gg = 256 - fg, gb = 256 - fb;
  for (int k = 0; k < Bytes; ++k) {
    const uint32_t c00 = e00[k] * gr + e00[4 + k] * fr, c10 = e10[k] * gr + e10[4 + k] * fr;
    const uint32_t c01 = e01[k] * gr + e01[4 + k] * fr, c11 = e11[k] * gr + e11[4 + k] * fr;
    const uint32_t b0 = c00 * gg + c10 * fg, b1 = c01 * gg + c11 * fg;
    out16[k] = (b0 * gb + b1 * fb + 32768u) >> 16;
  }
}

template <bool Wide, int Bytes>
[[gnu::always_inline]] inline void taps(const uint8_t* e00, uint32_t fr, uint32_t fg, uint32_t fb, uint32_t out16[4]) {
  if constexpr (Wide) {
    const U32x4 o = wide_taps(e00, fr, fg, fb);
    for (int k = 0; k < Bytes; ++k) out16[k] = o[k];
  } else {
    narrow_taps<Bytes>(e00, fr, fg, fb, out16);
  }
}

template <bool Wide>
[[gnu::always_inline]] inline void lookup(const uint8_t* lut, uint32_t r16, uint32_t g16, uint32_t b16, int bytes,
                                          uint32_t out16[4]) {
  uint32_t cr, fr, cg, fg, cb, fb;
  cell_of(r16, cr, fr);
  cell_of(g16, cg, fg);
  cell_of(b16, cb, fb);
  const uint8_t* e00 = lut + 4 * (cr + 33 * cg + 1089 * cb);  // (g, b)
  if (bytes == 4)
    taps<Wide, 4>(e00, fr, fg, fb, out16);
  else
    taps<Wide, 3>(e00, fr, fg, fb, out16);
}

// A byte's channel (byte × 256) as its table offsets along red, green and blue and its
// fraction: what cell_of gives, made once, so a stage reading bytes divides nothing.
struct ByteCell {
  uint32_t r, g, b;  // 4 × cell, 4 × 33 × cell, 4 × 1089 × cell
  uint32_t frac;
};
const std::array<ByteCell, 256>& byte_cells() {
  static const std::array<ByteCell, 256> table = [] {
    std::array<ByteCell, 256> t{};
    for (uint32_t v = 0; v < 256; ++v) {
      uint32_t cell, frac;
      cell_of(v * 256, cell, frac);
      t[v] = {4 * cell, 4 * 33 * cell, 4 * 1089 * cell, frac};
    }
    return t;
  }();
  return table;
}

}  // namespace

// For every red byte, green cell (0..31) and blue corner (0..32), one record of eight 16-bit
// lanes: for B, G and R in turn, the sum along red c = e × (256 − fr) + e' × fr (what the
// trilinear read makes first) at (green cell, blue) and at (green cell + 1, blue), each less
// 32768 so that a signed multiply-add takes them; the last two lanes are 0. A pixel's two
// records (blue corner and the one above) lie side by side.
struct RedPairs {
  static constexpr size_t kRecord = 8;                   // lanes of a record
  static constexpr size_t kPerRed = size_t{32} * 33;     // records of one red byte
  std::vector<uint8_t> lut;                              // the table they were made from
  std::vector<int16_t> records;                          // 256 × kPerRed × kRecord

  explicit RedPairs(const std::vector<uint8_t>& table) : lut(table), records(256 * kPerRed * kRecord) {
    const ByteCell* bc = byte_cells().data();
    const uint8_t* e = lut.data();
    for (uint32_t r = 0; r < 256; ++r) {
      const uint32_t cell = bc[r].r / 4, fr = bc[r].frac;
      int16_t* out = records.data() + r * kPerRed * kRecord;
      for (uint32_t g = 0; g < 32; ++g)
        for (uint32_t b = 0; b < 33; ++b, out += kRecord)
          for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t ch = 2 - k;  // B, G, R: the table holds R, G, B
            for (uint32_t side = 0; side < 2; ++side) {
              const uint8_t* at = e + 4 * (cell + 33 * (g + side) + 1089 * b) + ch;
              const int32_t c = int32_t(at[0] * (256 - fr) + at[4] * fr);
              out[2 * k + side] = int16_t(c - 32768);
            }
          }
    }
  }
};

namespace {

// The tables made ahead for the last few plain stages used: a clip's grade is the same table
// frame after frame, and two clips meet in a dissolve. Known again by their bytes.
// The last `Kept` things made, most recent first, shared by every thread: the one `same` knows
// again, or one `make` makes (and the oldest let go).
template <class T, size_t Kept>
class RecentlyMade {
 public:
  template <class Same, class Make>
  std::shared_ptr<T> get(Same&& same, Make&& make) {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < kept_.size(); ++i) {
      if (same(*kept_[i])) {
        std::rotate(kept_.begin(), kept_.begin() + long(i), kept_.begin() + long(i) + 1);
        return kept_.front();
      }
    }
    std::shared_ptr<T> made = make();
    kept_.insert(kept_.begin(), made);
    if (kept_.size() > Kept) kept_.pop_back();
    return made;
  }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<T>> kept_;
};

std::shared_ptr<const RedPairs> red_pairs_of(const std::vector<uint8_t>& lut) {
  static RecentlyMade<const RedPairs, 4> kept;  // about 4.3 MB each
  if (lut.size() != kGradeTableBytes) return nullptr;
  return kept.get([&lut](const RedPairs& p) { return p.lut == lut; },
                  [&lut] { return std::make_shared<const RedPairs>(lut); });
}

}  // namespace

// The factors of rows [y0, y0 + rows) for the columns [x0, x0 + count), each row made by the
// first band that asks for it and read by every later frame.
struct VignetteRows {
  VignetteMap map;
  float amount = 0;
  uint64_t x0 = 0, count = 0, y0 = 0, rows = 0;
  std::unique_ptr<std::atomic<uint8_t>[]> state;  // per row: 0 not made, 1 being made, 2 made
  std::unique_ptr<float[]> k;                      // rows × count, touched only as rows are made

  bool same(const VignetteMap& m, float a, uint64_t c0, uint64_t n, uint64_t r0, uint64_t r) const {
    return map.fa == m.fa && map.fb == m.fb && map.fc == m.fc && map.ga == m.ga && map.gb == m.gb &&
           map.gc == m.gc && amount == a && x0 == c0 && count == n && y0 == r0 && rows == r;
  }

  // Row y's factors, made here by `make` if no band made them yet; null when the span is not the
  // one kept or another band is making the row right now (the caller makes its own then).
  template <class Make>
  const float* row(uint64_t span_x0, uint64_t span_count, uint64_t y, Make&& make) {
    if (span_x0 != x0 || span_count != count || y < y0 || y - y0 >= rows) return nullptr;
    std::atomic<uint8_t>& st = state[y - y0];
    float* out = k.get() + (y - y0) * count;
    uint8_t now = st.load(std::memory_order_acquire);
    if (now == 2) return out;
    if (now != 0 || !st.compare_exchange_strong(now, 1, std::memory_order_acq_rel)) return nullptr;
    make(out);
    st.store(2, std::memory_order_release);
    return out;
  }
};

void keep_vignette_rows(LayerShade& sh, uint64_t x0, uint64_t x1, uint64_t y0, uint64_t y1) {
  constexpr uint64_t kMostFactors = uint64_t{1} << 24;  // 64 MB of them at most
  const VignetteMap& m = sh.vignetteMap;
  if (!(sh.vignette > 0) || x1 <= x0 || y1 <= y0) return;
  if (!(std::isfinite(m.fa) && std::isfinite(m.fb) && std::isfinite(m.fc) && std::isfinite(m.ga) &&
        std::isfinite(m.gb) && std::isfinite(m.gc)))
    return;
  const uint64_t n = x1 - x0, rows = y1 - y0;
  if (n > kMostFactors || rows > kMostFactors / n) return;
  static RecentlyMade<VignetteRows, 2> kept;  // a dissolve's two clips
  const float amount = sh.vignette;
  sh.vignetteRows = kept.get([&](const VignetteRows& v) { return v.same(m, amount, x0, n, y0, rows); },
                             [&] {
                               auto v = std::make_shared<VignetteRows>();
                               v->map = m;
                               v->amount = amount;
                               v->x0 = x0;
                               v->count = n;
                               v->y0 = y0;
                               v->rows = rows;
                               v->state.reset(new std::atomic<uint8_t>[rows]);
                               for (uint64_t r = 0; r < rows; ++r) v->state[r].store(0, std::memory_order_relaxed);
                               v->k.reset(new float[n * rows]);
                               return v;
                             });
}

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
// One stage without window and stays byte, eight pixels at a time: the same integer sums as
// wide_taps, lane by lane across the pixels. The eight corners of each pixel's cell are gathered
// whole (four bytes an entry); for every colour the two entries along red are paired in 16-bit
// halves and multiplied by (256 - fr, fr) in one multiply-add, then green and blue follow in
// 32 bits. Returns how many pixels it did (a multiple of eight); the caller does the rest.
[[gnu::target("avx2")]] uint64_t one_stage_by_eight(const uint8_t* lut, const ByteCell* bc, uint8_t* span,
                                                    uint64_t count, bool opaque) {
  const uint64_t whole = count / 8 * 8;
  alignas(32) uint32_t at[8], fr[8], fg[8], fb[8];
  const __m256i c256 = _mm256_set1_epi32(256), round16 = _mm256_set1_epi32(32768), round8 = _mm256_set1_epi32(128);
  // Byte k of each lane to bits 0..7 (for the entry at red cell) or 16..23 (at red cell + 1).
  const __m256i lo_of[3] = {
      _mm256_setr_epi8(0, -1, -1, -1, 4, -1, -1, -1, 8, -1, -1, -1, 12, -1, -1, -1, 0, -1, -1, -1, 4, -1, -1, -1, 8, -1,
                       -1, -1, 12, -1, -1, -1),
      _mm256_setr_epi8(1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1, 1, -1, -1, -1, 5, -1, -1, -1, 9, -1,
                       -1, -1, 13, -1, -1, -1),
      _mm256_setr_epi8(2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1, 2, -1, -1, -1, 6, -1, -1, -1, 10,
                       -1, -1, -1, 14, -1, -1, -1)};
  const __m256i hi_of[3] = {
      _mm256_setr_epi8(-1, -1, 0, -1, -1, -1, 4, -1, -1, -1, 8, -1, -1, -1, 12, -1, -1, -1, 0, -1, -1, -1, 4, -1, -1, -1,
                       8, -1, -1, -1, 12, -1),
      _mm256_setr_epi8(-1, -1, 1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1, 1, -1, -1, -1, 5, -1, -1, -1,
                       9, -1, -1, -1, 13, -1),
      _mm256_setr_epi8(-1, -1, 2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1, 2, -1, -1, -1, 6, -1, -1,
                       -1, 10, -1, -1, -1, 14, -1)};
  const int* base = reinterpret_cast<const int*>(lut);
  for (uint64_t i = 0; i < whole; i += 8) {
    uint8_t* p = span + 4 * i;
    for (int k = 0; k < 8; ++k) {
      const ByteCell &R = bc[p[4 * k + 2]], &G = bc[p[4 * k + 1]], &B = bc[p[4 * k]];
      at[k] = R.r + G.g + B.b;
      fr[k] = R.frac;
      fg[k] = G.frac;
      fb[k] = B.frac;
    }
    const __m256i idx = _mm256_load_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i wr = _mm256_load_si256(reinterpret_cast<const __m256i*>(fr));
    const __m256i wg = _mm256_load_si256(reinterpret_cast<const __m256i*>(fg));
    const __m256i wb = _mm256_load_si256(reinterpret_cast<const __m256i*>(fb));
    const __m256i vg = _mm256_sub_epi32(c256, wg), vb = _mm256_sub_epi32(c256, wb);
    // (256 - fr) in the low half of each lane, fr in the high half.
    const __m256i red_w = _mm256_or_si256(_mm256_sub_epi32(c256, wr), _mm256_slli_epi32(wr, 16));
    // Entries at (r, g, b) offsets: 0 | +red, then +green (132 bytes), +blue (4356), both.
#define FENN_ENTRY(offset) _mm256_i32gather_epi32(base, _mm256_add_epi32(idx, _mm256_set1_epi32(offset)), 1)
    const __m256i e00a = FENN_ENTRY(0), e00b = FENN_ENTRY(4), e10a = FENN_ENTRY(132), e10b = FENN_ENTRY(136);
    const __m256i e01a = FENN_ENTRY(4356), e01b = FENN_ENTRY(4360), e11a = FENN_ENTRY(4488), e11b = FENN_ENTRY(4492);
#undef FENN_ENTRY
    __m256i out[3];
    for (int k = 0; k < 3; ++k) {
#define FENN_ALONG_RED(a, b) \
  _mm256_madd_epi16(_mm256_or_si256(_mm256_shuffle_epi8(a, lo_of[k]), _mm256_shuffle_epi8(b, hi_of[k])), red_w)
      const __m256i c00 = FENN_ALONG_RED(e00a, e00b), c10 = FENN_ALONG_RED(e10a, e10b);
      const __m256i c01 = FENN_ALONG_RED(e01a, e01b), c11 = FENN_ALONG_RED(e11a, e11b);
#undef FENN_ALONG_RED
      const __m256i b0 = _mm256_add_epi32(_mm256_mullo_epi32(c00, vg), _mm256_mullo_epi32(c10, wg));
      const __m256i b1 = _mm256_add_epi32(_mm256_mullo_epi32(c01, vg), _mm256_mullo_epi32(c11, wg));
      const __m256i o16 = _mm256_srli_epi32(
          _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(b0, vb), _mm256_mullo_epi32(b1, wb)), round16), 16);
      out[k] = _mm256_srli_epi32(_mm256_add_epi32(o16, round8), 8);
    }
    const __m256i was = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i alpha = _mm256_and_si256(was, _mm256_set1_epi32(int(0xff000000u)));
    __m256i now = _mm256_or_si256(alpha, _mm256_or_si256(_mm256_slli_epi32(out[0], 16),
                                                         _mm256_or_si256(_mm256_slli_epi32(out[1], 8), out[2])));
    if (!opaque) {
      const __m256i clear = _mm256_cmpeq_epi32(alpha, _mm256_setzero_si256());
      now = _mm256_blendv_epi8(now, was, clear);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), now);
  }
  return whole;
}

// clamped_byte(float(c) * k[i] + 0.5f) for the three colours of pixels [0, whole), whole a
// multiple of eight; or with `add`, clamped_byte(float(c) + k[i] + 0.5f). The same float
// steps in the same order, eight pixels at a time.
template <bool Add>
[[gnu::target("avx2")]] uint64_t colours_by_eight(uint8_t* span, uint64_t count, const float* k) {
  const uint64_t whole = count / 8 * 8;
  const __m256 half = _mm256_set1_ps(0.5f), zero = _mm256_setzero_ps(), top = _mm256_set1_ps(255.0f);
  const __m256i byte = _mm256_set1_epi32(0xff), alpha = _mm256_set1_epi32(int(0xff000000u));
  for (uint64_t i = 0; i < whole; i += 8) {
    uint8_t* p = span + 4 * i;
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256 f = _mm256_loadu_ps(k + i);
    __m256i out = _mm256_and_si256(px, alpha);
    for (int c = 0; c < 3; ++c) {
      const __m256 v = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(px, 8 * c), byte));
      const __m256 t = _mm256_add_ps(Add ? _mm256_add_ps(v, f) : _mm256_mul_ps(v, f), half);
      const __m256i b = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(t, zero), top));
      out = _mm256_or_si256(out, _mm256_slli_epi32(b, 8 * c));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), out);
  }
  return whole;
}

// Per byte, what a pixel's read of RedPairs needs from it: its record offset (red byte, green
// cell or blue cell) and its weight lanes: for green (256 − fg, fg) in every pair of 16-bit
// lanes; for blue 256 − fb in the low four 32-bit lanes and fb in the high four.
struct PairWeights {
  uint32_t redAt[256], greenAt[256], blueAt[256];
  alignas(32) int16_t green[256][16];
  alignas(32) int32_t blue[256][8];
};
const PairWeights& pair_weights() {
  static const std::unique_ptr<const PairWeights> w = [] {
    auto t = std::make_unique<PairWeights>();
    const ByteCell* bc = byte_cells().data();
    for (uint32_t v = 0; v < 256; ++v) {
      const uint32_t cell = bc[v].r / 4, f = bc[v].frac;
      t->redAt[v] = uint32_t(v * RedPairs::kPerRed * RedPairs::kRecord);
      t->greenAt[v] = uint32_t(cell * 33 * RedPairs::kRecord);
      t->blueAt[v] = uint32_t(cell * RedPairs::kRecord);
      for (int k = 0; k < 8; ++k) {
        t->green[v][2 * k] = int16_t(256 - f);
        t->green[v][2 * k + 1] = int16_t(f);
      }
      for (int k = 0; k < 4; ++k) {
        t->blue[v][k] = int32_t(256 - f);
        t->blue[v][4 + k] = int32_t(f);
      }
    }
    return std::unique_ptr<const PairWeights>(std::move(t));
  }();
  return *w;
}

// One plain stage from RedPairs, one pixel per 256-bit step: its two records in one load, one
// multiply-add along green for both blue corners (the 32768 taken off each sum along red comes
// back as 32768 × 256), one multiply by the blue weights, the halves added: the same integers as
// wide_taps. Four pixels are stored at once; returns how many it did (a multiple of four).
[[gnu::target("avx2")]] uint64_t red_pairs_by_four(const RedPairs& rp, uint8_t* span, uint64_t count, bool opaque) {
  const PairWeights& pw = pair_weights();
  const int16_t* rec = rp.records.data();
  const uint64_t whole = count / 4 * 4;
  const __m256i back = _mm256_set1_epi32(32768 * 256);
  const __m128i round16 = _mm_set1_epi32(32768), round8 = _mm_set1_epi32(128);
  const __m128i colours = _mm_set1_epi32(0x00ffffff), zero = _mm_setzero_si128();
  for (uint64_t i = 0; i < whole; i += 4) {
    uint8_t* p = span + 4 * i;
    __m128i o[4];
    for (int k = 0; k < 4; ++k) {
      const uint8_t B = p[4 * k], G = p[4 * k + 1], R = p[4 * k + 2];
      const int16_t* at = rec + pw.redAt[R] + pw.greenAt[G] + pw.blueAt[B];
      const __m256i both = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
      __m256i s = _mm256_add_epi32(_mm256_madd_epi16(both, _mm256_load_si256(reinterpret_cast<const __m256i*>(pw.green[G]))), back);
      s = _mm256_mullo_epi32(s, _mm256_load_si256(reinterpret_cast<const __m256i*>(pw.blue[B])));
      __m128i v = _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
      v = _mm_srli_epi32(_mm_add_epi32(v, round16), 16);
      o[k] = _mm_srli_epi32(_mm_add_epi32(v, round8), 8);
    }
    const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(o[0], o[1]), _mm_packus_epi32(o[2], o[3]));
    const __m128i was = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i now = _mm_or_si128(_mm_and_si128(bytes, colours), _mm_andnot_si128(colours, was));
    if (!opaque) {
      const __m128i clear = _mm_cmpeq_epi32(_mm_andnot_si128(colours, was), zero);
      now = _mm_blendv_epi8(now, was, clear);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), now);
  }
  return whole;
}
#endif

// Stages without window and without stays byte, in order, straight from the span's bytes
// back to them: the first reads its cells from the byte table, later ones from the colour
// the one before gave.
template <bool Wide>
[[gnu::always_inline]] inline void plain_stages(const LayerShade& sh, uint8_t* span, uint64_t count, bool opaque) {
  const ByteCell* bc = byte_cells().data();
  const uint8_t* first = sh.stages.front().stage->lut.data();
  const size_t n = sh.stages.size();
  uint64_t start = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if constexpr (Wide) {
    if (n == 1 && sh.stages.front().redPairs)
      start = red_pairs_by_four(*sh.stages.front().redPairs, span, count, opaque);
    else if (n == 1)
      start = one_stage_by_eight(first, bc, span, count, opaque);
  }
#endif
  for (uint64_t i = start; i < count; ++i) {
    uint8_t* p = span + 4 * i;
    if (!opaque && p[3] == 0) continue;
    const ByteCell &R = bc[p[2]], &G = bc[p[1]], &B = bc[p[0]];
    uint32_t out16[4];
    taps<Wide, 3>(first + R.r + G.g + B.b, R.frac, G.frac, B.frac, out16);
    for (size_t k = 1; k < n; ++k) lookup<Wide>(sh.stages[k].stage->lut.data(), out16[0], out16[1], out16[2], 3, out16);
    p[2] = uint8_t((out16[0] + 128) >> 8);
    p[1] = uint8_t((out16[1] + 128) >> 8);
    p[0] = uint8_t((out16[2] + 128) >> 8);
  }
}

}  // namespace

void grade_lookup(const uint8_t* lut, uint32_t r16, uint32_t g16, uint32_t b16, int bytes, uint32_t out16[4]) {
  lookup<false>(lut, r16, g16, b16, bytes, out16);
}

namespace {

// Each band thread's own.
thread_local ShadeScratch sc;

template <bool Wide>
[[gnu::always_inline]] inline void shade_span(const LayerShade& sh, uint8_t* span, uint64_t count, uint64_t x0,
                                              uint64_t y, bool opaque) {
  if (count == 0) return;
  const double Y = double(y) + 0.5;
  // Each step runs over the whole span before the next: a pixel still sees them in order.
  if (sh.look) {
    const float* m = sh.look->data();
    for (uint64_t i = 0; i < count; ++i) {
      uint8_t* p = span + 4 * i;
      const float B = p[0], G = p[1], R = p[2];
      const float r = m[0] * R + m[1] * G + m[2] * B + m[3] * 255.0f + 0.5f;
      const float g = m[4] * R + m[5] * G + m[6] * B + m[7] * 255.0f + 0.5f;
      const float b = m[8] * R + m[9] * G + m[10] * B + m[11] * 255.0f + 0.5f;
      p[0] = byte_of(b);
      p[1] = byte_of(g);
      p[2] = byte_of(r);
    }
  }
  const bool plain = std::all_of(sh.stages.begin(), sh.stages.end(), [](const PreparedStage& st) {
    return st.kind == StageWindow::None && !st.stage->hasAlpha;
  });
  if (!sh.stages.empty() && plain) {
    plain_stages<Wide>(sh, span, count, opaque);
  } else if (!sh.stages.empty()) {
    sc.c16.resize(3 * count);
    sc.stays.resize(count);
    sc.d.resize(count);
    sc.on.resize(count);
    for (uint64_t i = 0; i < count; ++i) {
      const uint8_t* p = span + 4 * i;
      sc.on[i] = opaque || p[3] > 0;
      sc.c16[3 * i] = uint32_t(p[2]) * 256;
      sc.c16[3 * i + 1] = uint32_t(p[1]) * 256;
      sc.c16[3 * i + 2] = uint32_t(p[0]) * 256;
      sc.stays[i] = 65280;
    }
    for (const PreparedStage& st : sh.stages) {
      stage_weights(st, x0, Y, count, sc.d.data());
      const bool alpha = st.stage->hasAlpha;
      const uint8_t* lut = st.stage->lut.data();
      for (uint64_t i = 0; i < count; ++i) {
        const uint32_t d = sc.d[i];
        if (d == 0 || !sc.on[i]) continue;
        uint32_t* c16 = sc.c16.data() + 3 * i;
        uint32_t out16[4] = {0, 0, 0, 65280};
        if (alpha) {
          lookup<Wide>(lut, c16[0], c16[1], c16[2], 4, out16);
        } else {
          lookup<Wide>(lut, c16[0], c16[1], c16[2], 3, out16);
        }
        // d = 65536 gives out16 itself: (out16 × 65536 + 32768) >> 16. Sums stay below 2^32 as above.
        if (d >= 65536) {
          c16[0] = out16[0];
          c16[1] = out16[1];
          c16[2] = out16[2];
        } else {
          for (int n = 0; n < 3; ++n) c16[n] = (c16[n] * (65536 - d) + out16[n] * d + 32768u) >> 16;
        }
        if (alpha) {
          const uint32_t s2 = (65280u * (65536 - d) + out16[3] * d + 32768u) >> 16;
          sc.stays[i] = (sc.stays[i] * s2 + 32640u) / 65280u;
        }
      }
    }
    for (uint64_t i = 0; i < count; ++i) {
      if (!sc.on[i]) continue;
      uint8_t* p = span + 4 * i;
      const uint32_t* c16 = sc.c16.data() + 3 * i;
      p[2] = uint8_t((c16[0] + 128) >> 8);
      p[1] = uint8_t((c16[1] + 128) >> 8);
      p[0] = uint8_t((c16[2] + 128) >> 8);
      if (sh.stagesAlpha) p[3] = uint8_t((uint64_t(sc.stays[i]) * (opaque ? 255u : p[3]) + 32640) / 65280);
    }
  }
  if (sh.vignette > 0) {
    const VignetteMap& v = sh.vignetteMap;
    const float amount = sh.vignette;
    auto factor = [&](double X) {
      const double f = v.fa + v.fb * X + v.fc * Y, g = v.ga + v.gb * X + v.gc * Y;
      const float r = float(min_of(max_of((std::sqrt((f * f + g * g) * 0.5) - 0.35) / 0.65, 0.0), 1.0));
      return 1.0f - amount * 0.9f * (r * r) * (3.0f - 2.0f * r);
    };
    auto make = [&](float* k) {
      if (columns_fit(x0, count)) {
        // Columns counted in 32 bits turn into doubles lane by lane (and the same doubles).
        const uint32_t x = uint32_t(x0), n = uint32_t(count);
        for (uint32_t i = 0; i < n; ++i) k[i] = factor(double(int32_t(x + i)) + 0.5);
      } else {
        for (uint64_t i = 0; i < count; ++i) k[i] = factor(double(x0 + i) + 0.5);
      }
    };
    // held here: the byte stores below could be the vector's own
    const float* ks = sh.vignetteRows ? sh.vignetteRows->row(x0, count, y, make) : nullptr;
    if (ks == nullptr) {
      sc.k.resize(count);
      make(sc.k.data());
      ks = sc.k.data();
    }
    uint64_t from = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if constexpr (Wide) from = colours_by_eight<false>(span, count, ks);
#endif
    for (uint64_t i = from; i < count; ++i) {
      uint8_t* p = span + 4 * i;
      const float k = ks[i];
      p[0] = clamped_byte(float(p[0]) * k + 0.5f);
      p[1] = clamped_byte(float(p[1]) * k + 0.5f);
      p[2] = clamped_byte(float(p[2]) * k + 0.5f);
    }
  }
  if (sh.grain) {
    const uint8_t* noise = grain_table().data();
    const float factor = sh.grain->amount * 0.15f * 255.0f / 127.5f;
    const double cell = sh.grain->cell;
    const uint8_t* row = noise + ((grain_cell(Y / cell) % 256 + sh.grain->shiftY) % 256) * 256;
    const uint64_t shiftX = sh.grain->shiftX;
    // The noise column of each pixel depends on its column alone: worked out once for the
    // span's columns and kept while the rows below ask for the same ones.
    if (sc.grain_x0 != x0 || sc.grain_cols.size() != count || sc.grain_cell != cell || sc.grain_shift != shiftX) {
      sc.grain_cols.resize(count);
      for (uint64_t i = 0; i < count; ++i) {
        const double X = double(x0 + i) + 0.5;
        sc.grain_cols[i] = uint8_t((grain_cell(X / cell) % 256 + shiftX) % 256);
      }
      sc.grain_x0 = x0;
      sc.grain_cell = cell;
      sc.grain_shift = shiftX;
    }
    const uint8_t* cols = sc.grain_cols.data();
    uint64_t from = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if constexpr (Wide) {
      sc.k.resize(count);
      float* o = sc.k.data();
      for (uint64_t i = 0; i < count; ++i) o[i] = (float(row[cols[i]]) - 127.5f) * factor;
      from = colours_by_eight<true>(span, count, o);
    }
#endif
    for (uint64_t i = from; i < count; ++i) {
      uint8_t* p = span + 4 * i;
      const float o = (float(row[cols[i]]) - 127.5f) * factor;
      p[0] = clamped_byte(float(p[0]) + o + 0.5f);
      p[1] = clamped_byte(float(p[1]) + o + 0.5f);
      p[2] = clamped_byte(float(p[2]) + o + 0.5f);
    }
  }
  if (sh.mixOn) {
    const float keep = 1.0f - sh.mixPart, add = sh.mixPart * sh.mixGrey;
    for (uint64_t i = 0; i < count; ++i) {
      uint8_t* p = span + 4 * i;
      p[0] = clamped_byte(float(p[0]) * keep + add + 0.5f);
      p[1] = clamped_byte(float(p[1]) * keep + add + 0.5f);
      p[2] = clamped_byte(float(p[2]) * keep + add + 0.5f);
    }
  }
}

// The same steps built twice: for any x86-64 (or other) processor, and with AVX2, where the
// column loops run four doubles wide and a table read multiplies whole entries at once. The
// integer sums are the same, and so are the floating ones (no fused multiply-adds): both give
// the same bytes.
#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] void shade_wide(const LayerShade& sh, uint8_t* span, uint64_t count, uint64_t x0, uint64_t y,
                                        bool opaque) {
  shade_span<true>(sh, span, count, x0, y, opaque);
}
bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#else
void shade_wide(const LayerShade& sh, uint8_t* span, uint64_t count, uint64_t x0, uint64_t y, bool opaque) {
  shade_span<false>(sh, span, count, x0, y, opaque);
}
bool has_avx2() { return false; }
#endif

}  // namespace

void apply_look_and_grades(const LayerShade& sh, uint8_t* span, uint64_t count, uint64_t x0, uint64_t y,
                           bool opaque) {
  if (has_avx2())
    shade_wide(sh, span, count, x0, y, opaque);
  else
    apply_look_and_grades_portable(sh, span, count, x0, y, opaque);
}

void apply_look_and_grades_portable(const LayerShade& sh, uint8_t* span, uint64_t count, uint64_t x0, uint64_t y,
                                    bool opaque) {
  shade_span<false>(sh, span, count, x0, y, opaque);
}

}  // namespace fenn
