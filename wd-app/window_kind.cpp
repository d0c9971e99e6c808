/*
 * Builds the table of window kinds and finds a label's kind by name.
 */
#include "wd-app/window_kind.h"

namespace wd {

std::vector<WindowKind> default_main_kind(const std::string& display_name,
                                          const std::vector<WindowKind>& declared) {
  std::vector<WindowKind> table;
  WindowKind main{"main", WindowSpec{}};
  main.spec.title = display_name;
  table.push_back(std::move(main));
  for (const auto& k : declared) {
    bool replaced = false;
    for (auto& t : table) {
      if (t.name == k.name) {
        // The whole spec is replaced, so a declared "main" also loses the display_name title.
        t.spec = k.spec;
        replaced = true;
        break;
      }
    }
    if (!replaced) table.push_back(k);
  }
  return table;
}

// Without a "-", find gives npos and substr keeps everything; "note-3" gives "note".
std::string kind_name_of(const std::string& label) { return label.substr(0, label.find('-')); }

}  // namespace wd
