// The file second each clip shows at each frame (speed, speed ramp, freeze) as the page model
// wrote it in renderer/tests/vectors/layers.json: the clip workers must pick the same, bit for
// bit, so the preview and the export show the same picture.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "fenn-engine/export/clip_worker.h"
#include "fenn-engine/export/plan.h"
#include "fenn-engine/project/json.h"
#include "fenn-engine/project/project.h"
#include "fenn-engine/tests/page_vectors.h"
#include "fenn-engine/ramp/ramp.h"

namespace fenn {
namespace {

TEST(PageVectors, FileSecondOfEveryLayer) {
  Json file = test::page_vectors("layers.json");
  ASSERT_TRUE(file.is_object());
  auto read = Project::deserialize(file["project"]);
  ASSERT_TRUE(read.ok()) << read.error();
  const Project& p = *read;
  ExportPlan plan;
  plan.fps = p.format.fps;
  plan.first = 0;
  bool ramped = false, frozen = false;
  for (const Json& c : file["cases"]) {
    const auto frame = c["frame"].get<std::uint64_t>();
    for (const Json& layer : c["layers"]) {
      const Clip& clip = p.tracks[layer["track"].get<std::size_t>()].clips[layer["clip"].get<std::size_t>()];
      std::optional<Ramp> ramp;
      if (clip.ramp && !clip.freeze) ramp = Ramp::from(*clip.ramp);
      ramped = ramped || ramp.has_value();
      frozen = frozen || clip.freeze;
      EXPECT_EQ(clip_source_time(clip, ramp, plan, frame), layer["time"].get<double>())
          << clip.id << " at frame " << frame;
    }
  }
  EXPECT_TRUE(ramped);
  EXPECT_TRUE(frozen);
}

}  // namespace
}  // namespace fenn
