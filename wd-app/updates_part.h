// The updates part as start-up makes it: until the updater itself is built, a part named
// "updates" that owns the updater's five channels, starts and stops at once, and answers each
// call with "Updates aren't part of this build yet.".
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "wd-core/ctx.h"
#include "wd-core/module.h"

namespace wd {

// The product's options for the updater, handed on unchanged.
struct UpdaterOptions {
  std::optional<std::string> feed;  // none: the default feed
};

// Never fails.
std::shared_ptr<Module> new_updater(std::shared_ptr<Ctx> ctx, const UpdaterOptions& options);

}  // namespace wd
