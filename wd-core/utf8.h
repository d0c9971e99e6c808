// UTF-8 helpers: the standard lossy decoding (each maximal invalid part becomes one U+FFFD).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wd {

// The text with every maximal invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// The valid sequence at bytes[i]: its length, with its code point in `cp`; 0 when the bytes
// there are not one (overlong forms, surrogates and points above U+10FFFF are not).
size_t utf8_at(std::string_view bytes, size_t i, char32_t& cp);
// Where utf8_at gives 0: the length of the maximal invalid part one U+FFFD stands for (at least
// 1); 0 at a valid sequence.
size_t utf8_bad_length(std::string_view bytes, size_t i);

}  // namespace wd
