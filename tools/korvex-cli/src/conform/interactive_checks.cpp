// The interactive checks of the conformance run: requests no game can do,
// a block's actions on one of its own entities, playing as its character,
// and sleep and wake with the game's process suspended in between. Each
// appends at most one line; everything the game does or fails to do is a
// line, a failed suspension only a note.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "korvex/cli/conform/conformance_run.hpp"
#include "korvex/protocol/channel.hpp"
#include "korvex/protocol/messages.hpp"
#include "korvex/win/process.hpp"

namespace korvex_cli::conform {

namespace {

namespace kp = korvex_protocol;
namespace cf = korvex_core::conformance;
using korvex_core::manifest::BlockManifest;
using korvex_core::manifest::RouterManifest;

constexpr std::uint64_t PROBE_SPAWN = 9001;
constexpr std::uint64_t PROBE_ACTION = 9002;
constexpr std::uint64_t PROBE_QUESTION = 9003;
constexpr std::uint64_t ACTION_SPAWN = 9101;
constexpr std::uint64_t FIRST_ACTION = 9200;
constexpr std::string_view PROBE_WORD = "korvex-conformance-nothing";
constexpr std::size_t LONGEST_PROBE_QUESTION = 100;
constexpr std::uint64_t EVERY_ENTITY = 18446744073709551615ULL;
// InputFlags::POSSESSED together with flag bit 1.
constexpr std::uint64_t PLAYING = 3;
constexpr float FAR_ENOUGH_AHEAD = 0.5f;

constexpr std::string_view REQUESTS = "requests it can't do";
constexpr std::string_view REQUESTS_WORKED_FIX = "answer ok = 0 for what the router can't do";
constexpr std::string_view REQUESTS_STOPPED_FIX = "unknown kinds, entities and commands must be refused, not crash";
constexpr std::string_view ACTIONS = "its actions";
constexpr std::string_view ACTIONS_FIX =
    "answer every action the block declares (`actions` in router.toml) with ActionResult ok = 1 when it's done; "
    "declare only what the game can do";
constexpr std::string_view POSSESS = "possess";
constexpr std::string_view NO_VIEW_FIX =
    "while possessed (InputFlags::POSSESSED), send the character's View (eyes, IN_WORLD) and Pose every frame";
constexpr std::string_view MOVE_FIX =
    "move the character from InputState's move_x / move_y, relative to its look yaw (docs/protocol.md)";
constexpr std::string_view FOLLOWS_EYES = "; Korvex's camera follows its eyes";
constexpr std::string_view ORBITS_POSE = "; it sends no view, so Korvex's camera orbits its pose";
constexpr std::string_view SLEEP = "survives sleep and wake";
constexpr std::string_view NO_PID = "the game didn't say its process id";
constexpr std::string_view NOTHING_AFTER_WAKE = "nothing came in 15 s after waking";
constexpr std::string_view WAKE_FIX =
    "on Wake, reset the host heartbeat watch and carry on (docs/protocol.md, Sleep and stage mode)";

kp::FixedText64 fixed_text(std::string_view text) {
  kp::FixedText64 field{};
  kp::names::write_fixed(field, text);
  return field;
}

kp::Spawn spawn_at(std::uint64_t request, float z, std::string_view kind) {
  kp::Spawn spawn;
  spawn.request_id = request;
  spawn.transform.position = {0, 0, z};
  spawn.transform.rotation = {0, 0, 0, 1};
  spawn.transform.scale = {1, 1, 1};
  spawn.kind = fixed_text(kind);
  return spawn;
}

const RequestAnswer* first_answer(const std::vector<RequestAnswer>& answers, std::uint64_t request) {
  auto found = std::find_if(answers.begin(), answers.end(),
                            [request](const RequestAnswer& answer) { return answer.request_id == request; });
  return found == answers.end() ? nullptr : &*found;
}

std::string probe_answer(std::string_view word, const RequestAnswer* answer) {
  if (answer == nullptr) return fmt::format("{}: no answer", word);
  return answer->ok ? fmt::format("{}: said it worked (!)", word) : fmt::format("{}: refused", word);
}

bool has_text(const std::vector<std::string>& texts, std::string_view text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

bool entity_list_arrived(const ObservationTally& tally) { return tally.entity_lists > 0; }
bool never(const ObservationTally&) { return false; }

const SeenEntity* entity_of_kind(const ObservationTally& tally, const std::vector<std::string>& kinds) {
  for (const SeenEntity& entity : tally.entities) {
    if (has_text(kinds, entity.kind)) return &entity;
  }
  return nullptr;
}

void write_input(kp::Channel& channel, std::uint64_t id, float move_y, std::uint64_t flags) {
  kp::InputState input{};
  input.input_id = id;
  input.move_y = move_y;
  input.flags = flags;
  channel.write_input(input);
}

// Where the character stands (x, z): its pose, else its eyes while its view is in the world.
struct Standing {
  float x = 0;
  float z = 0;
  std::string_view source;
  bool view_in_world = false;
};
std::optional<Standing> standing_of(kp::Channel& channel) {
  const auto view = channel.read_view();
  const bool in_world = view && (view->value.flags & kp::ViewFlags::IN_WORLD) != 0;
  if (auto pose = channel.read_pose()) {
    const kp::Vec3& p = pose->value.transform.position;
    return Standing{p.x, p.z, "its pose", in_world};
  }
  if (in_world) return Standing{view->value.eye.x, view->value.eye.z, "its eyes", true};
  return std::nullopt;
}

}  // namespace

bool check_probe_requests(ConformanceHost& host, cf::CheckReport& lines, const ConformanceWindows& windows) {
  kp::Channel& channel = host.channel();
  (void)channel.send(spawn_at(PROBE_SPAWN, -3, PROBE_WORD));
  kp::Action action;
  action.request_id = PROBE_ACTION;
  action.entity = EVERY_ENTITY;
  action.action = fixed_text(PROBE_WORD);
  (void)channel.send(action);
  kp::Query query;
  query.request_id = PROBE_QUESTION;
  query.text = std::string(kp::names::truncate_utf8(PROBE_WORD, LONGEST_PROBE_QUESTION));
  (void)channel.send(query);

  const ObservationTally tally = tick_for(host, windows.after_probes, never);
  const std::string answers =
      fmt::format("{}, {}, {}", probe_answer("spawn", first_answer(tally.action_results, PROBE_SPAWN)),
                  probe_answer("action", first_answer(tally.action_results, PROBE_ACTION)),
                  probe_answer("question", first_answer(tally.query_replies, PROBE_QUESTION)));
  if (channel.guest_alive() == kp::Liveness::Alive && tally.has_something()) {
    if (answers.find("(!)") != std::string::npos) {
      cf::push_check_line(lines, cf::check_line_with_fix(REQUESTS, answers, REQUESTS_WORKED_FIX));
    } else {
      cf::push_check_line(lines, cf::passed_check_line(REQUESTS, fmt::format("still running; {}", answers)));
    }
  } else {
    cf::push_check_line(lines,
                        cf::check_line_with_fix(REQUESTS, fmt::format("the game stopped after them ({})", answers),
                                                REQUESTS_STOPPED_FIX));
  }
  return tally.frames > 0;
}

const BlockManifest* actions_block(const RouterManifest& manifest) {
  for (const BlockManifest& block : manifest.block) {
    if (has_text(block.gives, "entities") && (has_text(block.actions, "move_to") || has_text(block.actions, "stop"))) {
      return &block;
    }
  }
  return nullptr;
}

const BlockManifest* possession_block(const RouterManifest& manifest) {
  for (const BlockManifest& block : manifest.block) {
    if (block.kind == "character" && has_text(block.needs, "input")) return &block;
  }
  return nullptr;
}

void check_block_actions(ConformanceHost& host, const BlockManifest& block, cf::CheckReport& lines,
                         const ConformanceWindows& windows) {
  std::vector<std::string> kinds;
  std::vector<std::string> spawnable;
  if (block.bind) {
    for (const auto& rule : block.bind->entity) {
      kinds.push_back(rule.kind);
      if (rule.spawn) spawnable.push_back(rule.kind);
    }
  }
  std::optional<SeenEntity> entity;
  {
    const ObservationTally tally = tick_for(host, windows.finding_entity, entity_list_arrived);
    if (const SeenEntity* seen = entity_of_kind(tally, kinds)) entity = *seen;
  }
  for (const std::string& kind : spawnable) {
    if (entity) break;
    (void)host.channel().send(spawn_at(ACTION_SPAWN, -5, kind));
    const auto spawned = Clock::now();
    const std::vector<std::string> wanted = {kind};
    while (!entity && Clock::now() - spawned < windows.spawn_search) {
      const ObservationTally tally = tick_for(host, windows.spawn_try, entity_list_arrived);
      if (const SeenEntity* seen = entity_of_kind(tally, wanted)) entity = *seen;
    }
  }
  if (!entity) {
    cf::push_check_line(
        lines, cf::note_check_line(ACTIONS, fmt::format("`{}`: none of its entities came near Korvex's camera, and it "
                                                        "spawns none, so its actions weren't tried",
                                                        block.id)));
    return;
  }

  std::vector<std::pair<std::string, std::uint64_t>> sent;  // action, request id
  for (const std::string& name : block.actions) {
    if (name != "move_to" && name != "stop") continue;
    kp::Action action;
    action.request_id = FIRST_ACTION + sent.size();
    action.entity = entity->id;
    action.action = fixed_text(name);
    if (name == "move_to")
      action.args = {entity->position[0] + 1, entity->position[1], entity->position[2], 0, 0, 0, 0, 0};
    (void)host.channel().send(action);
    sent.emplace_back(name, action.request_id);
  }
  const ObservationTally tally = tick_for(host, windows.action_answers, [&sent](const ObservationTally& seen) {
    return std::all_of(sent.begin(), sent.end(),
                       [&seen](const auto& one) { return first_answer(seen.action_results, one.second) != nullptr; });
  });
  std::vector<std::string> answers;
  bool all_done = true;
  for (const auto& [name, request] : sent) {
    const RequestAnswer* answer = first_answer(tally.action_results, request);
    const std::string_view word = answer == nullptr ? "no answer" : answer->ok ? "done" : "refused";
    all_done = all_done && answer != nullptr && answer->ok;
    answers.push_back(fmt::format("{}: {}", name, word));
  }
  const std::string detail = fmt::format("`{}` on a {}: {}", block.id, entity->kind, fmt::join(answers, ", "));
  cf::push_check_line(
      lines, all_done ? cf::passed_check_line(ACTIONS, detail) : cf::check_line_with_fix(ACTIONS, detail, ACTIONS_FIX));
}

void check_possession(ConformanceHost& host, const BlockManifest& block, cf::CheckReport& lines,
                      const ConformanceWindows& windows) {
  kp::Channel& channel = host.channel();
  write_input(channel, 1, 0, PLAYING);
  (void)tick_for(host, windows.possessed_still, never);
  const std::optional<Standing> start = standing_of(channel);
  if (!start) {
    write_input(channel, 2, 0, 0);
    cf::push_check_line(
        lines,
        cf::check_line_with_fix(POSSESS, fmt::format("`{}`: no view or pose came while Korvex played as it", block.id),
                                NO_VIEW_FIX));
    return;
  }
  write_input(channel, 2, 1.0f, PLAYING);
  (void)tick_for(host, windows.holding_forward, never);
  write_input(channel, 3, 0, PLAYING);
  (void)tick_for(host, windows.released, never);
  const Standing end = standing_of(channel).value_or(*start);
  write_input(channel, 4, 0, 0);
  (void)tick_for(host, windows.given_back, never);

  const float ahead = start->z - end.z;
  const float sideways = std::fabs(end.x - start->x);
  const std::string detail =
      fmt::format("`{}`: holding forward for 1.5 s moved {} {:.2f} m ahead ({:.2f} m sideways){}", block.id,
                  start->source, ahead, sideways, start->view_in_world ? FOLLOWS_EYES : ORBITS_POSE);
  cf::push_check_line(lines, ahead >= FAR_ENOUGH_AHEAD ? cf::passed_check_line(POSSESS, detail)
                                                       : cf::check_line_with_fix(POSSESS, detail, MOVE_FIX));
}

void check_sleep_and_wake(ConformanceHost& host, bool frames_expected, cf::CheckReport& lines,
                          const ConformanceWindows& windows) {
  kp::Channel& channel = host.channel();
  const std::uint32_t pid = channel.guest_pid();
  if (pid == 0) {
    cf::push_check_line(lines, cf::note_check_line(SLEEP, NO_PID));
    return;
  }
  (void)channel.send(kp::Sleep{});
  (void)tick_for(host, windows.before_suspend, never);
  const bool suspended = korvex_win::process::suspend_process(pid).has_value();
  const ObservationTally asleep = tick_for(host, windows.suspended, never);
  (void)korvex_win::process::resume_process(pid);
  (void)channel.send(kp::Wake{});
  const auto woken = Clock::now();
  const ObservationTally after = tick_for(host, windows.after_wake, [frames_expected](const ObservationTally& tally) {
    return frames_expected ? tally.frames > 0 : tally.has_something();
  });
  const bool came = frames_expected ? after.frames > 0 : after.has_something();
  if (!suspended) {
    cf::push_check_line(lines, cf::note_check_line(SLEEP, fmt::format("couldn't suspend pid {}", pid)));
  } else if (came && channel.guest_alive() == kp::Liveness::Alive) {
    cf::push_check_line(
        lines, cf::passed_check_line(SLEEP, fmt::format("{} frames while asleep; delivering again "
                                                        "{:.1f} s after waking",
                                                        asleep.frames, Seconds(Clock::now() - woken).count())));
  } else {
    cf::push_check_line(lines, cf::check_line_with_fix(SLEEP, NOTHING_AFTER_WAKE, WAKE_FIX));
  }
}

}  // namespace korvex_cli::conform
