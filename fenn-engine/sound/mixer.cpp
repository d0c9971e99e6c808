#include "fenn-engine/sound/mixer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <thread>

#include "fenn-engine/compose/keys.h"

namespace fenn {

namespace {

constexpr double kRate = 48000.0;
constexpr double kMostLeadSilence = 600 * kRate;  // frames

double finite_or_zero(double x) { return std::isfinite(x) ? x : 0.0; }

std::uint64_t frames_of(double seconds) {
  const std::int64_t s = seconds_to_sample(seconds);
  return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

bool has_volume_keys(const Clip& c) { return c.keys && !c.keys->volume.empty(); }

bool audible_clip(const Clip& c) {
  if (has_volume_keys(c))
    return std::any_of(c.keys->volume.begin(), c.keys->volume.end(), [](const Key& k) { return k.v > 0; });
  return c.volume > 0;
}

SoundEntry make_entry(const Clip& c, const std::string& path) {
  SoundEntry e;
  e.clip = c.clone();
  e.path = path;
  e.start_sample = seconds_to_sample(c.start);
  e.end_sample = seconds_to_sample(c.start + c.dur);
  return e;
}

// Samples that are not finite (a damaged file, a float file holding NaN) become silence.
void scrub(float* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(p[i])) p[i] = 0.0f;
}

Status open_entry(SoundEntry& e, std::int64_t lo, const SoundOpener& opener, const SuppressorFactory& suppressor) {
  auto st = std::make_unique<EntryState>();
  const Clip& c = e.clip;
  std::optional<Ramp> ramp;
  if (c.ramp && !c.freeze) ramp = Ramp::from(*c.ramp);
  const double u = plain_speed(c.speed);
  const bool stretched = std::abs(u - 1) > 1e-6;
  // A clip that began before the timeline's start is heard from `lo` on, opened as if it had
  // been trimmed there (its gain still follows the whole clip).
  const std::int64_t first = std::max(lo, e.start_sample);
  const double late = static_cast<double>(first - e.start_sample) / kRate;
  const double in = late > 0 ? file_after(ramp ? &*ramp : nullptr, c.in, stretched ? u : 1.0, late) : c.in;
  const std::uint64_t length = static_cast<std::uint64_t>(std::max<std::int64_t>(e.end_sample - first, 0));
  const double in0 = std::max(in, 0.0);
  if (ramp) {
    const double r0 = ramp->source_time(in);
    const double a = (ramp_time(*ramp, r0 + 0.016) - in0) * kRate - 768 - 360;
    const double p = std::ceil(std::max(-a, 0.0));
    // Leading silence stands for file time before the file's start (an in point below 0).
    // Beyond what the clip can reach at the ramp's top speed, or beyond 10 minutes, the clip
    // would only ever read that silence: it is silent, and nothing is opened or held.
    const double reach = 8.0 * static_cast<double>(length) + kStretchWindow + kStretchSearch + kStretchHop;
    if (!(p <= std::min(reach, kMostLeadSilence))) {
      st->ended = st->drained = true;
      e.state = std::move(st);
      return {};
    }
    StretchRamp part;
    part.map = [r = *ramp, r0, in](double x) { return clip_sound_time(r, r0, in, x); };
    part.base = p;
    st->stretch.emplace(8.0, static_cast<std::size_t>(p), p + a, length, std::move(part));
  } else if (stretched) {
    const double q = (1 - u) * 768 + 360;
    const double p = std::ceil(std::max(q, 0.0));
    st->stretch.emplace(u, static_cast<std::size_t>(p), p - q, length);
  }
  st->chain = ClipChain::make(c.clean, c.eq, c.comp, suppressor);
  auto src = opener(e.path, in0);
  if (!src.ok()) return src.take_error();
  st->source = std::move(src).value();
  e.state = std::move(st);
  return {};
}

// Frames the chain may hold back at most: the cleaner's partial block and its first block.
constexpr std::size_t kChainHeld = 2 * kSuppressorFrame;

// Pulls chunks until `pending` holds `need` floats (or the source ends and silence pads it).
// Chunks are gathered (after the speed change) until they cover what is still needed, and go
// through the chain together: the chain's output does not depend on how it is cut, and the
// cleaner gets whole runs of blocks. The stop flag is looked at before every chunk.
Status fill(EntryState& st, std::size_t need, const OptStop& stop) {
  std::vector<float>& chunk = st.chunk;
  std::vector<float>& stage = st.stage;
  std::vector<float>& chained = st.chained;
  const std::size_t held = st.chain && st.chain->has_cleaner() ? 2 * kChainHeld : 0;
  while (st.pending.floats() < need) {
    if (st.drained) {
      st.pending.pad(need - st.pending.floats());
      break;
    }
    stage.clear();
    while (!st.drained && st.pending.floats() + stage.size() < need + held) {
      if (!st.ended) {
        if (stop_requested(stop)) return EngineError::stopped();
        chunk.clear();
        auto more = st.source->next_chunk(chunk);
        if (!more.ok()) return more.take_error();
        if (!*more) st.ended = true;
        chunk.resize(chunk.size() & ~std::size_t{1});
        scrub(chunk.data(), chunk.size());
        if (st.stretch) {
          auto& in = st.stretch->input();
          in.insert(in.end(), chunk.begin(), chunk.end());
          st.stretch->process(stage);
        } else {
          stage.insert(stage.end(), chunk.begin(), chunk.end());
        }
      }
      if (st.ended) {
        // The stretch turns its last input into output and then makes the silent rest of the
        // clip, only as far as this fill needs (a file far shorter than its clip).
        if (st.stretch) {
          const std::size_t have = st.pending.floats() + stage.size();
          st.stretch->finish(stage, (need + held - std::min(have, need + held) + 1) / 2);
        }
        st.drained = !st.stretch || st.stretch->remaining() == 0;
      }
      // A stretch that has made the whole clip takes no more input: the rest of the file is
      // never read (the cleaner's held frames come out of the chain's finish instead).
      if (st.stretch && st.stretch->remaining() == 0) st.ended = st.drained = true;
    }
    float* p = stage.data();
    std::size_t n = stage.size();
    if (st.chain) {
      chained.clear();
      FENN_TRY(st.chain->process(p, n, chained));
      if (st.drained) FENN_TRY(st.chain->finish(chained));
      p = chained.data();
      n = chained.size();
    }
    // Tools set beyond reason can overflow (an infinite gain times silence is not a number):
    // such samples are lost, not passed on.
    if (st.stretch || st.chain) scrub(p, n);
    st.pending.append(p, n);
  }
  return {};
}

struct VolumeGrid {
  std::int64_t window = std::numeric_limits<std::int64_t>::min();
  double va = 0, vb = 0;
};

double keyed_volume(const Clip& c, double t) {
  const auto v = key_value_at(c.keys->volume, t);
  const double x = v ? *v : c.volume;
  return std::isnan(x) ? 0.0 : std::clamp(x, 0.0, 2.0);
}

double clamp01(double x) { return std::isnan(x) ? 0.0 : std::clamp(x, 0.0, 1.0); }

// Adds the entry's frames [lo, hi) with their gain into out (frame S at S - pos).
void add_with_gain(const SoundEntry& e, std::int64_t lo, std::int64_t hi, std::uint64_t pos, const float* src,
                   float* out) {
  const Clip& c = e.clip;
  const bool keyed = has_volume_keys(c);
  const double plain = std::isnan(c.volume) ? 0.0 : std::min(c.volume, 2.0);
  const double end_t = c.start + c.dur;
  VolumeGrid grid;
  for (std::int64_t s = lo; s < hi; ++s) {
    const double t = static_cast<double>(s) / kRate;
    double g;
    if (keyed) {
      const std::int64_t h = (s >= 0 ? s / 480 : (s - 479) / 480) * 480;
      if (h != grid.window) {
        const bool follows = h == grid.window + 480;
        grid.va = follows ? grid.vb : keyed_volume(c, static_cast<double>(h) / kRate - c.start);
        grid.vb = keyed_volume(c, static_cast<double>(h + 480) / kRate - c.start);
        grid.window = h;
      }
      g = grid.va + static_cast<double>(s - h) * (grid.vb - grid.va) / 480;
    } else {
      g = plain;
    }
    if (c.fadeIn > 0) g *= clamp01((t - c.start) / c.fadeIn);
    if (c.fadeOut > 0) g *= clamp01((end_t - t) / c.fadeOut);
    if (e.trans_in) g *= std::sin(clamp01((t - c.start) / e.trans_in_dur) * std::numbers::pi / 2);
    if (e.trans_out) g *= std::cos(clamp01((t - e.next_start) / e.next_trans_dur) * std::numbers::pi / 2);
    const float gf = static_cast<float>(g);
    const std::size_t j = static_cast<std::size_t>(s - lo);
    const std::size_t o = static_cast<std::size_t>(static_cast<std::uint64_t>(s) - pos);
    out[2 * o] += gf * src[2 * j];
    out[2 * o + 1] += gf * src[2 * j + 1];
  }
}

}  // namespace

void FrameQueue::pop(std::size_t n) {
  head_ += std::min(n, floats());
  if (head_ == buf_.size()) {
    buf_.clear();
    head_ = 0;
  } else if (head_ > 65536 && head_ * 2 > buf_.size()) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
}

std::int64_t round_saturating(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 9.2233720368547748e18) return std::numeric_limits<std::int64_t>::max();
  if (x <= -9.2233720368547748e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::round(x));
}

