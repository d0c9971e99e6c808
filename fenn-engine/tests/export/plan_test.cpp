// The export plan: frame-exact segments, the range, the media each probed once, the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "fenn-engine/export/plan.h"

namespace fenn {
namespace {

// Builds small timelines in memory and turns them into export plans, with the facts about media
// files supplied by a fake probe that counts its calls. Most tests start from a request that would
// plan, change something in it, and compare the segments, sizes, media or refusal that come back.
// Texts and grades are looked up by clip id, so the id made here ties those side tables to the
// timeline. The probe keeps its counts and failures between plans, which lets a test alter the
// request or the probe and plan again. The last tests call the size and colour helpers directly.
Clip clip(ClipType type, double start, double dur, std::optional<std::string> media = std::string("m1")) {
  Clip c;
  // The start in whole milliseconds and the type make the id: a video at 0.5 s is "c500-" and the
  // type's number. Two clips of one type that start in the same millisecond share an id, and would
  // then share an entry in texts or grades.
  c.id = "c" + std::to_string(static_cast<int>(start * 1000)) + "-" + std::to_string(static_cast<int>(type));
  c.type = type;
  c.start = start;
  c.dur = dur;
  // A text is drawn from a picture sent with the request, so it gets no media id even though the
  // argument has a default.
  if (type != ClipType::Text) c.media = media;
  return c;
}

Track track(TrackKind kind, std::vector<Clip> clips) {
  Track t;
  t.kind = kind;
  t.clips = std::move(clips);
  return t;
}

// Both media records are there even when the tracks use only m1, so a test can point a clip at m2
// without adding a record. The project is 1080 x 1920 and the short side asked for is 720, a scale
// of 2/3 that gives 720 x 1280.
ExportRequest request(std::vector<Track> tracks) {
  ExportRequest r;
  r.project.format.w = 1080;
  r.project.format.h = 1920;
  r.project.format.fps = 30;
  r.project.format.bg = "#102030";
  for (std::string id : {"m1", "m2"}) {
    Media m;
    m.id = id;
    m.path = "/media/" + id + ".mp4";
    r.project.media.push_back(m);
  }
  r.project.tracks = std::move(tracks);
  r.options.short_side = 720;
  r.options.fps = 30;
  r.options.sound = true;
  return r;
}

// Stands in for reading a file: a path listed in `fail` gives that error, and any other path gives
// the same 20 s video with sound. Calls are counted by path and add up over plans made with the
// same probe.
struct FakeProbe {
  std::map<std::string, int> calls;
  std::map<std::string, EngineError> fail;
  double fps = 30;
  ProbeFn fn() {
    // The function holds a pointer to this probe, not a copy, so the probe must outlive it. That
    // is also why counts show up here and why a later change to `fps` or `fail` reaches the next
    // plan.
    return [this](const std::string& path) -> Result<MediaInfo> {
      // Counted before the failure is looked up, so a failed probe counts as a call too.
      ++calls[path];
      if (auto it = fail.find(path); it != fail.end()) return it->second;
      MediaInfo i;
      i.dur = 20;
      i.fps = fps;
      i.w = 1920;
      i.h = 1080;
      i.kind = MediaKind::Video;
      i.sound = true;
      return i;
    };
  }
};

// Plans with a stop flag that is never set and with the default output. Tests about stopping or
// about saved pictures call build_export_plan themselves.
Result<ExportPlan> plan_of(const ExportRequest& r, FakeProbe& probe) { return build_export_plan(r, StopFlag{}, probe.fn()); }

TEST(ExportPlan, SegmentsAreFrameExact) {
  // At 30 fps a clip at 2.0 for 1.0 s covers frames 60..89; one at 2.00005 covers 60 too.
  auto r = request({track(TrackKind::Main, {clip(ClipType::Video, 0, 2), clip(ClipType::Video, 2, 1)}),
                    track(TrackKind::Overlay, {clip(ClipType::Image, 2.00005, 1), clip(ClipType::Video, 0.5, 0.5)})});
  FakeProbe probe;
  auto p = plan_of(r, probe);
  ASSERT_TRUE(p.ok()) << p.error().debug();
  // The image ends last, at 3.00005 s, which is frame 90.0015. The small excess must not add a
  // 91st frame.
  EXPECT_EQ(p->count, 90u);
  EXPECT_EQ(p->width, 720u);
  EXPECT_EQ(p->height, 1280u);
  EXPECT_EQ(p->background, (std::array<std::uint8_t, 3>{0x10, 0x20, 0x30}));
  // Sorted by first frame, stably (track order, then clip order on equal firsts).
  std::vector<Segment> want = {{0, 0, 0, 60}, {1, 1, 15, 30}, {0, 1, 60, 90}, {1, 0, 60, 90}};
  // A row is track, clip, first frame and end frame, the end not included: 0.5 s from 0.5 s on is
  // 15 to 30. Both clips that begin at frame 60 tie, and the main track's comes first because it
  // is the lower track.
  EXPECT_EQ(p->segments, want);
}

TEST(ExportPlan, FrameCountAndRange) {
  struct Case {
    double dur;
    std::optional<double> from, to;
    // Wanted values in frames at 30 fps. For the sliver, 0.001 s is 0.03 of a frame; less the
    // slack of 0.01 that is still above 0, so it rounds up to 1.
    std::uint64_t first, count;
  };
  const Case cases[] = {
      {10.0, {}, {}, 0, 300},       // ceil(300 - 0.01), not 301
      {0.001, {}, {}, 0, 1},        // a sliver still makes one frame
      {10.0, 2.0, 99.0, 60, 240},   // a `to` past the end is clamped
      {10.0, -5.0, 1.0, 0, 30},     // a negative from counts as 0
      {10.0, std::numeric_limits<double>::quiet_NaN(), 1.0, 0, 30},
  };
  for (const auto& c : cases) {
    auto r = request({track(TrackKind::Main, {clip(ClipType::Video, 0, c.dur)})});
    r.options.from = c.from;
    r.options.to = c.to;
    FakeProbe probe;
    auto p = plan_of(r, probe);
    ASSERT_TRUE(p.ok()) << p.error().debug();
    EXPECT_EQ(p->first, c.first);
    EXPECT_EQ(p->count, c.count);
    ASSERT_EQ(p->segments.size(), 1u);
    // The segment is cut to the range as well: with `from` at 2.0 the ten-second clip keeps 240 of
    // its 300 frames. Only its length is compared here, not where it starts.
    EXPECT_EQ(p->segments[0].end - p->segments[0].first, c.count);
  }
}

TEST(ExportPlan, Refusals) {
  struct Case {
    const char* name;
    std::function<void(ExportRequest&)> change;
    std::string want;
  };
  // A request that plans as it stands, so a refusal comes from the one change a case makes to it.
  auto base = [] {
    auto r = request({track(TrackKind::Main, {clip(ClipType::Video, 0, 4)}),
                      track(TrackKind::Text, {clip(ClipType::Text, 1, 1)})});
    // Three arbitrary bytes are enough: the plan wants an entry for the text's id and does not
    // need the bytes to be a readable picture.
    r.texts[r.project.tracks[1].clips[0].id] = {1, 2, 3};
    return r;
  };
  const Case cases[] = {
      {"empty timeline", [](ExportRequest& r) { r.project.tracks.clear(); }, "There is nothing on the timeline yet."},
      {"infinite end", [](ExportRequest& r) { r.project.tracks[0].clips[0].dur = INFINITY; },
       "There is nothing on the timeline yet."},
      {"fps 0", [](ExportRequest& r) { r.options.fps = 0; }, "This size or number of frames can't be made."},
      {"fps 241", [](ExportRequest& r) { r.options.fps = 241; }, "This size or number of frames can't be made."},
      {"short 15", [](ExportRequest& r) { r.options.short_side = 15; }, "This size or number of frames can't be made."},
      {"short 4321", [](ExportRequest& r) { r.options.short_side = 4321; },
       "This size or number of frames can't be made."},
      {"format 0 wide", [](ExportRequest& r) { r.project.format.w = 0; }, "This size or number of frames can't be made."},
      {"a thin format past every encoder", [](ExportRequest& r) {
         // Scaled to a short side of 4320, the long side would be far beyond 32 bits. output_size
         // holds it at 4294967294, and the plan must then refuse that size.
         r.project.format.w = 1;
         r.project.format.h = 4000000000u;
         r.options.short_side = 4320;
       },
       "This size or number of frames can't be made."},
      {"sides an encoder takes but more pixels than it does", [](ExportRequest& r) {
         // 4320 x 8640 is 37,324,800 pixels, while 4320 x 7680, the largest size accepted further
         // down, is 33,177,600.
         r.project.format.w = 1;
         r.project.format.h = 2;
         r.options.short_side = 4320;  // 4320 x 8640
       },
       "This size or number of frames can't be made."},
      {"from after to", [](ExportRequest& r) { r.options.from = 4.0, r.options.to = 2.0; },
       "The marked range has nothing in it."},
      {"from at the end", [](ExportRequest& r) { r.options.from = 4.0; }, "The marked range has nothing in it."},
      {"text without picture", [](ExportRequest& r) { r.texts.clear(); }, "The picture of a text is missing."},
      {"grade without stages", [](ExportRequest& r) { r.project.tracks[0].clips[0].grade = true; },
       "The color grade of a clip is missing."},
      {"clip without media", [](ExportRequest& r) { r.project.tracks[0].clips[0].media.reset(); },
       "A clip on the timeline has no file. Take it out of the project."},
      {"unknown media id", [](ExportRequest& r) { r.project.tracks[0].clips[0].media = "nope"; },
       "A clip on the timeline has no file. Take it out of the project."},
      {"no media records", [](ExportRequest& r) { r.project.media.clear(); },
       "A clip on the timeline has no file. Take it out of the project."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so the changes do not pile up.
    auto r = base();
    c.change(r);
    FakeProbe probe;
    auto p = plan_of(r, probe);
    ASSERT_FALSE(p.ok());
    // All these refusals are of the Project kind, so the sentence shown to the person is what
    // tells them apart.
    EXPECT_EQ(p.error().kind, EngineError::Kind::Project);
    EXPECT_EQ(p.error().display(), c.want);
  }

  // A saved frame meets the limits of a picture, not of an encoder.
  struct Sized {
    std::uint32_t w, h, short_side;
    // Whether the size is accepted for each output. 4000 x 9000 is 36,000,000 pixels, too many for
    // a video but fine for a picture; 4320 x 40000 is 172,800,000 and refused for both.
    bool video, picture;
  };
  for (const Sized& c : {Sized{4000, 9000, 4000, false, true}, Sized{1, 2, 4320, false, true},
                         Sized{1, 4000000000u, 4320, false, false}, Sized{4320, 40000, 4320, false, false},
                         Sized{1080, 1920, 1080, true, true}}) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " at " << c.short_side);
    auto r = base();
    r.project.format.w = c.w;
    r.project.format.h = c.h;
    r.options.short_side = c.short_side;
    FakeProbe probe;
    // The same request is planned twice, so the kind of output is the only thing that can change
    // the answer.
    for (PlanOutput output : {PlanOutput::Video, PlanOutput::Picture}) {
      auto p = build_export_plan(r, StopFlag{}, probe.fn(), output);
      const bool want = output == PlanOutput::Video ? c.video : c.picture;
      EXPECT_EQ(p.ok(), want) << (output == PlanOutput::Video ? "video" : "picture");
      // The sentence is read only when there is an error to read; a plan that wrongly succeeded
      // has been reported by the check above.
      if (!want && !p.ok()) {
        EXPECT_EQ(p.error().display(), "This size or number of frames can't be made.");
      }
    }
  }

