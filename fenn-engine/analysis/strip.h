// Frame strips for the timeline: one small JPEG, or none, for each asked time of a media file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fenn-engine/io/picture.h"
#include "fenn-engine/io/result.h"
#include "fenn-engine/io/stop_flag.h"

namespace fenn {

using Jpeg = std::vector<std::uint8_t>;

// Packed 8-bit R, G, B rows.
struct RgbImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

// Alpha over black, B, G, R, A to R, G, B.
Result<RgbImage> flatten_over_black(const Picture& picture);

// Separable triangle-filter resample, vertical pass first.
RgbImage triangle_resize(const RgbImage& source, std::uint32_t width, std::uint32_t height);

// Baseline JFIF 1.02, 4:4:4, quality 80, the standard tables; no EXIF or ICC block.
Result<Jpeg> encode_strip_jpeg(const RgbImage& image);
// The same at another quality (1 to 100).
Result<Jpeg> encode_jpeg(const RgbImage& image, int quality);

// One JPEG of the picture at the asked height (0 counts as 1; never enlarged).
Result<Jpeg> small_picture(const Picture& picture, std::uint32_t height);

// One entry per asked time, in the asked order.
Result<std::vector<std::optional<Jpeg>>> frames_strip(const std::string& path, const std::vector<double>& times,
                                                      std::uint32_t height, const StopFlag& stop);

}  // namespace fenn
