/*
 * Delivers a named event to the pages through the host, then to the in-process listeners
 * registered under exactly that name. Both emit forms end in deliver, which turns the value into
 * an argument list once and hands the same list to both sides. A handle holds only a weak
 * reference to its hub, so either of the two may be destroyed first. Muting stops the page side
 * alone; listeners still get their events.
 */
#include "wd-core/events.h"

namespace wd {

// Removes the listener held so far before taking over the other one. The source ends with id 0,
// which marks an empty handle, so its destructor removes nothing.
ListenerHandle& ListenerHandle::operator=(ListenerHandle&& o) noexcept {
  if (this != &o) {
    reset();
    hub_ = std::move(o.hub_);
    name_ = std::move(o.name_);
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

void ListenerHandle::reset() {
  if (id_ == 0) return;
  if (auto hub = hub_.lock()) hub->remove_listener(name_, id_);
  id_ = 0;
  hub_.reset();
}

std::vector<Json> to_arg_list(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_array()) return {value.begin(), value.end()};
  return {value};
}

std::shared_ptr<Events> Events::create(std::shared_ptr<HostLink> host) {
  return std::shared_ptr<Events>(new Events(std::move(host)));
}

void Events::emit(const std::string& name, const Json& value) { deliver(nullptr, name, value); }

void Events::emit_to(const std::vector<std::string>& labels, const std::string& name, const Json& value) {
  deliver(&labels, name, value);
}

void Events::deliver(const std::vector<std::string>* labels, const std::string& name, const Json& value) {
  std::vector<Json> args = to_arg_list(value);
  bool internal = !name.empty() && name[0] == '@';
  if (!internal && host_ && !muted()) {
    if (labels) {
      for (const auto& label : *labels) host_->send_event(label, name, args);
    } else {
      host_->send_event(std::nullopt, name, args);
    }
  }
  // Copying the shared pointers keeps a callback alive when it is removed during this round; it
  // then still runs this once.
  std::vector<std::shared_ptr<Callback>> callbacks;
  {
    std::lock_guard lock(m_);
    auto it = listeners_.find(name);
    if (it != listeners_.end())
      for (auto& [id, cb] : it->second) callbacks.push_back(cb);
  }
  for (auto& cb : callbacks) (*cb)(args);
}

ListenerHandle Events::listen(const std::string& name, Callback callback) {
  uint64_t id = next_id_.fetch_add(1);
  {
    std::lock_guard lock(m_);
    listeners_[name].emplace_back(id, std::make_shared<Callback>(std::move(callback)));
  }
  return ListenerHandle(weak_from_this(), name, id);
}

void Events::remove_listener(const std::string& name, uint64_t id) {
  std::lock_guard lock(m_);
  auto it = listeners_.find(name);
  if (it == listeners_.end()) return;
  std::erase_if(it->second, [id](const auto& entry) { return entry.first == id; });
  if (it->second.empty()) listeners_.erase(it);
}

void Events::mute() {
  std::unique_lock lock(mute_m_);
  muted_ = true;
}

bool Events::muted() const {
  std::shared_lock lock(mute_m_);
  return muted_;
}

}  // namespace wd
