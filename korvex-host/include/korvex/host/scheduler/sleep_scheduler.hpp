// The sleep model of a scenario being played: for every game that runs beside
// the host, how it runs in the background (frame cap, resolution scale,
// priority, efficiency mode), whether the player may put it to sleep, and when
// the RAM guard puts one to sleep and wakes it again. Plain data, no threads,
// timers or engine calls: the scheduler node hands it readings and requests on
// the engine's main thread and carries out the SleepEvents it returns, in order.
// The model records a game's new state when it makes the event.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "korvex/core/plan/world_plan.hpp"
#include "korvex/core/registry/router_registry.hpp"
#include "korvex/result.hpp"

namespace korvex_host::scheduler {

// The rules the scheduler node gives at setup; NODE_SLEEP_CONFIG holds its values.
struct SleepConfig {
  double low_free_gb = 0;      // below this much free RAM the guard puts a game to sleep
  double wake_free_gb = 0;     // free RAM that must remain after a woken game takes back its need
  float frame_cap = 0;         // frames per second of a background game
  float resolution_scale = 1;  // resolution scale of a background game that shows a picture
  bool low_priority = false;   // background games run at low process priority
  bool eco = false;            // background games run in the system's efficiency mode
  bool operator==(const SleepConfig&) const = default;
};

inline constexpr SleepConfig NODE_SLEEP_CONFIG{.low_free_gb = 1.5,
                                               .wake_free_gb = 3.0,
                                               .frame_cap = 30.0F,
                                               .resolution_scale = 1.0F,
                                               .low_priority = true,
                                               .eco = true};

enum class SleepState { awake, asleep_by_player, asleep_by_guard };

// How a state is reported: "" (awake), "player" or "ram guard".
std::string_view sleep_state_word(SleepState state);

// The node's measurement of a game's process.
struct GameMeasure {
  double ram_gb = 0;   // working set
  double vram_gb = 0;  // dedicated GPU memory
  double cpu_pct = 0;
  bool operator==(const GameMeasure&) const = default;
};

// The four values a game runs with while awake. A frame cap of 0 means no cap.
// Compared field by field, floats for equality.
struct RunValues {
  float frame_cap = 0;
  float resolution_scale = 1;
  bool low_priority = false;
  bool eco = false;
  bool operator==(const RunValues&) const = default;
};

struct SleepGame {
  std::string router;  // the key every operation finds the game by
  std::string name;    // the game's display name, for the "can't sleep" sentences
  bool foreground = false;
  bool must_stay_awake = false;
  SleepState state = SleepState::awake;
  RunValues run;      // the values it runs with while awake
  double ram_gb = 0;  // the estimate: the sum of its blocks' `cost.ram_gb`
  std::optional<GameMeasure> measured;
  std::optional<RunValues> applied;  // what the last Apply handed out

  bool can_sleep() const { return !foreground && !must_stay_awake; }
  const RunValues& values() const { return run; }
};

// Run the game with these values.
struct Apply {
  std::string router;
  RunValues values;
  bool operator==(const Apply&) const = default;
};
// The game has been put to sleep.
struct Slept {
  std::string router;
  bool operator==(const Slept&) const = default;
};
// The game has been woken.
struct Woke {
  std::string router;
  bool operator==(const Woke&) const = default;
};
using SleepEvent = std::variant<Apply, Slept, Woke>;

class SleepScheduler {
 public:
  // One game for every game of the plan that isn't built into the host, in
  // the plan's order; the list never changes afterwards.
  SleepScheduler(const korvex_core::plan::WorldPlan& plan, const korvex_core::registry::RouterRegistry& registry,
                 SleepConfig config);

  // The first game whose router is exactly `router`, or null.
  const SleepGame* find(std::string_view router) const;
  // Keeps the latest measurement of a game; a router no game has is ignored.
  void set_measure(std::string_view router, const GameMeasure& measure);
  // One tick: every awake game's values when they weren't handed out yet, then
  // at most one game put to sleep or woken by the RAM guard.
  std::vector<SleepEvent> step(double free_gb);
  // The player's requests: an empty list or one event, or the sentence why not.
  korvex::Result<std::vector<SleepEvent>, std::string> sleep(std::string_view router);
  korvex::Result<std::vector<SleepEvent>, std::string> wake(std::string_view router);

  const std::vector<SleepGame>& games() const { return games_; }
  // The routers the guard put to sleep, the latest last.
  const std::vector<std::string>& guard_stack() const { return guard_stack_; }
  const SleepConfig& config() const { return config_; }

 private:
  SleepGame* find_mut(std::string_view router);
  void forget_guard_sleep(std::string_view router);

  std::vector<SleepGame> games_;
  std::vector<std::string> guard_stack_;
  SleepConfig config_;
};

}  // namespace korvex_host::scheduler
