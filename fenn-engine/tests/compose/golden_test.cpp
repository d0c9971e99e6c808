// Golden frames: every case of golden/cases.json composed and hashed against golden/hashes.txt.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fenn-engine/compose/compose.h"
#include "fenn-engine/compose/effects.h"
#include "fixtures.h"

namespace fenn {
namespace {

using nlohmann::json;

// An absolute path from the build lets the test run from any working directory, and an update
// writes straight into the source tree.
const std::string kDir = std::string(WD_SOURCE_DIR) + "/fenn-engine/tests/compose/golden/";

// A test chart (R, G, B): colour bars, smooth ramps, fine checkers, and a zone plate crossed by
// a thin diagonal line.
std::array<uint8_t, 3> chart(int64_t x, int64_t y, int64_t w, int64_t h) {
  // The zones from the top are q rows of bars, q rows of ramps, e rows of checkers and the rest; h
  // = 64 gives 16, 16, 8 and 24. The ramps divide by w − 1 and q − 1, so they need w of at least 2
  // and h of at least 8.
  const int64_t q = h / 4, e = h / 8;
  if (y < q) {
    const int64_t i = x * 8 / w;
    const auto on = [](bool b) { return uint8_t(b ? 191 : 16); };
    // The eight bars run white, yellow, cyan, green, magenta, red, blue, black.
    return {on(i == 0 || i == 1 || i == 4 || i == 5), on(i < 4), on(i % 2 == 0)};
  }
  if (y < 2 * q) {
    const int64_t v = x * 255 / (w - 1);
    return {uint8_t(v), uint8_t(255 - v), uint8_t((y - q) * 255 / (q - 1))};
  }
  if (y < 2 * q + e) {
    // The left half alternates single pixels, the right half blocks of 2 × 2.
    const int64_t on = 2 * x < w ? (x + y) % 2 : (x / 2 + y / 2) % 2;
    const uint8_t v = on ? 235 : 20;
    return {v, v, v};
  }
  const int64_t top = 2 * q + e, tall = h - top;
  // d is zero on the zone's diagonal and changes by tall per column and by w per row, so the limit
  // of half their sum keeps the line about one pixel thick.
  const int64_t d = x * tall - (y - top) * w;
  if (std::abs(d) * 2 <= tall + w) return {230, 40, 30};
  const int64_t dx = x - w / 2, dy = y - top - tall / 2;
  // The shade flips each time the squared distance passes a multiple of 256, at radius 16, 22.6,
  // 27.7 and so on, so the rings get finer outwards.
  const uint8_t v = ((dx * dx + dy * dy) >> 8) & 1 ? 225 : 30;
  return {v, v, v};
}

Picture pattern(const std::string& name, uint32_t w, uint32_t h) {
  Picture p = Picture::blank(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* q = test::px(p, x, y);
      if (name == "weave") {
        q[0] = uint8_t((7 * x + 3 * y) % 256);
        q[1] = uint8_t((3 * x + 5 * y) % 256);
        q[2] = uint8_t(((x ^ y) * 4) % 256);
        q[3] = 255;
      } else if (name == "rings") {
        // The casts come before the subtraction because unsigned x − w / 2 would wrap left of the
        // middle.
        const int dx = int(x) - int(w / 2), dy = int(y) - int(h / 2);
        q[0] = uint8_t((x * 9) % 256);
        q[1] = uint8_t((y * 11) % 256);
        q[2] = uint8_t(255 - ((x + y) * 3) % 256);
        // Alpha falls with the squared distance from the middle and reaches 0 at 454, a radius of
        // about 21 pixels.
        q[3] = uint8_t(std::max(0, 255 - 9 * (dx * dx + dy * dy) / 16));
      } else if (name == "checker") {
        q[0] = uint8_t((x / 4 + y / 4) % 2 ? 255 : 40);
        q[1] = uint8_t((200 + 256 * 4 - 4 * x) % 256);
        q[2] = uint8_t((60 + 4 * y) % 256);
        q[3] = 255;
      } else if (name == "green") {
        // The field keeps green at 205 or more with low red and blue, which lands among the
        // entries the "key" table makes transparent; the red patch does not.
        const bool patch = x >= 32 && x < 64 && y >= 16 && y < 48;
        q[0] = uint8_t(patch ? 30 : 30 + x % 8);
        q[1] = uint8_t(patch ? 40 : 220 - y % 16);
        q[2] = uint8_t(patch ? 220 : 20 + x % 5);
        q[3] = 255;
      } else if (name == "chart") {
        const auto c = chart(x, y, w, h);
        q[0] = c[2];
        q[1] = c[1];
        q[2] = c[0];
        q[3] = 255;
      } else {
        ADD_FAILURE() << "unknown pattern " << name;
      }
    }
  // The flag is read from the finished bytes, so a pattern with soft alpha such as "rings" is not
  // marked opaque.
  p.opaque = all_alpha_opaque(p.bytes.data(), p.bytes.size());
  return p;
}

GradeStage table(const std::string& name) {
  GradeStage st;
  st.lut.resize(kGradeTableBytes);
  auto q = [](double v) { return uint8_t(std::floor(std::clamp(v, 0.0, 1.0) * 255 + 0.5)); };
  auto s = [](double v) { return v * v * (3 - 2 * v); };
  for (int bi = 0; bi < 33; ++bi)
    for (int gi = 0; gi < 33; ++gi)
      for (int ri = 0; ri < 33; ++ri) {
        const double r = ri / 32.0, g = gi / 32.0, b = bi / 32.0;
        // Red runs fastest, then green, then blue, with 33 steps each; ri = 32, gi = 0, bi = 1 is
        // byte 4 × (32 + 1089) = 4484. Entries are stored red first, while picture pixels are blue
        // first.
        uint8_t* e = st.lut.data() + 4 * (ri + 33 * gi + 1089 * bi);
        e[3] = 255;
        if (name == "warm") {
          e[0] = q(std::min(1.0, s(r) * 0.9 + 0.1 * g + 0.03));
          e[1] = q(s(g) * 0.95 + 0.02 * b);
          e[2] = q(s(b) * 0.85);
        } else if (name == "cool") {
          const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
          e[0] = q(y + (r - y) * 0.4);
          e[1] = q(y + (g - y) * 0.4);
          e[2] = q(std::min(1.0, y + (b - y) * 0.4 + 0.05));
        } else if (name == "key") {
          e[0] = q(r);
          e[1] = q(g);
          e[2] = q(b);
          if (gi >= 24 && ri <= 12 && bi <= 12) e[3] = 0;
        } else {
          ADD_FAILURE() << "unknown table " << name;
        }
        // One entry with alpha below 255 is enough to mark the whole table as having alpha.
        st.hasAlpha = st.hasAlpha || e[3] != 255;
      }
  return st;
}

// Missing amounts count as 0, but "hides" and "crop" must be present, since at() throws without
// them.
Picture worked(Picture p, const json& fx) {
  FxJob job;
  job.blur = fx.value("blur", 0.0);
  job.sharpen = fx.value("sharpen", 0.0);
  job.glow = fx.value("glow", 0.0);
  for (const json& h : fx.at("hides"))
    job.boxes.push_back(HideBox{h.at("x"), h.at("y"), h.at("w"), h.at("h"), h.at("strength"),
                                h.at("shape") == "ellipse" ? HideShape::Ellipse : HideShape::Rect,
                                h.at("kind") == "blur" ? HideKind::Blur : HideKind::Pixel});
  const json& c = fx.at("crop");
  return apply_fx_sides(p, c.at("l"), c.at("t"), c.at("r"), c.at("b"), job, 1);
}


Picture compose_case(const json& pictures, const json& c, unsigned threads) {
  std::map<std::string, std::shared_ptr<const Picture>> pics;
  for (auto it = pictures.begin(); it != pictures.end(); ++it) {
    Picture p = pattern(it.value().at("pattern"), it.value().at("w"), it.value().at("h"));
    if (it.value().contains("fx")) p = worked(std::move(p), it.value().at("fx"));
    pics[it.key()] = test::share(std::move(p));
  }
  std::vector<std::vector<GradeStage>> grades;
  // Layers keep pointers to elements of this vector. Reserving one slot per layer stops push_back
  // from reallocating, which would leave the earlier layers' grade pointers dangling.
  grades.reserve(c.at("layers").size());
  std::vector<Layer> layers;
  for (const json& l : c.at("layers")) {
    Layer L;
    L.picture = pics.at(l.at("picture"));
    if (l.contains("crop")) {
      L.crop = {l["crop"][0], l["crop"][1], l["crop"][2], l["crop"][3]};
    } else {
      // Without a crop the whole picture is used, at the size pattern() gave it.
      L.crop = {0, 0, double(L.picture->width), double(L.picture->height)};
    }
    L.cx = l.at("cx");
    L.cy = l.at("cy");
    L.w = l.at("w");
    L.h = l.at("h");
    L.rot = l.value("rot", 0.0);
    L.flipH = l.value("flipH", false);
    L.flipV = l.value("flipV", false);
    if (l.contains("look")) {
      const json& k = l["look"];
      L.look = look_matrix(Look{k.at("brightness"), k.at("contrast"), k.at("saturation"), k.at("warmth"), k.at("fade")});
    }
    if (l.contains("grade")) {
      std::vector<GradeStage> stages;
      for (const json& g : l["grade"]) {
        GradeStage st = table(g.at("table"));
        if (g.contains("window")) {
          const json& w = g["window"];
          st.window = Window{w.at("shape") == "rect" ? WindowShape::Rect : WindowShape::Ellipse,
                             w.at("x"), w.at("y"), w.at("w"), w.at("h"), w.at("rot"), w.at("soft"), w.at("invert")};
        }
        stages.push_back(std::move(st));
      }
      grades.push_back(std::move(stages));
      L.grade = &grades.back();
    }
    L.aspect = l.value("aspect", 1.0);
    L.vignette = l.value("vignette", 0.0f);
    if (l.contains("grain")) {
      const json& g = l["grain"];
      L.grain = LayerGrain{g.at("amount"), g.at("cell"), g.at("shiftX"), g.at("shiftY")};
    }
    if (l.contains("mix")) L.mix = LayerMix{l["mix"].at("grey"), l["mix"].at("part")};
    L.alpha = l.value("alpha", 1.0);
    L.blend = blend_of_word(l.value("blend", std::string("normal")));
    layers.push_back(std::move(L));
  }
  Picture frame = Picture::blank(c.at("w"), c.at("h"));
  const json& bg = c.at("bg");
  compose_frame(frame, {bg[0], bg[1], bg[2]}, layers, threads);
  return frame;
}

// Pixels are turned from blue first to the red-first order of the header. The loop walks all bytes
// without skipping row padding, so the stride has to be 4 × width.
void write_pam(const std::string& path, const Picture& p) {
  std::ofstream out(path, std::ios::binary);
  out << "P7\nWIDTH " << p.width << "\nHEIGHT " << p.height << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  for (size_t i = 0; i < p.bytes.size(); i += 4) {
    const char rgba[4] = {char(p.bytes[i + 2]), char(p.bytes[i + 1]), char(p.bytes[i]), char(p.bytes[i + 3])};
    out.write(rgba, 4);
  }
}

// Each case is composed twice, with 1 and with 5 threads, and the pictures are rebuilt both times.
// The hash check is skipped while updating, but the comparison of the two frames is not.
TEST(Golden, FramesMatch) {
  std::ifstream in(kDir + "cases.json");
  ASSERT_TRUE(in) << kDir << "cases.json";
  const json doc = json::parse(in);
  std::map<std::string, std::string> want;
  {
    std::ifstream h(kDir + "hashes.txt");
    std::string name, hash;
    while (h >> name >> hash) want[name] = hash;
  }
  // Being set is what counts, so an empty value switches the update on as well.
  const bool update = std::getenv("FENN_GOLDEN_UPDATE") != nullptr;
  const char* out_dir = std::getenv("FENN_GOLDEN_OUT");
  std::ostringstream lines;
  for (const json& c : doc.at("cases")) {
    const std::string name = c.at("name");
    const Picture frame = compose_case(doc.at("pictures"), c, 1);
    const std::string got = fmt::format("{:016x}", test::fnv1a(frame.bytes));
    // Bands never change a byte.
    EXPECT_EQ(compose_case(doc.at("pictures"), c, 5).bytes, frame.bytes) << name;
    lines << name << ' ' << got << '\n';
    if (out_dir) write_pam(std::string(out_dir) + "/" + name + ".pam", frame);
    if (!update) {
      // A case without a stored hash yields an empty string here and fails until the hashes are
      // updated.
      EXPECT_EQ(got, want[name]) << name << ": the frame changed";
    }
  }
  // The file is replaced as a whole after the last case, so hashes of cases no longer listed
  // disappear.
  if (update) std::ofstream(kDir + "hashes.txt") << lines.str();
}

}  // namespace
}  // namespace fenn
