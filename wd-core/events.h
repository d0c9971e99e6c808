// Events: named events for in-process listeners and, unless the name begins with "@", for the
// pages (through the host). Listeners run on the emitting thread with no lock held and may
// themselves emit or listen. Once muted (quitting), no event reaches a page any more.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "wd-core/host_link.h"
#include "wd-core/json.h"

namespace wd {

class Events;

// Dropping the handle removes its listener.
class ListenerHandle {
 public:
  ListenerHandle() = default;
  ListenerHandle(std::weak_ptr<Events> hub, std::string name, uint64_t id)
      : hub_(std::move(hub)), name_(std::move(name)), id_(id) {}
  ListenerHandle(ListenerHandle&& o) noexcept { *this = std::move(o); }
  ListenerHandle& operator=(ListenerHandle&& o) noexcept;
  ~ListenerHandle() { reset(); }
  void reset();

 private:
  std::weak_ptr<Events> hub_;
  std::string name_;
  uint64_t id_ = 0;
};

// The arguments of an event or an in-program call: null gives [], an array its elements, any
// other value a list of that one value.
std::vector<Json> to_arg_list(const Json& value);

class Events : public std::enable_shared_from_this<Events> {
 public:
  using Callback = std::function<void(const std::vector<Json>& args)>;

  // host may be null (no pages: tests, or before the host exists).
  static std::shared_ptr<Events> create(std::shared_ptr<HostLink> host);

  void emit(const std::string& name, const Json& value);
  void emit_to(const std::vector<std::string>& labels, const std::string& name, const Json& value);
  [[nodiscard]] ListenerHandle listen(const std::string& name, Callback callback);
  void remove_listener(const std::string& name, uint64_t id);
  void mute();
  bool muted() const;

 private:
  explicit Events(std::shared_ptr<HostLink> host) : host_(std::move(host)) {}
  void deliver(const std::vector<std::string>* labels, const std::string& name, const Json& value);

  std::shared_ptr<HostLink> host_;
  std::mutex m_;  // the listener map; never held while a callback runs or the host delivers
  std::map<std::string, std::vector<std::pair<uint64_t, std::shared_ptr<Callback>>>> listeners_;
  std::atomic<uint64_t> next_id_{1};
  mutable std::shared_mutex mute_m_;
  bool muted_ = false;
};

}  // namespace wd
