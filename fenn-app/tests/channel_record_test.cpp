// What the native side answers every channel the pages call, written down for the pages' tests.
// Each channel of the core, product and updates parts is called through the router, the way the
// bridge calls it, with the arguments the pages send; the record renderer/tests/channel-record.json
// holds, per channel, the shape of those arguments and of each answer (keys and kinds) with a
// small real example. The pages' fake bridges are built from that file and checked against it,
// so it must be what this test would write.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "fenn-app/module/entry.h"
#include "fenn-app/tests/product_support.h"
#include "fenn-engine/io/testing/damaged_video.h"
#include "wd-core/core_module.h"
#include "wd-updates/updater.h"
#include "wd-updates/updates_module.h"

namespace fenn::testing {
namespace {

const char* const kRecord = "renderer/tests/channel-record.json";
const char* const kRefresh =
    "WD_WRITE_CHANNEL_RECORD=1 build/fenn-app/fenn_app_tests --gtest_filter='ChannelRecord.*'";

// ---- Shapes ----------------------------------------------------------------------------------
//
// A shape is "string", "number", "boolean" or "null"; "object" for an object whose keys are its
// own (a project document, the settings); {"object": {key: shape}} for one whose keys are fixed,
// with "maybe" listing keys that only some of its kind carry; {"array": shape} ("any" when the
// list was empty); or {"oneOf": [shapes]} where values of more than one kind came.

bool is_fixed_object(const Json& s) { return s.is_object() && s.contains("object"); }
bool is_array_shape(const Json& s) { return s.is_object() && s.contains("array"); }

Json unite(const Json& a, const Json& b);

Json unite_objects(const Json& a, const Json& b) {
  Json keys = Json::object();
  std::set<std::string> maybe;
  for (const Json* s : {&a, &b})
    if (s->contains("maybe"))
      for (const Json& k : (*s)["maybe"]) maybe.insert(k.get<std::string>());
  for (const auto& [k, v] : a["object"].items()) {
    if (b["object"].contains(k)) {
      keys[k] = unite(v, b["object"][k]);
    } else {
      keys[k] = v;
      maybe.insert(k);
    }
  }
  for (const auto& [k, v] : b["object"].items()) {
    if (!a["object"].contains(k)) {
      keys[k] = v;
      maybe.insert(k);
    }
  }
  Json out = Json{{"object", std::move(keys)}};
  if (!maybe.empty()) out["maybe"] = Json(std::vector<std::string>(maybe.begin(), maybe.end()));
  return out;
}

// The shape both values of a place can have.
Json unite(const Json& a, const Json& b) {
  if (a == b || b == "any") return a;
  if (a == "any") return b;
  std::vector<Json> all;
  for (const Json* s : {&a, &b}) {
    if (s->is_object() && s->contains("oneOf")) {
      for (const Json& x : (*s)["oneOf"]) all.push_back(x);
    } else {
      all.push_back(*s);
    }
  }
  Json object, array;
  std::set<std::string> plain;
  for (const Json& s : all) {
    if (is_fixed_object(s)) {
      object = object.is_null() ? s : unite_objects(object, s);
    } else if (is_array_shape(s)) {
      array = array.is_null() ? s : Json{{"array", unite(array["array"], s["array"])}};
    } else {
      plain.insert(s.get<std::string>());
    }
  }
  std::vector<Json> kinds(plain.begin(), plain.end());
  if (!array.is_null()) kinds.push_back(array);
  if (!object.is_null()) kinds.push_back(object);
  if (kinds.size() == 1) return kinds[0];
  return Json{{"oneOf", kinds}};
}

// The shape of a value at `at` (a JSON pointer; "/*" for the items of a list); the places in
// `open` are objects whose keys are their own.
Json shape_of(const Json& v, const std::string& at, const std::set<std::string>& open) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "boolean";
  if (v.is_number()) return "number";
  if (v.is_string()) return "string";
  if (v.is_array()) {
    Json items = "any";
    for (const Json& x : v) items = unite(items, shape_of(x, at + "/*", open));
    return Json{{"array", items}};
  }
  if (open.count(at)) return "object";
  Json keys = Json::object();
  for (const auto& [k, x] : v.items()) keys[k] = shape_of(x, at + "/" + k, open);
  return Json{{"object", keys}};
}

// ---- Examples --------------------------------------------------------------------------------

// A small copy of a real answer that reads the same on every run: the test folder is a home
// folder, times, stamps, made ids and the size of an encoded file are fixed, long texts are cut
// and lists keep three items.
class Scrub {
 public:
  Scrub(std::vector<std::string> folders, std::shared_ptr<std::map<std::string, std::string>> ids)
      : folders_(std::move(folders)), ids_(std::move(ids)) {}

