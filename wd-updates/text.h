// Small text tools the version file needs: Unicode trimming and shortening by characters
// (Unicode scalar values of valid UTF-8), and strict standard Base64 (RFC 4648).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace wd {

// The text without Unicode white space (the White_Space property) at either end. Invalid UTF-8
// is left as it stands.
std::string trim_unicode(std::string_view text);
// The first `count` characters.
std::string first_chars(std::string_view text, size_t count);
// trim_unicode, then first_chars.
std::string trimmed_capped(std::string_view text, size_t count);

std::string base64_encode(std::string_view bytes);
// Only the canonical form: the standard alphabet, a length that is a multiple of 4, "=" only
// as the final padding and zero bits after the last byte.
std::optional<std::string> base64_decode_strict(std::string_view text);

}  // namespace wd
