/*
 * Reads one export's settings from a JSON record, where only `short` and `fps` must be given.
 */
#include "fenn-engine/project/options.h"

#include "fenn-engine/project/reader.h"

namespace fenn {
namespace reading {
namespace {

// `short` is a C++ keyword, hence the member short_side. loudness, from and to are optionals so
// that a missing `from` differs from a marked start of 0.
constexpr Field<Options> kOptions[] = {
    field<&Options::short_side>("short", Need::Required), field<&Options::fps>("fps", Need::Required),
    field<&Options::quality>("quality"),                  field<&Options::codec>("codec"),
    field<&Options::sound>("sound"),                      field<&Options::loudness>("loudness"),
    field<&Options::from>("from"),                        field<&Options::to>("to")};

}  // namespace

Status read_value(const Json& v, Options& out) {
  return read_record<Options>(v, kOptions, {"struct Options", "struct Options with 8 elements"}, out);
}

}  // namespace reading

ReadResult<Options> Options::deserialize(const Json& v) { return reading::result_of<Options>(v); }

}  // namespace fenn
