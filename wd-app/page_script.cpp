/*
 * Joins the pieces by plain concatenation, so shim and bridge must between them leave two
 * functions open: one is closed right after the bridge, the other at the very end, where it is
 * called with the boot object.
 */
#include "wd-app/page_script.h"

#include <nlohmann/json.hpp>

namespace wd {

std::string boot_object_json(std::string_view window_label, bool selftest) {
  nlohmann::ordered_json boot;
  boot["platform"] = "linux";
  boot["window"] = std::string(window_label);
  boot["selftest"] = selftest;
  // With replace, invalid UTF-8 in the label becomes U+FFFD; the default handler would throw.
  return boot.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string compose_page_script(std::string_view shim, std::string_view bridge,
                                std::span<const PageScript> scripts, std::string_view window_label,
                                bool selftest) {
  std::string out;
  out.reserve(shim.size() + bridge.size() + 4096);
  out += shim;
  out += '\n';
  out += bridge;
  out += "\n})();\n";
  for (const auto& s : scripts) {
    out += "try {\n(function () {\n";
    out += s.text;
    // The leading line break keeps a script that ends in a // comment from swallowing the closer.
    out += "\n})();\n} catch (err) {\nconsole.error(";
    out += nlohmann::json(s.name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out += ", err);\n}\n";
  }
  out += "})(";
  out += boot_object_json(window_label, selftest);
  out += ");\n";
  return out;
}

}  // namespace wd
