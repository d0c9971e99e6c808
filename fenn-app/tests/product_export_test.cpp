// The export and saved-frame channels: real MP4 files checked with ffprobe, the checks in their
// order, one export at a time, stopping, and the slot, status word and keep-awake always given
// back.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "fenn-app/module/hooks.h"
#include "fenn-app/tests/product_support.h"
#include "fenn-engine/export/job.h"
#include "fenn-engine/export/save_frame.h"

namespace fenn::testing {
namespace {

// With the 160 by 90 project these options give a 160 by 90 picture and, at 30 fps over one
// second, the 30 frames that ffprobe counts.
const Json kOptions = Json{{"short", 90}, {"fps", 30}};

// Runs a shell command and returns its standard output. Error output and the exit status are
// dropped, so a tool that is missing shows up as an empty string, which callers must treat as a
// failure.
std::string output_of(const std::string& command) {
  std::string out;
  // The deleter is pclose, not fclose: a stream from popen has to be closed that way, and it also
  // waits for the shell to end.
  std::unique_ptr<FILE, int (*)(FILE*)> p(::popen((command + " 2>/dev/null").c_str(), "r"), ::pclose);
  if (!p) return out;
  std::array<char, 4096> buf;
  while (auto n = std::fread(buf.data(), 1, buf.size(), p.get())) out.append(buf.data(), n);
  return out;
}

// Lists a folder in no particular order. The error code keeps a folder that doesn't exist from
// throwing; it counts as empty, so a test may ask before anything was written there.
std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); ++it)
    out.push_back(it->path());
  return out;
}

// rfind with position 0 can match only at the start of a line, so the detail that follows the
// prefix is free to vary.
bool log_has(const std::string& start) {
  for (const std::string& line : wd::log_snapshot())
    if (line.rfind(start, 0) == 0) return true;
  return false;
}

// Each test calls make_media() and then part() before it uses a channel. To replace an engine job,
// a test changes a copy of real_engine_jobs() and hands it to part(); the jobs it leaves alone
// stay real.
class ProductExport : public ProductChannels {
 protected:
  // A project of one second of the test video, made, filled, saved and opened again through
  // the channels, as the Export window would send it.
  Json project_with_clip() {
    Json made =
        call("fenn:new", args_of(Json{{"name", "Trip"}, {"format", {{"w", 160}, {"h", 90}, {"fps", 30}}}}));
    Json project = made["project"];
    // The import answers with a list of media records. The clip below refers to this one by its
    // id, so the record has to be in the project too.
    Json media = call("fenn:import-paths", args_of(Json::array({video_.string()})))["media"][0];
    project["media"].push_back(media);
    project["tracks"][0]["clips"].push_back(
        Json{{"id", "c1"}, {"type", "video"}, {"media", media["id"]}, {"start", 0}, {"dur", 1}, {"in", 0}});
    EXPECT_EQ(call("fenn:save", args_of(project))["ok"], true);
    Json opened = call("fenn:open", args_of(project["id"]));
    EXPECT_EQ(opened["ok"], true) << opened.dump();
    // The copy that open returned is handed out, not the one built here, so the tests export what
    // survived a save and a load.
    return opened["project"];
  }
  // Options and project are separate parameters, so a test can spoil one and keep the other valid.
  static Json request(const Json& project, const Json& options = kOptions) {
    return Json{{"options", options}, {"project", project}};
  }
  // Keeps the order of the calls: true then false means switched on once and off once afterwards.
  std::vector<bool> keep_awake_calls() const {
    std::vector<bool> out;
    for (const Json& c : host_->calls_of("keep_awake")) out.push_back(c["on"].get<bool>());
    return out;
  }
  // Nothing of an export is left held.
  void expect_all_given_back() {
    EXPECT_TRUE(fenn_->export_slot().empty());
    EXPECT_FALSE(t_.ctx->status->has("exporting"));
    EXPECT_EQ(busy_reason(t_.ctx), std::nullopt);
    // The list must match exactly, so this holds only when one export has got as far as keep-awake
    // in the test. After a second one there would be four entries, and the check would fail
    // although everything was given back.
    EXPECT_EQ(keep_awake_calls(), (std::vector<bool>{true, false}));
  }
};

