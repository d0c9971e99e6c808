// The MP4 writer, written with our writer and read back with our readers and with ffprobe.
#include <algorithm>
#include <cmath>
#include <map>

#include <gtest/gtest.h>

#include "fenn-engine/io/probe.h"
#include "fenn-engine/io/sound_source.h"
#include "fenn-engine/io/video_reader.h"
#include "fenn-engine/tests/io/media_fixtures.h"

namespace fenn {
namespace {

using test::TempDir;

// Offsets of the top-level boxes of an MP4 file by type.
std::map<std::string, std::size_t> top_boxes(const std::vector<std::uint8_t>& f) {
  // Walks the box chain from the start of the file: each header gives a big-endian size and a
  // four-character type, and the size leads to the next header. Boxes nested inside others are
  // skipped over with their parent, so only the outermost level is recorded.
  std::map<std::string, std::size_t> at;
  std::size_t pos = 0;
  while (pos + 8 <= f.size()) {
    // The top byte is widened to 64 bits before its shift, because shifting a byte of 0x80 or more
    // by 24 in a plain int would reach the sign bit.
    std::uint64_t size = (std::uint64_t{f[pos]} << 24) | (f[pos + 1] << 16) | (f[pos + 2] << 8) | f[pos + 3];
    std::string type(reinterpret_cast<const char*>(&f[pos + 4]), 4);
    // A size of 1 means that the real size is the 64-bit number after the type. If the file ends
    // before that number, size stays 1 and the check below ends the walk.
    if (size == 1 && pos + 16 <= f.size()) {
      size = 0;
      for (int k = 0; k < 8; ++k) size = (size << 8) | f[pos + 8 + k];
    }
    // A box can't be smaller than its own 8-byte header. Stopping here also keeps a size of 0 from
    // holding pos in place for ever.
    if (size < 8) break;
    // emplace keeps the first offset when a type occurs again, so a later box of the same type
    // doesn't replace it.
    at.emplace(type, pos);
    pos += size;
  }
  return at;
}

// name and profile are spelled as ffprobe prints them, since they are compared with its output as
// they stand. name also becomes the ending of the test's name.
struct CodecCase {
  Codec codec;
  const char* name;
  const char* profile;
};

class WriterRoundTrip : public ::testing::TestWithParam<CodecCase> {};

// Writes one file and checks it from three sides: ffprobe's report, the order of the top-level
// boxes, and our own probe, picture reader and sound reader. The expected numbers belong together:
// 45 frames at 30 per second last 1.5 s.
TEST_P(WriterRoundTrip, ProbedByFfprobeAndReadBackFrameByFrame) {
  const CodecCase cc = GetParam();
  TempDir dir;
  const std::string path = dir.file("out.mp4");
  test::WriteSpec spec;
  spec.codec = cc.codec;
  spec.sound = true;
  const std::uint64_t bytes = test::write_video(path, spec);
  ASSERT_GT(bytes, 0u);
  // The size the writer reports must be that of the finished file, including whatever moving the
  // index to the front did to it.
  EXPECT_EQ(bytes, std::filesystem::file_size(path));

  // ffprobe: codec, profile, size, frames, rate, colour tags, sound.
  nlohmann::json j = test::ffprobe(path, true);
  ASSERT_TRUE(j.is_object());
  // Both pointers point into j, so j has to outlive them. They stay null when a stream is missing,
  // which the assertions after the loop catch before anything is dereferenced.
  const nlohmann::json* v = nullptr;
  const nlohmann::json* a = nullptr;
  for (const auto& s : j["streams"]) {
    if (s["codec_type"] == "video") v = &s;
    if (s["codec_type"] == "audio") a = &s;
  }
  ASSERT_NE(v, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ((*v)["codec_name"], cc.name);
  EXPECT_EQ((*v)["profile"], cc.profile);
  EXPECT_EQ((*v)["width"], 320);
  EXPECT_EQ((*v)["height"], 180);
  // ffprobe gives this count as a JSON string, so it is compared with text; width and height are
  // numbers.
  EXPECT_EQ((*v)["nb_read_frames"], "45");
  EXPECT_EQ((*v)["avg_frame_rate"], "30/1");
  EXPECT_EQ((*v)["pix_fmt"], "yuv420p");
  EXPECT_EQ((*v)["color_range"], "tv");
  EXPECT_EQ((*v)["color_space"], "bt709");
  EXPECT_EQ((*v)["color_primaries"], "bt709");
  EXPECT_EQ((*v)["color_transfer"], "bt709");
  EXPECT_EQ((*a)["codec_name"], "aac");
  EXPECT_EQ((*a)["profile"], "LC");
  EXPECT_EQ((*a)["sample_rate"], "48000");
  EXPECT_EQ((*a)["channels"], 2);
  // The slack of 0.05 s is 2400 samples at 48 kHz, enough for sound that ends on a whole AAC frame
  // of 1024 samples rather than exactly at 1.5 s.
  EXPECT_NEAR(std::stod(j["format"]["duration"].get<std::string>()), 1.5, 0.05);
  // +faststart: the index comes before the media data.
  auto boxes = top_boxes(test::read_bytes(path));
  // Both types must be known to be present before the comparison, because operator[] on a map
  // would insert a missing one with offset 0.
  ASSERT_TRUE(boxes.count("moov") && boxes.count("mdat"));
  EXPECT_LT(boxes["moov"], boxes["mdat"]);

  // Probing.
  auto info = probe_media(path);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->kind, MediaKind::Video);
  EXPECT_EQ(info->w, 320u);
  EXPECT_EQ(info->h, 180u);
  EXPECT_NEAR(info->fps, 30.0, 1e-9);
  EXPECT_NEAR(info->dur, 1.5, 0.05);
  EXPECT_TRUE(info->sound);

  // Our reader: every frame in order with its painted number and its time.
  auto reader = VideoReader::open(path, 320, 180, std::nullopt, std::nullopt);
  ASSERT_TRUE(reader.ok());
  int count = 0;
  for (;;) {
    auto f = (*reader)->next();
    ASSERT_TRUE(f.ok());
    // The end of the video is an ok result with no frame in it, while a failed read is not ok and
    // has already stopped the test one line earlier.
    if (!f->has_value()) break;
    // The painted number equals the running count only if no frame is lost, repeated or out of
    // order.
    EXPECT_EQ(test::read_number((*f)->picture), count);
    EXPECT_NEAR((*f)->t, count / 30.0, 1e-6);
    EXPECT_EQ((*f)->picture.width, 320u);
    EXPECT_TRUE((*f)->picture.opaque);
    ++count;
  }
  EXPECT_EQ(count, 45);

  // Sound levels: a sine of 0.5 left and 0.25 right has an RMS of amplitude / sqrt(2).
  auto snd = open_sound(path, 0.0);
  ASSERT_TRUE(snd.ok());
  std::vector<float> all;
  for (;;) {
    auto more = (*snd)->next_chunk(all);
    ASSERT_TRUE(more.ok());
    // next_chunk adds to the same vector on each call and answers false at the end, so all holds
    // the whole sound after the loop.
    if (!*more) break;
  }
  // The values are interleaved left and right, so half their number is the count of sample frames:
  // 1.5 s x 48000 = 72000. The slack of 2048 is two AAC frames.
  EXPECT_NEAR(static_cast<double>(all.size()) / 2, 72000, 2048);
  double sl = 0, sr = 0;
  std::size_t n = 0;
  // Measures from sample frame 9600 to 60000 (0.2 s to 1.25 s), away from the start and the end,
  // where coding disturbs the level. i steps over values, two for each sample frame, hence the
  // factor 2 in the bounds.
  for (std::size_t i = 2 * 9600; i + 1 < all.size() && i < 2 * 60000; i += 2, ++n) {
    sl += all[i] * all[i];
    sr += all[i + 1] * all[i + 1];
  }
  // The expected levels are about 0.354 left and 0.177 right. As they differ, swapped or mixed
  // channels fail too.
  EXPECT_NEAR(std::sqrt(sl / n), 0.5 / std::sqrt(2.0), 0.02);
  EXPECT_NEAR(std::sqrt(sr / n), 0.25 / std::sqrt(2.0), 0.02);
}

// The last argument names each instance after its codec. GoogleTest needs these names to be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Codecs, WriterRoundTrip,
                         ::testing::Values(CodecCase{Codec::H264, "h264", "High"},
                                           CodecCase{Codec::Hevc, "hevc", "Main"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Settings for a small, quick video. The codec is left at its default; tests that need a certain
// one set it afterwards.
EncoderSettings small_settings(bool sound) {
  EncoderSettings s;
  s.width = 64, s.height = 36, s.fps = 30, s.bitrate = 500000, s.sound = sound;
  return s;
}

TEST(Writer, RefusesAPictureOfAnotherSize) {
  TempDir dir;
  auto enc = start_sink_writer(dir.file("x.mp4"), small_settings(false), 1);
  ASSERT_TRUE(enc.ok());
  // Width and height are swapped, 36 x 64 instead of 64 x 36. The pixel count is the same, so a
  // check of the amount of data alone would let this picture through.
  auto st = (*enc)->write_frame(0, test::number_frame(36, 64, 0));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().display(), "Something went wrong while writing the video.");
  EXPECT_EQ(st.error().detail, "a picture has another size than the video");
}

TEST(Writer, DroppedWithFramesQueuedOrCalledAfterFinish) {
  // The writer's encoder thread may be frames behind the caller: dropping the writer abandons
  // what is queued without finishing the file, and a finished writer takes nothing more.
  TempDir dir;
  {
    // The inner scope destroys this writer without a call to finish. The test passes this part if
    // the destructor comes back while work may still be queued.
    auto enc = start_sink_writer(dir.file("dropped.mp4"), small_settings(true), 1);
    ASSERT_TRUE(enc.ok());
    // 9600 values are 4800 stereo sample frames, 0.1 s at 48 kHz. With one block for each picture
    // of 1/30 s, the sound runs three times as far as the pictures, so the two queues are uneven
    // when the writer is dropped.
    std::vector<float> block(9600, 0.25f);
    for (unsigned n = 0; n < 40; ++n) {
      ASSERT_TRUE((*enc)->write_frame(n, test::number_frame(64, 36, n)).ok());
      ASSERT_TRUE((*enc)->write_sound(block).ok());
    }
  }
  auto enc = start_sink_writer(dir.file("done.mp4"), small_settings(true), 1);
  ASSERT_TRUE(enc.ok());
  for (unsigned n = 0; n < 5; ++n) ASSERT_TRUE((*enc)->write_frame(n, test::number_frame(64, 36, n)).ok());
  ASSERT_TRUE((*enc)->finish().ok());
  // Both calls are made while the list is built, before the loop body runs. The sound is one valid
  // stereo sample frame, so the refusal can come only from the writer being finished.
  for (Status st : {(*enc)->write_frame(5, test::number_frame(64, 36, 5)), (*enc)->write_sound(std::vector<float>(2))}) {
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().detail, "the writer is finished");
  }
}

TEST(Writer, SoundNeverWrittenStillGivesASoundStream) {
  TempDir dir;
  const std::string path = dir.file("quiet.mp4");
  auto enc = start_sink_writer(path, small_settings(true), 1);
  ASSERT_TRUE(enc.ok());
  for (unsigned n = 0; n < 3; ++n) ASSERT_TRUE((*enc)->write_frame(n, test::number_frame(64, 36, n)).ok());
  ASSERT_TRUE((*enc)->finish().ok());
  // Calls after the end are refused, not undefined.
  EXPECT_EQ((*enc)->write_frame(3, test::number_frame(64, 36, 3)).error().display(),
            "Something went wrong while writing the video.");
  EXPECT_FALSE((*enc)->write_sound(std::vector<float>(8, 0.0f)).ok());
  EXPECT_FALSE((*enc)->finish().ok());
  nlohmann::json j = test::ffprobe(path, true);
  // Starts at -1 so that a file without a sound stream fails the check below, just as a stream
  // with no frames does.
  int audio_frames = -1;
  for (const auto& s : j["streams"]) {
    if (s["codec_type"] == "audio") audio_frames = std::stoi(s["nb_read_frames"].get<std::string>());
  }
  EXPECT_GE(audio_frames, 1);
}

TEST(Writer, NanAndOutOfRangeSamplesBecomeSilenceAndFullScale) {
  TempDir dir;
  const std::string path = dir.file("nan.mp4");
  auto enc = start_sink_writer(path, small_settings(true), 1);
  ASSERT_TRUE(enc.ok());
  // 0.5 s of NaN, then 0.5 s of +-1.5 (clipped to full scale) as a 1 kHz square-ish wave.
  std::vector<float> s;
  for (int i = 0; i < 24000; ++i) s.insert(s.end(), {NAN, NAN});
  for (int i = 0; i < 24000; ++i) {
    // The sign changes every 24 sample frames, so a full period is 48 of them, and 48000 / 48
    // gives 1 kHz.
    const float v = ((i / 24) % 2) ? 1.5f : -1.5f;
    s.insert(s.end(), {v, v});
  }
  s.push_back(0.25f);  // a lone trailing value is dropped
  // The whole second of sound goes in before the first picture, so the writer has to take sound
  // that is far ahead of the video.
  ASSERT_TRUE((*enc)->write_sound(s).ok());
  for (unsigned n = 0; n < 30; ++n) ASSERT_TRUE((*enc)->write_frame(n, test::number_frame(64, 36, n)).ok());
  ASSERT_TRUE((*enc)->finish().ok());
  auto snd = open_sound(path, 0.0);
  ASSERT_TRUE(snd.ok());
  std::vector<float> all;
  while (true) {
    auto more = (*snd)->next_chunk(all);
    ASSERT_TRUE(more.ok());
    if (!*more) break;
  }
  ASSERT_GT(all.size(), 2u * 40000);
  double quiet = 0, loud = 0;
  // Stops at sample frame 20000, well before the loud part begins at 24000, because a lossy codec
  // can spread a sudden loud start a little way back into the silence.
  for (std::size_t i = 0; i < 2u * 20000; ++i) {
    // This has to come before std::max, which would keep the old value of quiet when given a NaN
    // and so hide it.
    ASSERT_TRUE(std::isfinite(all[i]));
    quiet = std::max(quiet, static_cast<double>(std::fabs(all[i])));
  }
  for (std::size_t i = 2u * 30000; i < 2u * 44000; ++i) loud += all[i] * all[i];
  EXPECT_LT(quiet, 0.01);
  // The divisor counts the values of both channels. A square wave at full scale has an RMS near 1,
  // and 0.8 leaves room for what AAC changes in its shape; samples replaced by silence would give
  // about 0.
  EXPECT_GT(std::sqrt(loud / (2 * 14000)), 0.8);
}

TEST(Writer, SoundKeepsItsPlaceAgainstThePictures) {
  // Silence, then a tone from 0.5 s: read back from 0 and from 0.4 s, the tone starts where it
  // was written (the encoder's priming is trimmed by the file's edit list).
  TempDir dir;
  const std::string path = dir.file("sync.mp4");
  auto enc = start_sink_writer(path, small_settings(true), 1);
  ASSERT_TRUE(enc.ok());
  std::vector<float> s;
  for (int i = 0; i < 48000; ++i) {
    // At i = 24000 the sine has gone through exactly 500 periods, so the tone begins at a zero
    // crossing and has no click of its own.
    const float v = i >= 24000 ? static_cast<float>(0.5 * std::sin(2 * M_PI * 1000 * i / 48000.0)) : 0.0f;
    s.insert(s.end(), {v, v});
  }
  ASSERT_TRUE((*enc)->write_sound(s).ok());
  for (unsigned n = 0; n < 30; ++n) ASSERT_TRUE((*enc)->write_frame(n, test::number_frame(64, 36, n)).ok());
  ASSERT_TRUE((*enc)->finish().ok());
  for (double start : {0.0, 0.4}) {
    SCOPED_TRACE(start);
    auto snd = open_sound(path, start);
    ASSERT_TRUE(snd.ok());
    std::vector<float> all;
    for (;;) {
      auto more = (*snd)->next_chunk(all);
      ASSERT_TRUE(more.ok());
      if (!*more) break;
    }
    // If no tone is found, onset stays at the total length, about 48000 when read from 0, which is
    // far from the expected place and fails.
    std::size_t onset = all.size() / 2;
    for (std::size_t i = 0; i < all.size(); i += 2) {
      // Only the left value is looked at, as both channels carry the same tone. The second sample
      // of the tone is already 0.5 x sin(2 pi / 48), about 0.065, so the threshold is passed
      // almost at once.
      if (std::fabs(all[i]) > 0.05f) {
        onset = i / 2;
        break;
      }
    }
    // The tone is expected at sample frame 24000 when read from 0 and at 4800 when read from 0.4
    // s. Four sample frames are less than 0.1 ms, so an untrimmed AAC frame of 1024 would show.
    EXPECT_NEAR(static_cast<double>(onset), (0.5 - start) * 48000, 4);
  }
}

TEST(Writer, AFullDiskGivesTheDiskSentence) {
  // /dev/full refuses every write with ENOSPC.
  auto enc = start_sink_writer("/dev/full", small_settings(true), 1);
  // Encoding and writing can lag behind the calls, so the full disk may show at the start, at some
  // later frame or only in finish. The first error from any of them is kept, and its sentence must
  // be the same wherever it came up.
  std::optional<EngineError> err;
  if (!enc.ok()) {
    err = enc.error();
  } else {
    for (unsigned n = 0; n < 60 && !err; ++n) {
      auto st = (*enc)->write_frame(n, test::number_frame(64, 36, n));
      if (!st.ok()) err = st.error();
    }
    if (!err) {
      auto fin = (*enc)->finish();
      if (!fin.ok()) err = fin.error();
    }
  }
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->display(), "There is not enough free space on the disk.");
}

TEST(Writer, StartFailuresNameTheEncoderOrHevc) {
  // A folder that does not exist can't hold the file, whichever the codec.
  for (Codec codec : {Codec::H264, Codec::Hevc}) {
    EncoderSettings s = small_settings(false);
    s.codec = codec;
    auto w = start_sink_writer("/nonexistent-folder/x.mp4", s, 1);
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error().display(), "Something went wrong while starting the video encoder.");
    // The sentence shown to the user stays general, while the detail carries the system's own
    // reason.
    EXPECT_NE(w.error().detail.find("No such file or directory"), std::string::npos) << w.error().debug();
  }
  // Only the HEVC encoder's own refusal (x265 takes nothing smaller than 16 x 16) says so.
  TempDir dir;
  EncoderSettings tiny = small_settings(false);
  tiny.width = 8, tiny.height = 8, tiny.codec = Codec::Hevc;
  auto hevc = start_sink_writer(dir.file("tiny.mp4"), tiny, 1);
  ASSERT_FALSE(hevc.ok());
  EXPECT_EQ(hevc.error().display(), "This computer can't make HEVC videos. Choose H.264 instead.");
  tiny.codec = Codec::H264;
  // The same tiny size starts with H.264, so the refusal above belongs to the HEVC encoder and not
  // to a size limit of the writer. The writer is dropped at the end of this statement.
  EXPECT_TRUE(start_sink_writer(dir.file("tiny264.mp4"), tiny, 1).ok());
}

