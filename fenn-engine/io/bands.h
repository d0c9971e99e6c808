// Row bands: a picture's rows cut into consecutive bands of ceil(rows / threads) rows.
// Band 0 runs on the calling thread, the others on the threads of one pool kept for the whole
// process (starting threads for every pass of every frame cost more than some passes); the call
// returns when every band has ended. Each band is given its own [row0, row1) and writes only
// those rows, so nothing is locked and the result equals one band byte for byte.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>

namespace fenn {

// Rows per band for `threads` (0 counts as 1); never 0.
inline size_t rows_per_band(size_t rows, unsigned threads) {
  size_t t = std::max<unsigned>(threads, 1u);
  return std::max<size_t>((rows + t - 1) / t, 1);
}

// Runs task(1) .. task(count - 1) on the pool's threads and task(0) on the caller, which also
// takes any of its own tasks no pool thread has started yet (so a task may itself run bands).
// Returns when all have ended; the first exception of the caller's own tasks is passed on
// after that. Without pool threads (none could be started) every task runs on the caller.
void run_on_pool(size_t count, const std::function<void(size_t)>& task);

// band(row0, row1) for each band.
template <class F>
void run_bands(size_t rows, unsigned threads, F&& band) {
  size_t m = rows_per_band(rows, threads);
  if (m >= rows) {
    band(size_t{0}, rows);
    return;
  }
  const size_t count = (rows + m - 1) / m;
  run_on_pool(count, [&band, m, rows](size_t k) { band(k * m, std::min(rows, k * m + m)); });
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
