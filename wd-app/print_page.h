// The page's side of a print: the script that lets the page settle before it is printed, and what
// its answer says about the page's words.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "wd-app/host.h"
#include "wd-core/async/runtime.h"
#include "wd-core/async/task.h"
#include "wd-core/json.h"
#include "wd-core/result.h"

namespace wd {

// Waits (each wait bounded, a failure counting as done) for the fonts (3 s), the pictures (3 s in
// all) and, twice, a layout and one frame (300 ms; a zero timer when the page is hidden), then
// answers {"words": length of the body's trimmed visible text}.
const std::string& before_print_script();

// The answer holds "words" as a whole number of at least 1.
bool page_has_words(const Json& answer);

// The two things a print asks of the window, so the sequence can run against a fake.
struct PrintSteps {
  // The before-print script's answer from the page (or its failure).
  std::function<Task<Result<Json>>()> settle;
  // One print: none when there is no such window; else the PDF bytes or the print's error text.
  std::function<Task<std::optional<Result<std::string>>>()> print;
};

// The print sequence: settle, print; a page with words whose PDF shows no text is printed again
// after 300 ms, at most twice (logged "host"); then the footer is stamped when the options ask.
Task<Result<std::string>> print_with_reprints(Runtime& rt, std::string label, PrintOptions options,
                                              PrintSteps steps);

}  // namespace wd
