// Ctx: the context every part and the shell share, built once at start-up. Its members are
// fixed afterwards and each does its own locking, so the context needs no lock.
#pragma once

#include <memory>
#include <string>

#include "wd-core/app_info.h"
#include "wd-core/async/runtime.h"
#include "wd-core/events.h"
#include "wd-core/file_access.h"
#include "wd-core/folders.h"
#include "wd-core/host_link.h"
#include "wd-core/json_file.h"
#include "wd-core/module.h"
#include "wd-core/notes.h"
#include "wd-core/secrets.h"
#include "wd-core/status.h"
#include "wd-core/system_services.h"

namespace wd {

class FakeSystem;

struct Ctx {
  std::shared_ptr<Runtime> runtime;
  AppInfo app;
  std::string version;  // app.version
  Folders folders;
  std::shared_ptr<JsonFile> settings;
  std::shared_ptr<Events> events;
  std::shared_ptr<Notes> notes;
  std::shared_ptr<FileAccess> file_access;
  std::shared_ptr<Host> host;            // the window host (wd-app); may be null in tests
  std::shared_ptr<HostLink> host_link;   // the same object seen as the core sees it
  std::shared_ptr<SystemServices> system;
  std::shared_ptr<Secrets> secrets;
  std::shared_ptr<Status> status;
  std::shared_ptr<ModuleRegistry> registry;

  // Sets host and host_link from one object of the shell's Host type (which derives from
  // HostLink); called where that type is complete.
  template <class H>
  void set_host(std::shared_ptr<H> h) {
    host_link = h;
    host = std::move(h);
  }

  bool selftest() const { return folders.selftest_base.has_value(); }

  // The fake system services of self-test mode; stops the program with "not a test's Ctx"
  // when the context holds other services (a programming error).
  FakeSystem& as_test() const;
};

}  // namespace wd
