// The system's proxy settings for the updater, as GIO's proxy resolver gives them: the desktop's
// own settings (GNOME's, through glib-networking), else libproxy's rules (the environment's
// https_proxy and no_proxy, a PAC file). The answer is handed to curl as its proxy, so what the
// desktop says counts, and "direct://" means no proxy even when the environment names one.
#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>

#include "wd-updates/net.h"

namespace wd {

// The first of the resolver's answers for `address` that curl can use: "" for "direct://", else
// the proxy's address ("socks://" read as "socks5://"). None when the lookup fails or gives
// nothing usable; curl's own rules then apply.
std::optional<std::string> gio_proxy_for(GProxyResolver* resolver, const std::string& address);

// gio_proxy_for with the system's default resolver.
ProxyLookup system_proxy_lookup();

}  // namespace wd
