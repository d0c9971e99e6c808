// The Linux system services. Opening links and files goes through GIO's default handlers
// (g_app_info_launch_default_for_uri). The other operations (trash, reveal, run, clipboard,
// notifications, start at login) are not written yet: each answers the failure
// "That isn't available on this system yet." (reveal and notify log it with their tags).
#pragma once

#include <memory>

#include "wd-core/system_services.h"

namespace wd {

std::shared_ptr<SystemServices> new_linux_system();

}  // namespace wd
