// What the tool's commands that play the host (host-test, `router conform`,
// the kit questions) share as owners of a guest link: an owner that keeps
// nothing of the guest's world and shows none of the link's lines (each
// command's output is its own), from which each command overrides what it
// watches. The link itself (korvex-host's GuestLink) reads the guest: the
// tool has no channel or receive loop of its own.
//
//   class Watcher final : public ToolLinkOwner { void mesh_part(...) override; };
//   kp::HostDiscovery discovery(name);              // the table the tool makes
//   if (auto made = discovery.make(); !made) ...    // another host holds the name
//   Watcher owner;
//   korvex_host::GuestLink link(owner, discovery);
//   link.set_game_id(game_id);
//   if (auto error = link.open(luid.low, luid.high)) ...;
//   every tick: link.frame(camera, true);
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "korvex/host/guest_link.hpp"
#include "korvex/host/link_owner.hpp"
#include "korvex/platform/gpu/d3d12.hpp"

namespace korvex_cli {

class ToolLinkOwner : public korvex_host::LinkOwner {
 public:
  void line(korvex_host::LineKind, const std::string&) override {}
  void status_changed(const std::string&) override {}
  std::optional<korvex_core::manifest::AntiCheat> anticheat() override { return std::nullopt; }
  std::optional<std::string> settings() override { return std::nullopt; }
  void guest_changed() override {}
  void guest_stopped() override {}
  bool takes_collision() override { return false; }
  korvex_host::ChunkIntake collision_chunk(const korvex_protocol::CollisionChunk&) override {
    return korvex_host::ChunkIntake::ignored;
  }
  korvex_host::ListIntake entity_list(const korvex_protocol::EntityList&,
                                      korvex_core::entity::EntityListAssembler&) override {
    return korvex_host::ListIntake::ignored;
  }
  bool feeds_collision() override { return false; }
  uint64_t feed_collision(korvex_core::Vec3, korvex_core::collision::ChunkWindow&, korvex_host::GuestLink&) override {
    return 0;
  }
  void remove_sources() override {}
  void mesh_part(const korvex_protocol::MeshPart&) override {}
  void mesh_texture(const korvex_protocol::MeshTexture&) override {}
  void mesh_lights(const korvex_protocol::MeshLights&) override {}
  void mesh_clear() override {}
};

// The LUID of the adapter a host would draw on (the high-performance one);
// zero when there is no adapter or device.
korvex_platform::d3d12::Luid host_adapter_luid();

}  // namespace korvex_cli