  // The largest sizes the options allow still plan: 9:16 and 16:9 at short 4320.
  for (auto [w, h] : {std::pair{1080u, 1920u}, std::pair{1920u, 1080u}}) {
    auto r = base();
    r.project.format.w = w;
    r.project.format.h = h;
    r.options.short_side = 4320;
    FakeProbe probe;
    auto p = plan_of(r, probe);
    ASSERT_TRUE(p.ok()) << p.error().debug();
    // The product is compared because the two formats give the same sides in opposite order, 4320
    // x 7680 and 7680 x 4320.
    EXPECT_EQ(std::uint64_t{p->width} * p->height, std::uint64_t{4320} * 7680);
  }
}

// The pages send an entry for every clip with a grade, an empty list when its nodes change nothing
// (a neutral node, a picker alone, nodes switched off): such a clip plans like an ungraded one.
TEST(ExportPlan, AGradeThatBakesToNoStagesDoesNotBlock) {
  auto r = request({track(TrackKind::Main, {clip(ClipType::Video, 0, 4), clip(ClipType::Image, 4, 2)})});
  for (Clip& c : r.project.tracks[0].clips) {
    c.grade = true;
    // Puts an entry with no stages under the clip's id. The entry's presence tells a grade that
    // changes nothing from a grade that was never sent, so it must not be dropped as empty.
    r.grades[c.id] = {};
  }
  FakeProbe probe;
  auto p = plan_of(r, probe);
  ASSERT_TRUE(p.ok()) << p.error().debug();
  EXPECT_EQ(p->segments.size(), 2u);
  // Only a clip the pages left out altogether is refused.
  r.grades.erase(r.project.tracks[0].clips[1].id);
  // The first clip still has its empty entry, so the refusal can only come from the second.
  auto q = plan_of(r, probe);
  ASSERT_FALSE(q.ok());
  EXPECT_EQ(q.error().display(), "The color grade of a clip is missing.");
}

TEST(ExportPlan, MediaIsProbedOnceAndNamedByThePerson) {
  std::vector<Clip> five;
  // Five clips in a row, all on m1: the probe must run per media file, not per clip.
  for (int i = 0; i < 5; ++i) five.push_back(clip(ClipType::Video, i, 1));
  auto r = request({track(TrackKind::Main, five)});
  FakeProbe probe;
  auto p = plan_of(r, probe);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(probe.calls["/media/m1.mp4"], 1);
  EXPECT_EQ(p->media.size(), 1u);
  EXPECT_EQ(p->media.at("m1").path, "/media/m1.mp4");

  // The name the person gave the media must replace the file name that the probe's error carries.
  r.project.media[0].name = "Beach";
  probe.fail.emplace("/media/m1.mp4", EngineError::missing("m1.mp4"));
  auto gone = plan_of(r, probe);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().display(), "Beach is not where it was. Find it again, or take it out of the project.");
  r.project.media[0].name = "";
  EXPECT_EQ(plan_of(r, probe).error().text, "m1.mp4");  // without a name, the file's name
}

