// Text helpers of the product's store and media files: UTF-8 made valid, Unicode white
// space and control characters, and a path's name as the person sees it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fenn {

// Bytes as valid UTF-8: every invalid sequence becomes U+FFFD (one per maximal bad
// subpart, as the Unicode standard recommends).
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Code points of a text that is valid UTF-8 (run utf8_lossy first on outside bytes).
std::u32string utf8_decode(std::string_view text);
std::string utf8_encode(std::u32string_view points);

// The Unicode White_Space property (25 code points).
bool is_unicode_space(char32_t c);
// U+0000 to U+001F and U+007F to U+009F.
bool is_control(char32_t c);

// ASCII letters lower-cased; every other byte kept.
std::string ascii_lower(std::string_view text);

// The last component of a path as UTF-8 (the whole path when it has none), bytes that
// aren't valid UTF-8 replaced by U+FFFD. "/a/b.mp4" gives "b.mp4", "/a/b/" gives "b".
std::string display_name(const std::filesystem::path& path);

// The ending of a file name: the text after its last "."; none for "..", for a name
// whose only "." is its first character, and for a name without ".". May be empty.
bool file_ending(std::string_view name, std::string& ending);

// A random UUID version 4: 36 characters, lower-case hex in groups 8-4-4-4-12.
std::string new_uuid_v4();

}  // namespace fenn
