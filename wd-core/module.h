// Parts and channel routing. A part (Module) owns a fixed list of channels; the registry maps
// each channel to its one owner, set once at start-up; route_call finds the owner and awaits
// its answer. Channels beginning with "@" are internal: only the caller named "@" reaches them.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "wd-core/async/task.h"
#include "wd-core/call_args.h"
#include "wd-core/json.h"
#include "wd-core/result.h"

namespace wd {

struct Ctx;

// Every part is shared and may be called from any worker at the same time: thread-safe.
class Module {
 public:
  virtual ~Module() = default;
  virtual std::string name() const = 0;
  virtual std::vector<std::string> channels() const = 0;
  virtual Task<Result<void>> start();
  // `caller`: the window label of the page that called, or "@" inside the program.
  virtual Task<Result<Json>> call(std::string channel, CallArgs args, std::string caller) = 0;
  virtual Task<void> stop();
};

class ModuleRegistry {
 public:
  // Once only: "the parts are already registered" the second time; "{c} has two owners: {a} and
  // {b}" when two parts (or one part twice) list a channel, and then nothing is registered.
  Result<void> register_parts(std::vector<std::shared_ptr<Module>> parts);
  std::shared_ptr<Module> owner_of(const std::string& channel) const;
  // In registration order; empty before registration.
  const std::vector<std::shared_ptr<Module>>& parts() const;

 private:
  struct Table {
    std::vector<std::shared_ptr<Module>> parts;
    std::unordered_map<std::string, size_t> owners;
  };
  std::atomic<const Table*> table_{nullptr};  // set once, then read without a lock
  std::atomic<bool> claimed_{false};
  std::unique_ptr<Table> owned_;
};

// Routes one call: refuses "@" channels unless the caller is "@" ("{c} is not for screens."),
// answers "No part of {app} answers {c}." when nobody owns it, else awaits the owner's call
// (an exception escaping the part answers "{c} couldn't be answered: {what}"). The registry
// must outlive the call (the context holds it).
Task<Result<Json>> route_call(const ModuleRegistry& registry, std::string channel, CallArgs args, std::string caller);

// Calls a channel from inside the program (caller "@") as a task of its own on the context's
// runtime; the answer is dropped, an error logged "{channel}: {error}" (tag "router").
void route_internal_call(const std::shared_ptr<Ctx>& ctx, std::string channel, const Json& value);

}  // namespace wd
