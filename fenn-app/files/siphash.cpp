/*
 * Hashes a byte stream in 8-byte little-endian words: write gathers bytes in a tail and compresses
 * each full word, and finish mixes in what is left with the length. How the input is split between
 * writes doesn't change the result.
 */
#include "fenn-app/files/siphash.h"

namespace fenn {
namespace {

// b must be 1 to 63: at 0 the right shift would be by 64, which is undefined.
inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void round(uint64_t v[4]) {
  v[0] += v[1];
  v[1] = rotl(v[1], 13);
  v[1] ^= v[0];
  v[0] = rotl(v[0], 32);
  v[2] += v[3];
  v[3] = rotl(v[3], 16);
  v[3] ^= v[2];
  v[0] += v[3];
  v[3] = rotl(v[3], 21);
  v[3] ^= v[0];
  v[2] += v[1];
  v[1] = rotl(v[1], 17);
  v[1] ^= v[2];
  v[2] = rotl(v[2], 32);
}

}  // namespace

SipHasher::SipHasher(uint64_t k0, uint64_t k1, int c_rounds, int d_rounds)
    : v_{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
         k1 ^ 0x7465646279746573ULL},
      c_(c_rounds),
      d_(d_rounds) {}

void SipHasher::compress(uint64_t m) {
  v_[3] ^= m;
  for (int i = 0; i < c_; ++i) round(v_);
  v_[0] ^= m;
}

void SipHasher::write(std::string_view bytes) {
  for (unsigned char b : bytes) {
    tail_ |= static_cast<uint64_t>(b) << (8 * ntail_);
    if (++ntail_ == 8) {
      compress(tail_);
      tail_ = 0;
      ntail_ = 0;
    }
  }
  length_ += bytes.size();
}

void SipHasher::write_u64_le(uint64_t v) {
  char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  write(std::string_view(b, 8));
}

uint64_t SipHasher::finish() const {
  uint64_t v[4] = {v_[0], v_[1], v_[2], v_[3]};
  // At most 7 tail bytes remain, so the top byte is free for the length modulo 256. After 10
  // bytes, two are in the tail and the top byte is 0x0A.
  const uint64_t m = tail_ | ((length_ & 0xFF) << 56);
  v[3] ^= m;
  for (int i = 0; i < c_; ++i) round(v);
  v[0] ^= m;
  v[2] ^= 0xFF;
  for (int i = 0; i < d_; ++i) round(v);
  return v[0] ^ v[1] ^ v[2] ^ v[3];
}

}  // namespace fenn
