// The ten word lists of the project document and the export options.
// In memory a word is its position in its list, counted from 0 in the list's order; the readers
// take the exact lower-case words (or a one-key object {"word": null}) and nothing else.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "fenn-engine/project/json.h"
#include "fenn-engine/project/read_result.h"

namespace fenn {

enum class WindowShape : std::uint8_t { Ellipse, Rect };
enum class TrackKind : std::uint8_t { Main, Overlay, Text, Audio };
enum class ClipType : std::uint8_t { Video, Image, Audio, Text };
enum class Fit : std::uint8_t { Fit, Fill };
enum class TransKind : std::uint8_t { Dissolve, Black, White, Slide };
enum class Quality : std::uint8_t { Small, Good, Best };
enum class Codec : std::uint8_t { H264, Hevc };
enum class Ease : std::uint8_t { Linear, In, Out, Both, Hold };
enum class HideKind : std::uint8_t { Blur, Pixel };
enum class HideShape : std::uint8_t { Rect, Ellipse };

// The words of each list, in declared order; index i is the enumerator of value i.
template <class E>
struct WordList;

#define FENN_WORDS(E, ...)                                                \
  template <>                                                             \
  struct WordList<E> {                                                    \
    static constexpr std::string_view name = #E;                          \
    static constexpr auto words = std::to_array<std::string_view>({__VA_ARGS__}); \
  }
FENN_WORDS(WindowShape, "ellipse", "rect");
FENN_WORDS(TrackKind, "main", "overlay", "text", "audio");
FENN_WORDS(ClipType, "video", "image", "audio", "text");
FENN_WORDS(Fit, "fit", "fill");
FENN_WORDS(TransKind, "dissolve", "black", "white", "slide");
FENN_WORDS(Quality, "small", "good", "best");
FENN_WORDS(Codec, "h264", "hevc");
FENN_WORDS(Ease, "linear", "in", "out", "both", "hold");
FENN_WORDS(HideKind, "blur", "pixel");
FENN_WORDS(HideShape, "rect", "ellipse");
#undef FENN_WORDS

template <class E>
concept Word = requires { WordList<E>::words; };

// The word of a value ("main" for TrackKind::Main).
template <Word E>
constexpr std::string_view word_of(E value) {
  return WordList<E>::words[static_cast<std::size_t>(value)];
}

// Reads one word: a JSON string equal to one of the words, or an object with exactly one key that
// is a word and whose value is null. Anything else fails with a text for the log.
// (TrackKind::deserialize and its nine siblings are deserialize_word<TrackKind> and so on.)
template <Word E>
ReadResult<E> deserialize_word(const Json& value);

}  // namespace fenn
