// The capture's view of the rest of the kit: three process-wide pointers the
// kit's spine sets (the link, the debug switches, the platform).
#include "korvex/unreal/capture/kit_services.hpp"

#include <atomic>

namespace korvex_unreal::capture {
namespace {
std::atomic<LinkPort*> link{nullptr};
std::atomic<SwitchQuery> switches{nullptr};
std::atomic<Platform*> chosen{nullptr};
}  // namespace

void set_link_port(LinkPort* next) noexcept { link.store(next); }
void set_debug_switches(SwitchQuery query) noexcept { switches.store(query); }
void set_platform(Platform* next) noexcept { chosen.store(next); }

LinkPort* link_port() noexcept { return link.load(); }

bool debug_switch(std::string_view name) {
  const SwitchQuery query = switches.load();
  return query && query(name);
}

Platform& platform() {
  Platform* current = chosen.load();
  return current ? *current : native_platform();
}

}  // namespace korvex_unreal::capture
