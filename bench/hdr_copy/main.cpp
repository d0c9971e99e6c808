// bench_hdr_copy: the HDR copy benchmark's driver (not part of the program).
//   bench_hdr_copy copy SOURCE OUT.mp4   makes the preview's copy of SOURCE as the program does in
//                                        the background, printing its size, the process's peak
//                                        resident memory ("peak-memory-mb") and, last,
//                                        "seconds: <wall time>"
#include <fmt/format.h>

#include <sys/resource.h>

#include <chrono>
#include <iostream>
#include <string>

#include "fenn-engine/export/sdr_copy.h"
#include "fenn-engine/io/probe.h"

int main(int argc, char** argv) {
  if (argc != 4 || std::string(argv[1]) != "copy") {
    std::cerr << "usage: bench_hdr_copy copy SOURCE OUT.mp4\n";
    return 2;
  }
  const auto t0 = std::chrono::steady_clock::now();
  fenn::Status made = fenn::write_sdr_copy(argv[2], argv[3], std::nullopt);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!made.ok()) {
    std::cerr << "bench_hdr_copy: " << made.error().display() << "\n";
    return 1;
  }
  auto info = fenn::probe_av(argv[3]);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::cout << fmt::format("size: {}x{}\npeak-memory-mb: {:.0f}\nseconds: {:.3f}\n", info.ok() ? info->w : 0,
                           info.ok() ? info->h : 0, usage.ru_maxrss / 1024.0, seconds);
  return 0;
}
