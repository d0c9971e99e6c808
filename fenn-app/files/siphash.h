// SipHash with c compression rounds and d finalisation rounds over a byte stream; the
// media caches use SipHash-1-3 with both keys zero.
#pragma once

#include <cstdint>
#include <string_view>

namespace fenn {

class SipHasher {
 public:
  SipHasher(uint64_t k0, uint64_t k1, int c_rounds = 1, int d_rounds = 3);
  void write(std::string_view bytes);
  void write_u64_le(uint64_t v);
  uint64_t finish() const;

 private:
  void compress(uint64_t m);
  uint64_t v_[4];
  uint64_t tail_ = 0;  // bytes not yet compressed, little-endian
  unsigned ntail_ = 0;
  uint64_t length_ = 0;
  int c_, d_;
};

}  // namespace fenn
