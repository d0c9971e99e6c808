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
#include "fenn-engine/ramp/ramp.h"

namespace fenn {
namespace {

TEST(PageVectors, FileSecondOfEveryLayer) {
  std::ifstream in(std::string(WD_SOURCE_DIR) + "/renderer/tests/vectors/layers.json");
  ASSERT_TRUE(in.good());
  std::stringstream text;
  text << in.rdbuf();
  auto file = parse_json(text.str());
  ASSERT_TRUE(file.ok()) << file.error();
  auto read = Project::deserialize((*file)["project"]);
  ASSERT_TRUE(read.ok()) << read.error();
  const Project& p = *read;
  ExportPlan plan;
  plan.fps = p.format.fps;
  plan.first = 0;
  bool ramped = false, frozen = false;
  for (const Json& c : (*file)["cases"]) {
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
