/*
 * Builds the strings a menu row shows and maps a chosen command number back to the row's id.
 * accelerator_text cuts the accelerator at each "+" and passes every part through shown_part,
 * which returns names it doesn't know unchanged. menu_row_texts joins that result with the label,
 * while menu_answer works on its own from the same list of items.
 */
#include "wd-app/menu_text.h"

#include <vector>

namespace wd {

namespace {

bool all_digits(const std::string& s, size_t from) {
  // A bare prefix has no digits after it, so "num" alone is shown as it is.
  if (s.size() <= from) return false;
  for (size_t i = from; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

std::string shown_part(const std::string& part) {
  if (part == "Cmd" || part == "Ctrl" || part == "Command" || part == "Control" || part == "CmdOrCtrl" ||
      part == "CommandOrControl")
    return "Ctrl";
  // The key that other desktops name after their logo.
  if (part == "Meta" || part == "Super") return "Super";
  if (part == "Option") return "Alt";
  if (part == "Escape") return "Esc";
  if (part == "Return") return "Enter";
  if (part == "PageUp") return "Page Up";
  if (part == "PageDown") return "Page Down";
  if (part == "PrintScreen") return "Print Screen";
  if (part == "Up") return "\u2191";
  if (part == "Down") return "\u2193";
  if (part == "Left") return "\u2190";
  if (part == "Right") return "\u2192";
  if (part.rfind("num", 0) == 0 && all_digits(part, 3)) return "Num " + part.substr(3);
  if (part.rfind("Mouse", 0) == 0 && all_digits(part, 5)) return "Mouse " + part.substr(5);
  return part;
}

}  // namespace

std::string accelerator_text(const std::string& accelerator) {
  std::string out;
  size_t start = 0;
  while (true) {
    size_t plus = accelerator.find('+', start);
    std::string part =
        accelerator.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    out += shown_part(part);
    if (plus == std::string::npos) break;
    out += '+';
    // start may now equal the length, where substr still gives an empty part. "Ctrl++" therefore
    // splits into "Ctrl", "" and "" and comes out as "Ctrl++".
    start = plus + 1;
  }
  return out;
}

std::pair<std::string, std::string> menu_row_texts(const MenuItem& item) {
  std::string text = item.label;
  if (item.sublabel) text += " (" + *item.sublabel + ")";
  return {text, item.accelerator ? accelerator_text(*item.accelerator) : std::string()};
}

std::optional<std::string> menu_answer(const std::vector<MenuItem>& rows, size_t command) {
  // Refusing 0 first also keeps command - 1 from wrapping. With Copy, a separator and Paste, 3
  // answers Paste's id and 2 answers none.
  if (command == 0 || command > rows.size()) return std::nullopt;
  const MenuItem& row = rows[command - 1];
  if (row.separator) return std::nullopt;
  return row.id;
}

}  // namespace wd