std::int64_t seconds_to_sample(double seconds) { return round_saturating(seconds * kRate); }

double clip_sound_time(const Ramp& ramp, double r0, double in_s, double x) {
  return (ramp_time(ramp, x / kRate + r0) - std::max(in_s, 0.0)) * kRate;
}

float soft_clip_sample(float x) {
  constexpr float knee = 0.9f;
  constexpr float d = 1.0f - 0.9f;  // 0.100000024 in single precision
  const float a = std::abs(x);
  if (!(a > knee)) return x;
  // Above about 1.8 tanhf is exactly 1 and the sum would round to 1.0: stay just below it.
  const float y = std::min(knee + d * std::tanh((a - knee) / d), 0.99999994f);
  return x < 0 ? -y : y;
}

DuckTrack make_duck_track(const DuckSettings& s) {
  DuckTrack d;
  d.attack = frames_of(std::min(std::fmax(s.attack, 0.0), kDuckMostAttack));
  d.hold = frames_of(std::fmax(s.hold, 0.0));
  d.amount = std::abs(finite_or_zero(s.amount));
  d.attack_step = d.amount / static_cast<double>(std::max<std::uint64_t>(d.attack, 1));
  d.release_step = d.amount / static_cast<double>(std::max<std::uint64_t>(frames_of(std::fmax(s.release, 0.0)), 1));
  const double lin = std::pow(10.0, s.threshold / 20);
  d.threshold = lin * lin;
  return d;
}

