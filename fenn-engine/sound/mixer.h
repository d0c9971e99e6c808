// Mixer: the export's sound renderer. It gathers every clip that can be heard, opens a clip's
// sound only while the clip plays, runs it through its speed (Stretch), its sound tools
// (ClipChain) and its gain (volume or volume keys, fades, transitions), sums the tracks, lowers
// ducked music tracks under the others and, unless a loudness target is used, soft-clips the sum.
// A pull renderer: each mix_block gives the next frames from timeline sample 0 on.
// 48000 frames a second, interleaved stereo float. One thread at a time owns a Mixer.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "fenn-engine/io/media_info.h"
#include "fenn-engine/io/result.h"
#include "fenn-engine/io/sound_source.h"
#include "fenn-engine/io/stop_flag.h"
#include "fenn-engine/project/clip.h"
#include "fenn-engine/project/project.h"
#include "fenn-engine/ramp/ramp.h"
#include "fenn-engine/sound/clip_chain.h"
#include "fenn-engine/sound/helper_threads.h"
#include "fenn-engine/sound/stretch.h"

namespace fenn {

inline constexpr std::size_t kMixMostBlock = 4800;  // frames; every caller pulls at most this
inline constexpr std::size_t kVolumeGrid = 480;     // volume keys are read every 480 frames
inline constexpr double kDuckMostAttack = 5.0;      // seconds of look-ahead at most

// What the mixer needs of one media file: its path and whether it has a decodable sound stream.
struct SoundMedia {
  std::string path;
  MediaInfo info;
};
using SoundMediaTable = std::unordered_map<std::string, SoundMedia>;  // by media id

// Opens a file's sound at a start second (open_sound in the program, fakes in tests).
using SoundOpener = std::function<Result<std::unique_ptr<SoundSource>>(const std::string& path, double start_s)>;

// Nearest whole number, halves away from zero, saturating at the int64 limits; NaN gives 0.
std::int64_t round_saturating(double x);
// Seconds to a sample position: nearest, halves away from zero, saturating; NaN gives 0.
std::int64_t seconds_to_sample(double seconds);

// A frame queue: interleaved floats with a moving front.
class FrameQueue {
 public:
  std::size_t floats() const { return buf_.size() - head_; }
  const float* data() const { return buf_.data() + head_; }
  void append(const float* p, std::size_t n) { buf_.insert(buf_.end(), p, p + n); }
  void pad(std::size_t n) { buf_.resize(buf_.size() + n, 0.0f); }
  void pop(std::size_t n);
  void clear() { buf_.clear(), head_ = 0; }

 private:
  std::vector<float> buf_;
  std::size_t head_ = 0;
};

struct EntryState {
  FrameQueue pending;  // processed frames not yet mixed; front = the clip's next timeline frame
  std::optional<Stretch> stretch;
  std::optional<ClipChain> chain;
  std::unique_ptr<SoundSource> source;
  bool ended = false;
  bool drained = false;  // the stretch and the chain have given everything: silence follows
  std::vector<float> chunk, stage, chained;  // scratch, reused from block to block
};

struct SoundEntry {
  Clip clip;
  bool trans_in = false;
  double trans_in_dur = 0;
  bool trans_out = false;
  double next_start = 0;
  double next_trans_dur = 0;
  std::string path;
  std::unique_ptr<EntryState> state;  // none until first needed
  std::int64_t start_sample = 0;
  std::int64_t end_sample = 0;
};

struct TrackMix {
  std::vector<SoundEntry> entries;
  std::uint64_t pos = 0;  // timeline frame where the next render starts
};

struct LoudSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // exclusive
};

struct DuckTrack {
  DuckTrack() = default;
  DuckTrack(DuckTrack&&) = default;
  DuckTrack& operator=(DuckTrack&&) = default;
  DuckTrack(const DuckTrack&) = delete;  // holds open files; moved whole (and vectors may move it)

  TrackMix mix;
  std::deque<LoudSpan> spans;
  std::uint64_t attack = 0;  // frames, capped at kDuckMostAttack: the look-ahead covers it
  std::uint64_t hold = 0;
  double amount = 0;  // dB
  double attack_step = 0;
  double release_step = 0;
  double threshold = 0;  // mean-square power
  double sum_left = 0, sum_right = 0;
  std::uint64_t count = 0;
  std::uint64_t detect_pos = 0;
  std::uint64_t gain_pos = 0;
  double gain_db = 0;
  FrameQueue gains;  // one linear gain a frame ahead, the first for the frame at mix.pos
  float last_gain = 1;  // cache of 10^(gain_db/20)
  double last_gain_db = 0;
};

// Builds a duck track's constants from its settings (attack capped, NaN settings read as 0).
DuckTrack make_duck_track(const DuckSettings& s);
// Feeds voice frames to a duck track's detector and extends its gains.
void duck_detect(DuckTrack& d, const float* voice, std::size_t frames);

// min(4, the processor count), at least 1.
unsigned default_mix_threads();

struct Mixer {
  TrackMix voice;
  FrameQueue voice_buf;
  std::vector<DuckTrack> ducks;
  std::uint64_t lookahead = 0;
  bool soft_clip = true;
  SoundOpener opener;
  SuppressorFactory suppressor;  // the cleaner's suppressor; empty: the platform's
  OptStop stop;                  // looked at before every chunk a clip reads (make_mixer sets it)
  // Clips filled side by side on threads - 1 helper threads inside each block (every fill has
  // ended before mix_block returns); 1 renders everything on the calling thread. The output is
  // the same either way. The helpers are made at the first block that has work for them.
  unsigned threads = default_mix_threads();
  std::unique_ptr<HelperThreads> helpers;

  // Whether any clip can be heard at all.
  bool audible() const;
};

// Every audible clip of the tracks; never fails.
Mixer collect_sound_sources(const std::vector<Track>& tracks, const SoundMediaTable& media, SoundOpener opener,
                            SuppressorFactory suppressor = {});
// Same, opening files with open_sound.
Mixer collect_sound_sources(const std::vector<Track>& tracks, const SoundMediaTable& media);

// The mixer of a project, advanced to the plan's first frame (first_frame at fps).
Result<Mixer> make_mixer(const Project& project, const SoundMediaTable& media, std::int64_t first_frame, double fps,
                         const OptStop& stop, SoundOpener opener, SuppressorFactory suppressor = {});
Result<Mixer> make_mixer(const Project& project, const SoundMediaTable& media, std::int64_t first_frame, double fps,
                         const OptStop& stop);
// Renders and throws away frames until the mixer stands at `frames`.
Status advance_mixer(Mixer& m, std::uint64_t frames, const OptStop& stop);

// The next n frames (2n floats, n <= kMixMostBlock) into out.
Status mix_block(Mixer& m, std::size_t n, std::vector<float>& out);
// The next n frames of one track mix into out (resized to 2n); pos advances by n.
Status mix_track(TrackMix& mix, std::size_t n, std::vector<float>& out, const SoundOpener& opener,
                 const SuppressorFactory& suppressor = {}, unsigned threads = 1, const OptStop& stop = std::nullopt);

// A ramp clip's map for its Stretch: output frame x of the clip to the frame of the file
// counted from where its sound was opened; r0 is the ramp time of the clip's in point.
double clip_sound_time(const Ramp& ramp, double r0, double in_s, double x);

// The mixer's soft clip of one sample: untouched up to 0.9, then towards 1.0, never reaching it.
float soft_clip_sample(float x);

}  // namespace fenn
