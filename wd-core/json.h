// The program's JSON value: nlohmann's ordered_json, which keeps the key order of the text it
// was read from and of the order keys were added (settings files and replies depend on it).
#pragma once

#include <nlohmann/json.hpp>

namespace wd {
using Json = nlohmann::ordered_json;
}  // namespace wd
