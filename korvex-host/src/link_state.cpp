// The words of the link states.
#include "korvex/host/link_state.hpp"

namespace korvex_host {

// Picks one word for a link by first match: closed outranks asleep, and a stopped guest that is
// also asleep falls through to the word for its link.
std::string_view link_state_name(LinkState state, bool asleep, bool stopped, bool showing) {
  if (state == LinkState::closed) return "error";
  if (asleep && !stopped) return "asleep";
  if (state == LinkState::connected) return showing ? "showing" : "connected";
  if (state == LinkState::lost) return "lost";
  return "waiting";
}

}  // namespace korvex_host