void duck_detect(DuckTrack& d, const float* v, std::size_t frames) {
  for (std::size_t i = 0; i < frames; ++i) {
    const double l = v[2 * i], r = v[2 * i + 1];
    d.sum_left += l * l;
    d.sum_right += r * r;
    if (++d.count < kVolumeGrid) continue;
    const double level = std::max(d.sum_left, d.sum_right) / 480.0;
    if (level >= d.threshold) {
      const std::uint64_t start = d.detect_pos > d.attack ? d.detect_pos - d.attack : 0;
      const std::uint64_t end = d.detect_pos + d.hold + 480;
      if (!d.spans.empty() && start <= d.spans.back().end) d.spans.back().end = end;
      else d.spans.push_back({start, end});
    }
    d.detect_pos += 480;
    d.sum_left = d.sum_right = 0;
    d.count = 0;
  }
  // No later window can open a span before detect_pos - attack: gains up to there are final.
  const std::uint64_t limit = d.detect_pos > d.attack ? d.detect_pos - d.attack : 0;
  std::vector<float> add;
  add.reserve(limit > d.gain_pos ? static_cast<std::size_t>(limit - d.gain_pos) : 0);
  for (std::uint64_t i = d.gain_pos; i < limit; ++i) {
    while (!d.spans.empty() && d.spans.front().end <= i) d.spans.pop_front();
    if (!d.spans.empty() && d.spans.front().start <= i)
      d.gain_db = i == 0 ? -d.amount : std::max(d.gain_db - d.attack_step, -d.amount);
    else
      d.gain_db = std::min(d.gain_db + d.release_step, 0.0);
    if (d.gain_db != d.last_gain_db) {
      d.last_gain_db = d.gain_db;
      d.last_gain = d.gain_db == 0 ? 1.0f : static_cast<float>(std::pow(10.0, d.gain_db / 20));
    }
    add.push_back(d.gain_db == 0 ? 1.0f : d.last_gain);
  }
  if (limit > d.gain_pos) d.gain_pos = limit;
  d.gains.append(add.data(), add.size());
}

bool Mixer::audible() const {
  if (!voice.entries.empty()) return true;
  return std::any_of(ducks.begin(), ducks.end(), [](const DuckTrack& d) { return !d.mix.entries.empty(); });
}

