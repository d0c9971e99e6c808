// HostLink: the two operations of the window host that the core itself calls: page events and
// the theme. The window host (wd-app) implements them as part of its Host; tests use
// testing/recording_host_link.h. Nothing here knows about windows or GTK.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "wd-core/json.h"

namespace wd {

class HostLink {
 public:
  virtual ~HostLink() = default;
  // Delivers a page event to one window (label) or, without a label, to every window.
  virtual void send_event(const std::optional<std::string>& label, const std::string& channel,
                          const std::vector<Json>& args) = 0;
  // "dark", "light", anything else follows the system.
  virtual void set_theme(const std::string& theme) = 0;
};

// The full window host; defined by the shell (wd-app). The core only holds it.
class Host;

}  // namespace wd
