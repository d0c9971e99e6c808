/*
 * Maps a dialog response to a button index: with 3 buttons, 101 gives 1, while 103 or no response
 * gives the fallback.
 */
#include "wd-app/question_box.h"

namespace wd {

size_t question_answer(std::optional<int> response, size_t buttons, std::optional<size_t> escape) {
  // The lower bound is tested first, so the subtraction can't overflow.
  if (response && *response >= kFirstButtonResponse && static_cast<size_t>(*response - kFirstButtonResponse) < buttons)
    return static_cast<size_t>(*response - kFirstButtonResponse);
  size_t last = buttons == 0 ? 0 : buttons - 1;
  return escape && *escape < last ? *escape : last;
}

}  // namespace wd
