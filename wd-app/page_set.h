// The page set: the program's page files stored in the program, the bridge script, and the page
// files the application added by name. Finished once at start; shared and read-only afterwards.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wd {

// One stored page file; the bytes live in the program image (the generated page table).
struct PageFile {
  std::string_view name;  // relative, "/" between folders: "index.html", "fonts/DMSans.woff2"
  std::string_view content;
};

struct AddedPageFile {
  std::string name;
  std::string text;
};

struct PageSet {
  std::vector<PageFile> table;       // searched first, in table order
  std::string bridge_script;         // the product's bridge, run in every page
  std::vector<AddedPageFile> added;  // searched after the table, in the order added

  // The stored content of `name` (table first, then the added files), or nullptr.
  std::optional<std::string_view> find(std::string_view name) const;
};

// Finds a page text in a table by name; empty when missing.
std::string_view page_text(std::span<const PageFile> table, std::string_view name);

}  // namespace wd