// The probe of m2 fails in every case, so a plan that succeeds shows that the file was not needed.
// A file is needed when its clip has a picture to show inside the range or can be heard, and the
// range does not limit the second reason.
TEST(ExportPlan, WhichClipsNeedTheirFiles) {
  // m2 is used by the second clip only; the main clip uses m1.
  auto with = [](TrackKind kind, Clip c, bool hidden = false) {
    // Replaces the m1 that clip() filled in, so the second track alone depends on m2.
    c.media = "m2";
    Track t = track(kind, {c});
    t.hidden = hidden;
    return t;
  };
  const struct {
    const char* name;
    Track second;
    std::optional<double> from, to;
    bool sound;
    bool needs_m2;
  } cases[] = {
      {"hidden track, heard", with(TrackKind::Overlay, clip(ClipType::Video, 0, 2), true), {}, {}, true, true},
      {"hidden track, sound off", with(TrackKind::Overlay, clip(ClipType::Video, 0, 2), true), {}, {}, false, false},
      {"outside the range, heard", with(TrackKind::Overlay, clip(ClipType::Video, 3, 1)), {}, 2.0, true, true},
      {"freeze outside the range", [&] {
         // A frozen clip counts as silent, so outside the range it has neither picture nor sound
         // to give. Moved inside the range, as in the next case, its still picture needs the file
         // again.
         Clip c = clip(ClipType::Video, 3, 1);
         c.freeze = true;
         return with(TrackKind::Overlay, c);
       }(), {}, 2.0, true, false},
      {"freeze inside the range", [&] {
         Clip c = clip(ClipType::Video, 1, 1);
         c.freeze = true;
         return with(TrackKind::Overlay, c);
       }(), {}, 2.0, true, true},
      {"silent outside the range", [&] {
         Clip c = clip(ClipType::Video, 3, 1);
         c.volume = 0;
         return with(TrackKind::Overlay, c);
       }(), {}, 2.0, true, false},
      {"volume keys above 0 outside the range", [&] {
         Clip c = clip(ClipType::Video, 3, 1);
         c.volume = 0;
         // The clip's own volume is 0, but a key reaches 0.2, and keys decide over the plain
         // volume. Looking at the plain volume alone would skip a file that is heard.
         c.keys = Keys{};
         c.keys->volume = {{0, 0, Ease::Linear}, {0.5, 0.2, Ease::Linear}};
         return with(TrackKind::Overlay, c);
       }(), {}, 2.0, true, true},
      {"sound track", with(TrackKind::Audio, clip(ClipType::Audio, 0, 2)), {}, {}, true, true},
      {"muted sound track", [&] {
         Track t = with(TrackKind::Audio, clip(ClipType::Audio, 0, 2));
         t.muted = true;
         return t;
       }(), {}, {}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The main clip makes the timeline 4 s long, so a second clip from 3 to 4 s is on the timeline
    // yet past a range that ends at 2.
    auto r = request({track(TrackKind::Main, {clip(ClipType::Video, 0, 4)}), c.second});
    r.options.from = c.from;
    r.options.to = c.to;
    r.options.sound = c.sound;
    FakeProbe probe;
    probe.fail.emplace("/media/m2.mp4", EngineError::missing("m2.mp4"));
    auto p = plan_of(r, probe);
    // Failure is read as "m2 was needed"; m1 has no failure set and its clip is valid.
    EXPECT_EQ(!p.ok(), c.needs_m2);
  }
}

TEST(ExportPlan, EdgeProjects) {
  // Only a hidden track: the duration counts, there is nothing to show.
  Track hidden = track(TrackKind::Main, {clip(ClipType::Video, 0, 1)});
  hidden.hidden = true;
  auto r = request({hidden});
  // With sound on, the hidden clip would still need its file, as the cases above show. With it
  // off, the clip adds nothing but its length: 1 s, 30 frames.
  r.options.sound = false;
  FakeProbe probe;
  auto p = plan_of(r, probe);
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE(p->segments.empty());
  EXPECT_EQ(p->count, 30u);

  // A text of no length on a visible track gets no segment but must have its picture.
  auto t = request({track(TrackKind::Main, {clip(ClipType::Video, 0, 1)}), track(TrackKind::Text, {clip(ClipType::Text, 0.5, 0)})});
  EXPECT_EQ(plan_of(t, probe).error().display(), "The picture of a text is missing.");
  // With the picture there the plan goes through, and its one segment is the main clip's.
  t.texts[t.project.tracks[1].clips[0].id] = {1};
  auto tp = plan_of(t, probe);
  ASSERT_TRUE(tp.ok());
  EXPECT_EQ(tp->segments.size(), 1u);

  // A stop before the first probe.
  StopFlag stop;
  stop.set();
  auto s = build_export_plan(request({track(TrackKind::Main, {clip(ClipType::Video, 0, 1)})}), stop, probe.fn());
  EXPECT_EQ(s.error().kind, EngineError::Kind::Stopped);
}

TEST(ExportPlan, AnUnknownMediaRateFallsBackToTheRecordThenTheProject) {
  auto r = request({track(TrackKind::Main, {clip(ClipType::Video, 0, 1)})});
  // 25 differs from the probe's usual 30 and from the 30 asked for in the options, so the result
  // shows which rate was taken.
  r.project.format.fps = 25;
  FakeProbe probe;
  probe.fps = std::numeric_limits<double>::quiet_NaN();  // the file's rate can't be read
  auto project_rate = plan_of(r, probe);
  ASSERT_TRUE(project_rate.ok());
  EXPECT_EQ(project_rate->media.at("m1").info.fps, 25);
  // The probe still gives no number, so the record's 24 must now win over the project's 25.
  r.project.media[0].fps = 24;
  EXPECT_EQ(plan_of(r, probe)->media.at("m1").info.fps, 24);
  probe.fps = 50;  // the file's own rate wins when the probe reads it
  EXPECT_EQ(plan_of(r, probe)->media.at("m1").info.fps, 50);
}

TEST(ExportPlan, OutputSize) {
  struct Case {
    // Format and short side in, wanted size out. Both sides come out even: 1080 x 1920 at 1081
    // would be 1081 x 1921.78 and becomes 1082 x 1922, while 28.44 for the wide format at 16
    // becomes 28. The short side asked for applies to whichever side is shorter.
    std::uint32_t w, h, s, W, H;
  };
  const Case cases[] = {
      {1080, 1920, 720, 720, 1280}, {1080, 1350, 1080, 1080, 1350}, {1080, 1350, 720, 720, 900},
      {1080, 1920, 1081, 1082, 1922}, {1920, 1080, 16, 28, 16},     {1, 3, 1, 2, 4},
      {1, 4000000000u, 4320, 4320, 4294967294u},  // the doubled side stays inside 32 bits
  };
  for (const auto& c : cases) {
    auto [W, H] = output_size(c.w, c.h, c.s);
    EXPECT_EQ(W, c.W) << c.w << "x" << c.h << "@" << c.s;
    EXPECT_EQ(H, c.H) << c.w << "x" << c.h << "@" << c.s;
  }
}

TEST(ExportPlan, HexColour) {
  using C = std::array<std::uint8_t, 3>;
  // Leading # signs are skipped and the next six characters are read in pairs, so the last two of
  // "#1a2b3c99" are ignored. Text that is too short or has a bad digit gives black. A plus sign is
  // taken as part of its pair: "+1", "23", "45" give 1, 0x23, 0x45, while a minus sign gives
  // black.
  const std::pair<const char*, C> cases[] = {
      {"#1a2b3c", {0x1a, 0x2b, 0x3c}}, {"##1A2B3C", {0x1a, 0x2b, 0x3c}}, {"#1a2b3c99", {0x1a, 0x2b, 0x3c}},
      {"#abc", {0, 0, 0}},             {"#+12345", {0x01, 0x23, 0x45}},  {"#-12345", {0, 0, 0}},
      {"#12345g", {0, 0, 0}},          {"#12345\xc3\xa9", {0, 0, 0}},    {"", {0, 0, 0}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(hex_colour(text), want) << text;
}

}  // namespace
}  // namespace fenn
