// Notes: plain sentences the person should see (a damaged file set aside, a save that failed).
// Each is kept for "app:notes" and, once the event hub is attached, sent as "app:note".
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "wd-core/events.h"
#include "wd-core/json_file.h"

namespace wd {

class Notes {
 public:
  // Fills the set-once slot; later calls change nothing.
  void attach_events(std::shared_ptr<Events> events);
  // The settings file's note sink.
  void add_note(const FileNote& note);
  void add_text(const std::string& text);
  // The kept texts, oldest first; the list is left empty.
  std::vector<std::string> take_all();

 private:
  std::mutex m_;
  std::vector<std::string> texts_;
  std::shared_ptr<Events> events_;
};

}  // namespace wd
