// The product part's media, file and analysis channels on real media made by ffmpeg.
#include <gtest/gtest.h>

#include <stdexcept>

#include "fenn-app/module/hooks.h"
#include "fenn-app/tests/product_support.h"
#include "fenn-engine/project/base64.h"
#include "wd-core/testing/fake_system.h"

namespace fenn::testing {
namespace {

const Json kNothingImported = Json({{"ok", true}, {"media", Json::array()}, {"skipped", Json::array()}});

TEST_F(ProductChannels, ImportPathsProbesInOrderOnceEach) {
  make_media();
  part();
  const fs::path folder = dir_ / "media";
  const fs::path text = dir_ / "notes.txt";
  write_file(text, "hello");
  Json reply = call("fenn:import-paths",
                    args_of(Json::array({video_.string(), "clip.mp4", folder.string(), video_.string(), 7,
                                         text.string(), sound_.string(), (dir_ / "gone.mov").string()})));
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  ASSERT_EQ(reply["media"].size(), 2u) << reply.dump();
  EXPECT_EQ(reply["media"][0]["path"], video_.string());
  EXPECT_EQ(reply["media"][0]["kind"], "video");
  EXPECT_EQ(reply["media"][0]["sound"], true);
  EXPECT_EQ(reply["media"][1]["kind"], "audio");
  const Json skipped = Json::array({
      Json{{"name", "media"}, {"why", "It's a folder. Pick the files inside it."}},
      Json{{"name", "notes.txt"}, {"why", std::string(kEndingsSentence)}},
      Json{{"name", "gone.mov"}, {"why", "It isn't there any more."}},
  });
  EXPECT_EQ(reply["skipped"], skipped);
  EXPECT_TRUE(fenn_->shared()->added.contains(*canonical_path(video_)));

  // A relative path is dropped without a word; nothing at all is an empty answer.
  EXPECT_EQ(call("fenn:import-paths", args_of(Json::array({"clip.mp4"}))), kNothingImported);
  EXPECT_EQ(call("fenn:import-paths", args_of("/not/a/list")), kNothingImported);
  EXPECT_EQ(call("fenn:import-paths"), kNothingImported);
}

TEST_F(ProductChannels, ImportDialogTakesTheKindsAndItsParent) {
  make_media();
  part();
  host_->picks.push_back({video_.string(), sound_.string()});
  Json reply = call("fenn:import", args_of(Json{{"kinds", Json::array({"image", 3})}}), "main");
  ASSERT_EQ(host_->shown.size(), 1u);
  EXPECT_EQ(host_->shown[0].label, "main");
  EXPECT_EQ(host_->shown[0].options.title, "Import");
  EXPECT_EQ(host_->shown[0].options.button, "Import");
  ASSERT_EQ(host_->shown[0].options.kinds.size(), 1u);
  EXPECT_EQ(host_->shown[0].options.kinds[0].name, "Pictures");
  EXPECT_EQ(reply["media"], Json::array());
  EXPECT_EQ(reply["skipped"], Json::array({Json{{"name", "clip.mp4"}, {"why", "It's a video."}},
                                           Json{{"name", "tone.wav"}, {"why", "It's a sound file."}}}));
  // Closed without a pick: empty lists and no "cancelled".
  EXPECT_EQ(call("fenn:import", args_of(42)), kNothingImported);
  EXPECT_EQ(host_->shown[1].options.kinds[0].name, "Videos, pictures and sound");
}

// An import for an open project is in its file at once, before the page saves anything: a page
// whose web process ends right after finds it there. A file the project holds is not added twice.
TEST_F(ProductChannels, AnImportIsWrittenIntoTheOpenProject) {
  make_media();
  part();
  Json made = call("fenn:new", args_of(Json{{"name", "Trip"}}));
  const std::string id = made["project"]["id"];
  for (int round = 0; round < 2; ++round) {
    host_->picks.push_back({video_.string(), (dir_ / "gone.mov").string()});
    Json reply = call("fenn:import", args_of(Json{{"kinds", Json::array()}, {"project", id}}), "main");
    ASSERT_EQ(reply["media"].size(), 1u) << reply.dump();
    Json opened = call("fenn:open", args_of(id));
    ASSERT_EQ(opened["project"]["media"].size(), 1u) << opened.dump();
    EXPECT_EQ(opened["project"]["media"][0]["path"], video_.string());
    if (round == 0) {
      EXPECT_EQ(opened["project"]["media"][0]["id"], reply["media"][0]["id"]);
    }
  }
  // Without a project, or for one that isn't there, the answer is the same and nothing is written.
  host_->picks.push_back({sound_.string()});
  EXPECT_EQ(call("fenn:import", args_of(Json{{"project", "no-such-project"}}), "main")["media"].size(), 1u);
  host_->picks.push_back({sound_.string()});
  EXPECT_EQ(call("fenn:import", args_of(Json::object()), "main")["media"].size(), 1u);
  EXPECT_EQ(call("fenn:open", args_of(id))["project"]["media"].size(), 1u);
}

// A file found again for the open project is in its file at once, in the lost record's place:
// a page whose web process ends before it saves opens the project with the new path.
TEST_F(ProductChannels, ARelinkIsWrittenIntoTheOpenProject) {
  make_media();
  part();
  Json made = call("fenn:new", args_of(Json{{"name", "Trip"}}));
  const std::string id = made["project"]["id"];
  host_->picks.push_back({video_.string()});
  Json imported = call("fenn:import", args_of(Json{{"kinds", Json::array()}, {"project", id}}), "main");
  ASSERT_EQ(imported["media"].size(), 1u) << imported.dump();
  Json lost = imported["media"][0];
  const fs::path moved = dir_ / "found" / "clip.mp4";
  fs::create_directories(moved.parent_path());
  fs::rename(video_, moved);
  lost["missing"] = true;
  host_->picks.push_back({moved.string()});
  Json relinked = call("fenn:relink", args_of(lost, Json{{"project", id}}), "main");
  ASSERT_EQ(relinked["media"]["path"], moved.string()) << relinked.dump();
  Json opened = call("fenn:open", args_of(id));
  ASSERT_EQ(opened["project"]["media"].size(), 1u) << opened.dump();
  const Json& kept = opened["project"]["media"][0];
  EXPECT_EQ(kept["id"], lost["id"]);
  EXPECT_EQ(kept["path"], moved.string());
  EXPECT_FALSE(kept.contains("missing")) << kept.dump();
  // Without the project, or for a record the project doesn't hold, the file is left as it is.
  host_->picks.push_back({sound_.string()});
  Json other = call("fenn:relink", args_of(Json{{"id", "elsewhere"}, {"kind", "audio"}}, Json{{"project", id}}), "main");
  EXPECT_EQ(other["media"]["id"], "elsewhere");
  host_->picks.push_back({sound_.string()});
  call("fenn:relink", args_of(Json{{"id", lost["id"]}, {"kind", "audio"}}), "main");
  EXPECT_EQ(call("fenn:open", args_of(id))["project"]["media"], opened["project"]["media"]);
}

TEST_F(ProductChannels, DroppedFilesAreRefusedOutsideTheSelfTest) {
  t_.ctx->folders.selftest_base.reset();
  part();
  EXPECT_EQ(error_of(call("fenn:dropped")),
            "Dropping files doesn't work on this computer yet. Use Import instead.");
  t_.ctx->folders.selftest_base = dir_.path();
  EXPECT_EQ(call("fenn:dropped"), kNothingImported);
}

TEST_F(ProductChannels, OpenedFilesReachTheMainWindowAsOneEvent) {
  make_media();
  part();
  ASSERT_TRUE(t_.ctx->registry->register_parts({fenn_}).ok());
  std::mutex m;
  std::vector<std::vector<Json>> heard;
  Gate arrived;
  auto listener = t_.ctx->events->listen("fenn:open-files", [&](const std::vector<Json>& args) {
    std::lock_guard lock(m);
    heard.push_back(args);
    arrived.open();
  });
  // A name that is not UTF-8 goes on with the others and is turned away by the probe.
  open_files_hook(t_.ctx, {video_.string(), sound_.string(), (dir_ / "bad\xff.mp4").string()});
  ASSERT_TRUE(arrived.wait_for(std::chrono::seconds(30)));
  std::lock_guard lock(m);
  ASSERT_EQ(heard.size(), 1u);
  ASSERT_EQ(heard[0].size(), 1u);
  const Json& answer = heard[0][0];
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["media"].size(), 2u);
  ASSERT_EQ(answer["skipped"].size(), 1u);
  EXPECT_EQ(answer["skipped"][0]["name"], "bad\xEF\xBF\xBD.mp4");
  // The page gets it as a script in the main window.
  bool delivered = false;
  for (const Json& c : host_->calls_of("run_script"))
    if (c["label"] == "main" && c["script"].get<std::string>().find("fenn:open-files") != std::string::npos)
      delivered = true;
  EXPECT_TRUE(delivered);
}

// A crashed probe fails the whole import with the crash sentence, and an opened file's failed
// import sends no event.
TEST_F(ProductChannels, ACrashedImportAnswersTheCrashSentence) {
  make_media();
  EngineJobs jobs = real_engine_jobs();
  jobs.probe = [](const std::string&) -> Result<MediaInfo> { throw std::runtime_error("decoder fell over"); };
  part(std::move(jobs));
  EXPECT_EQ(error_of(call("fenn:import-paths", args_of(Json::array({video_.string()})))),
            "Something went wrong inside Ostra Fenn. Try again.");
  bool heard = false;
  auto listener = t_.ctx->events->listen("fenn:open-files", [&](const std::vector<Json>&) { heard = true; });
  EXPECT_EQ(error_of(call("@fenn.opened", args_of(Json::array({video_.string()})), "@")),
            "Something went wrong inside Ostra Fenn. Try again.");
  EXPECT_FALSE(heard);
  EXPECT_FALSE(fenn_->shared()->added.contains(*canonical_path(video_)));
}

TEST_F(ProductChannels, RelinkAndLutDialogs) {
  make_media();
  part();
  // Nothing picked.
  EXPECT_EQ(call("fenn:relink", args_of(Json::object())),
            Json({{"media", nullptr}, {"cancelled", true}, {"ok", true}}));
  EXPECT_EQ(host_->shown.back().options.title, "Find the file");
  EXPECT_EQ(host_->shown.back().options.button, "Use this file");
  EXPECT_EQ(host_->shown.back().options.kinds[0].name, "Videos, pictures and sound");

  // The moved file keeps the record's id; another kind is refused.
  const fs::path moved = dir_ / "moved.mp4";
  fs::copy_file(video_, moved);
  host_->picks.push_back({moved.string(), sound_.string()});
  Json relinked = call("fenn:relink", args_of(Json{{"id", "m1"}, {"kind", "video"}, {"name", "clip.mp4"}}));
  ASSERT_EQ(relinked["ok"], true) << relinked.dump();
  EXPECT_EQ(relinked["media"]["id"], "m1");
  EXPECT_EQ(relinked["media"]["path"], moved.string());
  EXPECT_EQ(host_->shown.back().options.title, "Find clip.mp4");
  EXPECT_EQ(host_->shown.back().options.kinds[0].name, "Videos");
  EXPECT_TRUE(fenn_->shared()->added.contains(*canonical_path(moved)));
  host_->picks.push_back({sound_.string()});
  EXPECT_EQ(error_of(call("fenn:relink", args_of(Json{{"id", "m1"}, {"kind", "video"}}))),
            "tone.wav is a sound file. Pick a video.");

  EXPECT_EQ(call("fenn:import-lut"), Json({{"cancelled", true}, {"ok", true}}));
  EXPECT_EQ(host_->shown.back().options.title, "Import a LUT");
  EXPECT_EQ(host_->shown.back().options.kinds[0].name, "LUT");
  EXPECT_EQ(host_->shown.back().options.kinds[0].endings, std::vector<std::string>{"cube"});
  const fs::path lut = dir_ / "warm.cube";
  write_file(lut, "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
  host_->picks.push_back({lut.string(), video_.string(), sound_.string()});
  Json read = call("fenn:import-lut");
  ASSERT_EQ(read["ok"], true) << read.dump();
  EXPECT_EQ(read["name"], "warm.cube");
  EXPECT_EQ(read["text"].get<std::string>().rfind("LUT_3D_SIZE 2", 0), 0u);
}

TEST_F(ProductChannels, ShowFileOnlyForTheProgramsOwnFiles) {
  make_media();
  part();
  const fs::path desktop = dir_ / "Desktop" / "private.mp4";
  fs::create_directories(desktop.parent_path());
  fs::copy_file(video_, desktop);
  EXPECT_EQ(error_of(call("fenn:show-file", args_of(desktop.string()))),
            "Ostra Fenn shows only its own files.");
  EXPECT_EQ(error_of(call("fenn:show-file", args_of((dir_ / "nowhere.mp4").string()))),
            "That file isn't there any more.");
  EXPECT_EQ(error_of(call("fenn:show-file")), "That file isn't there any more.");
  // A link inside the Exports folder that leads outside is judged by where it leads.
  fs::create_directories(fenn_->output().exports);
  fs::create_symlink(desktop, fenn_->output().exports / "link.mp4");
  EXPECT_EQ(error_of(call("fenn:show-file", args_of((fenn_->output().exports / "link.mp4").string()))),
            "Ostra Fenn shows only its own files.");
  EXPECT_TRUE(t_.system->opened().empty());

  // A file in the Frames folder, and a file the person added.
  const fs::path frame = fenn_->output().frames / "Frame.png";
  write_file(frame, "png");
  EXPECT_EQ(call("fenn:show-file", args_of(frame.string())), Json({{"ok", true}}));
  ASSERT_TRUE(call("fenn:import-paths", args_of(Json::array({video_.string()})))["media"].size() == 1);
  EXPECT_EQ(call("fenn:show-file", args_of(video_.string())), Json({{"ok", true}}));
  const std::vector<Json> shown = t_.system->opened();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], Json({{"kind", "reveal"}, {"path", frame.string()}}));

