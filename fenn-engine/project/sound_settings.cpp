/*
 * Reads the EQ, compressor and ducking settings by handing one field table per record to
 * read_record. The public deserialize functions go through the optional reader, which turns null
 * into none; the read_value overloads here refuse null as a wrong type. Fields left out keep the
 * struct's defaults.
 */
#include "fenn-engine/project/sound_settings.h"

#include "fenn-engine/project/reader.h"

namespace fenn {
namespace reading {
namespace {

// Table order is also the order of the array form: [80, 100] sets lowCut to 80 and lowFreq to 100.
// Moving an entry changes what such arrays mean.
constexpr Field<EqSettings> kEq[] = {
    field<&EqSettings::lowCut>("lowCut"),     field<&EqSettings::lowFreq>("lowFreq"),
    field<&EqSettings::lowGain>("lowGain"),   field<&EqSettings::midFreq>("midFreq"),
    field<&EqSettings::midGain>("midGain"),   field<&EqSettings::midQ>("midQ"),
    field<&EqSettings::highFreq>("highFreq"), field<&EqSettings::highGain>("highGain")};
constexpr Field<CompSettings> kComp[] = {
    field<&CompSettings::threshold>("threshold"), field<&CompSettings::ratio>("ratio"),
    field<&CompSettings::knee>("knee"),           field<&CompSettings::attack>("attack"),
    field<&CompSettings::release>("release"),     field<&CompSettings::makeup>("makeup")};
constexpr Field<DuckSettings> kDuck[] = {
    field<&DuckSettings::amount>("amount"), field<&DuckSettings::threshold>("threshold"),
    field<&DuckSettings::attack>("attack"), field<&DuckSettings::release>("release"),
    field<&DuckSettings::hold>("hold")};

}  // namespace

// The array text is empty because only a missing required field would show it, and this table has
// none.
Status read_value(const Json& v, EqSettings& out) {
  return read_record<EqSettings>(v, kEq, {"struct EqSettings", ""}, out);
}
Status read_value(const Json& v, CompSettings& out) {
  return read_record<CompSettings>(v, kComp, {"struct CompSettings", ""}, out);
}
Status read_value(const Json& v, DuckSettings& out) {
  return read_record<DuckSettings>(v, kDuck, {"struct DuckSettings", ""}, out);
}

}  // namespace reading

ReadResult<std::optional<EqSettings>> EqSettings::deserialize(const Json& v) {
  return reading::optional_result_of<EqSettings>(v);
}
ReadResult<std::optional<CompSettings>> CompSettings::deserialize(const Json& v) {
  return reading::optional_result_of<CompSettings>(v);
}
ReadResult<std::optional<DuckSettings>> DuckSettings::deserialize(const Json& v) {
  return reading::optional_result_of<DuckSettings>(v);
}

}  // namespace fenn
