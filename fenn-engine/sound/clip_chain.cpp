/*
 * Runs a clip's chunks through the stages its settings ask for. Only the cleaner changes how many
 * frames come out of a call; the other two work in place on what the cleaner, or the plain copy,
 * has just appended. finish() belongs after the last process() call.
 */
#include "fenn-engine/sound/clip_chain.h"

namespace fenn {

std::optional<ClipChain> ClipChain::make(double clean, const std::optional<EqParams>& eq,
                                         const std::optional<CompParams>& comp, const SuppressorFactory& factory) {
  ClipChain c;
  if (clean > 0) c.cleaner_.emplace(clean, factory);
  if (eq) {
    auto sections = design_eq(*eq);
    if (!sections.empty()) c.eq_.emplace(sections);
  }
  if (comp) c.comp_.emplace(*comp);
  if (!c.cleaner_ && !c.eq_ && !c.comp_) return std::nullopt;
  return c;
}

void ClipChain::later_stages(std::vector<float>& out, std::size_t from) {
  if (from >= out.size()) return;
  if (eq_) eq_->process(out.data() + from, out.size() - from);
  if (comp_) comp_->process(out.data() + from, out.size() - from);
}

Status ClipChain::process(const float* samples, std::size_t count, std::vector<float>& out) {
  // out may already hold finished sound, so the later stages start here: filtering that part again
  // would also upset their running states.
  const std::size_t from = out.size();
  if (cleaner_) {
    cleaner_->add(samples, count);
    FENN_TRY(cleaner_->process(out));
  } else {
    out.insert(out.end(), samples, samples + count);
  }
  later_stages(out, from);
  return {};
}

Status ClipChain::finish(std::vector<float>& out) {
  if (!cleaner_) return {};
  const std::size_t from = out.size();
  FENN_TRY(cleaner_->flush(out));
  later_stages(out, from);
  return {};
}

}  // namespace fenn