  // No file manager: the answer says so and names the folder.
  t_.system->set_no_file_manager(true);
  EXPECT_EQ(error_of(call("fenn:show-file", args_of(frame.string()))),
            "No file manager answered. The file is in " + frame.parent_path().string() + ".");
  EXPECT_EQ(error_of(call("fenn:show-folder", args_of("exports"))),
            "No file manager answered. The folder is " + fenn_->output().exports.string() + ".");
}

TEST_F(ProductChannels, ShowFolderNamesExactlyTwoFolders) {
  part();
  for (const Json& bad : {Json("Exports"), Json("frames"), Json(), Json(1), Json::array({"exports"})})
    EXPECT_EQ(error_of(call("fenn:show-folder", args_of(bad))), "Which folder?") << bad.dump();
  EXPECT_FALSE(fs::exists(fenn_->output().exports));
  EXPECT_EQ(call("fenn:show-folder", args_of("exports")), Json({{"ok", true}}));
  EXPECT_EQ(call("fenn:show-folder", args_of("projects")), Json({{"ok", true}}));
  EXPECT_TRUE(fs::is_directory(fenn_->output().exports));
  EXPECT_TRUE(fs::is_directory(fenn_->store().projects));
  const std::vector<Json> opened = t_.system->opened();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0]["path"], fenn_->output().exports.string());

  // A file where the folder should be.
  fs::remove_all(fenn_->store().projects);
  write_file(fenn_->store().projects, "x");
  EXPECT_EQ(
      error_of(call("fenn:show-folder", args_of("projects"))).rfind("That folder couldn't be made. ", 0), 0u);
}

