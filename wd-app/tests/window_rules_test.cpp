/*
 * Pins down the window rules as plain functions from values to values, so no window or display is
 * opened. The cases cover the address a page is loaded from, where a new window goes, the script
 * that draws the caption buttons, which addresses a page may go to, and the answers to permission
 * and theme questions. Each test stands alone and shares no state with the others.
 */
#include <gtest/gtest.h>

#include "wd-app/linux/window_rules.h"

namespace wd {
namespace {

TEST(WindowRules, PageAddress) {
  // Query text is form-encoded: a space becomes "+", "&" becomes %26, and "é" becomes its two
  // UTF-8 bytes.
  EXPECT_EQ(*window_page_url("ostra-fenn", "index.html", {{"a", "1 2"}, {"b", "x&y"}}),
            "ostra-fenn://localhost/index.html?a=1+2&b=x%26y");
  EXPECT_EQ(*window_page_url("ostra-fenn", "shell/keys.html", {}), "ostra-fenn://localhost/shell/keys.html");
  EXPECT_EQ(*window_page_url("ostra-fenn", "p.html", {{"é", "=?"}}), "ostra-fenn://localhost/p.html?%C3%A9=%3D%3F");
  EXPECT_FALSE(window_page_url("ostra-fenn", "a b\x01%zz", {}));
}

TEST(WindowRules, Placement) {
  WindowSpec main;  // 1240 x 800
  Monitor small{"1", "Display 1", {0, 0, 1280, 720}, {0, 0, 1280, 680}, 1, true};
  Monitor side{"2", "Display 2", {1280, 0, 1920, 1080}, {1280, 0, 1920, 1040}, 1, false};
  // The primary monitor is used although it is listed second. Its work area cuts the height from
  // 800 to 680, and (1280 - 1240) / 2 puts x at 20.
  EXPECT_EQ(place_window(main, {}, {side, small}), (Placement{1240, 680, std::pair{20.0, 0.0}}));
  Monitor big = side;
  big.primary = true;
  big.work = {1280, 25, 1921, 1041};
  EXPECT_EQ(place_window(main, {}, {big}), (Placement{1240, 800, std::pair{1621.0, 146.0}}));  // 1620.5 and 145.5 rounded up
  EXPECT_EQ(place_window(main, {}, {side}), (Placement{1240, 800, std::nullopt}));  // no primary: the system places it
  OpenOptions at;
  at.bounds = Bounds{-50, 30, 300, 200};
  // Given bounds are kept as they are, even with x left of the monitor's edge.
  EXPECT_EQ(place_window(main, at, {small}), (Placement{300, 200, std::pair{-50.0, 30.0}}));
}

TEST(WindowRules, CaptionButtonsScript) {
  // White space after the function is trimmed before the call is wrapped round it; the height is
  // rounded to a whole number and is at least 0.
  EXPECT_EQ(caption_buttons_script("function (h) { draw(h); }\n \n", 52), "(function (h) { draw(h); })(52);");
  EXPECT_EQ(caption_buttons_script("f", 40.5), "(f)(41);");
  EXPECT_EQ(caption_buttons_script("f", -3), "(f)(0);");
}

TEST(WindowRules, NavigationFilter) {
  const std::string origin = "ostra-fenn://localhost";
  struct Case {
    const char* address;
    bool allowed;
  } cases[] = {
      {"about:blank", true},
      {"ostra-fenn://localhost", true},
      {"ostra-fenn://localhost/", true},
      {"ostra-fenn://localhost/index.html?x=1", true},
      {"ostra-fenn://localhost.evil.example/index.html", false},  // the host only begins with ours
      {"ostra-fenn://localhostx/", false},
      {"ostra-fenn://localhost:8080/index.html", false},
      {"ostra-fenn://localhost@evil.example/", false},
      {"https://example.com/", false},
      {"http://localhost/", false},
      {"about:blank#x", false},
      {"data:text/html,hi", false},
      {"", false},
  };
  // The origin has to match in full and be followed by "/" or the end, so a port, a longer host or
  // an "@" is refused; about:blank passes only as that exact text.
  for (const auto& c : cases) EXPECT_EQ(allow_page_url(origin, c.address), c.allowed) << c.address;
}

TEST(WindowRules, PermissionsAndThemes) {
  EXPECT_EQ(permission_policy(PermissionKind::Autoplay), PermissionAnswer::Allow);
  for (auto k : {PermissionKind::Camera, PermissionKind::Microphone, PermissionKind::Geolocation,
                 PermissionKind::ClipboardRead, PermissionKind::Unknown}) {
    EXPECT_EQ(permission_policy(k), PermissionAnswer::Deny);
  }
  EXPECT_EQ(theme_from_text("dark"), Theme::Dark);
  EXPECT_EQ(theme_from_text("light"), Theme::Light);
  // The match is exact and case-sensitive; other words fall back to System.
  for (const char* t : {"Dark", "", "system", "LIGHT"}) EXPECT_EQ(theme_from_text(t), Theme::System) << t;
}

}  // namespace
}  // namespace wd
