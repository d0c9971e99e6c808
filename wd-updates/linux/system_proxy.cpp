/*
 * Turns the answers of a GIO proxy resolver into one proxy string for curl. gio_proxy_for passes
 * them through for_curl in the resolver's order and stops at the first that gives a value.
 */
#include "wd-updates/linux/system_proxy.h"

#include <string_view>

namespace wd {

namespace {

// Proxy kinds curl knows, by the scheme GIO writes.
std::optional<std::string> for_curl(std::string_view proxy) {
  if (proxy == "direct://") return std::string();
  size_t colon = proxy.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view scheme = proxy.substr(0, colon);
  std::string_view rest = proxy.substr(colon);
  if (scheme == "socks") return "socks5" + std::string(rest);
  for (std::string_view known : {"http", "https", "socks4", "socks4a", "socks5", "socks5h"}) {
    if (scheme == known) return std::string(proxy);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> gio_proxy_for(GProxyResolver* resolver, const std::string& address) {
  if (!resolver) return std::nullopt;
  GError* error = nullptr;
  gchar** proxies = g_proxy_resolver_lookup(resolver, address.c_str(), nullptr, &error);
  if (!proxies) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  std::optional<std::string> out;
  for (gchar** p = proxies; *p && !out; ++p) out = for_curl(*p);
  g_strfreev(proxies);
  return out;
}

ProxyLookup system_proxy_lookup() {
  return [](const std::string& address) { return gio_proxy_for(g_proxy_resolver_get_default(), address); };
}

}  // namespace wd
