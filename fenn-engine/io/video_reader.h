// The video reader: decodes one video file, in order or from a second, into opaque 8-bit BGRA
// pictures at a size the caller bounds, with the stream's rotation and mirror applied to the
// pixels and non-square pixels made square. The decoder lives in linux/video_reader.cpp; this
// header is plain C++.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "fenn-engine/io/picture.h"
#include "fenn-engine/io/result.h"
#include "fenn-engine/io/stop_flag.h"

namespace fenn {

struct VideoFrame {
  double t = 0.0;  // presentation time in seconds, from the file's time stamps
  Picture picture;
  // The file's picture at t could not be decoded: this is the last good picture before it.
  bool stands_in = false;
  // The reader's damaged_pictures() once this frame was decoded (this one included).
  std::uint64_t damaged_through = 0;
};

// One operation: the next frame, nothing (nullopt) at the end of the stream, or an error.
class FrameIter {
 public:
  virtual ~FrameIter() = default;
  virtual Result<std::optional<VideoFrame>> next() = 0;
};

// A decoded frame not yet copied into a Picture (owned by the platform file).
struct RawSample;
struct RawSampleDeleter {
  void operator()(RawSample* s) const;
};
struct RawFrame {
  double t = 0.0;
  std::unique_ptr<RawSample, RawSampleDeleter> sample;
  bool stands_in = false;              // as in VideoFrame
  std::uint64_t damaged_through = 0;   // as in VideoFrame
};

// How many threads decode a reader's video. An export's clip workers share the machine with each
// other and with the compose, and keep to a few each; a reader that works alone (a frame strip,
// following a box) uses the processors there are. One thread decodes in the order of the file,
// so a picture it can't decode is told on that picture itself.
enum class DecodeThreads { Shared, Alone, One };

class VideoReader final : public FrameIter {
 public:
  // Opens `path` with pictures bounded by width_bound x height_bound (aspect kept; see
  // reader_output_size) and, when given, seeks to `start_s`. Missing when the file is gone;
  // CantRead for anything that can't be opened as a video; the start seek's error unchanged.
  static Result<std::unique_ptr<VideoReader>> open(const std::string& path, std::uint32_t width_bound,
                                                   std::uint32_t height_bound, OptStop stop,
                                                   std::optional<double> start_s,
                                                   DecodeThreads threads = DecodeThreads::Shared);
  ~VideoReader() override;
  VideoReader(const VideoReader&) = delete;
  VideoReader& operator=(const VideoReader&) = delete;

  // Afterwards `current` is the last frame at or before t + 0.001 (tries t, t - 5 and 0 when the
  // first frame after a seek lands later; t is limited to duration - 0.1).
  Status seek(double t);
  // The next decoded frame; nullopt at the end. Leaves current, ahead and ended alone.
  // Stopped when the stop flag is set. Damage is passed over: a picture the decoder marks as
  // damaged comes as the last good picture since the last seek (stands_in), or not at all when
  // there is none; a packet the decoder refuses gives no frame. CantRead, naming the file, after
  // kLongestDamage_s of damaged pictures with no good one between.
  Result<std::optional<RawFrame>> read_next();
  // A decoded frame as an upright opaque Picture at the reader's size, written into `spare`'s
  // buffer when it is large enough (a spent picture of the same size: no new memory).
  Result<Picture> copy_sample_pixels(const RawFrame& frame, Picture spare = {});
  // After a seek: the frame at the seek time, then the one held ahead, then new ones.
  Result<std::optional<VideoFrame>> next() override;
  // The same, the picture written into `spare`'s buffer as above.
  Result<std::optional<VideoFrame>> next_reusing(Picture spare);

  // The size of the pictures this reader gives (after orientation).
  std::uint32_t picture_width() const;
  std::uint32_t picture_height() const;

  // Pictures of the file this reader could not decode since it was opened, seeks included:
  // those the decoder marked as damaged and the packets it refused.
  std::uint64_t damaged_pictures() const;

  double duration = 0.0;  // seconds from the container; 0 when it gives none
  std::optional<RawFrame> current;  // the frame the reader stands on
  std::optional<RawFrame> ahead;    // the next frame, decoded and held back
  bool ended = false;               // end of stream met; cleared by a seek
  std::uint16_t orientation = 1;    // EXIF 1..8 from the display matrix
  bool fresh = true;                // true from opening until the first seek

  struct Decoder;  // the platform's demuxer, decoder and scaler

 private:
  VideoReader(std::unique_ptr<Decoder> dec, OptStop stop);
  std::unique_ptr<Decoder> dec_;
  OptStop stop_;
};

// The longest run of damaged pictures, with no good picture between them, that the reader passes
// over: past it the picture before would stand for seconds of the file, and the reader takes the
// file for one it can't read.
inline constexpr double kLongestDamage_s = 2.0;

// Whether the first `frames` frames of a video decode whole, on one thread: CantRead when one of
// them can't be decoded (damage at a file's start is never passed over) or the video has no
// frame at all; Missing when the file is gone.
Status first_frames_decode(const std::string& path, unsigned frames);

// The decoded size for a W x H display size inside the bounds (taken crosswise when the
// orientation turns a quarter): s = min(bound ratios); s > 0.9 keeps W x H; otherwise the exact
// reduced ratio (W/g, H/g) times k = clamp(ceil(g x s), 1, g) with g = gcd(W, H).
struct Size2 {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  friend bool operator==(const Size2&, const Size2&) = default;
};
Size2 reader_output_size(std::uint32_t W, std::uint32_t H, std::uint32_t width_bound, std::uint32_t height_bound,
                         std::uint16_t orientation);

}  // namespace fenn
