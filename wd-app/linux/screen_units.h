// Screen units and the system's monitors, as plain maths: no GTK here, so tests can drive it with
// made-up monitors. A monitor's top-left corner keeps its desktop pixel position; lengths inside
// it are pixels divided by its scale. The GTK body reads the monitors (gtk_screen.cpp) and turns
// every window rectangle, the pointer and window placement through these functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wd-app/host.h"

namespace wd {

struct PixelRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PixelRect&) const = default;
};

// One monitor as the system reports it, in desktop pixels.
struct SystemMonitor {
  std::optional<std::string> device_name;
  PixelRect rect;
  std::optional<PixelRect> work;  // none: the whole monitor
  std::optional<double> scale;    // none: 1
};

// The Monitor list in the system's order; `primary_origin` is the pixel origin of the primary
// monitor, when there is one.
std::vector<Monitor> build_monitors(const std::vector<SystemMonitor>& system,
                                    std::optional<std::pair<int32_t, int32_t>> primary_origin);

struct ScreenPoint {
  double x = 0, y = 0, scale = 1;
  bool operator==(const ScreenPoint&) const = default;
};

// A desktop pixel point in screen units, by the monitor nearest it (the earlier of equal
// distances), with that monitor's scale. Without monitors the point as it is, scale 1.
ScreenPoint to_screen_point(const std::vector<Monitor>& monitors, double px, double py);

// A screen rectangle in desktop pixels, by the monitor nearest its centre; values rounded (halves
// away from zero), clamped to 32 bits, not-a-number as 0.
PixelRect to_pixel_rect(const std::vector<Monitor>& monitors, const Bounds& b);

// The rectangle moved and clipped into the work area of the monitor nearest its centre (screen
// units); without monitors, as it is.
Bounds keep_rect_on_monitor(const std::vector<Monitor>& monitors, const Bounds& b);

// A window's outer pixel rectangle in screen units: the corner through to_screen_point, the size
// divided by the scale of the monitor nearest that corner.
Bounds pixel_rect_to_bounds(const std::vector<Monitor>& monitors, const PixelRect& r);

// A whole number of pixels from a double: rounded half away from zero, clamped, NaN as 0.
int32_t to_pixel(double v);

}  // namespace wd
