// The link state's own operations: its making with the standard discovery
// table, the status text (logged when it changes), the anchor as the world
// side reads it and the window put back where the link found it.
#include "link.hpp"

#include "korvex/protocol/names.hpp"
#include "log.hpp"
#include "texts.hpp"

namespace korvex_unreal {

namespace kp = korvex_protocol;

KitLink::KitLink(std::string id) : game_id(std::move(id)), discovery_name(kp::names::DISCOVERY_NAME) {}

void set_status(KitLink& link, const std::string& text) {
  link.status.use([&](std::string& current, bool poisoned) {
    if (poisoned || current == text) return;
    log_fmt(texts::STATUS_LINE, text);
    current = text;
  });
}

std::string status_text(KitLink& link) {
  return link.status.use([](std::string& current, bool poisoned) { return poisoned ? std::string() : current; });
}

std::optional<KitAnchor> read_anchor(KitLink& link) {
  return link.anchor.use(
      [](std::optional<KitAnchor>& anchor, bool poisoned) { return poisoned ? std::nullopt : anchor; });
}

void return_window(KitLink& link) {
  link.window.use([](std::optional<WindowPlace>& place, bool poisoned) {
    if (poisoned || !place) return;
    const WindowPlace was = *place;
    place.reset();
    (void)korvex_platform::window::move_window(was.window, was.rect.left, was.rect.top);
    log_line(texts::WINDOW_BACK);
  });
}

}  // namespace korvex_unreal
