// The page's side of a print: the script that lets the page settle before it is printed, and what
// its answer says about the page's words.
#pragma once

#include <string>

#include "wd-core/json.h"

namespace wd {

// Waits (each wait bounded, a failure counting as done) for the fonts (3 s), the pictures (3 s in
// all) and, twice, a layout and one frame (300 ms; a zero timer when the page is hidden), then
// answers {"words": length of the body's trimmed visible text}.
const std::string& before_print_script();

// The answer holds "words" as a whole number of at least 1.
bool page_has_words(const Json& answer);

}  // namespace wd
