/*
 * read_export_request takes a JSON request and ready-made options, and these tests follow both
 * ways out of it: a filled ExportRequest, or a refusal holding a sentence and a log. The project
 * is read first, then its end is tested for something to export, and after that a broken text can
 * answer. Requests are built as Json values or parsed from text, and sentence_of boils the outcome
 * down to one string, empty on success. The tests of texts and grades start from exportable(), so
 * that the part they change decides the result.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "fenn-engine/project/base64.h"
#include "fenn-engine/project/export_request.h"
#include "support.h"

namespace fenn {
namespace {

using testing::parse;

std::string base64(const std::vector<std::uint8_t>& bytes) { return encode_base64(bytes.data(), bytes.size()); }

// A table whose entry (r, g, b) is the colour it stands for, fully kept.
std::vector<std::uint8_t> identity_table() {
  // 33 steps per colour at four bytes each: 33 * 33 * 33 * 4 = 143748, which must equal
  // kGradeTableBytes for the loops to fill the table exactly.
  std::vector<std::uint8_t> t(kGradeTableBytes);
  for (std::size_t b = 0; b < 33; ++b)
    for (std::size_t g = 0; g < 33; ++g)
      for (std::size_t r = 0; r < 33; ++r) {
        // Red runs fastest, then green, then blue, with 1089 = 33 * 33. Entry (1, 2, 3) is number
        // 1 + 66 + 3267 = 3334 and starts at byte 13336; the last entry, (32, 32, 32), starts at
        // 143744.
        const std::size_t at = (r + 33 * g + 1089 * b) * 4;
        // Adding 16, half the divisor, rounds to the nearest value: step 1 gives 271 / 32 = 8,
        // step 16 gives 4096 / 32 = 128, and step 32 gives 8176 / 32 = 255, so both ends of the
        // range are hit.
        t[at] = static_cast<std::uint8_t>((r * 255 + 16) / 32);
        t[at + 1] = static_cast<std::uint8_t>((g * 255 + 16) / 32);
        t[at + 2] = static_cast<std::uint8_t>((b * 255 + 16) / 32);
        // A fourth byte of 255 throughout is what makes hasAlpha come out false for this table.
        t[at + 3] = 255;
      }
  return t;
}

Json project_document() {
  // The path is built from WD_SOURCE_DIR, so the working directory of the test run doesn't matter.
  // If the file can't be opened, parse is handed an empty text.
  std::ifstream in(WD_SOURCE_DIR "/fenn-engine/tests/project/data/project.json");
  std::stringstream text;
  text << in.rdbuf();
  return parse(text.str());
}

// Options travel beside the request instead of inside it; the reader is expected to hand them back
// unchanged.
const Options kOptions{1080, 30, Quality::Good, Codec::H264, true, std::nullopt, std::nullopt, std::nullopt};
// These bytes are just compared after the trip through Base64. They are accepted without being a
// complete picture, so a text's image isn't decoded at this stage.
const std::vector<std::uint8_t> kPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13};

Json request_with(Json project) {
  Json req = Json::object();
  req["project"] = std::move(project);
  return req;
}

// The sentence of a refused request, or "" when it reads.
std::string sentence_of(const Json& req) {
  // The log is dropped here; a test that cares about it calls the reader itself.
  auto r = read_export_request(req, kOptions);
  return r.ok() ? "" : r.error().sentence;
}

TEST(ExportRequest, RealisticProjectComesThroughWhole) {
  Json req = request_with(project_document());
  req["texts"] = {{"t1", "data:image/png;base64," + base64(kPng)}};
  // One number with a fraction, one string and one whole number: the string is expected to vanish
  // without a refusal, the whole number to come back as 2.
  req["textScales"] = {{"t1", 1.5}, {"c3", "2"}, {"c1", 2}};
  auto keyed = identity_table();
  keyed[3] = 0;  // black is keyed out
  // Clip c1 gets two stages that differ in both respects checked below: the first has a window and
  // an opaque table, the second a null window and a table with one transparent entry. Clip c2 has
  // a list without stages, which must survive as such.
  req["grades"] = {{"c1", {{{"lut", base64(identity_table())}, {"window", {{"shape", "ellipse"}, {"x", 0.5},
                            {"y", 0.4}, {"w", 0.3}, {"h", 0.3}, {"soft", 0.2}, {"invert", true}}}},
                           {{"lut", base64(keyed)}, {"window", nullptr}}}},
                   {"c2", Json::array()}};
  req["extra"] = "skipped";

  auto r = read_export_request(req, kOptions);
  ASSERT_TRUE(r.ok()) << r.error().sentence << " / " << r.error().log;
  const ExportRequest& e = *r;
  EXPECT_EQ(e.options, kOptions);
  // Nothing in the request names an output, and the reader leaves it empty.
  EXPECT_TRUE(e.output.empty());

  const Project& p = e.project;
  EXPECT_EQ(p.name, "Beach day");
  EXPECT_EQ(p.format, (Format{1080, 1920, 30, "#101820"}));
  ASSERT_EQ(p.media.size(), 4u);
  EXPECT_EQ(p.media[0].known_fps(), 59.94);
  EXPECT_FALSE(p.media[1].fps.has_value());  // the probe could not read this video's rate
  EXPECT_EQ(p.media[1].w, 1280u);
  EXPECT_EQ(p.media[3].path, "/home/ana/Music/song.m4a");

  ASSERT_EQ(p.tracks.size(), 4u);
  EXPECT_EQ(p.tracks[0].kind, TrackKind::Main);
  EXPECT_TRUE(p.tracks[1].hidden);
  EXPECT_EQ(p.tracks[3].duck, (DuckSettings{14, -38, 0.2, 0.6, 0.5}));
  const Clip& c1 = p.tracks[0].clips[0];
  EXPECT_EQ(c1.media, "m1");
  EXPECT_EQ(c1.in, 1.5);
  ASSERT_TRUE(c1.ramp);
  EXPECT_EQ(c1.ramp->back(), (Point{4, 2}));
  EXPECT_TRUE(c1.smooth && c1.flipV && !c1.flipH);
  EXPECT_EQ(c1.fit, Fit::Fill);
  EXPECT_EQ(c1.crop, (Crop{0.1, 0, 0.05, 0.2}));
  EXPECT_EQ(c1.look, (Look{10, -5, 20, 15, 0}));
  EXPECT_TRUE(c1.grade);
  EXPECT_EQ(c1.clean, 0.4);
  EXPECT_EQ(c1.eq, (EqSettings{80, 120, 2, 1000, -1, 1.4, 8000, 3}));
  EXPECT_EQ(c1.comp, (CompSettings{-20, 4, 6, 0.005, 0.2, 2}));
  ASSERT_TRUE(c1.keys);
  EXPECT_EQ(c1.keys->scale[0], (Key{0, 1, Ease::Out}));
  EXPECT_EQ(c1.keys->volume[1].ease, Ease::Hold);
  ASSERT_TRUE(c1.hides && c1.hides->size() == 1);
  const Hide& h = (*c1.hides)[0];
  EXPECT_EQ(h.shape, HideShape::Ellipse);
  EXPECT_EQ(h.box, (Box2{0.4, 0.3, 0.2, 0.25}));
  EXPECT_EQ((*h.keys)[1], (BoxKey{2.5, {0.5, 0.35, 0.22, 0.25}}));
  EXPECT_EQ(c1.fx, (Fx{0, 20, 35, 0, 10}));
  EXPECT_EQ(c1.blend, "normal");
  const Clip& c2 = p.tracks[0].clips[1];
  EXPECT_EQ(c2.trans, (Trans{TransKind::Dissolve, 0.5}));
  EXPECT_TRUE(c2.grade && c2.muted);
  // What c2 doesn't have stays an empty optional. That differs from a value full of zeros: a clip
  // with no fx is not the same as one whose fx are all 0.
  EXPECT_FALSE(c2.keys || c2.hides || c2.fx || c2.blend || c2.eq);
  EXPECT_EQ(p.tracks[1].clips[0].keys->x[1], (Key{5, 0.2, Ease::Both}));
  const Clip& t1 = p.tracks[2].clips[0];
  EXPECT_EQ(t1.type, ClipType::Text);
  EXPECT_FALSE(t1.media.has_value());

  EXPECT_EQ(e.texts.at("t1"), kPng);
  EXPECT_EQ(e.texts.size(), 1u);
  EXPECT_EQ(e.textScales.at("t1"), 1.5);
  EXPECT_EQ(e.textScales.at("c1"), 2);
  EXPECT_FALSE(e.textScales.contains("c3"));  // a text is passed over
  ASSERT_EQ(e.grades.at("c1").size(), 2u);
  const GradeStage& s0 = e.grades.at("c1")[0];
  EXPECT_EQ(s0.lut, identity_table());
  // The request's window has no turn, so the sixth number falls back to 0; the softness of 0.2 and
  // the inversion are taken from the request.
  EXPECT_EQ(s0.window, (Window{WindowShape::Ellipse, 0.5, 0.4, 0.3, 0.3, 0, 0.2, true}));
  EXPECT_FALSE(s0.hasAlpha);
  EXPECT_FALSE(e.grades.at("c1")[1].window.has_value());
  // The single byte set to 0 above, the fourth of entry 0, is enough to set the flag.
  EXPECT_TRUE(e.grades.at("c1")[1].hasAlpha);
  // at() throws for an absent key, so this also proves that c2 kept its entry.
  EXPECT_TRUE(e.grades.at("c2").empty());

  // The same document as text, through the strict parser, reads the same project.
  auto again = read_export_request(parse(req.dump()), kOptions);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->project, p);
  EXPECT_EQ(again->grades.at("c1"), e.grades.at("c1"));
}

TEST(ExportRequest, ProjectIsReadFirstAndLogged) {
  // The text value 5 would be refused on its own account. Getting the project's sentence instead
  // shows the order of reading, and the log shows that an absent project is treated like null.
  auto missing = read_export_request(parse(R"({"texts": {"t": 5}})"), kOptions);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().sentence, "Something in the project makes no sense, so nothing was exported.");
  EXPECT_EQ(missing.error().log, "the project: invalid type: null, expected struct Project");

  // An argument that isn't an object is answered in the same way as one without a project.
  for (const char* arg : {"null", "[1]", "\"p\"", R"({"project": null})"}) {
    EXPECT_EQ(sentence_of(parse(arg)), "Something in the project makes no sense, so nothing was exported.") << arg;
  }
  // Unreadable and empty at once: the project's sentence.
  auto bad = read_export_request(
      parse(R"({"project": {"format": {"w": 1, "h": 1}, "tracks": [{"kind": "Main"}]}})"), kOptions);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().log, "the project: unknown variant `Main`, expected one of `main`, `overlay`, `text` or `audio`");
  // A repeated key is refused, not silently resolved to one of its values.
  EXPECT_EQ(sentence_of(parse(R"({"project": {"format": {"w": 1, "h": 1, "w": 2}}})")),
            "Something in the project makes no sense, so nothing was exported.");
  // The same rule holds one level up, for the request's own keys.
  EXPECT_EQ(sentence_of(parse(R"({"project": {"format": {"w": 1, "h": 1}}, "project": {}})")),
            "Something in the project makes no sense, so nothing was exported.");

  // The name of the part goes into both strings, while the detail appears in the log alone.
  const Refusal options = unreadable_part("export settings", "missing field `short`");
  EXPECT_EQ(options.sentence, "Something in the export settings makes no sense, so nothing was exported.");
  EXPECT_EQ(options.log, "the export settings: missing field `short`");
}

TEST(ExportRequest, NothingToExport) {
  // A clip ends at start + dur, and the project needs a finite end above 0. So -5 + 2 = -3 fails,
  // 1e308 + 1e308 overflows to infinity and fails, and 0 + 0.04 passes. Muted and hidden tracks
  // count as well, as the last two rows show. Clips are in array form here: id, type, media,
  // start, dur.
  const std::pair<const char*, bool> cases[] = {
      {R"([])", false},                                                     // no track
      {R"([{"kind": "main"}])", false},                                     // no clip
      {R"([{"kind": "main", "clips": [["c", "video", null, 0, 0]]}])", false},  // ends at 0
      {R"([{"kind": "main", "clips": [["c", "video", null, -5, 2]]}])", false},  // ends before 0
      {R"([{"kind": "main", "clips": [["c", "video", null, 1e308, 1e308]]}])", false},  // end not finite
      {R"([{"kind": "audio", "muted": true, "clips": [["s", "audio", null, 0, 0.04]]}])", true},
      {R"([{"kind": "overlay", "hidden": true, "clips": [["c", "image", null, 2, 1]]}])", true},
  };
  for (auto [tracks, exportable] : cases) {
    SCOPED_TRACE(tracks);
    // Each request carries a broken text, so neither outcome is a success and the sentence tells
    // which check answered first.
    Json req = parse(std::string(R"({"project": {"format": {"w": 8, "h": 8}, "tracks": )") + tracks +
                     R"(}, "texts": {"t": null}})");
    // With something to export, the broken text answers instead.
    EXPECT_EQ(sentence_of(req), exportable ? kTextNotDrawn : kNothingToExport);
    auto r = read_export_request(req, kOptions);
    ASSERT_FALSE(r.ok());
    // Unlike an unreadable project, these two refusals leave the log empty.
    EXPECT_TRUE(r.error().log.empty());
  }
}

TEST(ExportRequest, EndPassesOverSumsThatAreNotNumbers) {
  // Only a value made in code can hold NaN or infinity; the parser refuses both.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  auto with_clips = [](Json clips) {
    Json track = {{"kind", "main"}, {"clips", std::move(clips)}};
    // Json::array is spelled out for a single track because braces around one Json value may be
    // taken as a copy of it instead of a list of one.
    return request_with({{"format", {{"w", 8}, {"h", 8}}}, {"tracks", Json::array({track})}});
  };
  auto clip = [](double start, double dur) { return Json::array({"c", "video", nullptr, start, dur}); };
  // With its one sum passed over, the project has no end above 0 left.
  EXPECT_EQ(sentence_of(with_clips(Json::array({clip(nan, 1)}))), kNothingToExport);
  // The NaN must not spoil the maximum: the second clip still gives an end of 2.
  EXPECT_EQ(sentence_of(with_clips({clip(nan, 1), clip(0, 2)})), "");
  EXPECT_EQ(sentence_of(with_clips({clip(inf, -inf), clip(0, 2)})), "");  // inf - inf is NaN: passed over
  // Infinity is a number that compares, so it isn't passed over. It outweighs the other clip's end
  // of 2, and the end is then not finite.
  EXPECT_EQ(sentence_of(with_clips({clip(inf, 1), clip(0, 2)})), kNothingToExport);
}

// One clip from 0 to 1 is enough to pass the end check, which leaves texts, scales and grades to
// decide the outcome.
Json exportable() {
  return parse(R"({"project": {"format": {"w": 8, "h": 8}, "tracks": [{"kind": "main",
      "clips": [{"id": "c", "type": "video", "media": "m", "start": 0, "dur": 1}]}]}})");
}

TEST(ExportRequest, TextsAndScales) {
  // A null sentence means the request reads. Texts that aren't an object count as none, but inside
  // an object each value has to be a string with the PNG data prefix and strict Base64: a trailing
  // newline or a group of three characters is refused.
  const std::pair<Json, const char*> cases[] = {
      {nullptr, nullptr},
      {Json::array({"data:image/png;base64,Zm9v"}), nullptr},  // not an object: no texts
      {"data:image/png;base64,Zm9v", nullptr},
      {{{"t", "data:image/png;base64,Zm9v"}}, nullptr},
      {{{"t", nullptr}}, kTextNotDrawn},
      {{{"t", 5}}, kTextNotDrawn},
      {{{"t", "data:text/plain;base64,Zm9v"}}, kTextNotDrawn},
      {{{"t", "data:image/png;base64,Zm9v\n"}}, kTextNotDrawn},
      {{{"t", "data:image/png;base64,Zm9"}}, kTextNotDrawn},
  };
  for (const auto& [texts, want] : cases) {
    SCOPED_TRACE(texts.dump());
    Json req = exportable();
    // The null row leaves the key out altogether instead of storing null under it.
    if (!texts.is_null()) req["texts"] = texts;
    EXPECT_EQ(sentence_of(req), want ? want : "");
  }
  Json req = exportable();
  // Scales are read leniently where texts are not: the string, the null and the boolean are
  // dropped without a refusal, leaving a and e.
  req["textScales"] = {{"a", 2.5}, {"b", "2"}, {"c", nullptr}, {"d", true}, {"e", 3}};
  auto r = read_export_request(req, kOptions);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->textScales.size(), 2u);
  EXPECT_EQ(r->textScales.at("e"), 3);
  req["textScales"] = "1.5";
  EXPECT_TRUE(read_export_request(req, kOptions)->textScales.empty());
}

TEST(ExportRequest, Grades) {
  const std::string table = base64(identity_table());
  // 143744 bytes is one four-byte entry short of a full table, yet valid Base64, so it gets past
  // decoding and fails on size.
  const std::string short_table = base64(std::vector<std::uint8_t>(143744, 255));
  // The turn, softness and inversion are left out on purpose; they are optional, whereas removing
  // h makes the window unreadable.
  const Json window = {{"shape", "rect"}, {"x", 0.5}, {"y", 0.5}, {"w", 0.2}, {"h", 0.2}};
  Json no_h = window;
  no_h.erase("h");
  Json bad_soft = window;
  bad_soft["soft"] = 1e308 * 10;  // infinity can only come from a value made in code
  // Three sentences are told apart: unreadable for wrong types, bad Base64 or a window that
  // doesn't parse; wrong size for a table that decodes to another length; bad window for one that
  // parses but holds a number that isn't finite.
  const std::pair<Json, const char*> cases[] = {
      {"not an object", nullptr},
      {{{"c", Json::array()}}, nullptr},
      {{{"c", {{{"lut", table}, {"window", nullptr}}}}}, nullptr},
      {{{"c", {{{"lut", table}, {"window", window}}}}}, nullptr},
      {{{"c", nullptr}}, kGradeUnreadable},
      {{{"c", Json::object()}}, kGradeUnreadable},
      {{{"c", {table}}}, kGradeUnreadable},
      {{{"c", {Json::object()}}}, kGradeUnreadable},
      {{{"c", {{{"lut", 5}}}}}, kGradeUnreadable},
      {{{"c", {{{"lut", table.substr(0, table.size() - 4) + "\n" + table.substr(table.size() - 4)}}}}},
       kGradeUnreadable},
      {{{"c", {{{"lut", table}, {"window", no_h}}}}}, kGradeUnreadable},
      {{{"c", {{{"lut", table}, {"window", "rect"}}}}}, kGradeUnreadable},
      {{{"c", {{{"lut", short_table}}}}}, kGradeWrongSize},
      {{{"c", {{{"lut", ""}}}}}, kGradeWrongSize},
      // The window is read before the size is checked.
      {{{"c", {{{"lut", short_table}, {"window", no_h}}}}}, kGradeUnreadable},
      {{{"c", {{{"lut", table}, {"window", bad_soft}}}}}, kGradeBadWindow},
      // One bad stage ends the whole reading.
      {{{"a", {{{"lut", table}}}}, {"c", {{{"lut", table}}, {{"lut", short_table}}}}}, kGradeWrongSize},
  };
  for (const auto& [grades, want] : cases) {
    // The trace is cut because a full table alone is 143748 / 3 * 4 = 191664 characters.
    SCOPED_TRACE(grades.dump().substr(0, 120));
    Json req = exportable();
    req["grades"] = grades;
    EXPECT_EQ(sentence_of(req), want ? want : "");
  }
  // A table without its padding is not Base64.
  Json req = exportable();
  // A full table divides by 3 and needs no padding. One byte fewer leaves two bytes over, which
  // Base64 closes with a single '='. A lenient decoder would get past the missing sign and report
  // the wrong size, so the sentence below tells the two apart.
  const std::string unpadded = base64(std::vector<std::uint8_t>(kGradeTableBytes - 1, 255));
  ASSERT_EQ(unpadded.back(), '=');
  req["grades"] = {{"c", {{{"lut", unpadded.substr(0, unpadded.size() - 1)}}}}};
  EXPECT_EQ(sentence_of(req), kGradeUnreadable);
  // A stage that repeats its lut key is refused as unreadable, before any size is looked at.
  EXPECT_EQ(sentence_of(parse(R"({"project": {"format": {"w": 8, "h": 8}, "tracks": [{"kind": "main",
      "clips": [["c", "video", null, 0, 1]]}]}, "grades": {"c": [{"lut": "", "lut": ""}]}})")),
            kGradeUnreadable);
}

}  // namespace
}  // namespace fenn
