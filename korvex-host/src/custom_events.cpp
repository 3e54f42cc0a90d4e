// The custom events kept for a guest.
#include "korvex/host/custom_events.hpp"

namespace korvex_host {

CustomEvents::Outcome CustomEvents::take(const std::string& name, const std::string& data) {
  auto found = events_.find(name);
  if (found != events_.end() && found->second == data) return Outcome::unchanged;
  // A full table refuses only new names; a name already kept still takes new data. The first
  // refusal has its own outcome, so the caller can report it once.
  if (found == events_.end() && events_.size() >= MAX_NAMES) {
    const bool first = !full_;
    full_ = true;
    return first ? Outcome::refused_first : Outcome::refused;
  }
  events_[name] = data;
  return Outcome::stored;
}

}  // namespace korvex_host