TEST_F(ProductExport, ARealExportIsAnMp4OfTheProject) {
  make_media();
  part();
  std::mutex m;
  std::vector<Json> progress;
  auto listener = t_.ctx->events->listen("fenn:progress", [&](const std::vector<Json>& args) {
    // The lock guards the list against a report that arrives on another thread while the test
    // reads it.
    std::lock_guard lock(m);
    progress.push_back(args.at(0));
  });
  Json reply = call("fenn:export", args_of(request(project_with_clip())));
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const std::vector<std::string> keys = {"file", "name", "bytes", "seconds", "ok"};
  std::vector<std::string> got;
  for (auto& [k, v] : reply.items()) got.push_back(k);
  // Compared as a list in the order of the reply, so a field that moved fails just like one that
  // is missing or extra.
  EXPECT_EQ(got, keys);
  const fs::path file = reply["file"].get<std::string>();
  EXPECT_EQ(file.parent_path(), fenn_->output().exports);
  EXPECT_EQ(reply["name"], file.filename().string());
  EXPECT_EQ(reply["bytes"].get<std::uint64_t>(), fs::file_size(file));
  EXPECT_DOUBLE_EQ(reply["seconds"].get<double>(), 1.0);
  EXPECT_TRUE(files_in(fenn_->output().exports).size() == 1);  // no ".part" left beside it

  // -count_frames makes ffprobe decode the streams, which is what fills nb_read_frames. The last
  // argument turns exceptions off in the parser: with no usable output the result is a discarded
  // value, and the assertion below reports it.
  const Json probe = Json::parse(
      output_of("ffprobe -v error -count_frames -show_streams -show_format -of json '" + file.string() + "'"),
      nullptr, false);
  ASSERT_TRUE(probe.is_object() && probe.contains("streams")) << probe.dump();
  bool video = false, sound = false;
  for (const Json& s : probe["streams"]) {
    if (s["codec_type"] == "video") {
      video = true;
      EXPECT_EQ(s["codec_name"], "h264");
      EXPECT_EQ(s["width"], 160);
      EXPECT_EQ(s["height"], 90);
      // ffprobe writes this count as a JSON string, so it is compared with text, unlike the width
      // and height.
      EXPECT_EQ(s["nb_read_frames"], "30");
    }
    if (s["codec_type"] == "audio") {
      sound = true;
      EXPECT_EQ(s["codec_name"], "aac");
    }
  }
  EXPECT_TRUE(video && sound);
  // The tolerance leaves room for the sound: AAC comes in frames of 1024 samples, about 21 ms at
  // 48 kHz for instance, so a stream needn't end exactly on the second.
  EXPECT_NEAR(std::stod(probe["format"]["duration"].get<std::string>()), 1.0, 0.05);

  // The first and the last report always go out.
  {
    std::lock_guard lock(m);
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front()["part"], 0.0);
    EXPECT_EQ(progress.back(), Json({{"part", 1.0}, {"left", 0}}));
  }
  expect_all_given_back();
  // The new file is the program's own: shown, and loaded by the pages.
  EXPECT_EQ(call("fenn:show-file", args_of(file.string())), Json({{"ok", true}}));
  EXPECT_EQ(call("fenn:url", args_of(file.string()))["ok"], true);
}

TEST_F(ProductExport, ChecksComeInTheirOrderAndLeaveNothingBehind) {
  make_media();
  part();
  const Json project = project_with_clip();
  Json no_options = request(project);
  no_options.erase("options");
  EXPECT_EQ(error_of(call("fenn:export", args_of(no_options))),
            "Something in the export settings makes no sense, so nothing was exported.");
  // The reply holds only the general sentence; the particular reason goes to the log.
  EXPECT_TRUE(log_has("[export] the export settings: "));
  EXPECT_EQ(error_of(call("fenn:export", args_of(request(project, Json{{"short", "big"}, {"fps", 30}})))),
            "Something in the export settings makes no sense, so nothing was exported.");
  // The options are valid here, so the check gets past them and it is the project that is refused.
  EXPECT_EQ(error_of(call("fenn:export", args_of(request(Json{{"tracks", 5}})))),
            "Something in the project makes no sense, so nothing was exported.");
  // With no argument at all both parts are absent, and the answer names the settings: they are
  // checked before the project.
  EXPECT_EQ(error_of(call("fenn:export")),
            "Something in the export settings makes no sense, so nothing was exported.");

  // A clip's file that is gone, named by its media record; a record no clip uses isn't looked at.
  Json unused = project;
  // This record stays in both projects derived from it below and in the export that succeeds at
  // the end, so each of those calls also shows that a missing file no clip uses is passed over.
  unused["media"].push_back(
      Json{{"id", "m9"}, {"path", "/nowhere/x.mp4"}, {"name", "x.mp4"}, {"kind", "video"}});
  Json gone = unused;
  gone["media"][0]["path"] = (dir_ / "gone.mp4").string();
  gone["media"][0]["name"] = "gone.mp4";
  EXPECT_EQ(error_of(call("fenn:export", args_of(request(gone)))),
            "gone.mp4 is not where it was. Find it again, or take it out of the project.");
  // The path exists but leads to a folder, which counts as missing too. Only the path was changed,
  // so the sentence still names clip.mp4 from the record.
  Json folder = unused;
  folder["media"][0]["path"] = dir_.path().string();
  EXPECT_EQ(error_of(call("fenn:export", args_of(request(folder)))),
            "clip.mp4 is not where it was. Find it again, or take it out of the project.");
  // The refusals above claimed no slot, made no keep-awake call and created no folder. The
  // successful export below relies on that, since its final check expects exactly one on and off
  // pair.
  EXPECT_TRUE(fenn_->export_slot().empty());
  EXPECT_TRUE(host_->calls_of("keep_awake").empty());
  EXPECT_FALSE(fs::exists(fenn_->output().exports));

  EXPECT_EQ(call("fenn:export", args_of(request(unused)))["ok"], true);
  expect_all_given_back();
}

