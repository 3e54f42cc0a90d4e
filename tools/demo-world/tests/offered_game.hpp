// A host's offer of a game, made inside the test program: a discovery table of
// its own, the game's channel (ready, naming the adapter the host draws on)
// and the guest connected to it, or the first failure's text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "korvex/base/system.hpp"
#include "korvex/guest/guest.hpp"
#include "korvex/protocol/channel.hpp"
#include "korvex/protocol/discovery.hpp"
#include "korvex/protocol/names.hpp"

namespace korvex_demo_world::testing {

struct OfferedGame {
  std::optional<korvex_protocol::Discovery> discovery;
  std::optional<korvex_protocol::Channel> channel;
  std::optional<korvex_guest::Guest> guest;
  std::string error;  // empty once the guest is connected
};

// `what` makes the names the test's own; `adapter_low`/`adapter_high` the
// host's adapter (zero: none).
inline OfferedGame offer_game(std::string_view what, std::uint32_t adapter_low = 0, std::int32_t adapter_high = 0) {
  namespace kp = korvex_protocol;
  OfferedGame offered;
  const std::string pid = std::to_string(korvex_base::system::current_process_id());
  const std::string discovery_name = "Local\\Korvex_Discovery_demo_world_" + std::string(what) + "_" + pid;
  const std::string game = "demo-world." + std::string(what) + "." + pid;
  auto discovery = kp::Discovery::create(discovery_name);
  if (!discovery) return {std::nullopt, std::nullopt, std::nullopt, discovery.error().text()};
  offered.discovery.emplace(std::move(*discovery));
  auto channel = kp::Channel::create(kp::names::channel_name(game, korvex_base::system::current_process_id()), game);
  if (!channel) return {std::move(offered.discovery), std::nullopt, std::nullopt, channel.error().text()};
  offered.channel.emplace(std::move(*channel));
  offered.channel->set_adapter_luid(adapter_low, adapter_high);
  offered.channel->set_host_state(kp::HostState::Ready);
  if (!offered.discovery->register_entry(game, 0, offered.channel->name())) {
    offered.error = "the game could not be offered in the discovery table";
    return offered;
  }
  korvex_guest::GuestConfig config = korvex_guest::GuestConfig::make(game);
  config.discovery_name = discovery_name;
  auto guest = korvex_guest::Guest::try_connect(config);
  if (!guest) {
    offered.error = guest.error();
    return offered;
  }
  offered.guest.emplace(std::move(*guest));
  return offered;
}

}  // namespace korvex_demo_world::testing