TEST_F(ProductChannels, AnalysesOfAddedFilesOnly) {
  make_media();
  part();
  // Not added yet: every analysis refuses the file, and the url too.
  for (const char* channel : {"fenn:frames", "fenn:wave", "fenn:silences", "fenn:beats"})
    EXPECT_EQ(error_of(call(channel, args_of(Json{{"path", video_.string()}}))),
              "clip.mp4 isn't in this project.")
        << channel;
  EXPECT_EQ(error_of(call("fenn:url", args_of(video_.string()))), "clip.mp4 isn't in this project.");
  // No argument at all: an empty path, refused by the same check.
  EXPECT_FALSE(call("fenn:frames")["ok"].get<bool>());

  ASSERT_EQ(
      call("fenn:import-paths", args_of(Json::array({video_.string(), sound_.string()})))["media"].size(),
      2u);
  Json frames = call("fenn:frames",
                     args_of(Json{{"path", video_.string()}, {"times", {0.2, "x", -1, 50}}, {"height", 8}}));
  ASSERT_EQ(frames["ok"], true) << frames.dump();
  ASSERT_EQ(frames["frames"].size(), 3u);
  EXPECT_EQ(frames["frames"][0].get<std::string>().rfind("data:image/jpeg;base64,", 0), 0u);
  EXPECT_TRUE(frames["frames"][2].is_null());  // past the end

  // The rate is clamped and its fraction dropped; one that is not a number is the default. The
  // reply says which rate the peaks of the one-second tone were made at.
  const struct {
    Json per_sec;
    int used;
  } rates[] = {{0, 1}, {1000, 400}, {64.9, 64}, {"50", 50}, {nullptr, 50}};
  for (const auto& rate : rates) {
    Json wave = call("fenn:wave", args_of(Json{{"path", sound_.string()}, {"perSec", rate.per_sec}}));
    ASSERT_EQ(wave["ok"], true) << wave.dump();
    EXPECT_EQ(wave["perSec"], rate.used) << rate.per_sec.dump();
    auto peaks = decode_base64(wave["peaks"].get<std::string>());
    ASSERT_TRUE(peaks.has_value()) << rate.per_sec.dump();
    EXPECT_EQ(peaks->size(), static_cast<std::size_t>(rate.used)) << rate.per_sec.dump();
  }
  Json silences = call("fenn:silences", args_of(Json{{"path", sound_.string()}}));
  ASSERT_EQ(silences["ok"], true) << silences.dump();
  EXPECT_TRUE(silences["spans"].is_array());
  Json beats = call("fenn:beats", args_of(Json{{"path", sound_.string()}}));
  ASSERT_EQ(beats["ok"], true) << beats.dump();
  EXPECT_TRUE(beats["beats"].is_array());
  EXPECT_TRUE(beats.contains("bpm"));
  Json url = call("fenn:url", args_of(video_.string()));
  ASSERT_EQ(url["ok"], true) << url.dump();
  EXPECT_TRUE(url["url"].is_string());
  EXPECT_EQ(fenn_->picture_jobs().free_count(), 2u);
  EXPECT_EQ(fenn_->sound_jobs().free_count(), 1u);
}