Mixer collect_sound_sources(const std::vector<Track>& tracks, const SoundMediaTable& media, SoundOpener opener,
                            SuppressorFactory suppressor) {
  Mixer m;
  m.opener = std::move(opener);
  m.suppressor = std::move(suppressor);
  if (media.empty()) return m;
  for (const Track& tr : tracks) {
    if (tr.muted) continue;
    std::vector<SoundEntry> entries;
    const bool main = tr.kind == TrackKind::Main;
    for (std::size_t i = 0; i < tr.clips.size(); ++i) {
      const Clip& c = tr.clips[i];
      if (c.muted || c.freeze || !(c.dur > 0) || c.type == ClipType::Image || c.type == ClipType::Text || !c.media)
        continue;
      const auto it = media.find(*c.media);
      if (it == media.end() || !it->second.info.sound) continue;
      if (!audible_clip(c)) continue;
      SoundEntry e = make_entry(c, it->second.path);
      if (main) {
        if (i > 0 && c.trans && c.trans->dur > 0) {
          e.trans_in = true;
          e.trans_in_dur = c.trans->dur;
        }
        if (i + 1 < tr.clips.size() && tr.clips[i + 1].trans && tr.clips[i + 1].trans->dur > 0) {
          e.trans_out = true;
          e.next_start = tr.clips[i + 1].start;
          e.next_trans_dur = tr.clips[i + 1].trans->dur;
        }
      }
      entries.push_back(std::move(e));
    }
    if (tr.kind == TrackKind::Audio && tr.duck && !entries.empty()) {
      DuckTrack d = make_duck_track(*tr.duck);
      d.mix.entries = std::move(entries);
      m.ducks.push_back(std::move(d));
    } else {
      for (auto& e : entries) m.voice.entries.push_back(std::move(e));
    }
  }
  if (m.voice.entries.empty()) {
    for (auto& d : m.ducks)
      for (auto& e : d.mix.entries) m.voice.entries.push_back(std::move(e));
    m.ducks.clear();
  }
  for (const auto& d : m.ducks) m.lookahead = std::max(m.lookahead, d.attack + kVolumeGrid);
  return m;
}

Status advance_mixer(Mixer& m, std::uint64_t frames, const OptStop& stop) {
  std::vector<float> scratch;
  while (frames > 0) {
    if (stop_requested(stop)) return EngineError::stopped();
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(frames, kMixMostBlock));
    FENN_TRY(mix_block(m, n, scratch));
    frames -= n;
  }
  return {};
}

Result<Mixer> make_mixer(const Project& project, const SoundMediaTable& media, std::int64_t first_frame, double fps,
                         const OptStop& stop, SoundOpener opener, SuppressorFactory suppressor) {
  Mixer m = collect_sound_sources(project.tracks, media, std::move(opener), std::move(suppressor));
  m.stop = stop;
  // A plan without a usable rate starts at the timeline's start.
  const std::int64_t skip = fps > 0 ? round_saturating(static_cast<double>(first_frame) * kRate / fps) : 0;
  if (skip > 0) FENN_TRY(advance_mixer(m, static_cast<std::uint64_t>(skip), stop));
  return m;
}

namespace {

// One entry's share of a render: frames [lo, hi) of the timeline.
struct FillJob {
  SoundEntry* entry;
  std::int64_t lo, hi;
  Status status;
};

// Opens the entries that begin in [pos, pos + n) and lists the work (in entry order).
Status prepare_track(TrackMix& mix, std::size_t n, const SoundOpener& opener, const SuppressorFactory& suppressor,
                     std::vector<FillJob>& jobs) {
  const std::int64_t pos = static_cast<std::int64_t>(mix.pos);
  const std::int64_t end = pos + static_cast<std::int64_t>(n);
  for (SoundEntry& e : mix.entries) {
    const std::int64_t lo = std::max(pos, e.start_sample);
    const std::int64_t hi = std::min(end, e.end_sample);
    if (lo >= hi) continue;
    if (!e.state) FENN_TRY(open_entry(e, lo, opener, suppressor));
    jobs.push_back({&e, lo, hi, {}});
  }
  return {};
}

// Fills every job's entry. Entries share nothing, so with helpers they are filled side by side;
// all have been filled when this returns.
Status run_fills(std::vector<FillJob*>& jobs, HelperThreads* helpers, const OptStop& stop) {
  auto one = [&jobs, &stop](std::size_t i) {
    FillJob& j = *jobs[i];
    j.status = fill(*j.entry->state, 2 * static_cast<std::size_t>(j.hi - j.lo), stop);
  };
  if (!helpers || jobs.size() <= 1) {
    for (std::size_t i = 0; i < jobs.size(); ++i) one(i);
    return {};
  }
  return helpers->run(jobs.size(), one);
}

// Mixes the filled entries into out (2n floats), drops the entries that have ended, moves on.
Status finish_track(TrackMix& mix, std::size_t n, std::vector<FillJob>& jobs, std::vector<float>& out) {
  out.assign(2 * n, 0.0f);
  for (FillJob& j : jobs) {
    if (!j.status.ok()) return j.status.take_error();
    EntryState& st = *j.entry->state;
    add_with_gain(*j.entry, j.lo, j.hi, mix.pos, st.pending.data(), out.data());
    st.pending.pop(2 * static_cast<std::size_t>(j.hi - j.lo));
  }
  const std::int64_t end = static_cast<std::int64_t>(mix.pos + n);
  std::erase_if(mix.entries, [&](const SoundEntry& e) { return e.end_sample <= end; });
  mix.pos += n;
  return {};
}

void pointers(std::vector<FillJob>& from, std::vector<FillJob*>& to) {
  for (auto& j : from) to.push_back(&j);
}

}  // namespace

