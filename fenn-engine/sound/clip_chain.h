// ClipChain: a clip's sound tools in their fixed order, cleaner, equaliser, compressor, on its
// decoded (and speed-changed) sound before its gain.
#pragma once

#include <optional>
#include <vector>

#include "fenn-engine/sound/cleaner.h"
#include "fenn-engine/sound/compressor.h"
#include "fenn-engine/sound/eq.h"

namespace fenn {

class ClipChain {
 public:
  // No stage at all gives none: the caller runs without a chain.
  static std::optional<ClipChain> make(double clean, const std::optional<EqParams>& eq,
                                       const std::optional<CompParams>& comp, const SuppressorFactory& factory = {});

  // Appends the processed frames that are ready (fewer than given while the cleaner fills its
  // first block). Fails only when the cleaner's helper thread failed.
  Status process(const float* samples, std::size_t count, std::vector<float>& out);
  // Appends the frames still held (only the cleaner holds any), through the later stages.
  Status finish(std::vector<float>& out);

  bool has_cleaner() const { return cleaner_.has_value(); }
  bool has_eq() const { return eq_.has_value(); }
  bool has_comp() const { return comp_.has_value(); }

 private:
  void later_stages(std::vector<float>& out, std::size_t from);

  std::optional<Cleaner> cleaner_;
  std::optional<EqBank> eq_;
  std::optional<Compressor> comp_;
};

}  // namespace fenn
