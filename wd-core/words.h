// Desktop wording: the program's texts are written for the Mac; this rewrites them for the
// desktop it runs on with the phrase table the pages use too (one table, kept in the pages'
// platform.js and built in here) and turns key glyphs (⌃ ⌘ ⌥ ⇧) into Ctrl+, Alt+ and Shift+.
// Applying it to its own result changes nothing.
#pragma once

#include <string>
#include <string_view>

namespace wd {

enum class RunsOnMac { no, yes };

// With RunsOnMac::yes the text comes back unchanged.
std::string to_windows_words(RunsOnMac mac, std::string_view text);
inline std::string to_windows_words(std::string_view text) { return to_windows_words(RunsOnMac::no, text); }

// "{part} doesn't know {channel}."
std::string unknown_channel_error(std::string_view part, std::string_view channel);

}  // namespace wd
