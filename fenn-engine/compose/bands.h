// Row bands: a picture's rows cut into consecutive bands of ceil(rows / threads) rows.
// Band 0 runs on the calling thread, the others on threads started in order; the call
// returns when every band has ended. Each band is given its own [row0, row1) and writes
// only those rows, so nothing is locked and the result equals one band byte for byte.
#pragma once

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace fenn {

// Rows per band for `threads` (0 counts as 1); never 0.
inline size_t rows_per_band(size_t rows, unsigned threads) {
  size_t t = std::max<unsigned>(threads, 1u);
  return std::max<size_t>((rows + t - 1) / t, 1);
}

// band(row0, row1) for each band. A band thread that cannot be started runs on the
// calling thread instead: the bytes come out the same either way.
template <class F>
void run_bands(size_t rows, unsigned threads, F&& band) {
  size_t m = rows_per_band(rows, threads);
  if (m >= rows) {
    band(size_t{0}, rows);
    return;
  }
  std::vector<std::jthread> started;
  started.reserve(rows / m + 1);
  for (size_t r0 = m; r0 < rows; r0 += m) {
    size_t r1 = std::min(rows, r0 + m);
    try {
      started.emplace_back([&band, r0, r1] { band(r0, r1); });
    } catch (const std::system_error&) {
      band(r0, r1);
    }
  }
  band(size_t{0}, m);
}

// The effects' passes: one band on the calling thread when the pass writes fewer than
// 120000 pixels, else bands as above.
template <class F>
void run_pass_bands(size_t width, size_t height, unsigned threads, F&& band) {
  if (width * height < 120000) {
    band(size_t{0}, height);
    return;
  }
  run_bands(height, threads, band);
}

}  // namespace fenn
