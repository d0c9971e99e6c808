// Window kinds: what every window of one kind shares (page, title, sizes, flags, colours).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wd {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

struct WindowBackground {
  enum class Kind { Default, Colors, Transparent, Black };
  Kind kind = Kind::Default;
  Rgb light{0xF4, 0xF8, 0xF9};  // the kit's page colour --bg
  Rgb dark{0x1B, 0x1B, 0x1B};
  bool operator==(const WindowBackground&) const = default;
};

// Sizes are logical pixels.
struct WindowSpec {
  std::optional<std::pair<double, double>> min_size{{680, 560}};  // absent: fixed size
  std::optional<std::pair<double, double>> button_inset{{18, 14}};  // present: the page draws its top bar
  std::string page = "index.html";
  std::string title;
  double width = 1240, height = 800;
  double bar_height = 40;
  bool tool_window = false;
  bool takes_keys = true;
  bool everywhere = false;
  bool is_protected = false;
  bool ignore_mouse = false;
  WindowBackground background;
  bool on_top = false;
};

struct WindowKind {
  std::string name;  // holds no "-"
  WindowSpec spec;
};

// The table of kinds: "main" with the kit's default spec first, then the declared kinds in
// order; a declared name already in the table replaces that entry's spec in place.
std::vector<WindowKind> default_main_kind(const std::string& display_name,
                                          const std::vector<WindowKind>& declared);

// The kind of a label: the text before its first "-", or the whole label.
std::string kind_name_of(const std::string& label);

}  // namespace wd