Status mix_track(TrackMix& mix, std::size_t n, std::vector<float>& out, const SoundOpener& opener,
                 const SuppressorFactory& suppressor, unsigned threads, const OptStop& stop) {
  std::vector<FillJob> jobs;
  FENN_TRY(prepare_track(mix, n, opener, suppressor, jobs));
  std::vector<FillJob*> all;
  pointers(jobs, all);
  std::unique_ptr<HelperThreads> helpers;
  if (threads > 1 && all.size() > 1) helpers = std::make_unique<HelperThreads>(threads - 1);
  FENN_TRY(run_fills(all, helpers.get(), stop));
  return finish_track(mix, n, jobs, out);
}

Status mix_block(Mixer& m, std::size_t n, std::vector<float>& out) {
  // The voice (when it needs more) and every duck track are filled in one batch.
  const std::size_t want = 2 * (n + static_cast<std::size_t>(m.lookahead));
  const std::size_t voice_frames = m.voice_buf.floats() < want ? (want - m.voice_buf.floats()) / 2 : 0;
  std::vector<FillJob> voice_jobs;
  std::vector<std::vector<FillJob>> duck_jobs(m.ducks.size());
  if (voice_frames > 0) FENN_TRY(prepare_track(m.voice, voice_frames, m.opener, m.suppressor, voice_jobs));
  for (std::size_t k = 0; k < m.ducks.size(); ++k)
    FENN_TRY(prepare_track(m.ducks[k].mix, n, m.opener, m.suppressor, duck_jobs[k]));
  std::vector<FillJob*> all;
  pointers(voice_jobs, all);
  for (auto& j : duck_jobs) pointers(j, all);
  if (m.threads > 1 && all.size() > 1 && !m.helpers) m.helpers = std::make_unique<HelperThreads>(m.threads - 1);
  FENN_TRY(run_fills(all, m.helpers.get(), m.stop));
  if (voice_frames > 0) {
    std::vector<float> v;
    FENN_TRY(finish_track(m.voice, voice_frames, voice_jobs, v));
    for (auto& d : m.ducks) duck_detect(d, v.data(), voice_frames);
    m.voice_buf.append(v.data(), v.size());
  }
  out.assign(m.voice_buf.data(), m.voice_buf.data() + 2 * n);
  m.voice_buf.pop(2 * n);
  std::vector<float> music;
  for (std::size_t k = 0; k < m.ducks.size(); ++k) {
    DuckTrack& d = m.ducks[k];
    FENN_TRY(finish_track(d.mix, n, duck_jobs[k], music));
    const std::size_t have = d.gains.floats();
    const float* g = d.gains.data();
    for (std::size_t j = 0; j < n; ++j) {
      // The look-ahead covers the capped attack, so gains are always there; the fallback is
      // the current gain.
      const float gain = j < have ? g[j] : (d.gain_db == 0 ? 1.0f : d.last_gain);
      out[2 * j] += music[2 * j] * gain;
      out[2 * j + 1] += music[2 * j + 1] * gain;
    }
    d.gains.pop(n);
  }
  scrub(out.data(), out.size());  // a sum that overflowed is lost too
  if (m.soft_clip)
    for (float& x : out) x = soft_clip_sample(x);
  return {};
}

}  // namespace fenn

namespace fenn {

unsigned default_mix_threads() {
  const unsigned hw = std::thread::hardware_concurrency();
  return std::clamp(hw, 1u, 4u);
}

}  // namespace fenn
