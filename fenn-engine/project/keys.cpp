/*
 * Reads keyframes, the six lists they form and speed-ramp points, the records through tables that
 * pair JSON keys with members. A Key or Point must be a value, while Keys and a whole ramp may be
 * null, so those two go through optional_result_of.
 */
#include "fenn-engine/project/keys.h"

#include "fenn-engine/project/reader.h"

namespace fenn {
namespace reading {
namespace {

// {"t": 1, "v": 0.5} is a complete key: without `ease` it stays Linear.
constexpr Field<Key> kKey[] = {field<&Key::t>("t", Need::Required), field<&Key::v>("v", Need::Required),
                               field<&Key::ease>("ease")};
// No list is required, so a record with only `x` leaves the other five empty.
constexpr Field<Keys> kKeys[] = {field<&Keys::x>("x"),         field<&Keys::y>("y"),
                                 field<&Keys::scale>("scale"), field<&Keys::rot>("rot"),
                                 field<&Keys::opacity>("opacity"), field<&Keys::volume>("volume")};
constexpr Field<Point> kPoint[] = {field<&Point::s>("s", Need::Required), field<&Point::v>("v", Need::Required)};

}  // namespace

Status read_value(const Json& v, Key& out) {
  return read_record<Key>(v, kKey, {"struct Key", "struct Key with 3 elements"}, out);
}
Status read_value(const Json& v, Keys& out) { return read_record<Keys>(v, kKeys, {"struct Keys", ""}, out); }
Status read_value(const Json& v, Point& out) {
  return read_record<Point>(v, kPoint, {"struct Point", "struct Point with 2 elements"}, out);
}

}  // namespace reading

ReadResult<Key> Key::deserialize(const Json& v) { return reading::result_of<Key>(v); }
ReadResult<std::optional<Keys>> Keys::deserialize(const Json& v) { return reading::optional_result_of<Keys>(v); }
ReadResult<Point> Point::deserialize(const Json& v) { return reading::result_of<Point>(v); }
// A ramp is a bare list, so the vector itself is the type read and no key table is needed.
ReadResult<std::optional<std::vector<Point>>> read_ramp(const Json& v) {
  return reading::optional_result_of<std::vector<Point>>(v);
}

}  // namespace fenn
