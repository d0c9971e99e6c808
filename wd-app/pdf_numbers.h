// Printing's work on finished PDF bytes, in memory through qpdf: reading the print options,
// counting the text a PDF shows (which decides a reprint), stamping a footer with page numbers on
// every page, and reading stamped footer lines back. Pure: no state between calls, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "wd-app/host.h"
#include "wd-core/json.h"
#include "wd-core/result.h"

namespace wd {

// The footer's style, the same for every print: points, and the grey from 0 black to 1 white.
inline constexpr float kFooterSize = 8.0f;
inline constexpr float kFooterGrey = 0.33f;
inline constexpr float kFooterBaseline = 24.0f;  // above the page's bottom edge
inline constexpr float kFooterSide = 36.0f;      // in from the left and right edges

// Never fails: wrong kinds fall back to the defaults (US Letter, half-inch margins, portrait,
// backgrounds printed, no footer).
PrintOptions read_print_options(const Json& value);

// The count of Tj, TJ, ' and " operations in the pages' content; 0 for bytes that are no PDF.
size_t count_pdf_text(const std::string& pdf);
// The footer drawn on every page; "{page}" and "{pages}" become the numbers.
Result<std::string> stamp_page_numbers(const std::string& pdf, const Footer& footer);
// A blank one-page US Letter PDF (612 x 792 points): what a self-test run's print answers when
// no PDF was queued for it.
std::string blank_letter_pdf();
// The "(...) Tj" part of every line ending ") Tj", in file order.
std::vector<std::string> read_footer_texts(const std::string& pdf);

// Helvetica's width of a UTF-8 text in points at `size` (every character outside 32..126: 556).
float footer_text_width(const std::string& text, float size);
// A UTF-8 text as the bytes of a PDF string in WinAnsi: code points 32..255 but 127 as one byte,
// others "?", and "(", ")" and "\" escaped.
std::string pdf_string_bytes(const std::string& text);

}  // namespace wd
