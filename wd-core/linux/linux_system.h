// The Linux system services, on GIO and GTK. Trash: g_file_trash. Reveal: the file manager's
// org.freedesktop.FileManager1.ShowItems, else the folder opened. Files and links: the desktop's
// default handlers (a file that no program takes offers the desktop's chooser of programs).
// Programs: posix_spawn with an argument vector, never a shell. Clipboard: GTK on the
// user-interface thread (the default main context's owner; while no GTK loop runs, the caller
// takes the context for the call). Notifications: org.freedesktop.Notifications. Start at login:
// an XDG autostart file, $XDG_CONFIG_HOME/autostart/<app id>.desktop.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "wd-core/system_services.h"

namespace wd {

std::shared_ptr<SystemServices> new_linux_system();

// One argument of a desktop file's Exec line: quoted when it holds a reserved character (or is
// empty), with '"', '`', '$' and '\' escaped inside the quotes; '%' doubled.
std::string desktop_exec_argument(const std::string& arg);
// The Exec value: the program quoted, then each argument after one blank.
std::string desktop_exec_line(const std::string& program, const std::vector<std::string>& args);
// The autostart file's whole text.
std::string autostart_file_text(const std::string& display_name, const std::string& exec_line);

}  // namespace wd
