// The desktop's notices that the program takes part in: the end of the session (the session
// manager on the session bus, logind's shutdown and sleep on the system bus) and display changes
// (GDK's monitor signals). Where a bus or a service is missing, one log line says so and the
// program goes on. Call on the user-interface thread, after gtk_init.
#pragma once

#include <memory>
#include <string>

#include "wd-app/display_changes.h"
#include "wd-app/session_end.h"
#include "wd-core/ctx.h"

namespace wd {

struct SessionWatch {
  std::shared_ptr<SessionEnd> end;
  std::shared_ptr<Runtime> runtime;
  std::string app_id;        // the name the session manager knows the program by
  std::string display_name;  // who holds the inhibits
};

// Registers with org.gnome.SessionManager (a query to end the session answers no and inhibits
// logging out while busy; the end runs the session end's steps) and takes a logind delay
// inhibitor for shutdown and sleep.
void watch_session_end(SessionWatch watch);
// "@displays" through ctx's events, 700 ms after the first monitor change of a burst.
void watch_display_changes(std::shared_ptr<Events> events, std::shared_ptr<Runtime> runtime);

// Both, for the program's own context: the session end with the quit pieces' steps.
void watch_desktop_notices(const std::shared_ptr<Ctx>& ctx);

}  // namespace wd
