/*
 * Reads the project document from the top down: a project holds its format, media and tracks, and
 * a track holds its clips. Each record has a table of keys and a read_value overload that hands it
 * to read_record. The tables decide which keys must be present; relations between records aren't
 * checked here.
 */
#include "fenn-engine/project/project.h"

#include "fenn-engine/project/reader.h"

namespace fenn {
namespace reading {
namespace {

using N = Need;
// The picture size has no usable default (0 would be no picture), so w and h are required, while
// fps and bg may be left out.
constexpr Field<Format> kFormat[] = {field<&Format::w>("w", N::Required), field<&Format::h>("h", N::Required),
                                     field<&Format::fps>("fps"), field<&Format::bg>("bg")};
// `fps` takes null: the probe writes it for a video whose rate can't be read.
constexpr Field<Media> kMedia[] = {field<&Media::id>("id", N::Required),     field<&Media::path>("path", N::Required),
                                   field<&Media::name>("name"),              field<&Media::kind>("kind", N::Required),
                                   field<&Media::dur>("dur"),                field<&Media::w>("w"),
                                   field<&Media::h>("h"),                    field<&Media::fps>("fps"),
                                   field<&Media::sound>("sound")};
// Only `kind` is required, so a track without `clips` is read as an empty one.
constexpr Field<Track> kTrack[] = {field<&Track::id>("id"),         field<&Track::kind>("kind", N::Required),
                                   field<&Track::muted>("muted"),   field<&Track::hidden>("hidden"),
                                   field<&Track::duck>("duck"),     field<&Track::clips>("clips")};
// {"format": {"w": 1920, "h": 1080}} is already a readable project, with no media and no tracks.
// Whether there is something to export is a separate step of read_export_request.
constexpr Field<Project> kProject[] = {field<&Project::id>("id"), field<&Project::name>("name"),
                                       field<&Project::format>("format", N::Required),
                                       field<&Project::media>("media"), field<&Project::tracks>("tracks")};

}  // namespace

Status read_value(const Json& v, Format& out) {
  return read_record<Format>(v, kFormat, {"struct Format", "struct Format with 4 elements"}, out);
}
Status read_value(const Json& v, Media& out) {
  return read_record<Media>(v, kMedia, {"struct Media", "struct Media with 9 elements"}, out);
}
Status read_value(const Json& v, Track& out) {
  return read_record<Track>(v, kTrack, {"struct Track", "struct Track with 6 elements"}, out);
}
// The number in the second text equals the rows of the table, 5 here, so adding a field means
// changing both.
Status read_value(const Json& v, Project& out) {
  return read_record<Project>(v, kProject, {"struct Project", "struct Project with 5 elements"}, out);
}

}  // namespace reading

ReadResult<Format> Format::deserialize(const Json& v) { return reading::result_of<Format>(v); }
ReadResult<Media> Media::deserialize(const Json& v) { return reading::result_of<Media>(v); }
ReadResult<Track> Track::deserialize(const Json& v) { return reading::result_of<Track>(v); }
ReadResult<Project> Project::deserialize(const Json& v) { return reading::result_of<Project>(v); }

}  // namespace fenn
