// The sleep model: the games are made once from the plan and the installed
// blocks; step() hands out each awake game's values once, then lets the RAM
// guard put at most one game to sleep (the last that may sleep) or, when free
// RAM isn't low, wake at most one (of those whose need fits, the one it put
// to sleep last). The player's sleep and wake override the guard. Free RAM
// that reads as NaN never counts as low and never wakes a game.
#include "korvex/host/scheduler/sleep_scheduler.hpp"

#include <algorithm>
#include <cmath>

#include "korvex/core/manifest/port.hpp"
#include "korvex/records/text_format.hpp"

namespace korvex_host::scheduler {

namespace {

using korvex::Err;
using korvex::Ok;
using korvex_core::manifest::BlockManifest;
using korvex_core::manifest::PortKind;

constexpr std::string_view NO_SUCH_GAME = "no game `{}` in this scenario";
constexpr std::string_view FOREGROUND_CANT_SLEEP = "{} can't sleep: the scenario's World or played Character is in it";
constexpr std::string_view MUST_STAY_AWAKE = "{} can't sleep: its router says it must stay awake";

// A background game without a picture of its own needs no more than this scale.
constexpr float NO_PICTURE_SCALE = 0.5F;

bool gives_layer(const BlockManifest& manifest) {
  auto ports = korvex_core::manifest::parse_ports(manifest.gives);
  return std::any_of(ports.begin(), ports.end(), [](const auto& port) { return port.kind == PortKind::layer; });
}

bool contains(const std::vector<std::string>& instances, const std::optional<std::string>& instance) {
  return instance && std::find(instances.begin(), instances.end(), *instance) != instances.end();
}

SleepGame make_game(const korvex_core::plan::PlannedGame& planned, const korvex_core::plan::WorldPlan& plan,
                    const korvex_core::registry::RouterRegistry& registry, const SleepConfig& config) {
  auto manifests = korvex_core::plan::collect_instance_block_manifests(planned.blocks, plan, registry);
  SleepGame game;
  game.router = planned.router;
  game.name = planned.name;
  game.foreground = contains(planned.blocks, plan.world) || contains(planned.blocks, plan.character);
  bool shows_picture = std::any_of(manifests.begin(), manifests.end(), gives_layer);
  // A foreground game runs uncapped, at full scale and normal priority.
  if (!game.foreground) {
    game.run.frame_cap = config.frame_cap;
    game.run.resolution_scale =
        shows_picture ? config.resolution_scale : std::min(config.resolution_scale, NO_PICTURE_SCALE);
    game.run.low_priority = config.low_priority;
    game.run.eco = config.eco;
  }
  for (const auto& manifest : manifests) {
    game.must_stay_awake = game.must_stay_awake || manifest.cost.must_stay_awake;
    game.ram_gb += manifest.cost.ram_gb;
  }
  return game;
}

// What a game takes back when it wakes: the larger of its estimate and its
// measured working set. A NaN on either side counts as missing (fmax), so a
// NaN measurement leaves the estimate.
double wake_need(const SleepGame& game) {
  double measured = game.measured ? game.measured->ram_gb : 0.0;
  return std::fmax(game.ram_gb, measured);
}

// The first game of `games` (const or not) whose router is exactly `router`.
template <class Games>
auto* first_game_of(Games& games, std::string_view router) {
  auto it = std::find_if(games.begin(), games.end(), [&](const SleepGame& g) { return g.router == router; });
  return it == games.end() ? nullptr : &*it;
}

}  // namespace

std::string_view sleep_state_word(SleepState state) {
  switch (state) {
    case SleepState::awake: return "";
    case SleepState::asleep_by_player: return "player";
    case SleepState::asleep_by_guard: return "ram guard";
  }
  return "";
}

SleepScheduler::SleepScheduler(const korvex_core::plan::WorldPlan& plan,
                               const korvex_core::registry::RouterRegistry& registry, SleepConfig config)
    : config_(config) {
  for (const auto& planned : plan.games) {
    if (planned.protocol == korvex_core::manifest::Protocol::builtin) continue;
    games_.push_back(make_game(planned, plan, registry, config_));
  }
}

const SleepGame* SleepScheduler::find(std::string_view router) const { return first_game_of(games_, router); }

SleepGame* SleepScheduler::find_mut(std::string_view router) { return first_game_of(games_, router); }

void SleepScheduler::set_measure(std::string_view router, const GameMeasure& measure) {
  if (SleepGame* game = find_mut(router)) game->measured = measure;
}

void SleepScheduler::forget_guard_sleep(std::string_view router) {
  std::erase_if(guard_stack_, [&](const std::string& entry) { return entry == router; });
}

std::vector<SleepEvent> SleepScheduler::step(double free_gb) {
  std::vector<SleepEvent> events;
  for (auto& game : games_) {
    if (game.state != SleepState::awake) continue;
    if (game.applied == game.run) continue;
    game.applied = game.run;
    events.emplace_back(Apply{game.router, game.run});
  }

  // A NaN reading compares false both here and on the waking side.
  if (free_gb < config_.low_free_gb) {
    auto last = std::find_if(games_.rbegin(), games_.rend(),
                             [](const SleepGame& g) { return g.state == SleepState::awake && g.can_sleep(); });
    if (last != games_.rend()) {
      last->state = SleepState::asleep_by_guard;
      guard_stack_.push_back(last->router);
      events.emplace_back(Slept{last->router});
    }
    return events;
  }

  // The game put to sleep last wakes first, as RAM allows; one whose need
  // doesn't fit (more than the machine has, or infinite) keeps none put to
  // sleep before it from waking.
  for (auto entry = guard_stack_.rbegin(); entry != guard_stack_.rend(); ++entry) {
    SleepGame* game = find_mut(*entry);
    double need = game ? wake_need(*game) : 0.0;
    if (!(free_gb - need >= config_.wake_free_gb)) continue;
    std::string router = std::move(*entry);
    guard_stack_.erase(std::next(entry).base());
    if (game) game->state = SleepState::awake;
    events.emplace_back(Woke{std::move(router)});
    break;
  }
  return events;
}

korvex::Result<std::vector<SleepEvent>, std::string> SleepScheduler::sleep(std::string_view router) {
  SleepGame* game = find_mut(router);
  if (!game) return Err{korvex_records::format(NO_SUCH_GAME, router)};
  if (game->foreground) return Err{korvex_records::format(FOREGROUND_CANT_SLEEP, game->name)};
  if (game->must_stay_awake) return Err{korvex_records::format(MUST_STAY_AWAKE, game->name)};
  SleepState was = game->state;
  game->state = SleepState::asleep_by_player;
  forget_guard_sleep(router);
  std::vector<SleepEvent> events;
  if (was == SleepState::awake) events.emplace_back(Slept{std::string(router)});
  return Ok{std::move(events)};
}

korvex::Result<std::vector<SleepEvent>, std::string> SleepScheduler::wake(std::string_view router) {
  SleepGame* game = find_mut(router);
  if (!game) return Err{korvex_records::format(NO_SUCH_GAME, router)};
  SleepState was = game->state;
  game->state = SleepState::awake;
  forget_guard_sleep(router);
  std::vector<SleepEvent> events;
  if (was != SleepState::awake) events.emplace_back(Woke{std::string(router)});
  return Ok{std::move(events)};
}

}  // namespace korvex_host::scheduler