  Json operator()(const Json& v) const {
    if (v.is_string()) return text(v.get<std::string>());
    if (v.is_number_float()) return std::round(v.get<double>() * 1000) / 1000;
    if (v.is_object()) {
      Json out = Json::object();
      for (const auto& [k, x] : v.items()) out[k] = k == "bytes" && x.is_number() ? Json(40000) : (*this)(x);
      return out;
    }
    // Milliseconds since 1970, such as a file's last change.
    if (v.is_number_integer() && v.get<std::int64_t>() > 1000000000000) return 1796119200000;
    if (v.is_array()) {
      Json out = Json::array();
      for (std::size_t i = 0; i < v.size() && i < 3; ++i) out.push_back((*this)(v[i]));
      return out;
    }
    if (v.is_object()) {
      Json out = Json::object();
      for (const auto& [k, x] : v.items()) out[k] = (*this)(x);
      return out;
    }
    return v;
  }

 private:
  std::string text(std::string s) const {
    for (const std::string& folder : folders_) {
      for (std::size_t at = s.find(folder); at != std::string::npos; at = s.find(folder, at))
        s.replace(at, folder.size(), "/home/me");
    }
    static const std::regex time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z)");
    static const std::regex stamp(R"(\b\d{8}-\d{4}(\d\d)?\b)");
    static const std::regex uuid(R"([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})");
    std::string named;
    std::size_t from = 0;
    for (std::sregex_iterator it(s.begin(), s.end(), uuid), end; it != end; ++it) {
      auto [at, fresh] = ids_->try_emplace(it->str(), "id-" + std::to_string(ids_->size() + 1));
      named += s.substr(from, it->position() - from) + at->second;
      from = it->position() + it->length();
    }
    s = named + s.substr(from);
    s = std::regex_replace(s, time, "2026-12-01T10:00:00.000Z");
    s = std::regex_replace(s, stamp, "20261201-1000");
    if (s.size() > 48) {
      std::size_t cut = 40;
      while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
      s = s.substr(0, cut) + "\xE2\x80\xA6";
    }
    return s;
  }
  std::vector<std::string> folders_;
  std::shared_ptr<std::map<std::string, std::string>> ids_;
};

// ---- The calls -------------------------------------------------------------------------------

// How a page reaches each channel: the method of window.app, or the updates page's own call.
std::string bridge_name(const std::string& channel) {
  static const std::map<std::string, std::string> kit = {
      {"app:info", "info"},          {"app:notes", "notes"},          {"settings:get", "getSettings"},
      {"settings:set", "setSettings"}, {"shell:open-url", "openUrl"},
  };
  if (auto it = kit.find(channel); it != kit.end()) return it->second;
  if (channel.rfind("fenn:", 0) == 0) {
    std::string name = "fenn.";
    bool up = false;
    for (char c : channel.substr(5)) {
      if (c == '-') {
        up = true;
        continue;
      }
      name += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      up = false;
    }
    return name;
  }
  return "call";
}

struct Place {
  std::set<std::string> answer;  // places of the answer whose keys are their own
  std::set<std::string> args;    // places of the arguments ("/0" is the first)
};

