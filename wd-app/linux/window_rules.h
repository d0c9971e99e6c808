// The plain rules behind opening a window and guarding its web view: the page address, the
// placement, the caption-buttons script, the navigation filter, the permission policy and the
// theme words. No GTK or WebKit here; the GTK body applies them (gtk_windows.cpp, gtk_web_view.cpp).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wd-app/host.h"
#include "wd-app/window_kind.h"
#include "wd-core/result.h"

namespace wd {

// The page origin on this platform: scheme + "://localhost", no trailing "/".
std::string page_origin(const std::string& scheme);

// origin + "/" + page, then "?" and the pairs form-encoded (a blank becomes "+") when there are
// any. A page that does not make a valid address fails with the parser's text.
Result<std::string> window_page_url(const std::string& scheme, const std::string& page,
                                    const std::vector<std::pair<std::string, std::string>>& query);

// The inner size of a new window and, when it is to be placed by us, its position.
struct Placement {
  double width = 0, height = 0;
  std::optional<std::pair<double, double>> position;  // none: the system places it
  bool operator==(const Placement&) const = default;
};

// Given bounds: exactly there. Otherwise centred in the work area of the first monitor flagged
// primary and never larger than it; without one, the kind's size and no position.
Placement place_window(const WindowSpec& spec, const OpenOptions& options, const std::vector<Monitor>& monitors);

// "(" + script without trailing blanks + ")(" + the bar height rounded, at least 0 + ");".
std::string caption_buttons_script(const std::string& script, double bar_height);

// Allows "about:blank", the origin itself and the origin followed by "/" and anything, when the
// address also parses to the origin's own scheme and host with no port and no user part.
bool allow_page_url(const std::string& origin, const std::string& address);

// The kinds of permission a page may ask its web view for.
enum class PermissionKind {
  Microphone, Camera, Geolocation, Notifications, OtherSensors, ClipboardRead, Downloads, FileAccess,
  Autoplay, LocalFonts, Midi, WindowManagement, Unknown
};
enum class PermissionAnswer { Allow, Deny };
// Autoplay is allowed; everything else, the unknown kind included, is denied. Nobody is asked.
PermissionAnswer permission_policy(PermissionKind kind);

enum class Theme { System, Light, Dark };
// "dark" and "light" exactly; anything else follows the system.
Theme theme_from_text(const std::string& text);

}  // namespace wd
