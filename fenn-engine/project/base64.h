// Strict standard Base64 (RFC 4648, section 4) and the picture data URLs the pages send.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fenn {

// Decodes standard Base64: the alphabet with "+" and "/", length a multiple of 4, "=" padding only
// where the length calls for it, no white space or other characters, and the bits left over after
// the last whole byte zero. The empty text gives no bytes. Anything else gives none.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// Standard Base64 with "=" padding.
std::string encode_base64(const std::uint8_t* bytes, std::size_t n);

// "data:image/<type>;base64,<Base64>": the part before the first "," must be at least 11 characters,
// begin with "data:image/" and end with ";base64"; the rest must be standard Base64. The bytes are
// not looked at (any picture type passes). Anything else gives none.
std::optional<std::vector<std::uint8_t>> decode_data_url(std::string_view text);

}  // namespace fenn
