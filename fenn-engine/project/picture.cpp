/*
 * Reads the crop, look, effects and transition of a clip, each from its own key table. The four
 * differ in how they treat null: Crop and Look go through result_of and need a value, while Fx and
 * Trans go through optional_result_of and may be absent.
 */
#include "fenn-engine/project/picture.h"

#include "fenn-engine/project/reader.h"

namespace fenn {
namespace reading {
namespace {

constexpr Field<Crop> kCrop[] = {field<&Crop::l>("l"), field<&Crop::t>("t"), field<&Crop::r>("r"),
                                 field<&Crop::b>("b")};
// With no key required, {} is a valid look whose five amounts stay 0.
constexpr Field<Look> kLook[] = {field<&Look::brightness>("brightness"), field<&Look::contrast>("contrast"),
                                 field<&Look::saturation>("saturation"), field<&Look::warmth>("warmth"),
                                 field<&Look::fade>("fade")};
constexpr Field<Fx> kFx[] = {field<&Fx::blur>("blur"), field<&Fx::sharpen>("sharpen"),
                             field<&Fx::vignette>("vignette"), field<&Fx::glow>("glow"),
                             field<&Fx::grain>("grain")};
// Both keys are required, so {"dur": 0.5} is refused rather than read as a dissolve, the member's
// default.
constexpr Field<Trans> kTrans[] = {field<&Trans::kind>("kind", Need::Required),
                                   field<&Trans::dur>("dur", Need::Required)};

}  // namespace

Status read_value(const Json& v, Crop& out) { return read_record<Crop>(v, kCrop, {"struct Crop", ""}, out); }
Status read_value(const Json& v, Look& out) { return read_record<Look>(v, kLook, {"struct Look", ""}, out); }
Status read_value(const Json& v, Fx& out) { return read_record<Fx>(v, kFx, {"struct Fx", ""}, out); }
Status read_value(const Json& v, Trans& out) {
  return read_record<Trans>(v, kTrans, {"struct Trans", "struct Trans with 2 elements"}, out);
}

}  // namespace reading

ReadResult<Crop> Crop::deserialize(const Json& v) { return reading::result_of<Crop>(v); }
ReadResult<Look> Look::deserialize(const Json& v) { return reading::result_of<Look>(v); }
// Null and {} give different results: null is no Fx, {} is an Fx with every amount 0.
ReadResult<std::optional<Fx>> Fx::deserialize(const Json& v) { return reading::optional_result_of<Fx>(v); }
ReadResult<std::optional<Trans>> Trans::deserialize(const Json& v) { return reading::optional_result_of<Trans>(v); }

}  // namespace fenn