TEST_F(ProductExport, OneAtATimeAndStoppedWithoutLeavingAFile) {
  make_media();
  // The real export, held once its encoder has begun the part file.
  auto held = std::make_shared<Gate>();
  // Two gates make the timing certain: the job opens this one when it has got to the encoder, and
  // then waits on the other until the test lets it go on.
  auto reached = std::make_shared<Gate>();
  EngineJobs jobs = real_engine_jobs();
  jobs.make_video = [held, reached](const ExportRequest& request, const StopFlag& stop,
                                    const ProgressFn& progress) {
    ExportServices services = default_export_services();
    // The init capture copies the default start_encoder before the assignment replaces it. Looking
    // it up in services from inside the lambda would make the wrapper call itself.
    services.start_encoder = [start = services.start_encoder, held, reached](
                                 const std::string& path, const EncoderSettings& settings, unsigned threads) {
      // The encoder starts before the gate opens, so the part file is already there when the test
      // lists the folder.
      auto encoder = start(path, settings, threads);
      reached->open();
      held->wait();
      return encoder;
    };
    return export_video(request, stop, progress, services);
  };
  part(std::move(jobs));
  const Json project = project_with_clip();
  auto running = start_call("fenn:export", args_of(request(project)));
  // A limit on the wait turns an export that never gets to its encoder into a failed test instead
  // of one that hangs.
  ASSERT_TRUE(reached->wait_for(std::chrono::seconds(60)));

  EXPECT_TRUE(t_.ctx->status->has("exporting"));
  EXPECT_EQ(busy_reason(t_.ctx), "A video is still being exported.");
  // Switched on and not yet off, since the export is still held.
  EXPECT_EQ(keep_awake_calls(), std::vector<bool>{true});
  const std::vector<fs::path> begun = files_in(fenn_->output().exports);
  ASSERT_EQ(begun.size(), 1u);
  EXPECT_EQ(begun[0].extension(), ".part");
  EXPECT_EQ(error_of(call("fenn:export", args_of(request(project)))),
            "An export is running already. Wait for it, or stop it first.");
  // A broken project is refused for what is wrong with it even while another export runs, so the
  // project is checked before the slot is tried.
  EXPECT_EQ(error_of(call("fenn:export", args_of(request(Json::object())))),
            "Something in the project makes no sense, so nothing was exported.");
  EXPECT_EQ(call("fenn:follow-stop"), Json({{"ok", true}}));  // the follow's stop leaves the export be
  // The stop comes before the gate opens. The other way round, this short export could finish
  // before its flag was set, and the reply would be a success.
  EXPECT_EQ(call("fenn:export-stop"), Json({{"ok", true}}));
  held->open();
  // A stop is not an error: the reply carries the stopped mark and no sentence.
  EXPECT_EQ(reply_of(running), Json({{"ok", false}, {"stopped", true}}));
  EXPECT_TRUE(files_in(fenn_->output().exports).empty());
  expect_all_given_back();
  EXPECT_EQ(call("fenn:export-stop"), Json({{"ok", true}}));  // nothing running: nothing changes
}

