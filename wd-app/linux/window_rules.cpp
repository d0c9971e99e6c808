/*
 * Turns window settings into plain values: an address, a size and place, a script text, and
 * answers on navigation and permissions. Nothing is kept between calls, so a result depends on the
 * arguments alone. window_page_url builds on page_origin, and allow_page_url expects an origin in
 * that same form, without a trailing slash, because it adds the "/" itself.
 */
#include "wd-app/linux/window_rules.h"

#include <glib.h>

#include <cmath>

namespace wd {

namespace {

// application/x-www-form-urlencoded: letters, digits and *-._ stay, a blank is "+", the rest %XX.
std::string form_encode(const std::string& s) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (g_ascii_isalnum(c) || c == '-' || c == '.' || c == '_' || c == '*') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // c is unsigned, so both halves index 0 to 15; a signed char above 127 would give a negative
      // index. "é" is the bytes C3 A9 and becomes "%C3%A9".
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

}  // namespace

std::string page_origin(const std::string& scheme) { return scheme + "://localhost"; }

Result<std::string> window_page_url(const std::string& scheme, const std::string& page,
                                    const std::vector<std::pair<std::string, std::string>>& query) {
  std::string url = page_origin(scheme) + "/" + page;
  GError* error = nullptr;
  GUri* parsed = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, &error);
  if (!parsed) {
    // The message belongs to the error, so it is copied before g_clear_error frees it.
    std::string why = error ? error->message : "not an address";
    g_clear_error(&error);
    return fail(why);
  }
  g_uri_unref(parsed);
  // The query is added after the parse: form_encode leaves only characters that an address can
  // hold.
  for (size_t i = 0; i < query.size(); ++i) {
    url += (i == 0 ? "?" : "&") + form_encode(query[i].first) + "=" + form_encode(query[i].second);
  }
  return url;
}

Placement place_window(const WindowSpec& spec, const OpenOptions& options, const std::vector<Monitor>& monitors) {
  if (options.bounds) {
    const Bounds& b = *options.bounds;
    return {b.width, b.height, std::pair{b.x, b.y}};
  }
  for (const auto& m : monitors) {
    if (!m.primary) continue;
    auto fit = [](double want, double room) { return std::isnan(room) ? want : std::min(want, room); };
    double w = fit(spec.width, m.work.width), h = fit(spec.height, m.work.height);
    // For a work area of 1920 by 1040 at (0, 0), an 800 by 600 window goes to (560, 220).
    return {w, h, std::pair{std::round(m.work.x + (m.work.width - w) * 0.5), std::round(m.work.y + (m.work.height - h) * 0.5)}};
  }
  return {spec.width, spec.height, std::nullopt};
}

std::string caption_buttons_script(const std::string& script, double bar_height) {
  size_t end = script.find_last_not_of(" \t\r\n\f\v");
  std::string body = end == std::string::npos ? std::string() : script.substr(0, end + 1);
  double h = std::round(bar_height);
  // The cap keeps the cast within long long, where a larger double would be undefined. 31.6 gives
  // 32; NaN and negative heights give 0.
  long long whole = std::isnan(h) || h < 0 ? 0 : static_cast<long long>(std::min(h, 1e15));
  return "(" + body + ")(" + std::to_string(whole) + ");";
}

bool allow_page_url(const std::string& origin, const std::string& address) {
  if (address == "about:blank") return true;
  // The "/" belongs to the prefix: without it, a host that merely starts with the origin's host
  // name would match.
  if (address != origin && address.rfind(origin + "/", 0) != 0) return false;
  // The text check alone decides for normalised addresses; parsing as well keeps an address that
  // the parser reads with another host, port or user part out.
  GUri* want = g_uri_parse(origin.c_str(), G_URI_FLAGS_NONE, nullptr);
  GUri* got = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
  bool same = want && got && g_strcmp0(g_uri_get_scheme(want), g_uri_get_scheme(got)) == 0 &&
              g_strcmp0(g_uri_get_host(want), g_uri_get_host(got)) == 0 && g_uri_get_port(got) == -1 &&
              g_uri_get_userinfo(got) == nullptr;
  if (want) g_uri_unref(want);
  if (got) g_uri_unref(got);
  return same;
}

PermissionAnswer permission_policy(PermissionKind kind) {
  // Deny is the fallback, so a kind added to the enum stays denied until it is named here.
  return kind == PermissionKind::Autoplay ? PermissionAnswer::Allow : PermissionAnswer::Deny;
}

Theme theme_from_text(const std::string& text) {
  if (text == "dark") return Theme::Dark;
  if (text == "light") return Theme::Light;
  return Theme::System;
}

}  // namespace wd
