/*
 * Checks how JSON turns into Project, Format, Media and Track values. Each test parses a text,
 * passes it to a type's deserialize, then compares the fields or looks for an expected part in the
 * failure text. The types read from an object by key or from an array by position, and fields with
 * a default may be left out of either form. The tables of bad input go through run_cases, so one
 * refused text doesn't need a test of its own.
 */
#include <gtest/gtest.h>

#include "fenn-engine/project/project.h"
#include "support.h"

namespace fenn {
namespace {

using testing::Case;
using testing::parse;
using testing::run_cases;

// The object also carries keys that Project has no field for (v, created, edited, markers, range),
// with values of assorted shapes. The read must still succeed, so unknown keys are passed over
// whatever they hold.
TEST(Project, OnlyFormatIsRequired) {
  auto r = Project::deserialize(parse(R"({"format": {"w": 1080, "h": 1920}, "v": 3, "created": {},
      "edited": 12, "markers": [{"t": 1}], "range": null})"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->id, "");
  EXPECT_EQ(r->name, "");
  // Only w and h are given, so the 30 and "#000000" here are the defaults for fps and bg.
  EXPECT_EQ(r->format, (Format{1080, 1920, 30, "#000000"}));
  EXPECT_TRUE(r->media.empty());
  EXPECT_TRUE(r->tracks.empty());
  // The empty array fails with length 2, not 0: id and name at positions 0 and 1 have defaults, so
  // format at position 2 is the first element that can't be done without. Leaving out tracks gives
  // an empty list, but an explicit null is refused.
  const Case bad[] = {
      {R"({"id": "p"})", "missing field `format`"},
      {R"({"format": {"w": 1080.0, "h": 1920}})", "invalid type: floating point `1080.0`, expected u32"},
      {R"({"format": {"w": -1, "h": 1920}})", "invalid value: integer `-1`, expected u32"},
      {R"({"format": {"w": 1080, "h": 1920}, "tracks": null})", "expected a sequence"},
      {R"({"format": {"w": 1080, "h": 1920}, "tracks": [{"kind": "main", "clips": [{}]}]})", "missing field `id`"},
      {"[]", "invalid length 2, expected struct Project with 5 elements"},
      {"null", "expected struct Project"},
  };
  run_cases(bad, Project::deserialize);
}

TEST(Project, HugeArraysAreRefusedOrSkippedWithoutReadingThem) {
  std::string many = "[";
  for (int i = 0; i < 1000000; ++i) many += i ? ",1" : "1";
  many += "]";
  auto as_format = Project::deserialize(parse(R"({"format": )" + many + "}"));
  ASSERT_FALSE(as_format.ok());
  // An array longer than the struct is refused by its length, before any complaint about an
  // element.
  EXPECT_EQ(as_format.error(), "invalid length 1000000, expected fewer elements in array");
  // The key markers is unknown, so its million entries don't stop format from being read.
  auto skipped = Project::deserialize(parse(R"({"markers": )" + many + R"(, "format": [1, 1]})"));
  ASSERT_TRUE(skipped.ok());
  // A list of tracks has no length limit to trip over here, so the failure is the type error of an
  // element: the number 1 is not a Track.
  auto as_tracks = Project::deserialize(parse(R"({"format": [1, 1], "tracks": )" + many + "}"));
  ASSERT_FALSE(as_tracks.ok());
  EXPECT_EQ(as_tracks.error(), "invalid type: integer `1`, expected struct Track");
}

TEST(Format, Uint32AndFloatFields) {
  // 4294967295 is the largest u32. One more, in the table below, is refused rather than wrapped to
  // 0.
  EXPECT_EQ(*Format::deserialize(parse(R"([4294967295, 0, 29.97, "#ff0000"])")),
            (Format{4294967295u, 0, 29.97, "#ff0000"}));
  // An integer is accepted for a floating point field, but not the reverse: 1e3 is refused for w
  // although its value is whole.
  EXPECT_EQ(Format::deserialize(parse(R"({"w": 1, "h": 1, "fps": 30})"))->fps, 30);
  EXPECT_EQ(Format::deserialize(parse(R"({"w": 1, "h": 1, "bg": "not a colour"})"))->bg, "not a colour");
  const Case bad[] = {
      {"[1080]", "invalid length 1, expected struct Format with 4 elements"},
      {R"({"w": 4294967296, "h": 1})", "invalid value"},
      {R"({"w": 1e3, "h": 1})", "invalid type: floating point"},
      {R"({"w": "1080", "h": 1})", "invalid type: string"},
      {R"({"w": 1, "h": 1, "fps": "30"})", "invalid type: string \"30\", expected f64"},
      {R"({"w": 1, "h": 1, "fps": null})", "invalid type: null"},
      {R"({"w": 1, "h": 1, "bg": null})", "invalid type: null"},
      {"[1, 2, 3, \"#000000\", 5]", "invalid length 5"},
  };
  run_cases(bad, Format::deserialize);
}

TEST(Media, RequiredTextsAndAnUnknownRate) {
  auto full = Media::deserialize(parse(R"({"id": "m1", "path": "/v/a.mp4", "name": "a.mp4", "kind": "video",
      "dur": 12.5, "w": 1920, "h": 1080, "fps": 29.97, "sound": true, "size": 100, "mtime": 5, "missing": true})"));
  ASSERT_TRUE(full.ok());
  // The keys size, mtime and missing have no counterpart among the nine fields, so they leave no
  // trace in the result.
  EXPECT_EQ(*full, (Media{"m1", "/v/a.mp4", "a.mp4", "video", 12.5, 1920, 1080, 29.97, true}));
  EXPECT_EQ(full->known_fps(), 29.97);

  // The probe writes "fps": null for a video whose rate can't be read: the rate is unknown.
  auto unknown = Media::deserialize(parse(R"({"id": "m2", "path": "/v/b.mov", "kind": "video", "dur": 3,
      "w": 640, "h": 480, "fps": null, "sound": false})"));
  ASSERT_TRUE(unknown.ok()) << unknown.error();
  EXPECT_FALSE(unknown->fps.has_value());
  EXPECT_FALSE(unknown->known_fps().has_value());
  auto picture = Media::deserialize(parse(R"({"id": "m3", "path": "/p.png", "kind": "photo"})"));
  ASSERT_TRUE(picture.ok());
  EXPECT_EQ(picture->kind, "photo");  // plain text, not a word list
  EXPECT_FALSE(picture->known_fps().has_value());
  // A rate of 0 counts as unknown too, so known_fps gives none for a null, an absent key and a
  // zero alike.
  EXPECT_FALSE(Media::deserialize(parse(R"({"id": "m", "path": "/p", "kind": "video", "fps": 0})"))->known_fps());

  // The array case reports length 3 because name, at position 2, has a default; kind at position 3
  // is the first required element missing.
  const Case bad[] = {
      {R"({"id": "m", "path": "/p"})", "missing field `kind`"},
      {R"({"id": "m"})", "missing field `path`"},
      {R"({"id": "m", "path": "/p", "kind": "video", "fps": "30"})", "invalid type: string"},
      {R"({"id": "m", "path": "/p", "kind": "video", "w": 1.5})", "invalid type: floating point"},
      {R"(["m", "/p"])", "invalid length 3, expected struct Media with 9 elements"},
  };
  run_cases(bad, Media::deserialize);
}

TEST(Track, FormsAndNulls) {
  auto arr = Track::deserialize(parse(R"(["t1", "audio"])"));
  ASSERT_TRUE(arr.ok());
  EXPECT_EQ(*arr, (Track{"t1", TrackKind::Audio, false, false, std::nullopt, {}}));
  // An empty duck object means ducking with every setting at its default, while null means no
  // ducking. The two must stay distinct.
  auto duck = Track::deserialize(parse(R"({"kind": "audio", "duck": {}, "muted": true})"));
  ASSERT_TRUE(duck.ok());
  EXPECT_EQ(duck->duck, DuckSettings{});
  EXPECT_TRUE(duck->muted);
  EXPECT_FALSE(Track::deserialize(parse(R"({"kind": {"main": null}, "duck": null})"))->duck.has_value());
  // Position 0 is id, which may be absent, so the empty array fails at position 1, where kind is
  // required. Words match by exact case, and clips must be an array when the key is present.
  const Case bad[] = {
      {"[]", "invalid length 1, expected struct Track with 6 elements"},
      {R"({"kind": "Main"})", "unknown variant `Main`"},
      {R"({"kind": {"main": 1}})", "invalid type: integer `1`"},
      {R"({"kind": "text", "clips": null})", "expected a sequence"},
      {R"({"kind": "text", "clips": {}})", "expected a sequence"},
      {R"({"id": "t"})", "missing field `kind`"},
      {R"(["t", "main", false, false, null, [], 7])", "invalid length 7"},
  };
  run_cases(bad, Track::deserialize);
}

}  // namespace
}  // namespace fenn