TEST_F(ProductExport, ACrashedJobStillGivesEverythingBack) {
  make_media();
  EngineJobs jobs = real_engine_jobs();
  // Throws instead of returning an error Result, so the test takes the path for exceptions that
  // escape from a job.
  jobs.make_video = [](const ExportRequest&, const StopFlag&, const ProgressFn&) -> Result<ExportResult> {
    throw std::runtime_error("the encoder fell over");
  };
  jobs.make_frame = [](const ExportRequest&, double, const StopFlag&) -> Result<std::vector<std::uint8_t>> {
    throw std::runtime_error("no frame");
  };
  part(std::move(jobs));
  const Json project = project_with_clip();
  EXPECT_EQ(error_of(call("fenn:export", args_of(request(project)))),
            "Something went wrong inside Ostra Fenn. Try again.");
  EXPECT_TRUE(log_has("[fenn] a job crashed: "));
  expect_all_given_back();
  Json asked = Json{{"t", 0.5}, {"project", project}};
  EXPECT_EQ(error_of(call("fenn:save-frame", args_of(asked))),
            "Something went wrong inside Ostra Fenn. Try again.");
  // Both permits are free again, so the one the crashed frame job held was returned. A lost permit
  // would leave fewer picture jobs able to run for as long as the part lives.
  EXPECT_EQ(fenn_->picture_jobs().free_count(), 2u);
  // The part goes on serving: the next export gets as far as its job again.
  EXPECT_EQ(error_of(call("fenn:export", args_of(request(project)))),
            "Something went wrong inside Ostra Fenn. Try again.");
}

