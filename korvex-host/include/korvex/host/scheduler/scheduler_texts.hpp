// Every text the scheduler node shows: its "[scheduler] " lines about stages,
// sleeps and wakes, and the sentence of a request made before setup. Written
// once; the engine's node prints and returns them as they are.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "korvex/host/scheduler/sleep_scheduler.hpp"

namespace korvex_host::scheduler::texts {

inline constexpr std::string_view NOT_SET_UP = "the scheduler isn't set up";

inline std::string awake(std::string_view router) { return fmt::format("[scheduler] {} awake", router); }

// A sleep by the RAM guard, with the free RAM it saw (one decimal).
inline std::string asleep_low_ram(std::string_view router, double free_gb) {
  return fmt::format("[scheduler] {} asleep: free RAM {:.1f} GB is low", router, free_gb);
}

// Any other sleep, with its reason ("player", or empty when the model holds
// the game awake by now).
inline std::string asleep(std::string_view router, std::string_view reason) {
  return fmt::format("[scheduler] {} asleep ({})", router, reason);
}

// A stage handed to a game: the cap without decimals ("none" without a cap),
// the scale in its shortest form (1, 0.5).
inline std::string stage(std::string_view router, const RunValues& values) {
  std::string cap = values.frame_cap > 0 ? fmt::format("{:.0f}", values.frame_cap) : std::string("none");
  return fmt::format("[scheduler] {}: frame cap {}, resolution x{}, {} priority{}", router, cap,
                     values.resolution_scale, values.low_priority ? "low" : "normal", values.eco ? ", EcoQoS" : "");
}

// The measurement worker could not be started; the node tries again at later steps.
inline std::string worker_not_started(std::string_view why) {
  return fmt::format("[scheduler] couldn't start the measurement worker ({}); games are not measured for now", why);
}

}  // namespace korvex_host::scheduler::texts