TEST(Writer, KeyFramesAtMostTwoSecondsApart) {
  TempDir dir;
  for (Codec codec : {Codec::H264, Codec::Hevc}) {
    const std::string path = dir.file(codec == Codec::Hevc ? "k265.mp4" : "k264.mp4");
    test::WriteSpec spec;
    // At 10 frames per second, two seconds are 20 frames, so 100 frames leave room for several key
    // frame intervals.
    spec.w = 64, spec.h = 36, spec.fps = 10, spec.frames = 100, spec.codec = codec;
    ASSERT_GT(test::write_video(path, spec), 0u);
    test::RunResult r = test::run({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "frame=key_frame",
                                   "-of", "csv=p=0", path});
    ASSERT_EQ(r.status, 0);
    int since_key = 0, frames = 0, longest = 0;
    for (char c : r.out) {
      // ffprobe prints a single 0 or 1 for each frame. Line ends and other separators are skipped,
      // so frames counts only the flags.
      if (c != '0' && c != '1') continue;
      // Counts the frames after the latest key frame, which itself counts as 0. Key frames at 0
      // and 20 give 19 for frame 19, the longest distance allowed.
      since_key = c == '1' ? 0 : since_key + 1;
      longest = std::max(longest, since_key);
      ++frames;
    }
    EXPECT_EQ(frames, 100);
    EXPECT_LE(longest, 19);  // a key frame at least every 20 frames (2 x fps)
  }
}