TEST_F(ProductExport, ThePartsStopEndsARunningExport) {
  make_media();
  auto reached = std::make_shared<Gate>();
  EngineJobs jobs = real_engine_jobs();
  // This job ends only once its flag is set, so the stopped reply shows that stopping the part
  // reaches the export that is running.
  jobs.make_video = [reached](const ExportRequest&, const StopFlag& stop,
                              const ProgressFn&) -> Result<ExportResult> {
    reached->open();
    while (!stop.is_set()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return EngineError::stopped();
  };
  part(std::move(jobs));
  auto running = start_call("fenn:export", args_of(request(project_with_clip())));
  ASSERT_TRUE(reached->wait_for(std::chrono::seconds(30)));
  wd::block_on(fenn_->stop());
  // Checked before the reply is read: when stop() has finished, the export must already have let
  // go of the slot, not merely have been told to end.
  EXPECT_TRUE(fenn_->export_slot().empty());
  EXPECT_EQ(reply_of(running), Json({{"ok", false}, {"stopped", true}}));
  expect_all_given_back();
}

// The page asked for the export before a quit and sends it after the part has stopped: it never
// begins, so no part file is left for the end of the program to cut short.
TEST_F(ProductExport, AnExportAskedForAfterThePartsStopIsStopped) {
  make_media();
  bool made = false;
  EngineJobs jobs = real_engine_jobs();
  // Passes on to the real export after noting the call, so a job that did begin would be caught by
  // the flag and could leave a file as well.
  jobs.make_video = [&made](const ExportRequest& request, const StopFlag& stop, const ProgressFn& progress) {
    made = true;
    return export_video(request, stop, progress);
  };
  part(std::move(jobs));
  // Made before the stop, because building the project itself goes through the channels.
  const Json project = project_with_clip();
  wd::block_on(fenn_->stop());
  EXPECT_EQ(call("fenn:export", args_of(request(project))), Json({{"ok", false}, {"stopped", true}}));
  EXPECT_FALSE(made);
  EXPECT_TRUE(files_in(fenn_->output().exports).empty());
  EXPECT_TRUE(fenn_->export_slot().empty());
  EXPECT_FALSE(t_.ctx->status->has("exporting"));
  // Keep-awake was never switched on, so the shared check for things given back doesn't fit here:
  // it expects one on and off pair.
  EXPECT_TRUE(keep_awake_calls().empty());
}

TEST_F(ProductExport, SavedFrameIsAPngInTheFramesFolder) {
  make_media();
  part();
  const Json project = project_with_clip();
  // Four moments that are not numbers: the key left out, a string, a JSON null and a boolean. The
  // optional built from nullptr does hold a value, the null, unlike the empty one before it.
  for (const std::optional<Json>& t : {std::optional<Json>(), std::optional<Json>("0.5"),
                                       std::optional<Json>(nullptr), std::optional<Json>(true)}) {
    Json asked = Json{{"project", project}};
    if (t) asked["t"] = *t;
    EXPECT_EQ(error_of(call("fenn:save-frame", args_of(asked))), "Which moment?") << asked.dump();
  }
  // Zero is a valid moment, so this request gets past the check of t and fails on its project.
  EXPECT_EQ(error_of(call("fenn:save-frame", args_of(Json{{"t", 0}, {"project", 5}}))),
            "Something in the project makes no sense, so nothing was exported.");
  EXPECT_FALSE(fs::exists(fenn_->output().frames));

  Json saved = call("fenn:save-frame", args_of(Json{{"t", 0.5}, {"project", project}}));
  ASSERT_EQ(saved["ok"], true) << saved.dump();
  const fs::path file = saved["file"].get<std::string>();
  EXPECT_EQ(file.parent_path(), fenn_->output().frames);
  EXPECT_EQ(saved["name"], file.filename().string());
  EXPECT_EQ(file.extension(), ".png");
  // These eight bytes are the PNG signature, so the content is checked and not just the extension.
  EXPECT_EQ(read_file(file).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  const std::string size =
      output_of("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + file.string() + "'");
  // Cuts the line end that ffprobe prints. For empty output find_last_not_of gives npos, and
  // adding 1 wraps to 0, so the comparison fails cleanly instead of substr throwing.
  EXPECT_EQ(size.substr(0, size.find_last_not_of("\n") + 1), "160,90");
  EXPECT_EQ(call("fenn:show-file", args_of(file.string())), Json({{"ok", true}}));
  EXPECT_EQ(fenn_->picture_jobs().free_count(), 2u);
}

// Saved frames and frame strips share two permits: a third picture job waits its turn.
TEST_F(ProductExport, AThirdPictureJobWaitsForOneOfTheFirstTwo) {
  make_media();
  auto held = std::make_shared<Gate>();
  auto entered = std::make_shared<std::atomic<int>>(0);
  EngineJobs jobs = real_engine_jobs();
  jobs.make_frame = [held, entered](const ExportRequest& request, double t, const StopFlag& stop) {
    // Counted before the wait, so a count of 2 means that both jobs are inside and each holds a
    // permit.
    ++*entered;
    held->wait();
    return save_frame_png(request, t, stop);
  };
  part(std::move(jobs));
  const Json asked = Json{{"t", 0}, {"project", project_with_clip()}};
  auto first = start_call("fenn:save-frame", args_of(asked));
  auto second = start_call("fenn:save-frame", args_of(asked));
  while (*entered < 2) std::this_thread::yield();
  // Started only after both frame jobs are inside. Any earlier, the strip could take a permit
  // itself and one of the saved frames would be the one to wait.
  auto strip = start_call("fenn:frames", args_of(Json{{"path", video_.string()}, {"times", {0.5}}}));
  while (fenn_->picture_jobs().waiting() < 1) std::this_thread::yield();
  // The strip is known to be queued by now, so this can't pass merely because its call hadn't
  // begun.
  EXPECT_FALSE(strip.finished());
  // One gate holds both frame jobs, so opening it releases the two together, and the strip gets a
  // permit as they end.
  held->open();
  EXPECT_EQ(reply_of(first)["ok"], true);
  EXPECT_EQ(reply_of(second)["ok"], true);
  Json frames = reply_of(strip);
  EXPECT_EQ(frames["ok"], true) << frames.dump();
  EXPECT_EQ(fenn_->picture_jobs().free_count(), 2u);
  // Both requests asked for the same moment of the same project, yet each has a file of its own:
  // the second name didn't overwrite the first.
  EXPECT_EQ(files_in(fenn_->output().frames).size(), 2u);
}

TEST_F(ProductExport, AnOutputFolderWhoseNameIsNotUtf8IsRefused) {
  make_media();
  // The byte 0xff never occurs in UTF-8, so this path could not be given in a JSON reply as it
  // stands.
  t_.ctx->folders.videos = dir_ / "vid\xff";
  EngineJobs jobs = real_engine_jobs();
  jobs.make_video = [](const ExportRequest&, const StopFlag&, const ProgressFn&) -> Result<ExportResult> {
    // ADD_FAILURE records the failure and goes on. FAIL would not compile here, since it returns
    // without a value and this lambda has to return a Result.
    ADD_FAILURE() << "the export ran";
    return EngineError::stopped();
  };
  part(std::move(jobs));
  const Json project = project_with_clip();
  EXPECT_EQ(error_of(call("fenn:export", args_of(request(project)))),
            "The folder for exports has a name Ostra Fenn can't show, so nothing was exported.");
  EXPECT_EQ(error_of(call("fenn:save-frame", args_of(Json{{"t", 0}, {"project", project}}))),
            "The folder for saved frames has a name Ostra Fenn can't show, so the frame wasn't saved.");
  EXPECT_TRUE(fenn_->export_slot().empty());
  // Both refusals come before any folder is created.
  EXPECT_FALSE(fs::exists(dir_ / "vid\xff"));
}

}  // namespace
}  // namespace fenn::testing
