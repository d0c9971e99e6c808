// The picture reader: PNG, JPEG, WebP, GIF (first frame), BMP, TIFF and HEIC/HEIF into an upright
// 8-bit BGRA Picture (straight alpha) in sRGB, never larger than 4096 pixels on the longer side.
// Decoders live in linux/picture_reader.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "fenn-engine/io/picture.h"
#include "fenn-engine/io/result.h"
#include "fenn-engine/io/video_reader.h"

namespace fenn {

inline constexpr std::uint32_t kPictureMaxSide = 4096;
// The most pixels a picture may have as stored, whatever its kind, and the most the reader holds
// at once while decoding (512 MiB of BGRA; kinds whose decoders hold a picture twice count it
// twice). A larger picture is refused from its header, before its pixels are decoded.
inline constexpr std::uint64_t kPictureMaxPixels = std::uint64_t{1} << 27;

// Missing; CantRead when no decoder reads it; Project with a sentence for a picture too large,
// and for a damaged one: its data ends (or breaks off) before its last row.
Result<Picture> read_picture(const std::string& path);

// The size limit: with m = max(W, H) > 4096 each side becomes max(1, (side x 4096 + m/2) / m).
Size2 picture_size_limit(std::uint32_t W, std::uint32_t H);

// The stored size and EXIF orientation from the header only (no pixels decoded).
struct PictureHead {
  std::uint32_t width = 0;  // as stored, before orientation
  std::uint32_t height = 0;
  std::uint16_t orientation = 1;
  // Stored as PNG, JPEG, WebP, GIF or BMP, which every web view draws; HEIF, TIFF and the other
  // kinds only this reader knows are not.
  bool web_format = false;
  // More than one frame (an animated GIF, WebP or PNG): a web view plays it, this reader and
  // everything made from it take the first.
  bool animated = false;
};
Result<PictureHead> read_picture_head(const std::string& path);

}  // namespace fenn
