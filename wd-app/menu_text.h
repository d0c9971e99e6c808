// The texts a menu row shows: the row's own text (the label, then the sublabel in parentheses) and
// the accelerator written for this desktop's keys. Labels are plain text: no character of them is
// a mnemonic marker.
#pragma once

#include <string>
#include <utility>

#include "wd-app/host.h"

namespace wd {

// CommandOrControl+Shift+Z -> "Ctrl+Shift+Z", num5 -> "Num 5"; parts split at every "+".
std::string accelerator_text(const std::string& accelerator);

// (the row's text, the accelerator text or empty) of an item.
std::pair<std::string, std::string> menu_row_texts(const MenuItem& item);

// The row chosen by a 1-based command number (separators counted): the item's id, or none for
// 0, a number past the rows, or a separator.
std::optional<std::string> menu_answer(const std::vector<MenuItem>& rows, size_t command);

}  // namespace wd