class ChannelRecord : public ProductChannels {
 protected:
  // The three parts as the shell registers them; the product part's follow and export can be
  // held until they are stopped, to see what a stopped one answers.
  void build() {
    wd::AppBuilder b = add_product_pieces(wd::AppBuilder(*fenn_shell_config(), {}, ""));
    EngineJobs jobs = real_engine_jobs();
    auto hold = hold_;
    auto reached = follow_reached_;
    jobs.follow = [hold, reached, real = jobs.follow](const FollowRequest& r, const StopFlag& stop,
                                                     const ProgressFn& progress) -> Result<FollowResult> {
      if (!hold->load()) return real(r, stop, progress);
      reached->open();
      while (!stop.is_set()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return EngineError::stopped();
    };
    jobs.make_video = [hold, reached = export_reached_, real = jobs.make_video](
                          const ExportRequest& r, const StopFlag& stop, const ProgressFn& progress) {
      if (hold->load()) {
        reached->open();
        while (!stop.is_set()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return real(r, stop, progress);
    };
    part(std::move(jobs));
    auto core = std::make_shared<wd::CoreModule>(t_.ctx, b.settings_hooks, b.link, b.patch);
    auto updates = wd::Updater::create(t_.ctx, {}, b.busy_reason_hook, b.before_quit_hook);
    parts_ = {core, fenn_, updates};
    ASSERT_TRUE(t_.ctx->registry->register_parts(parts_).ok());
  }

  // The answer a page gets: the part's value, or {"throws": text} where the bridge throws.
  Json routed(const std::string& channel, std::vector<Json> args) {
    auto r = wd::block_on(wd::route_call(*t_.ctx->registry, channel, wd::CallArgs(std::move(args)), "main"));
    return r.ok() ? *r : Json{{"throws", r.error().message}};
  }

  // Calls a channel and writes down its answer under `what`. `sent`: these are arguments a page
  // sends (false for arguments that only provoke an answer the pages must handle).
  Json note(const std::string& channel, const std::string& what, std::vector<Json> args, const Place& place = {},
            bool sent = true) {
    Json& entry = entry_of(channel);
    if (sent) {
      Json& shapes = entry["args"];
      for (std::size_t i = 0; i < args.size(); ++i) {
        Json s = shape_of(args[i], "/" + std::to_string(i), place.args);
        if (i < shapes.size()) {
          shapes[i] = unite(shapes[i], s);
        } else {
          shapes.push_back(s);
        }
      }
    }
    Json answer = routed(channel, std::move(args));
    note_answer(channel, what, answer, place);
    return answer;
  }

  // Writes down an answer; one of a shape already written down adds nothing.
  void note_answer(const std::string& channel, const std::string& what, const Json& answer, const Place& place = {}) {
    const bool thrown = answer.is_object() && answer.size() == 1 && answer.contains("throws");
    Json seen = thrown ? Json{{"case", what}, {"throws", scrub()(answer["throws"])}}
                       : Json{{"case", what}, {"shape", shape_of(answer, "", place.answer)}, {"example", scrub()(answer)}};
    // Answers with the same keys are one kind of answer, whose values may come in more kinds.
    auto keys_of = [](const Json& shape) {
      std::vector<std::string> keys;
      if (is_fixed_object(shape))
        for (const auto& [k, v] : shape["object"].items()) keys.push_back(k);
      std::sort(keys.begin(), keys.end());
      return keys;
    };
    Json& answers = entry_of(channel)["answers"];
    for (Json& a : answers) {
      if (a.contains("throws") && thrown) return;
      if (thrown || !a.contains("shape")) continue;
      if (a["shape"] == seen["shape"]) return;
      if (is_fixed_object(a["shape"]) && keys_of(a["shape"]) == keys_of(seen["shape"])) {
        a["shape"] = unite(a["shape"], seen["shape"]);
        return;
      }
    }
    answers.push_back(std::move(seen));
  }

  Json& entry_of(const std::string& channel) {
    Json& entry = channels_[channel];
    if (entry.is_null())
      entry = Json{{"bridge", bridge_name(channel)}, {"args", Json::array()}, {"answers", Json::array()}};
    return entry;
  }

  // The record as this run would write it.
  Json record() const {
    Json out = Json::object();
    out["about"] =
        "What the native side answers each channel the pages call: the arguments a page sends and the shape of each "
        "answer, with a small real example. Written by the test ChannelRecord.IsWhatTheNativeSideAnswers; "
        "refresh it with " + std::string(kRefresh) + ".";
    out["channels"] = channels_;
    return out;
  }

  Scrub scrub() const {
    std::vector<std::string> folders{dir_.path().string()};
    std::error_code ec;
    const fs::path real = fs::canonical(dir_.path(), ec);
    if (!ec && real != dir_.path()) folders.push_back(real.string());
    return Scrub(folders, ids_);
  }

  // Four seconds of clicks every half second: music with a steady beat.
  fs::path make_clicks() {
    const fs::path song = dir_ / "media" / "clicks.wav";
    EXPECT_TRUE(run_ffmpeg("-f lavfi -i \"aevalsrc='if(lt(mod(t,0.5),0.02),0.9*sin(2*PI*1000*t),0)':s=48000:d=4\" " +
                           quoted(song)));
    return song;
  }

  std::shared_ptr<std::atomic<bool>> hold_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Gate> follow_reached_ = std::make_shared<Gate>();
  std::shared_ptr<Gate> export_reached_ = std::make_shared<Gate>();
  std::vector<std::shared_ptr<wd::Module>> parts_;
  Json channels_ = Json::object();
  std::shared_ptr<std::map<std::string, std::string>> ids_ = std::make_shared<std::map<std::string, std::string>>();
};

TEST_F(ChannelRecord, IsWhatTheNativeSideAnswers) {
  make_media();
  const fs::path song = make_clicks();
  build();
  const std::string video = video_.string(), sound = sound_.string();
  const Place project_doc{{"/project"}, {}};

  // The core part.
  note("app:info", "the program's facts", {});
  note("app:notes", "no notes", {});
  note("settings:get", "the settings", {}, {{""}, {}});
  note("settings:set", "the settings after a patch", {Json{{"theme", "dark"}}}, {{""}, {"/0"}});
  note("shell:open-url", "a web link opened", {"https://example.com/help"});
  note("shell:open-url", "a link that is not one", {"file:///etc/passwd"}, {}, false);

  // Projects.
  note("fenn:projects", "no projects yet", {});
  Json made = note("fenn:new", "a new project", {Json{{"name", "Trip"}, {"format", {{"w", 1080}, {"h", 1920}, {"fps", 30}, {"bg", "#000000"}}}}},
                   project_doc);
  ASSERT_EQ(made["ok"], true) << made.dump();
  Json project = made["project"];
  const std::string id = project["id"].get<std::string>();
  note("fenn:projects", "one project", {});

  // Media: the import family, addresses and the analyses.
  host_->picks.push_back({video, song.string()});
  // The Editor names the open project, whose file takes what came in at once.
  Json imported = note("fenn:import", "a video and a song picked",
                       {Json{{"kinds", {"video", "image", "audio"}}, {"project", id}}});
  ASSERT_EQ(imported["media"].size(), 2u) << imported.dump();
  note("fenn:import", "nothing picked", {Json{{"kinds", {"audio", "video"}}}});
  note("fenn:import-paths", "a file that is no media", {Json::array({(dir_ / "notes.txt").string()})});
  note("fenn:import-paths", "a sound file", {Json::array({sound})});
  note("fenn:dropped", "nothing dropped", {});
  note("fenn:dropped", "nothing dropped on the open project", {Json{{"project", id}}});
  const auto selftest_base = t_.ctx->folders.selftest_base;
  t_.ctx->folders.selftest_base.reset();
  note("fenn:dropped", "dropped outside a self-test", {});
  t_.ctx->folders.selftest_base = selftest_base;
  const Json clip_media = imported["media"][0], song_media = imported["media"][1];

  // Files that are there but were never brought in; a path that leads to nothing is a file that
  // is not where it was.
  const std::string stranger = (dir_ / "stranger.mp4").string(), stranger_sound = (dir_ / "stranger.wav").string();
  fs::copy_file(video, stranger);
  fs::copy_file(song, stranger_sound);
  note("fenn:url", "an added video", {video});
  // A camera's full-range video is played from the file itself until its copy is made.
  const fs::path full_video = dir_ / "media" / "full.mp4";
  ASSERT_TRUE(run_ffmpeg("-f lavfi -i testsrc=s=64x36:r=25:d=0.4 -vf scale=out_range=full,format=yuvj420p -c:v libx264 "
                         "-preset ultrafast -color_range pc " + quoted(full_video)));
  ASSERT_EQ(routed("fenn:import-paths", {Json::array({full_video.string()})})["media"].size(), 1u);
  note("fenn:url", "a full-range video before its copy", {full_video.string()});
  note("fenn:url", "a file never added", {stranger}, {}, false);
  Json frames = note("fenn:frames", "pictures, one past the end", {Json{{"path", video}, {"times", {0.5, 50}}, {"height", 180}}});
  note("fenn:frames", "no times: the file is still there", {Json{{"path", video}, {"times", Json::array()}, {"height", 180}}});
  note("fenn:frames", "a file never added", {Json{{"path", stranger}, {"times", {0}}, {"height", 64}}},
       {}, false);
  note("fenn:wave", "peaks of the song", {Json{{"path", song.string()}, {"perSec", 50}}});
  note("fenn:wave", "a file never added", {Json{{"path", stranger_sound}, {"perSec", 50}}}, {}, false);
  note("fenn:silences", "the pauses of the song", {Json{{"path", song.string()}}});
  note("fenn:silences", "a file never added", {Json{{"path", stranger_sound}}}, {}, false);
  Json beats = note("fenn:beats", "a steady beat", {Json{{"path", song.string()}}});
  EXPECT_GE(beats["beats"].size(), 4u) << beats.dump();
  note("fenn:beats", "the path as bare text", {song.string()}, {}, false);
  note("fenn:show-file", "an added file shown", {video});
  note("fenn:show-file", "a file that is gone", {(dir_ / "nowhere.mp4").string()}, {}, false);
  note("fenn:show-folder", "the Exports folder", {"exports"});
  t_.system->set_no_file_manager(true);
  note("fenn:show-file", "no file manager answered", {video});
  note("fenn:show-folder", "no file manager answered", {"exports"});
  t_.system->set_no_file_manager(false);

  // Relinking a moved file, and LUT files.
  const fs::path moved = dir_ / "moved.mp4";
  fs::copy_file(video_, moved);
  Json lost = clip_media;
  lost["missing"] = true;
  host_->picks.push_back({moved.string()});
  // The Library and the preview name the open project, whose file takes the found file at once.
  note("fenn:relink", "the file found again", {lost, Json{{"project", id}}});
  note("fenn:relink", "nothing picked", {lost});
  host_->picks.push_back({sound});
  note("fenn:relink", "a file of another kind", {lost});
  const fs::path lut = dir_ / "warm.cube";
  write_file(lut, "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
  host_->picks.push_back({lut.string()});
  note("fenn:import-lut", "a LUT picked", {});
  note("fenn:import-lut", "nothing picked", {});
  host_->picks.push_back({(dir_ / "gone.cube").string()});
  note("fenn:import-lut", "a LUT that is gone", {});

  // The project with its files and a clip, saved, renamed, covered, copied and opened again.
  project["media"] = Json::array({clip_media, song_media});
  project["tracks"][0]["clips"].push_back(
      Json{{"id", "c1"}, {"type", "video"}, {"media", clip_media["id"]}, {"start", 0}, {"dur", 1}, {"in", 0}});
  note("fenn:save", "the project saved", {project}, {{}, {"/0"}});
  note("fenn:save", "something that is no project", {Json{{"tracks", 5}}}, {}, false);
  note("fenn:rename", "a new name", {id, "Summer"});
  note("fenn:rename", "no name", {id, ""});
  note("fenn:cover", "the first picture as the cover", {id, frames["frames"][0]});
  note("fenn:cover", "no picture", {id, "data:text/plain,hello"}, {}, false);
  note("fenn:projects", "a project with its cover", {});
  Json copy = note("fenn:duplicate", "a copy", {id});
  note("fenn:duplicate", "a project that is gone", {"gone"}, {}, false);
  note("fenn:remove", "the copy removed", {copy["project"]["id"]});
  note("fenn:remove", "a project that is gone", {"gone"}, {}, false);
  Json opened = note("fenn:open", "the project", {id}, project_doc);
  ASSERT_EQ(opened["ok"], true) << opened.dump();
  note("fenn:open", "a project that is gone", {"gone"}, {}, false);
  project = opened["project"];

  // Following a box, saving a frame and exporting, as the Editor and the Export window send them.
  const Place request{{}, {"/0/project", "/0/texts", "/0/textScales", "/0/grades"}};
  // Text pictures, their scales and the grades' tables go by clip id.
  const Json texts{{"t1", frames["frames"][0]}};
  const Json scales{{"t1", 1.5}};
  const Json box{{"path", video},
                 {"from", 0},
                 {"to", 1},
                 {"at", 0.5},
                 {"box", {{"x", 0.5}, {"y", 0.5}, {"w", 0.3}, {"h", 0.3}}}};
  note("fenn:follow", "a box followed", {box});
  // A pattern shown only from 0.5 s to 1.5 s over grey: a box on it is lost on both sides.
  const fs::path lost_video = dir_ / "media" / "shown.mp4";
  ASSERT_TRUE(run_ffmpeg("-f lavfi -i color=c=gray:s=160x90:r=30:d=2 -f lavfi -i testsrc=s=160x90:r=30:d=2 "
                         "-filter_complex \"[0][1]overlay=enable='between(t,0.5,1.5)'\" -c:v libx264 -preset ultrafast "
                         "-pix_fmt yuv420p " + quoted(lost_video)));
  ASSERT_EQ(routed("fenn:import-paths", {Json::array({lost_video.string()})})["media"].size(), 1u);
  Json shown = box;
  shown["path"] = lost_video.string();
  shown["to"] = 2;
  shown["at"] = 1;
  note("fenn:follow", "a box lost before and after", {shown});
  Json no_box = box;
  no_box["box"] = nullptr;
  note("fenn:follow", "a box that makes no sense", {no_box}, {}, false);
  note("fenn:follow-stop", "nothing to stop", {});
  note("fenn:save-frame", "a frame saved",
       {Json{{"project", project}, {"t", 0.5}, {"texts", texts}, {"textScales", scales}, {"grades", Json::object()}}},
       request);
  note("fenn:save-frame", "no moment", {Json{{"project", project}}}, {}, false);
  Json asked{{"project", project},
             {"options",
              {{"short", 90},
               {"fps", 30},
               {"quality", "good"},
               {"codec", "h264"},
               {"sound", true},
               {"loudness", nullptr},
               {"from", nullptr},
               {"to", nullptr}}},
             {"texts", texts},
             {"textScales", scales},
             {"grades", Json::object()}};
  note("fenn:export", "the video exported", {asked}, request);
  Json ranged = asked;
  ranged["options"]["loudness"] = -14;
  ranged["options"]["from"] = 0;
  ranged["options"]["to"] = 0.5;
  note("fenn:export", "a marked range, its loudness matched", {ranged}, request);
  // A clip of a file with one damaged picture: the video is made, and its answer says which file
  // and how many pictures show the one before them.
  const std::string damaged = fixtures::write_overwritten_slice_video((dir_ / "media").string(), 8);
  ASSERT_FALSE(damaged.empty());
  const Json damaged_media = routed("fenn:import-paths", {Json::array({damaged})})["media"];
  ASSERT_EQ(damaged_media.size(), 1u);
  Json with_damage = asked;
  with_damage["project"]["name"] = "Damaged";  // a name of its own: the first of its name in any minute
  with_damage["project"]["media"].push_back(damaged_media[0]);
  with_damage["project"]["tracks"][0]["clips"] = Json::array(
      {Json{{"id", "c2"}, {"type", "video"}, {"media", damaged_media[0]["id"]}, {"start", 0}, {"dur", 0.4}, {"in", 0}}});
  note("fenn:export", "a clip with a damaged picture", {with_damage}, request);
  Json empty = project;
  empty["tracks"][0]["clips"] = Json::array();
  note("fenn:export", "nothing on the timeline", {Json{{"project", empty}, {"options", asked["options"]}}}, request, false);
  note("fenn:export-stop", "nothing to stop", {});

  // A follow and an export stopped by their own channels.
  hold_->store(true);
  auto following = start_call("fenn:follow", args_of(box));
  ASSERT_TRUE(follow_reached_->wait_for(std::chrono::seconds(30)));
  note("fenn:follow-stop", "the follow stopped", {});
  note_answer("fenn:follow", "stopped", reply_of(following));
  auto exporting = start_call("fenn:export", args_of(asked));
  ASSERT_TRUE(export_reached_->wait_for(std::chrono::seconds(30)));
  note("fenn:export-stop", "the export stopped", {});
  note_answer("fenn:export", "stopped", reply_of(exporting));
  hold_->store(false);

  // The updates part. A check goes on by itself, and turning the checks on starts one: what comes
  // after is asked once it has ended.
  auto checked = [&] {
    for (int i = 0; i < 6000 && routed("updates:state", {})["phase"] == "checking"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  note("updates:state", "the update state", {});
  note("updates:check", "a check", {});
  checked();
  note("updates:set", "automatic checks off", {false});
  note("updates:state", "the update state after a check", {});
  note("updates:get", "the download page opened", {});
  note("updates:install", "nothing to install", {});

  // Every channel of the three parts that a page may call is in the record.
  for (const std::shared_ptr<wd::Module>& owner : parts_) {
    for (const std::string& channel : owner->channels()) {
      if (channel.rfind("@", 0) != 0) {
        EXPECT_TRUE(channels_.contains(channel)) << channel << " is not called here";
      }
    }
  }

  // The committed record is this one, or a person is told how to make it so.
  const fs::path file = fs::path(WD_SOURCE_DIR) / kRecord;
  const std::string text = record().dump(2) + "\n";
  if (const char* write = std::getenv("WD_WRITE_CHANNEL_RECORD"); write && std::string(write) == "1") {
    std::ofstream(file, std::ios::binary) << text;
  }
  std::ifstream in(file, std::ios::binary);
  std::stringstream committed;
  committed << in.rdbuf();
  EXPECT_TRUE(committed.str() == text) << kRecord << " is not what the native side answers now. Refresh it with\n  "
                                       << kRefresh << "\nthen run the page tests, whose fakes are built from it.";
}

}  // namespace
}  // namespace fenn::testing
