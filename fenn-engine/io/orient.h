// The oriented copy of 32-bit pixels shared by the video and picture readers. Orientation is the
// EXIF number 1 to 8; values outside 1..8 copy as stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace fenn {

enum class ForceOpaque : bool { No = false, Yes = true };

struct OrientedPixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bytes;  // 4 * width * height
};

// Copies a w x h area starting at `offset` bytes into `src` (rows `stride` bytes apart, negative
// for bottom-up) turned by `orientation`. Orientations 5..8 swap width and height. Refuses (nullopt)
// when w or h is 0, |stride| < 4w, the first or last row lies before the start, or the memory is
// shorter than the area. With ForceOpaque::Yes every alpha byte of the output is 255. The output
// goes into `reuse`'s memory when it is large enough (its old bytes are all overwritten).
std::optional<OrientedPixels> copy_oriented(const std::uint8_t* src, std::size_t src_len, std::ptrdiff_t offset,
                                            std::ptrdiff_t stride, std::uint32_t w, std::uint32_t h,
                                            std::uint16_t orientation, ForceOpaque force,
                                            std::vector<std::uint8_t> reuse = {});

// EXIF orientation from a container's display matrix [a b; c d] (row-vector form: a stored pixel
// (x, y) is shown at (a x + c y, b x + d y)): the stored x axis goes to (a, b), the y axis to
// (c, d). A quarter turn clockwise (a=0, b=1, c=-1, d=0) is 6; a negative determinant is a mirror
// (2, 4, 5, 7). Matrices that are not a quarter turn or a mirror of one give 1.
std::uint16_t orientation_from_matrix(double a, double b, double c, double d);

// Whether an orientation swaps width and height (5 to 8).
constexpr bool orientation_swaps(std::uint16_t o) { return o >= 5 && o <= 8; }

}  // namespace fenn
