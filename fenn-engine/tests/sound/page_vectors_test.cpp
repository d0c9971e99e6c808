// The sound the preview plays must be the sound the export mixes: the page model wrote
// renderer/tests/vectors/ (each clip's gain at a sample with fades, volume keys and crossfades;
// the gain of lowered music around voice spans; the sound tools' usual values), and the mixer
// must give the same. Gains reach the mix as 32-bit floats: a clip's gain equals the page's
// double rounded to a float. Ducking is stepped in dB once a frame: its level in dB gives the
// page's gain within 1e-9, and the float that reaches the mix is within 2^-23 of it.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "fenn-engine/project/json.h"
#include "fenn-engine/project/project.h"
#include "fenn-engine/tests/page_vectors.h"
#include "fenn-engine/project/sound_settings.h"
#include "fenn-engine/ramp/ramp.h"
#include "fenn-engine/sound/mixer.h"
#include "fenn-engine/tests/sound/fakes.h"

namespace fenn {
namespace {

using namespace fenn::test;

Json vectors(const std::string& name) { return test::page_vectors(name); }

// The gain of one clip at timeline sample s: its entry alone, mixed over a source of ones.
struct OneClip {
  const Project& project;
  SoundMediaTable media;
  FakeFiles files;

  explicit OneClip(const Project& p) : project(p) {
    for (const Media& m : p.media) {
      MediaInfo info;
      info.sound = true;
      media[m.id] = SoundMedia{"/m/" + m.id, info};
      files.files["/m/" + m.id] = {constant(1.0f), std::int64_t{48000} * 600};
    }
  }
  // None when the mixer has no entry of that clip covering s.
  std::optional<float> gain(const std::string& id, std::int64_t s) {
    Mixer m = collect_sound_sources(project.tracks, media, files.opener());
    for (SoundEntry& e : m.voice.entries) {
      if (e.clip.id != id || s < e.start_sample || s >= e.end_sample) continue;
      TrackMix one;
      one.entries.push_back(std::move(e));
      one.pos = static_cast<std::uint64_t>(s);
      std::vector<float> out;
      EXPECT_TRUE(mix_track(one, 1, out, files.opener()).ok());
      return out[0];
    }
    return std::nullopt;
  }
};

TEST(PageVectors, ClipGainsWithFadesKeysAndCrossfades) {
  const Json file = vectors("sounds.json");
  auto read = Project::deserialize(file["project"]);
  ASSERT_TRUE(read.ok()) << read.error();
  OneClip mix(*read);
  std::vector<std::string> ids;
  for (const Track& t : read->tracks)
    for (const Clip& c : t.clips) ids.push_back(c.id);
  size_t checked = 0;
  for (const Json& c : file["cases"]) {
    const auto s = c["sample"].get<std::int64_t>();
    for (const Json& want : c["sounds"]) {
      const auto got = mix.gain(want["id"], s);
      ASSERT_TRUE(got.has_value()) << want["id"] << " at sample " << s;
      EXPECT_EQ(*got, static_cast<float>(want["gain"].get<double>())) << want["id"] << " at sample " << s;
      ++checked;
    }
    // On the volume keys' grid the page lists every clip that is heard: nothing else sounds.
    if (s % 480 != 0) continue;
    for (const std::string& id : ids) {
      bool listed = false;
      for (const Json& want : c["sounds"]) listed = listed || want["id"] == id;
      if (listed) continue;
      const auto got = mix.gain(id, s);
      if (got) {
        EXPECT_EQ(*got, 0.0f) << id << " at sample " << s;
      }
    }
  }
  EXPECT_GT(checked, 200u);
}

TEST(PageVectors, LoweredMusicAroundVoiceSpans) {
  const Json file = vectors("duck.json");
  DuckSettings s;
  s.amount = file["duck"]["amount"];
  s.threshold = file["duck"]["threshold"];
  s.attack = file["duck"]["attack"];
  s.release = file["duck"]["release"];
  s.hold = file["duck"]["hold"];
  DuckTrack d = make_duck_track(s);
  for (const Json& span : file["spans"]) {
    d.spans.push_back({static_cast<std::uint64_t>(std::llround(span[0].get<double>() * 48000)),
                       static_cast<std::uint64_t>(std::llround(span[1].get<double>() * 48000))});
  }
  // With no voice left to hear, the gains up to detect_pos - attack are final: each case moves
  // the detector on to just past its frame, where gain_db is that frame's level.
  bool back_up = false;
  for (const Json& c : file["cases"]) {
    const auto f = c["frame"].get<std::uint64_t>();
    const double want = c["gain"];
    d.detect_pos = f + 1 + d.attack;
    duck_detect(d, nullptr, 0);
    ASSERT_EQ(d.gains.floats(), f + 1);
    const double gain = std::pow(10.0, d.gain_db / 20);
    EXPECT_NEAR(gain, want, 1e-9) << "frame " << f;
    EXPECT_NEAR(d.gains.data()[f], want, want * 0x1p-23) << "frame " << f;
    EXPECT_LE(d.gains.data()[f], 1.0f) << "frame " << f;
    back_up = back_up || (want == 1 && f > 9 * 48000);
  }
  EXPECT_TRUE(back_up);
}

TEST(PageVectors, SoundToolsAndRampLimitsAreThePagesUsualValues) {
  const Json file = vectors("settings.json");
  const EqSettings eq;
  const Json& e = file["eq"];
  EXPECT_EQ(e.size(), 8u);
  EXPECT_EQ(eq.lowCut, e["lowCut"].get<double>());
  EXPECT_EQ(eq.lowFreq, e["lowFreq"].get<double>());
  EXPECT_EQ(eq.lowGain, e["lowGain"].get<double>());
  EXPECT_EQ(eq.midFreq, e["midFreq"].get<double>());
  EXPECT_EQ(eq.midGain, e["midGain"].get<double>());
  EXPECT_EQ(eq.midQ, e["midQ"].get<double>());
  EXPECT_EQ(eq.highFreq, e["highFreq"].get<double>());
  EXPECT_EQ(eq.highGain, e["highGain"].get<double>());
  const CompSettings comp;
  const Json& c = file["comp"];
  EXPECT_EQ(c.size(), 6u);
  EXPECT_EQ(comp.threshold, c["threshold"].get<double>());
  EXPECT_EQ(comp.ratio, c["ratio"].get<double>());
  EXPECT_EQ(comp.knee, c["knee"].get<double>());
  EXPECT_EQ(comp.attack, c["attack"].get<double>());
  EXPECT_EQ(comp.release, c["release"].get<double>());
  EXPECT_EQ(comp.makeup, c["makeup"].get<double>());
  const DuckSettings duck;
  const Json& d = file["duck"];
  EXPECT_EQ(d.size(), 5u);
  EXPECT_EQ(duck.amount, d["amount"].get<double>());
  EXPECT_EQ(duck.threshold, d["threshold"].get<double>());
  EXPECT_EQ(duck.attack, d["attack"].get<double>());
  EXPECT_EQ(duck.release, d["release"].get<double>());
  EXPECT_EQ(duck.hold, d["hold"].get<double>());
  const Json& r = file["ramp"];
  EXPECT_EQ(kRampLeastSpeed, r["least"].get<double>());
  EXPECT_EQ(kRampMostSpeed, r["most"].get<double>());
  EXPECT_EQ(kRampSteps, r["steps"].get<int>());
  EXPECT_EQ(kRampMostPoints, r["points"].get<std::size_t>());
  EXPECT_EQ(kRampGap, r["gap"].get<double>());
}

}  // namespace
}  // namespace fenn
