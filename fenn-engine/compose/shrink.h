// Area-average shrink of a decoded picture: each output pixel is the mean of the source
// pixels under its footprint, each weighted by the part of it the footprint covers.
// Two separable passes (down the rows into a float row, then across) on row bands;
// colour is averaged weighted by alpha so transparent pixels do not darken edges.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "fenn-engine/io/picture.h"

namespace fenn {

// Which source pixels one output column (or row) covers, from `first` on.
struct SourceSpan {
  uint64_t first = 0;
  std::vector<float> weights;
};

// Spans of the output indices [first_out, end_out); scale = source length ÷ output length.
std::vector<SourceSpan> span_table(double scale, uint32_t source_len, uint64_t first_out, uint64_t end_out);

// Shared read-only by every band of one shrink.
struct ShrinkJob {
  const Picture* source = nullptr;
  uint32_t out_width = 0;
  std::vector<SourceSpan> x_spans;
  std::vector<SourceSpan> y_spans;
};

// Fills output rows [row0, row0 + rows) into `out` (4 × out_width bytes a row, starting at row0).
void resample_pass(const ShrinkJob& job, uint64_t row0, uint64_t rows, uint8_t* out);

// The smaller copy, or nothing when target_w × 1.15 ≥ width and target_h × 1.15 ≥ height
// (not worth doing: keep the source). Sides are rounded half up and never grow; a target of
// 0, below 0 or NaN gives 1. threads 0 counts as 1.
std::optional<Picture> shrink_picture(const Picture& picture, double target_w, double target_h, unsigned threads);
// The size shrink_picture gives a W x H picture, or nothing when it keeps the source.
struct ShrinkSize {
  uint32_t w = 0;
  uint32_t h = 0;
};
std::optional<ShrinkSize> shrink_size(uint32_t W, uint32_t H, double target_w, double target_h);
// The same into `out` (its buffer reused when it has the size; every byte is written); false,
// with `out` left alone, when the shrink is not worth doing.
bool shrink_picture_into(const Picture& picture, double target_w, double target_h, unsigned threads, Picture& out);

}  // namespace fenn
