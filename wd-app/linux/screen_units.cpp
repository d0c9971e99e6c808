/*
 * Converts between desktop pixels and screen units, in which a monitor's corner keeps its pixel
 * position and lengths inside it are divided by its scale. build_monitors makes the list that the
 * other conversions take; they pick the nearest monitor from it and apply its origin and scale.
 */
#include "wd-app/linux/screen_units.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace wd {

int32_t to_pixel(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);  // halves away from zero
  // The limits are checked before the cast, because casting a double outside the int32_t range is
  // undefined.
  if (r <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (r >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(r);
}

std::vector<Monitor> build_monitors(const std::vector<SystemMonitor>& system,
                                    std::optional<std::pair<int32_t, int32_t>> primary_origin) {
  std::vector<Monitor> out;
  for (size_t i = 0; i < system.size(); ++i) {
    const SystemMonitor& s = system[i];
    Monitor m;
    std::string position = std::to_string(i + 1);
    if (s.device_name) {
      for (char c : *s.device_name) {
        // All digits are joined: "DP-1" gives "1" and "DP-1-2" gives "12". A name without digits
        // falls back to the position in the list.
        if (c >= '0' && c <= '9') m.number.push_back(c);
      }
    }
    if (m.number.empty()) m.number = position;
    m.name = "Display " + position;
    // A missing, zero, negative, infinite or not-a-number scale becomes 1, so the divisions below
    // stay finite.
    m.scale = s.scale && *s.scale > 0 && std::isfinite(*s.scale) ? *s.scale : 1.0;
    double x = s.rect.x, y = s.rect.y;
    m.frame = {x, y, std::round(s.rect.width / m.scale), std::round(s.rect.height / m.scale)};
    PixelRect w = s.work.value_or(s.rect);
    // At scale 2, a monitor at (1920, 0) of 3840 by 2160 has a frame of 1920 by 1080. A work area
    // starting at y 60 with height 2100 becomes y 30 with height 1050.
    m.work = {x + (w.x - x) / m.scale, y + (w.y - y) / m.scale, w.width / m.scale, w.height / m.scale};
    m.primary = primary_origin && primary_origin->first == s.rect.x && primary_origin->second == s.rect.y;
    out.push_back(std::move(m));
  }
  return out;
}

namespace {

double distance(double left, double top, double width, double height, double x, double y) {
  double dx = std::max({left - x, x - left - width, 0.0});
  double dy = std::max({top - y, y - top - height, 0.0});
  return std::hypot(dx, dy);
}

// The monitor nearest (x, y), measured against its pixel rectangle (pixels) or its frame.
enum class Measure { Pixels, ScreenUnits };
const Monitor* nearest(const std::vector<Monitor>& monitors, double x, double y, Measure measure) {
  const Monitor* best = nullptr;
  double best_d = 0;
  for (const auto& m : monitors) {
    // Frames are stored in screen units, so for a pixel point the size is scaled back up; the
    // corner is the same in both.
    double k = measure == Measure::Pixels ? m.scale : 1.0;
    double d = distance(m.frame.x, m.frame.y, m.frame.width * k, m.frame.height * k, x, y);
    if (!best || d < best_d) {
      best = &m;
      best_d = d;
    }
  }
  return best;
}

}  // namespace

ScreenPoint to_screen_point(const std::vector<Monitor>& monitors, double px, double py) {
  const Monitor* m = nearest(monitors, px, py, Measure::Pixels);
  if (!m) return {px, py, 1};
  return {m->frame.x + (px - m->frame.x) / m->scale, m->frame.y + (py - m->frame.y) / m->scale, m->scale};
}

PixelRect to_pixel_rect(const std::vector<Monitor>& monitors, const Bounds& b) {
  const Monitor* m = nearest(monitors, b.x + b.width * 0.5, b.y + b.height * 0.5, Measure::ScreenUnits);
  if (!m) return {to_pixel(b.x), to_pixel(b.y), to_pixel(b.width), to_pixel(b.height)};
  double ox = m->frame.x, oy = m->frame.y, s = m->scale;
  // With origin 1920 and scale 2, x 2020 becomes (2020 - 1920) * 2 + 1920 = 2120.
  return {to_pixel((b.x - ox) * s + ox), to_pixel((b.y - oy) * s + oy), to_pixel(b.width * s), to_pixel(b.height * s)};
}

Bounds keep_rect_on_monitor(const std::vector<Monitor>& monitors, const Bounds& b) {
  const Monitor* m = nearest(monitors, b.x + b.width * 0.5, b.y + b.height * 0.5, Measure::ScreenUnits);
  if (!m) return b;
  const Bounds& w = m->work;
  Bounds out = b;
  // The size is cut down first, so the upper limit of each clamp below can't fall under its lower
  // one. In a work area from 0 to 1920, a 400 wide window at 1800 moves to 1520.
  out.width = std::min(b.width, w.width);
  out.height = std::min(b.height, w.height);
  out.x = std::clamp(b.x, w.x, w.x + w.width - out.width);
  out.y = std::clamp(b.y, w.y, w.y + w.height - out.height);
  return out;
}

Bounds pixel_rect_to_bounds(const std::vector<Monitor>& monitors, const PixelRect& r) {
  ScreenPoint p = to_screen_point(monitors, r.x, r.y);
  return {p.x, p.y, r.width / p.scale, r.height / p.scale};
}

}  // namespace wd
