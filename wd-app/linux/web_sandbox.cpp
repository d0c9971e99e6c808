/*
 * Tries bubblewrap out before WebKit is told to rely on it. web_sandbox_blocker checks that both
 * tools can be executed, then runs a harmless command in fresh namespaces and turns any failure
 * into a readable reason. enable_web_sandbox logs that reason and leaves the context unchanged, or
 * switches the sandbox on when there is none.
 */
#include "wd-app/linux/web_sandbox.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "wd-core/log.h"

extern char** environ;

namespace wd {

std::optional<std::string> web_sandbox_blocker(const SandboxTools& tools) {
  if (::access(tools.bwrap.c_str(), X_OK) != 0) return "bubblewrap isn't installed (" + tools.bwrap + ")";
  if (::access(tools.dbus_proxy.c_str(), X_OK) != 0) return "xdg-dbus-proxy isn't installed (" + tools.dbus_proxy + ")";
  // The namespaces WebKit asks bubblewrap for, around a program that does nothing.
  std::vector<std::string> args = {tools.bwrap,      "--unshare-user-try", "--unshare-pid", "--unshare-ipc",
                                   "--unshare-uts",  "--unshare-net",      "--die-with-parent",
                                   "--ro-bind",      "/",                  "/",
                                   "/bin/true"};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must stay unchanged until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int started = ::posix_spawn(&pid, tools.bwrap.c_str(), &quiet, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  // posix_spawn returns its error number directly, so errno isn't consulted here.
  if (started != 0) return "bubblewrap didn't start: " + std::string(std::strerror(started));
  int status = 0;
  // A signal can interrupt the wait, which is then taken up again; waiting also reaps the child.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return "bubblewrap went missing: " + std::string(std::strerror(errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  if (WIFEXITED(status))
    return "bubblewrap couldn't make its namespaces (exit code " + std::to_string(WEXITSTATUS(status)) + ")";
  return "bubblewrap couldn't make its namespaces (signal " + std::to_string(WTERMSIG(status)) + ")";
}

bool enable_web_sandbox(WebKitWebContext* context, const SandboxTools& tools) {
  if (auto why = web_sandbox_blocker(tools)) {
    log_line("app", "the pages run without a sandbox: " + *why);
    return false;
  }
  // WebKit requires this before the context starts its first web process.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  return true;
}

}  // namespace wd
