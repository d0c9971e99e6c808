/*
 * Checks how clips are read from JSON, in the object form and in the array form, and how they are
 * copied. Each test parses a small text, passes it to Clip::deserialize or read_clip_list, and
 * compares the clip or the error message with what is expected. The refusals are tables of input
 * and message that go through run_cases. Fields differ in how they treat null: some take it as
 * absent and others refuse it, and the tests hold both sides of that rule in place.
 */
#include <gtest/gtest.h>

#include "fenn-engine/project/clip.h"
#include "support.h"

namespace fenn {
namespace {

using testing::Case;
using testing::parse;
using testing::run_cases;

TEST(Clip, FourKeysGiveEveryDefault) {
  auto r = Clip::deserialize(parse(R"({"id": "c1", "type": "video", "start": 0, "dur": 2})"));
  ASSERT_TRUE(r.ok());
  Clip want;
  want.id = "c1";
  want.type = ClipType::Video;
  want.dur = 2;
  // Compares with a default-built Clip, so the reader and the struct must agree on every default
  // that == looks at. The checks below state the values themselves, because a default changed in
  // the struct could otherwise shift both sides together.
  EXPECT_EQ(*r, want);
  EXPECT_FALSE(r->media || r->ramp || r->trans || r->eq || r->comp || r->keys || r->hides || r->fx || r->blend);
  EXPECT_EQ(r->speed, 1);
  EXPECT_EQ(r->volume, 1);
  EXPECT_EQ(r->scale, 1);
  EXPECT_EQ(r->opacity, 1);
  EXPECT_EQ(r->fit, Fit::Fit);
  EXPECT_FALSE(r->grade);

  // The array form that ends after `dur` is the same clip.
  EXPECT_EQ(*Clip::deserialize(parse(R"(["c1", "video", null, 0, 2])")), want);
}

TEST(Clip, GradeIsPresenceNotContent) {
  // Any value other than null sets the flag, even false, 0 or an empty list. A null counts the
  // same as having no such key.
  const std::pair<const char*, bool> cases[] = {
      {R"("grade": {"nodes": []})", true}, {R"("grade": [])", true}, {R"("grade": false)", true},
      {R"("grade": 0)", true},             {R"("grade": null)", false}, {R"("other": 1)", false},
  };
  for (auto [entry, want] : cases) {
    SCOPED_TRACE(entry);
    auto r = Clip::deserialize(parse(std::string(R"({"id": "c", "type": "image", "start": 0, "dur": 1, )") +
                                     entry + "}"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->grade, want);
  }
}

TEST(Clip, NullableFieldsAndTheirRefusals) {
  const std::string head = R"({"id": "c", "type": "video", "start": 0, "dur": 1, )";
  // For these keys null means the same as leaving the key out.
  for (const char* key : {"trans", "keys", "eq", "comp", "fx", "ramp", "hides", "media", "blend"}) {
    SCOPED_TRACE(key);
    auto r = Clip::deserialize(parse(head + "\"" + key + "\": null}"));
    ASSERT_TRUE(r.ok()) << r.error();
    // The clip compared with carries a `text` entry instead, so equality also shows that this
    // entry is accepted and leaves nothing in the clip that == can see.
    EXPECT_EQ(*r, *Clip::deserialize(parse(head + "\"text\": {\"words\": \"hi\"}}")));
  }
  // blend and media are kept as the text that was given; reading a clip doesn't check them against
  // known names or existing media.
  auto odd = Clip::deserialize(parse(head + R"("blend": "dodge", "media": "m9"})"));
  ASSERT_TRUE(odd.ok());
  EXPECT_EQ(odd->blend, "dodge");
  EXPECT_EQ(odd->media, "m9");

  // When several fields are missing, the message names the one that comes first in the struct: the
  // first entry lacks both type and dur and reports type. Unlike the keys above, crop, look and
  // fit refuse null. A repeated key is refused even if its second value is null.
  const Case bad[] = {
      {R"({"id": "c", "start": 0})", "missing field `type`"},
      {R"({"dur": 1})", "missing field `id`"},
      {R"({"id": "c", "type": "video", "start": 0})", "missing field `dur`"},
      {R"({"id": "c", "type": "Video", "start": 0, "dur": 1})", "unknown variant `Video`"},
      {R"({"id": "c", "type": "video", "start": 0, "dur": 1, "crop": null})", "expected struct Crop"},
      {R"({"id": "c", "type": "video", "start": 0, "dur": 1, "look": null})", "expected struct Look"},
      {R"({"id": "c", "type": "video", "start": 0, "dur": 1, "media": 7})", "invalid type: integer `7`"},
      {R"({"id": "c", "type": "video", "start": 0, "dur": 1, "fit": null})", "invalid type: null"},
      {R"({"id": "c", "type": "video", "start": 0, "dur": 1, "muted": 0})", "expected a boolean"},
      {R"({"id": 5, "type": "video", "start": 0, "dur": 1})", "expected a string"},
      {R"({"id": "c", "type": "video", "start": 0, "dur": 1, "grade": 1, "grade": null})", "duplicate field `grade`"},
      {R"({"id": "c", "type": "video", "start": 0, "dur": 1, "dur": 2})", "duplicate field `dur`"},
      {R"(["c", "video", null, 0])", "invalid length 4, expected struct Clip with 33 elements"},
      {R"("c1")", "expected struct Clip"},
      // A failure deep inside ends the whole clip.
      {R"({"id": "c", "type": "video", "start": 0, "dur": 1, "hides": [{"x": 0, "y": 0, "w": 1}]})",
       "missing field `h`"},
  };
  run_cases(bad, Clip::deserialize);
}

TEST(Clip, ListMustBeAnArrayAndKeepsOrder) {
  // The clips are out of order both by start (5 before 0) and by id (b before a), so any sorting
  // while reading would show.
  auto list = read_clip_list(parse(R"([{"id": "b", "type": "audio", "start": 5, "dur": 1},
                                        {"id": "a", "type": "text", "start": 0, "dur": 1}])"));
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, "b");
  EXPECT_TRUE(read_clip_list(parse("[]"))->empty());
  // One bad clip fails the whole list; it is not skipped.
  const Case bad[] = {{"null", "expected a sequence"}, {"{}", "expected a sequence"}, {R"(["c"])", "expected struct Clip"}};
  run_cases(bad, read_clip_list);
}

TEST(Clip, CloneSharesNothing) {
  auto r = Clip::deserialize(parse(R"({"id": "c", "type": "video", "start": 0, "dur": 1, "media": "m1",
      "blend": "add", "ramp": [[0, 1], [1, 2]], "keys": {"x": [[0, 1]], "volume": [[0, 1]]},
      "hides": [{"x": 0, "y": 0, "w": 1, "h": 1, "keys": [{"t": 0, "x": 0, "y": 0, "w": 1, "h": 1}]}]})"));
  ASSERT_TRUE(r.ok());
  // Taken before the copy is changed, so that the clip the copy came from can be compared with its
  // earlier state at the end.
  const Clip original = *r;
  Clip copy = r->clone();
  EXPECT_EQ(copy, original);
  // Changes the copy at each depth: plain strings, optional strings, lists, and lists inside
  // optional structs down to the keys of a hide. Storage shared at one of these places would let
  // the change reach the source clip.
  copy.id += "x";
  copy.media->append("x");
  copy.blend->append("x");
  copy.ramp->push_back({2, 3});
  copy.keys->x[0].v = 9;
  copy.keys->volume.clear();
  (*copy.hides)[0].keys->front().t = 5;
  copy.hides->push_back({});
  EXPECT_EQ(*r, original);  // the clip it came from is untouched
}

}  // namespace
}  // namespace fenn
