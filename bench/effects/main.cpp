// bench_effects: the effects benchmark's driver (not part of the program).
//   bench_effects make-w3 MEDIA_DIR OUT_DIR   writes OUT_DIR/w3.json: 20 s of 1080x1920 at 60 fps
//                                             from MEDIA_DIR/clip.mp4 with two moving hides (one
//                                             pixelated, one blurred), glow, sharpen, grain and a
//                                             vignette, a 5 s stretch at 0.5x with smooth slow
//                                             motion, the clip's sound cleaned, equalised and
//                                             compressed, MEDIA_DIR/voice.m4a on a sound track and
//                                             MEDIA_DIR/music.m4a ducked under it, -14 LUFS
//   bench_effects peer-graph                  the ffmpeg filter graph doing the same work on inputs
//                                             0 (the clip), 1 (the voice) and 2 (the music), with
//                                             outputs [v] and [a]
//   bench_effects bitrate                     the H.264 bitrate the export gives W3
//   bench_effects threads                     the H.264 encoder's thread count (handed to ffmpeg too)
// The export itself runs through bench_export run.
#include <fmt/format.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "fenn-engine/export/job.h"
#include "fenn-engine/io/encoder.h"
#include "fenn-engine/project/json.h"

namespace {

constexpr int kW = 1080, kH = 1920, kFps = 60;
constexpr double kSeconds = 20;
// The ramp in file seconds: normal speed, then 0.5x from 4 s to 6.5 s of the file (5 s of the
// timeline), then normal again. The steps between the points are kept short.
constexpr double kSlowFrom = 4.0, kSlowTo = 6.5, kStep = 0.02;
// The file seconds the 20 s take: 20 - (6.5 - 4) = 17.5, and a little for the steps.
constexpr double kFileSeconds = kSeconds - (kSlowTo - kSlowFrom);

// A moving box: middle and size as parts of the picture, from file second 0 to kFileSeconds.
struct Moving {
  double x0, y0, x1, y1, w, h;
};
constexpr Moving kPixelBox{0.25, 0.25, 0.70, 0.55, 0.30, 0.15};
constexpr Moving kBlurBox{0.70, 0.70, 0.30, 0.40, 0.25, 0.12};

fenn::Json hide(const char* kind, const Moving& m) {
  using fenn::Json;
  Json keys = Json::array();
  keys.push_back({{"t", 0}, {"x", m.x0}, {"y", m.y0}, {"w", m.w}, {"h", m.h}});
  keys.push_back({{"t", kFileSeconds}, {"x", m.x1}, {"y", m.y1}, {"w", m.w}, {"h", m.h}});
  return {{"shape", "rect"}, {"kind", kind}, {"strength", 70}, {"keys", keys}, {"x", m.x0}, {"y", m.y0},
          {"w", m.w}, {"h", m.h}};
}

int make_w3(const std::string& media, const std::string& out) {
  using fenn::Json;
  Json project = Json::object();
  project["id"] = "w3";
  project["name"] = "W3";
  project["format"] = {{"w", kW}, {"h", kH}, {"fps", kFps}, {"bg", "#000000"}};
  project["media"] = Json::array(
      {{{"id", "m1"}, {"path", media + "/clip.mp4"}, {"name", "clip.mp4"}, {"kind", "video"}, {"dur", 24},
        {"w", kW}, {"h", kH}, {"fps", kFps}, {"sound", true}},
       {{"id", "voice"}, {"path", media + "/voice.m4a"}, {"name", "voice.m4a"}, {"kind", "audio"}, {"dur", 24},
        {"sound", true}},
       {{"id", "music"}, {"path", media + "/music.m4a"}, {"name", "music.m4a"}, {"kind", "audio"}, {"dur", 24},
        {"sound", true}}});
  Json ramp = Json::array({{{"s", 0}, {"v", 1}},
                           {{"s", kSlowFrom - kStep}, {"v", 1}},
                           {{"s", kSlowFrom}, {"v", 0.5}},
                           {{"s", kSlowTo}, {"v", 0.5}},
                           {{"s", kSlowTo + kStep}, {"v", 1}}});
  Json clip = {{"id", "c1"},
               {"type", "video"},
               {"media", "m1"},
               {"start", 0},
               {"dur", kSeconds},
               {"in", 0},
               {"ramp", ramp},
               {"smooth", true},
               {"clean", 50},
               {"eq", {{"lowCut", 80}, {"lowGain", 2}, {"midGain", -2}, {"highGain", 3}}},
               {"comp", {{"threshold", -20}, {"ratio", 3}}},
               {"hides", Json::array({hide("pixel", kPixelBox), hide("blur", kBlurBox)})},
               {"fx", {{"glow", 40}, {"sharpen", 30}, {"grain", 25}, {"vignette", 50}}}};
  Json main = {{"id", "main"}, {"kind", "main"}, {"clips", Json::array({clip})}};
  Json voice = {{"id", "voice"},
                {"kind", "audio"},
                {"clips", Json::array({{{"id", "v1"}, {"type", "audio"}, {"media", "voice"}, {"start", 0},
                                        {"dur", kSeconds}, {"in", 0}}})}};
  Json music = {{"id", "music"},
                {"kind", "audio"},
                {"duck", {{"amount", 12}}},
                {"clips", Json::array({{{"id", "a1"}, {"type", "audio"}, {"media", "music"}, {"start", 0},
                                        {"dur", kSeconds}, {"in", 0}}})}};
  project["tracks"] = Json::array({main, voice, music});
  Json req = Json::object();
  req["project"] = project;
  req["options"] = {{"short", kW}, {"fps", kFps}, {"quality", "good"}, {"codec", "h264"}, {"sound", true},
                    {"loudness", -14}};
  std::ofstream(out + "/w3.json") << req.dump();
  return 0;
}

// A moving box's top-left corner in pixels over file second `t` (an ffmpeg expression), and its size.
std::string corner(double a0, double a1, double size, int side) {
  return fmt::format("({:.4f}+({:.4f})*min(t/{:.4f},1)-{:.4f}/2)*{}", a0, a1 - a0, kFileSeconds, size, side);
}
int px(double part, int side) { return 2 * static_cast<int>(std::lround(part * side / 2)); }

std::string peer_graph() {
  // The ramp: the file cut at the slow stretch, the middle played at half speed, joined again, and
  // frames blended up to 60 a second (the smooth slow motion); the sound the same way.
  std::string g = fmt::format(
      "[0:v]trim=0:{a},setpts=PTS-STARTPTS[v0];[0:v]trim={a}:{b},setpts=2*(PTS-STARTPTS)[v1];"
      "[0:v]trim={b}:{c},setpts=PTS-STARTPTS[v2];[v0][v1][v2]concat=n=3:v=1:a=0,framerate=fps={fps}[r];",
      fmt::arg("a", kSlowFrom), fmt::arg("b", kSlowTo), fmt::arg("c", kFileSeconds + 0.1), fmt::arg("fps", kFps));
  // The hides: each box cut out where it is, pixelated or blurred, and laid back over the picture.
  // (Times after the ramp are timeline seconds; the boxes move over them alike.)
  const Moving& p = kPixelBox;
  const Moving& q = kBlurBox;
  const int pw = px(p.w, kW), ph = px(p.h, kH), qw = px(q.w, kW), qh = px(q.h, kH);
  g += fmt::format(
      "[r]split=3[base][h1][h2];"
      "[h1]crop={pw}:{ph}:'{px}':'{py}',scale={pws}:{phs}:flags=area,scale={pw}:{ph}:flags=neighbor[hp];"
      "[h2]crop={qw}:{qh}:'{qx}':'{qy}',boxblur=20:2[hb];"
      "[base][hp]overlay=x='{px}':y='{py}'[o1];[o1][hb]overlay=x='{qx}':y='{qy}'[o2];",
      fmt::arg("pw", pw), fmt::arg("ph", ph), fmt::arg("pws", pw / 24), fmt::arg("phs", ph / 24),
      fmt::arg("px", corner(p.x0, p.x1, p.w, kW)), fmt::arg("py", corner(p.y0, p.y1, p.h, kH)), fmt::arg("qw", qw),
      fmt::arg("qh", qh), fmt::arg("qx", corner(q.x0, q.x1, q.w, kW)), fmt::arg("qy", corner(q.y0, q.y1, q.h, kH)));
  // Glow (a blurred copy laid over in screen mode), sharpen, grain, vignette.
  g += "[o2]split[g0][g1];[g1]gblur=sigma=24[g2];[g0][g2]blend=all_mode=screen:all_opacity=0.4,"
       "unsharp=5:5:0.6,noise=alls=10:allf=t,vignette=PI/5,format=yuv420p[v];";
  // Sound: the clip's through the same ramp, cleaned, the low cut and three bands, compressed;
  // the music ducked under the voice; the sum brought to -14 LUFS under -1 dBTP.
  g += fmt::format(
      "[0:a]atrim=0:{a},asetpts=PTS-STARTPTS[s0];[0:a]atrim={a}:{b},asetpts=PTS-STARTPTS,atempo=0.5[s1];"
      "[0:a]atrim={b}:{c},asetpts=PTS-STARTPTS[s2];[s0][s1][s2]concat=n=3:v=0:a=1,"
      "afftdn=nr=20,highpass=f=80,equalizer=f=120:t=q:w=0.7:g=2,equalizer=f=1000:t=q:w=1:g=-2,"
      "equalizer=f=8000:t=q:w=0.7:g=3,acompressor=threshold=-20dB:ratio=3:attack=10:release=150[clip];"
      "[1:a]atrim=0:{d},asplit[voice][key];[2:a]atrim=0:{d}[music];"
      "[music][key]sidechaincompress=threshold=0.01:ratio=8:attack=150:release=500[ducked];"
      "[clip][voice][ducked]amix=inputs=3:normalize=0,loudnorm=I=-14:TP=-1:LRA=11,aresample=48000[a]",
      fmt::arg("a", kSlowFrom), fmt::arg("b", kSlowTo), fmt::arg("c", kFileSeconds + 0.1), fmt::arg("d", kSeconds));
  return g;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 3 && a[0] == "make-w3") return make_w3(a[1], a[2]);
  if (a.size() == 1 && a[0] == "peer-graph") {
    std::cout << peer_graph() << "\n";
    return 0;
  }
  if (a.size() == 1 && a[0] == "bitrate") {
    std::cout << fenn::export_bitrate(fenn::Quality::Good, fenn::Codec::H264, kW, kH, kFps) << "\n";
    return 0;
  }
  if (a.size() == 1 && a[0] == "threads") {
    std::cout << fenn::encoder_thread_count() << "\n";
    return 0;
  }
  std::cerr << "usage: bench_effects make-w3 MEDIA OUT | peer-graph | bitrate | threads\n";
  return 2;
}
