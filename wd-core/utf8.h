// UTF-8 helpers: the standard lossy decoding (each maximal invalid part becomes one U+FFFD).
#pragma once

#include <string>
#include <string_view>

namespace wd {

// The text with every maximal invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

}  // namespace wd
