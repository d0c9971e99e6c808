// Gaussian blur of a work picture on row bands, in integers.
// A kernel never has more than 17 taps: a large sigma halves the picture up to eight
// times, blurs the small picture and enlarges it back bilinearly, so a blur of sigma 400
// costs about what one of sigma 3 does. The preview runs the same halvings and weights.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace fenn {

// An allocator whose value-initialisation leaves bytes as they are: pass buffers are written
// whole by their bands, so zeroing them first would only cost a serial pass over memory.
template <class T>
struct UninitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};
using PixelBytes = std::vector<uint8_t, UninitAllocator<uint8_t>>;

// The clip effects' working copy of a picture: 4 bytes a pixel, rows packed (4 × width
// bytes a row), no opaque flag. The blur treats the four bytes as independent channels.
struct WorkPicture {
  uint64_t width = 0;
  uint64_t height = 0;
  PixelBytes bytes;

  WorkPicture() = default;
  // Sized for a pass that writes every byte; the bytes start undefined.
  WorkPicture(uint64_t w, uint64_t h) : width(w), height(h), bytes(w * h * 4) {}
  static WorkPicture zeros(uint64_t w, uint64_t h) {
    WorkPicture p(w, h);
    std::fill(p.bytes.begin(), p.bytes.end(), uint8_t{0});
    return p;
  }
  uint8_t* row(uint64_t y) { return bytes.data() + y * width * 4; }
  const uint8_t* row(uint64_t y) const { return bytes.data() + y * width * 4; }
  bool operator==(const WorkPicture&) const = default;
};

// Byte buffers kept for reuse: a buffer is taken for a picture and given back once nothing reads
// it any more. The pool holds only what was given back (at most kMostKept buffers, the smallest
// going first), so it never holds more than was in use at once, and frees them when destroyed.
// One thread at a time.
template <class Bytes>
class BytePool {
 public:
  static constexpr size_t kMostKept = 8;
  // `need` bytes: the free buffer that fits best, or a new one when none does without wasting
  // more than half of it. A kept buffer of that very size keeps its old bytes (nothing is
  // written); a new one starts as its allocator leaves it.
  Bytes take(uint64_t need) {
    Bytes b = take_kept(need);
    b.resize(need);
    return b;
  }
  // The kept buffer take would give, as it was given back (no size set), or an empty one when
  // none fits: for a caller that writes a new buffer in a cheaper way than over a sized one.
  Bytes take_kept(uint64_t need) {
    size_t best = free_.size();
    for (size_t i = 0; i < free_.size(); ++i) {
      const uint64_t cap = free_[i].capacity();
      if (cap >= need && cap / 2 <= need && (best == free_.size() || cap < free_[best].capacity())) best = i;
    }
    Bytes b;
    if (best < free_.size()) {
      b = std::move(free_[best]);
      free_.erase(free_.begin() + std::ptrdiff_t(best));
    }
    return b;
  }
  void give(Bytes&& b) {
    if (b.capacity() == 0) return;
    free_.push_back(std::move(b));
    b = Bytes();
    if (free_.size() > kMostKept) {
      auto smallest = std::min_element(free_.begin(), free_.end(),
                                       [](const Bytes& x, const Bytes& y) { return x.capacity() < y.capacity(); });
      free_.erase(smallest);
    }
  }
  size_t kept() const { return free_.size(); }

 private:
  std::vector<Bytes> free_;
};

// The effects' pass buffers kept from one picture to the next, so a run of frames does not ask
// the system for fresh pages on every pass. A buffer is taken for a pass and given back once the
// pass's result has been read.
class WorkPool {
 public:
  static constexpr size_t kMostKept = BytePool<PixelBytes>::kMostKept;
  // A w × h picture whose bytes start undefined.
  WorkPicture take(uint64_t w, uint64_t h);
  // Keeps the picture's buffer for a later take.
  void give(WorkPicture&& p);
  size_t kept() const { return bytes_.kept(); }

 private:
  BytePool<PixelBytes> bytes_;
};

// radius 1..8; weights[0 .. 2 × radius] in 1/65536, centre at index radius, summing to 65536.
struct BlurKernel {
  uint32_t radius = 1;
  std::array<uint32_t, 17> weights{};
};

// How many halvings a sigma takes: the count of k in 0..7 with 3 × 2^k < sigma.
unsigned blur_halvings(double sigma);
// The kernel for the (already divided) sigma s of the small picture.
BlurKernel blur_kernel(double s);

// The blurred picture, of the input's size. sigma < 0.35 (or NaN) gives a copy;
// threads 0 counts as 1.
WorkPicture gaussian_blur_bands(const WorkPicture& picture, double sigma, unsigned threads);
// The same with its pass buffers (and the result's) taken from `pool`; the passes' own are
// given back before it returns.
WorkPicture gaussian_blur_bands(const WorkPicture& picture, double sigma, unsigned threads, WorkPool& pool);

// The passes, each filling output rows [row0, row1) of `out` (already sized, zero-filled).
void halve_pass(const WorkPicture& src, WorkPicture& out, uint64_t row0, uint64_t row1);
void gauss_pass_across(const WorkPicture& src, const BlurKernel& k, WorkPicture& out, uint64_t row0,
                       uint64_t row1);
void gauss_pass_down(const WorkPicture& src, const BlurKernel& k, WorkPicture& out, uint64_t row0,
                     uint64_t row1);

// One entry per output column (or row) of the enlargement.
struct GrowTap {
  uint64_t lo = 0;
  uint64_t hi = 0;
  uint32_t frac = 0;  // 0..256, the weight of `hi`
};
std::vector<GrowTap> grow_taps(uint64_t out_len, uint64_t small_len, double factor);
void grow_pass(const WorkPicture& small, const std::vector<GrowTap>& cols, const std::vector<GrowTap>& rows,
               WorkPicture& out, uint64_t row0, uint64_t row1);

}  // namespace fenn
