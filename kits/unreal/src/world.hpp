// The world side: the entity list pass (entities reported one by one, sent as
// one list when the pass closes) and the collision traces that feed the
// sampler, behind one world lock. Every operation but the statistics needs
// the link; the world is made by the first operation that needs it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvex_unreal::world {

// id; position x, y, z; pitch, yaw, roll; bounds min x, y, z and max x, y, z;
// health; max health (game units and degrees), then the team.
void add_entity(std::string_view kind, std::string_view name, std::uint64_t id, const std::array<double, 14>& values,
                std::uint32_t team);
void entities_done();

// Game x, game y, the z to trace from and the z to trace to.
std::optional<std::array<double, 4>> next_trace();
void trace_hit(double height);

std::string stats_text();

}  // namespace korvex_unreal::world
