/*
 * Texts collect under one mutex until take_all empties the list; those added before a hub is
 * attached are kept but not sent.
 */
#include "wd-core/notes.h"

namespace wd {

void Notes::attach_events(std::shared_ptr<Events> events) {
  std::lock_guard lock(m_);
  if (!events_) events_ = std::move(events);
}

void Notes::add_note(const FileNote& note) { add_text(note.text); }

void Notes::add_text(const std::string& text) {
  std::shared_ptr<Events> events;
  {
    std::lock_guard lock(m_);
    texts_.push_back(text);
    events = events_;
  }
  // Sent after the lock is released, so a listener may call back into Notes.
  if (events) events->emit("app:note", Json::array({text}));
}

std::vector<std::string> Notes::take_all() {
  std::lock_guard lock(m_);
  return std::exchange(texts_, {});
}

}  // namespace wd
