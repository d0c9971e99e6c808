// Version numbers: three unsigned numbers of 1 to 6 digits and an optional pre-release of 1 to
// 40 characters (ASCII letters, digits, "-" and "."), "1.2.3-beta.1"; and their order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wd {

struct VersionNumber {
  uint32_t major = 0, minor = 0, patch = 0;
  std::string pre;  // empty when there is none
};

// White space around the whole text is ignored; "v1.2.3", "1.2", "1.2.3.4" and "1.2.3+b" fail.
std::optional<VersionNumber> parse_version(std::string_view text);

enum class VersionOrder { newer, equal, older, incomparable };

// How a stands to b. Pre-releases compare byte by byte as plain text (beta.10 < beta.9), and a
// version without one is newer than the same numbers with one.
VersionOrder compare_versions(std::string_view a, std::string_view b);

}  // namespace wd
