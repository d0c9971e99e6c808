/*
 * Both lookups compare whole names, letter case included, and stop at the first match, so the
 * earlier of two entries with one name wins.
 */
#include "wd-app/page_set.h"

namespace wd {

std::optional<std::string_view> PageSet::find(std::string_view name) const {
  for (const auto& f : table) {
    if (f.name == name) return f.content;
  }
  for (const auto& f : added) {
    if (f.name == name) return std::string_view(f.text);
  }
  return std::nullopt;
}

std::string_view page_text(std::span<const PageFile> table, std::string_view name) {
  for (const auto& f : table) {
    if (f.name == name) return f.content;
  }
  return {};
}

}  // namespace wd