// An HLG clip: the page gets the file first, then the main window is told of its copy, and the
// next address is the copy's.
TEST_F(ProductChannels, AnHdrClipsCopyIsAnnouncedToTheMainWindow) {
  if (std::system("ffmpeg -hide_banner -encoders 2>/dev/null | grep -q libx265") != 0) GTEST_SKIP() << "no x265";
  const fs::path hlg = dir_ / "phone.mp4";
  ASSERT_TRUE(run_ffmpeg("-f lavfi -i testsrc=size=32x32:rate=25:duration=0.4 -c:v libx265 -x265-params log-level=error "
                         "-pix_fmt yuv420p10le -color_primaries bt2020 -color_trc arib-std-b67 -colorspace bt2020nc " +
                         quoted(hlg)));
  part();
  ASSERT_TRUE(t_.ctx->registry->register_parts({fenn_}).ok());
  ASSERT_TRUE(wd::block_on(fenn_->start()).ok());
  std::mutex m;
  std::vector<Json> heard;
  Gate arrived;
  auto listener = t_.ctx->events->listen("fenn:copy-ready", [&](const std::vector<Json>& args) {
    std::lock_guard lock(m);
    heard.insert(heard.end(), args.begin(), args.end());
    arrived.open();
  });
  ASSERT_EQ(call("fenn:import-paths", args_of(Json::array({hlg.string()})))["media"].size(), 1u);
  Json first = call("fenn:url", args_of(hlg.string()));
  ASSERT_EQ(first["ok"], true) << first.dump();
  EXPECT_NE(first["url"].get<std::string>().find("phone.mp4"), std::string::npos);
  ASSERT_TRUE(arrived.wait_for(std::chrono::seconds(60)));
  {
    std::lock_guard lock(m);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0], Json({{"path", hlg.string()}}));
  }
  Json second = call("fenn:url", args_of(hlg.string()));
  ASSERT_EQ(second["ok"], true) << second.dump();
  EXPECT_NE(second["url"].get<std::string>().find("/videos/"), std::string::npos) << second.dump();
}

}  // namespace
}  // namespace fenn::testing