// The option text the encoder leaves in the stream ("... options: a=1 b=2 ..."), as words.
std::vector<std::string> encoder_options(const std::string& path) {
  // The encoders store this text uncompressed in the stream, so it can be found by searching the
  // raw bytes of the file without parsing the boxes.
  const auto f = test::read_bytes(path);
  const std::string text(f.begin(), f.end());
  const std::size_t at = text.find("options: ");
  if (at == std::string::npos) return {};
  std::vector<std::string> words;
  std::string word;
  // 9 is the length of "options: ". The text ends at the first byte that isn't printable ASCII,
  // since binary data follows it.
  for (std::size_t i = at + 9; i < text.size() && text[i] >= ' ' && static_cast<unsigned char>(text[i]) < 0x7F; ++i) {
    if (text[i] == ' ') {
      // Empty words are left out, so two spaces in a row do no harm. The last word has no space
      // after it and is added after the loop.
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word.push_back(text[i]);
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

TEST(Writer, EncoderGetsTheRateBufferKeyIntervalAndThreads) {
  TempDir dir;
  // 500 kbit/s mean, 750 peak, a buffer of one second at the peak, key frames every 2 x 30.
  struct Case {
    Codec codec;
    std::vector<std::string> words;
  };
  // The thread count depends on the computer, so the expected word is built at run time. Only the
  // H.264 case checks it.
  const std::string threads = std::to_string(encoder_thread_count());
  for (const Case& c : {Case{Codec::H264, {"rc=abr", "bitrate=500", "vbv_maxrate=750", "vbv_bufsize=750", "keyint=60",
                                           "threads=" + threads}},
                        Case{Codec::Hevc, {"rc=abr", "bitrate=500", "vbv-maxrate=750", "vbv-bufsize=750", "keyint=60"}}}) {
    const std::string path = dir.file(c.codec == Codec::Hevc ? "o265.mp4" : "o264.mp4");
    test::WriteSpec spec;
    // spec supplies just the picture size and the frame count here; the writer itself is set up
    // from es.
    spec.frames = 5, spec.codec = c.codec;
    EncoderSettings es;
    es.width = spec.w, es.height = spec.h, es.fps = 30, es.bitrate = 500000, es.codec = c.codec;
    auto enc = start_sink_writer(path, es, 1);
    ASSERT_TRUE(enc.ok());
    for (unsigned n = 0; n < spec.frames; ++n) ASSERT_TRUE((*enc)->write_frame(n, test::number_frame(spec.w, spec.h, n)).ok());
    ASSERT_TRUE((*enc)->finish().ok());
    const auto words = encoder_options(path);
    ASSERT_FALSE(words.empty()) << path;
    for (const std::string& w : c.words) {
      // Whole words are compared, so keyint=60 is not satisfied by keyint=600 or by an option
      // whose name merely ends in keyint.
      EXPECT_NE(std::find(words.begin(), words.end(), w), words.end()) << w << " in " << path;
    }
  }
}

TEST(WriterMath, FrameTimesAbutAndPcmRoundsHalvesAway) {
  struct Span {
    std::uint64_t n;
    std::uint32_t fps;
    std::int64_t start, dur;
  };
  // Starts are rounded down from n x 10000000 / fps, and each frame ends where the next one
  // starts. Frame 2 runs from 666666 to 1000000 and so gets 333334, which keeps rounding from
  // adding up: frame 30 starts at exactly 10000000. A rate of 0 counts as 1, so frame 5 starts at
  // 5 s.
  for (const Span& c : {Span{0, 30, 0, 333333}, Span{1, 30, 333333, 333333}, Span{2, 30, 666666, 333334},
                        Span{30, 30, 10000000, 333333}, Span{5, 0, 50000000, 10000000}}) {
    const FrameSpan f = frame_span_100ns(c.n, c.fps);
    EXPECT_EQ(f.start, c.start) << c.n;
    EXPECT_EQ(f.end - f.start, c.dur) << c.n;
  }
  struct Pcm {
    float x;
    std::int16_t v;
  };
  // The scale is 32767 on both sides, so -32768 never comes out of these cases. 0.5 x 32767 =
  // 16383.5 goes up to 16384, 0.00001 gives about 0.33 and becomes 0, infinities are clipped like
  // other large values, and NaN becomes silence.
  for (const Pcm& c : {Pcm{1.5f, 32767}, Pcm{-1.5f, -32767}, Pcm{0.5f, 16384}, Pcm{0.00001f, 0}, Pcm{NAN, 0},
                       Pcm{INFINITY, 32767}, Pcm{-INFINITY, -32767}}) {
    EXPECT_EQ(float_to_pcm16(c.x), c.v) << c.x;
  }
}

}  // namespace
}  // namespace fenn
