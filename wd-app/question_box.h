// The question box's answer: the index of the pressed button; when none was pressed (Escape, the
// close button, or a box that didn't open), `escape` when it names a button before the last,
// else the last button (0 with no buttons).
#pragma once

#include <cstddef>
#include <optional>

namespace wd {

// Response ids of the buttons: 100 + index; the first is the default.
inline constexpr int kFirstButtonResponse = 100;

size_t question_answer(std::optional<int> response, size_t buttons, std::optional<size_t> escape);

}  // namespace wd
