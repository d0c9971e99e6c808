/*
 * One left-to-right pass copies the text between slots and looks each name up in the list, so it
 * never turns back into what it has written.
 */
#include "wd-updates/programs.h"

namespace wd {

std::string fill_template(std::string_view text, const TemplateValues& values) {
  std::string out;
  size_t at = 0;
  while (true) {
    size_t open = text.find("{{", at);
    if (open == std::string_view::npos) {
      out.append(text.substr(at));
      return out;
    }
    out.append(text.substr(at, open - at));
    const std::string_view after = text.substr(open + 2);
    bool filled = false;
    for (const auto& [name, value] : values) {
      if (after.substr(0, name.size()) == name && after.substr(name.size(), 2) == "}}") {
        out += value;
        at = open + 2 + name.size() + 2;
        filled = true;
        break;
      }
    }
    if (!filled) {
      // Only the two braces are passed over, so in "{{{{A}}" the second pair still opens slot A.
      out += "{{";
      at = open + 2;
    }
  }
}

}  // namespace wd
