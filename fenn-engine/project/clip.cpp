/*
 * Reads a clip, or a list of clips, from JSON by means of a table that ties each key to the member
 * it fills. The table goes to the shared record reader, so adding a field means a new member and a
 * new row here, with no parsing code unless the value needs its own rule.
 */
#include "fenn-engine/project/clip.h"

#include "fenn-engine/project/reader.h"

namespace fenn {
namespace reading {
namespace {

// `grade` is a flag read without looking at its content: present and not null means true.
Status read_grade_flag(const Json& v, Clip& c) {
  // Even false or 0 sets the flag; this step never fails.
  c.grade = !v.is_null();
  return std::nullopt;
}

using N = Need;
// The array form goes by position, so moving a row changes which element fills which member. Only
// id, type, start and dur are marked as required.
constexpr Field<Clip> kClip[] = {
    field<&Clip::id>("id", N::Required),
    field<&Clip::type>("type", N::Required),
    field<&Clip::media>("media"),
    field<&Clip::start>("start", N::Required),
    field<&Clip::dur>("dur", N::Required),
    field<&Clip::in>("in"),
    field<&Clip::speed>("speed"),
    field<&Clip::ramp>("ramp"),
    field<&Clip::smooth>("smooth"),
    field<&Clip::volume>("volume"),
    field<&Clip::muted>("muted"),
    field<&Clip::fadeIn>("fadeIn"),
    field<&Clip::fadeOut>("fadeOut"),
    field<&Clip::x>("x"),
    field<&Clip::y>("y"),
    field<&Clip::scale>("scale"),
    field<&Clip::rot>("rot"),
    field<&Clip::opacity>("opacity"),
    field<&Clip::flipH>("flipH"),
    field<&Clip::flipV>("flipV"),
    field<&Clip::fit>("fit"),
    field<&Clip::crop>("crop"),
    field<&Clip::look>("look"),
    field<&Clip::trans>("trans"),
    Field<Clip>{"grade", N::Optional, &read_grade_flag},
    field<&Clip::clean>("clean"),
    field<&Clip::eq>("eq"),
    field<&Clip::comp>("comp"),
    field<&Clip::keys>("keys"),
    field<&Clip::freeze>("freeze"),
    field<&Clip::hides>("hides"),
    field<&Clip::fx>("fx"),
    field<&Clip::blend>("blend"),
};
// Catches a row added or dropped, but not two rows swapped.
static_assert(std::size(kClip) == 33);

}  // namespace

// The count in the second text is written by hand and has to follow the table's size.
Status read_value(const Json& v, Clip& out) {
  return read_record<Clip>(v, kClip, {"struct Clip", "struct Clip with 33 elements"}, out);
}

}  // namespace reading

ReadResult<Clip> Clip::deserialize(const Json& v) { return reading::result_of<Clip>(v); }
ReadResult<std::vector<Clip>> read_clip_list(const Json& v) { return reading::result_of<std::vector<Clip>>(v); }

}  // namespace fenn
