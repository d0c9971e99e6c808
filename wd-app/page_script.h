// The one script run in every page before the page's own: the shim, the product's bridge, then
// each named page script in its own guard, all inside one function that receives the boot object.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace wd {

struct PageScript {
  std::string name;
  std::string text;
};

// The boot object, keys in this order: {"platform":"linux","window":label,"selftest":flag}.
std::string boot_object_json(std::string_view window_label, bool selftest);

// shim + bridge + "})();" + each script wrapped as try { (function () { ... })(); } catch (err)
// { console.error(<name as JSON>, err); } + "})(" + boot + ");". The scripts go in the order given:
// the window behaviour script ("window"), the application's, then "selftest".
std::string compose_page_script(std::string_view shim, std::string_view bridge,
                                std::span<const PageScript> scripts, std::string_view window_label,
                                bool selftest);

}  // namespace wd
