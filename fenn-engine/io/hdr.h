// The colours of HDR and wide-gamut video turned into the project's picture (BT.709 primaries,
// the sRGB curve, 8 bits). A video that declares BT.2100 HLG or PQ, or BT.2020 primaries, would
// otherwise be read as if it were BT.709 and come out washed out.
//
// HDR (HLG, PQ): to display light with the BT.2408 reference white (203 cd/m2) as the picture's
// white (HLG through its inverse OETF and the OOTF of a 1000 cd/m2 display, system gamma 1.2,
// on each colour), BT.2020 to BT.709 primaries in linear light, highlights from the
// 1000 cd/m2 peak rolled into white by the BT.2390 EETF (on the largest of R, G and B, so a
// colour keeps its hue), colours outside BT.709 cut, then the sRGB curve. Below about
// 88 cd/m2 nothing is tone mapped.
// SDR with BT.2020 primaries: the sRGB curve on both sides of the primaries.
// No FFmpeg here: the reader hands in rows of 16-bit R'G'B'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fenn {

enum class Transfer { Sdr, Hlg, Pq };
enum class Primaries { Bt709, Bt2020 };

struct ColourKind {
  Transfer transfer = Transfer::Sdr;
  Primaries primaries = Primaries::Bt709;
  bool operator==(const ColourKind&) const = default;
};

// Whether pictures of this kind differ from the project's (anything but SDR in BT.709).
bool needs_colour_conversion(ColourKind kind);

inline constexpr double kReferenceWhiteNits = 203.0;  // BT.2408: HDR graphics white, shown as SDR white
inline constexpr double kHdrPeakNits = 1000.0;        // HLG's nominal display; PQ is cut there

// Tables for one kind of picture, made once (about 36 KB).
class ColourConverter {
 public:
  explicit ColourConverter(ColourKind kind);
  ColourKind kind() const { return kind_; }
  // `pixels` pixels of full-range 16-bit R'G'B' (3 values a pixel) into B, G, R, A bytes with
  // alpha 255.
  void convert_row(const std::uint16_t* rgb, std::uint8_t* bgra, std::size_t pixels) const;

 private:
  ColourKind kind_;
  std::vector<float> to_linear_;    // 12-bit signal to display light, 1 = the picture's white
  std::vector<float> tone_;         // the EETF over the square root of the largest value / the peak
  std::vector<std::uint8_t> out_;   // the square root of linear light 0..1 to the 8-bit curve
  float peak_ = 1.0f;               // the largest linear value the tone map expects
  float knee_ = 1.0f;               // below it the tone map changes nothing
};

// The formulas behind the tables, for tests: linear light of a signal value 0..1.
double hlg_inverse_oetf(double signal);  // scene light 0..1
double pq_eotf_nits(double signal);      // cd/m2, 0..10000
double pq_inverse_eotf(double nits);     // signal 0..1
// The BT.2390 EETF from kHdrPeakNits down to kReferenceWhiteNits, on cd/m2.
double eetf_nits(double nits);

}  // namespace fenn
