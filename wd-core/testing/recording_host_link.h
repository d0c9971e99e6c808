// RecordingHostLink: a HostLink for tests that keeps every page event and theme it is given.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "wd-core/host_link.h"

namespace wd {

// One send_event call, copied when it came; an unset label is kept as unset, so a test can tell it
// from an empty one.
struct SentEvent {
  std::optional<std::string> label;
  std::string channel;
  std::vector<Json> args;
};

class RecordingHostLink final : public HostLink {
 public:
  void send_event(const std::optional<std::string>& label, const std::string& channel,
                  const std::vector<Json>& args) override {
    std::lock_guard lock(m_);
    events_.push_back({label, channel, args});
  }
  void set_theme(const std::string& theme) override {
    std::lock_guard lock(m_);
    themes_.push_back(theme);
  }
  // Hands out a copy made under the lock, so a test can walk the list while other threads go on
  // sending.
  std::vector<SentEvent> events() const {
    std::lock_guard lock(m_);
    return events_;
  }
  std::vector<std::string> themes() const {
    std::lock_guard lock(m_);
    return themes_;
  }

 private:
  // Guards both lists; mutable because the const getters lock it too.
  mutable std::mutex m_;
  std::vector<SentEvent> events_;
  std::vector<std::string> themes_;
};

}  // namespace wd
