#include "fenn-engine/project/hide.h"

#include <algorithm>

#include "fenn-engine/project/reader.h"

namespace fenn {
namespace reading {
namespace {

constexpr Field<Box2> kBox2[] = {field<&Box2::x>("x", Need::Required), field<&Box2::y>("y", Need::Required),
                                 field<&Box2::w>("w", Need::Required), field<&Box2::h>("h", Need::Required)};
constexpr Field<Hide> kHide[] = {field<&Hide::shape>("shape"), field<&Hide::kind>("kind"),
                                 field<&Hide::strength>("strength"), field<&Hide::keys>("keys")};
constexpr Field<BoxKey> kBoxKey[] = {field<&BoxKey::t>("t", Need::Required)};

// A record whose box stands at its own level: its own keys are read first, in the object's order,
// and the box afterwards from the entries left over (unknown keys such as the pages' `id` among them).
template <class R, std::size_t N>
Status read_with_box(const Json& v, const Field<R> (&own)[N], std::string_view expected, R& out) {
  out = R{};
  if (!v.is_object()) return wrong_type(v, expected);
  std::vector<const Entry*> mine;
  std::vector<const Entry*> rest;
  for (const Entry& e : entries(v)) {
    bool is_own = std::any_of(std::begin(own), std::end(own), [&](const Field<R>& f) { return f.key == e.first; });
    (is_own ? mine : rest).push_back(&e);
  }
  if (auto e = read_entries<R>(mine, own, out)) return e;
  return read_entries<Box2>(rest, kBox2, out.box);
}

}  // namespace

Status read_value(const Json& v, Box2& out) {
  return read_record<Box2>(v, kBox2, {"struct Box2", "struct Box2 with 4 elements"}, out);
}
Status read_value(const Json& v, Hide& out) { return read_with_box<Hide>(v, kHide, "struct Hide", out); }
Status read_value(const Json& v, BoxKey& out) { return read_with_box<BoxKey>(v, kBoxKey, "struct BoxKey", out); }

}  // namespace reading

ReadResult<Box2> Box2::deserialize(const Json& v) { return reading::result_of<Box2>(v); }
ReadResult<BoxKey> BoxKey::deserialize(const Json& v) { return reading::result_of<BoxKey>(v); }
ReadResult<Hide> Hide::deserialize(const Json& v) { return reading::result_of<Hide>(v); }

}  // namespace fenn
