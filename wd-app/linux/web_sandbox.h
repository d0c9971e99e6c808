// WebKit's sandbox for the web processes, which decode the person's media and pictures: each web
// process runs inside bubblewrap (/usr/bin/bwrap, with xdg-dbus-proxy for its D-Bus), with no
// network of its own and only the files WebKit binds in. Pages, channel calls and local files
// still arrive through the program's scheme and the loopback file server.
//
// Where the sandbox can't start (no bubblewrap, or a container without user namespaces) a web
// process would not start at all, so the sandbox is tried first with a short bubblewrap run of
// the same kinds of namespace; when that fails, one log line says why and the pages run without.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace wd {

struct SandboxTools {
  std::string bwrap = "/usr/bin/bwrap";             // where WebKit runs them from
  std::string dbus_proxy = "/usr/bin/xdg-dbus-proxy";
};

// Why the sandbox can't start here ("bubblewrap isn't installed", "bubblewrap couldn't make
// its namespaces (exit code 1)"), or none when it can.
std::optional<std::string> web_sandbox_blocker(const SandboxTools& tools = {});

// Turns the sandbox on for the context, or logs "[app] the pages run without a sandbox: why".
// Must run before the context's first web view is made. Answers whether it is on.
bool enable_web_sandbox(WebKitWebContext* context, const SandboxTools& tools = {});

}  // namespace wd
