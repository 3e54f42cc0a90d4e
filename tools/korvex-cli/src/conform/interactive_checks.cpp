// The interactive checks of the conformance run: requests no game can do,
// a block's actions on one of its own entities, playing as its character,
// and sleep and wake with the game's process suspended in between. Each
// appends at most one line; everything the game does or fails to do is a
// line, a failed suspension only a note. Requests go out through the
// conformance host's link, which takes their ids and keeps the answers.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "korvex/cli/conform/conformance_run.hpp"
#include "korvex/host/guest_link.hpp"
#include "korvex/protocol/messages.hpp"
#include "korvex/platform/processes/process.hpp"

namespace korvex_cli::conform {

namespace {

namespace kp = korvex_protocol;
namespace cf = korvex_tooling::conformance;
using korvex_core::manifest::BlockManifest;
using korvex_core::manifest::RouterManifest;

using korvex_host::GuestLink;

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

// Places the spawn on the Z axis, unrotated and unscaled; a negative z lies ahead of a test camera
// that faces -Z from the origin.
kp::Spawn spawn_at(std::uint64_t request, float z, std::string_view kind) {
  kp::Spawn spawn;
  spawn.request_id = request;
  spawn.transform.position = {0, 0, z};
  spawn.transform.rotation = {0, 0, 0, 1};
  spawn.transform.scale = {1, 1, 1};
  spawn.kind = fixed_text(kind);
  return spawn;
}

// An answer as the link keeps it: 1 done, 0 refused, -1 none (yet).
std::string probe_answer(std::string_view word, std::int64_t answer) {
  if (answer < 0) return fmt::format("{}: no answer", word);
  // The (!) is more than decoration: check_probe_requests searches the joined answers for it to
  // tell a failure.
  return answer > 0 ? fmt::format("{}: said it worked (!)", word) : fmt::format("{}: refused", word);
}

std::int64_t reply_answer(GuestLink& link, std::uint64_t request) {
  auto reply = link.take_query_reply(request);
  if (!reply) return -1;
  return reply->ok ? 1 : 0;
}

bool has_text(const std::vector<std::string>& texts, std::string_view text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

bool entity_list_arrived(const ObservationTally& tally) { return tally.entity_lists > 0; }
bool never(const ObservationTally&) { return false; }

// Gives the first match in list order. The pointer leads into the tally, so callers copy the
// entity before the tally goes.
const SeenEntity* entity_of_kind(const ObservationTally& tally, const std::vector<std::string>& kinds) {
  for (const SeenEntity& entity : tally.entities) {
    if (has_text(kinds, entity.kind)) return &entity;
  }
  return nullptr;
}

void write_input(GuestLink& link, std::uint64_t id, float move_y, std::uint64_t flags) {
  kp::InputState input{};
  input.input_id = id;
  input.move_y = move_y;
  input.flags = flags;
  link.write_input(input);
}

// Where the character stands (x, z): its pose, else its eyes while its view is in the world.
struct Standing {
  float x = 0;
  float z = 0;
  std::string_view source;
  // Speaks of the view alone: it can be true while the position comes from the pose, and it picks
  // the camera remark in the report.
  bool view_in_world = false;
};
// The pose is preferred even when a view is there; the eyes stand in only while the view is
// flagged IN_WORLD. nullopt means neither could be used.
std::optional<Standing> standing_of(GuestLink& link) {
  const auto view = link.read_view();
  const bool in_world = view && (view->flags & kp::ViewFlags::IN_WORLD) != 0;
  if (auto pose = link.read_pose()) {
    const kp::Vec3& p = pose->transform.position;
    return Standing{p.x, p.z, "its pose", in_world};
  }
  if (in_world) return Standing{view->eye.x, view->eye.z, "its eyes", true};
  return std::nullopt;
}

}  // namespace

bool check_probe_requests(ConformanceHost& host, cf::CheckReport& lines, const ConformanceWindows& windows) {
  GuestLink& link = host.link();
  // Each request takes its id from the link and keeps it here, because the answers are looked up
  // by id once the window is over.
  const std::uint64_t spawn_id = link.next_request_id();
  (void)link.send(spawn_at(spawn_id, -3, PROBE_WORD));
  kp::Action action;
  action.request_id = link.next_request_id();
  action.entity = EVERY_ENTITY;
  action.action = fixed_text(PROBE_WORD);
  (void)link.send(action);
  kp::Query query;
  query.request_id = link.next_request_id();
  query.text = std::string(kp::names::truncate_utf8(PROBE_WORD, LONGEST_PROBE_QUESTION));
  (void)link.send(query);

  // Runs the full window rather than stopping at the answers, so a game that falls over a little
  // later is still caught.
  const ObservationTally tally = tick_for(host, windows.after_probes, never);
  const std::string answers = fmt::format("{}, {}, {}", probe_answer("spawn", link.request_result(spawn_id)),
                                          probe_answer("action", link.request_result(action.request_id)),
                                          probe_answer("question", reply_answer(link, query.request_id)));
  // Being alive isn't enough: something must also have been delivered after the requests, which a
  // game that hangs wouldn't manage.
  if (link.guest_liveness() == kp::Liveness::Alive && tally.has_something()) {
    // A claim of success is what fails here. Refusals pass, and so does no answer as long as the
    // game keeps running.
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
    // Both lists are matched in full, so the port must read exactly entities. Requiring move_to or
    // stop means check_block_actions has at least one action to send once it has an entity.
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

// Finds one entity of a kind the block binds, from the lists first and by spawning if need be,
// then sends it the block's actions and judges the answers. Without a bind section kinds is empty
// and nothing can match, which ends in a note.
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
    // Copied out because the tally, and the pointer into it, end with this scope.
    if (const SeenEntity* seen = entity_of_kind(tally, kinds)) entity = *seen;
  }
  for (const std::string& kind : spawnable) {
    // Spawning is the second choice: an entity already in the lists, or found for an earlier kind,
    // ends the loop before another is sent.
    if (entity) break;
    (void)host.link().send(spawn_at(host.link().next_request_id(), -5, kind));
    const auto spawned = Clock::now();
    const std::vector<std::string> wanted = {kind};
    // Each round has a fresh tally and returns at its first entity list, so the search goes from
    // list to list until the kind turns up or spawn_search has passed.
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
    // Other actions the block declares are left alone, so the report speaks for these two at most.
    if (name != "move_to" && name != "stop") continue;
    kp::Action action;
    action.request_id = host.link().next_request_id();
    action.entity = entity->id;
    action.action = fixed_text(name);
    // The goal is one unit along +X from where the entity was seen: from (4, 0, -5) it is sent to
    // (5, 0, -5). The other five arguments are zero.
    if (name == "move_to")
      action.args = {entity->position[0] + 1, entity->position[1], entity->position[2], 0, 0, 0, 0, 0};
    (void)host.link().send(action);
    sent.emplace_back(name, action.request_id);
  }
  GuestLink& link = host.link();
  (void)tick_for(host, windows.action_answers, [&sent, &link](const ObservationTally&) {
    // A refusal is an answer too, so the wait ends as soon as no request is left at -1.
    return std::all_of(sent.begin(), sent.end(),
                       [&link](const auto& one) { return link.request_result(one.second) >= 0; });
  });
  std::vector<std::string> answers;
  bool all_done = true;
  for (const auto& [name, request] : sent) {
    const std::int64_t answer = link.request_result(request);
    const std::string_view word = answer < 0 ? "no answer" : answer > 0 ? "done" : "refused";
    all_done = all_done && answer > 0;
    answers.push_back(fmt::format("{}: {}", name, word));
  }
  const std::string detail = fmt::format("`{}` on a {}: {}", block.id, entity->kind, fmt::join(answers, ", "));
  cf::push_check_line(
      lines, all_done ? cf::passed_check_line(ACTIONS, detail) : cf::check_line_with_fix(ACTIONS, detail, ACTIONS_FIX));
}

void check_possession(ConformanceHost& host, const BlockManifest& block, cf::CheckReport& lines,
                      const ConformanceWindows& windows) {
  GuestLink& link = host.link();
  // The input ids count up from 1 to 4 on the full path, so each state written has its own. In
  // this first window the character is held but not moved, to get a starting point at rest.
  write_input(link, 1, 0, PLAYING);
  (void)tick_for(host, windows.possessed_still, never);
  const std::optional<Standing> start = standing_of(link);
  if (!start) {
    // The character is given back on this early way out too, or the game would stay possessed
    // during the checks that follow.
    write_input(link, 2, 0, 0);
    cf::push_check_line(
        lines,
        cf::check_line_with_fix(POSSESS, fmt::format("`{}`: no view or pose came while Korvex played as it", block.id),
                                NO_VIEW_FIX));
    return;
  }
  write_input(link, 2, 1.0f, PLAYING);
  (void)tick_for(host, windows.holding_forward, never);
  // Lets go of forward but stays in possession: the position is read after the character has had
  // time to stop, and before control is given back, while view and pose are still due.
  write_input(link, 3, 0, PLAYING);
  (void)tick_for(host, windows.released, never);
  // If neither pose nor view can be read any more, the start is used again; ahead is then 0 and
  // the check fails.
  const Standing end = standing_of(link).value_or(*start);
  write_input(link, 4, 0, 0);
  (void)tick_for(host, windows.given_back, never);

  // Forward is -Z, as the input's other fields are left at zero, so moving ahead lowers z: from z
  // = 2 to z = -1 is 3 m ahead. Sideways drift is shown but doesn't decide.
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
  GuestLink& link = host.link();
  const std::uint32_t pid = link.guest_pid();
  // A pid of 0 means it is unknown. Sleep hasn't been sent yet, so the game isn't left asleep by
  // this return.
  if (pid == 0) {
    cf::push_check_line(lines, cf::note_check_line(SLEEP, NO_PID));
    return;
  }
  (void)link.send(kp::Sleep{});
  (void)tick_for(host, windows.before_suspend, never);
  // The result is kept for the end; the steps after it run either way, so the resume and the Wake
  // go out even when the suspension failed.
  const bool suspended = korvex_platform::process::suspend_process(pid).has_value();
  const ObservationTally asleep = tick_for(host, windows.suspended, never);
  (void)korvex_platform::process::resume_process(pid);
  (void)link.send(kp::Wake{});
  const auto woken = Clock::now();
  // Waits for a frame if frames were coming before, since other messages alone wouldn't show that
  // the picture is back.
  const ObservationTally after = tick_for(host, windows.after_wake, [frames_expected](const ObservationTally& tally) {
    return frames_expected ? tally.frames > 0 : tally.has_something();
  });
  const bool came = frames_expected ? after.frames > 0 : after.has_something();
  // Comes before the verdict: without a real suspension neither a pass nor a failure would mean
  // anything.
  if (!suspended) {
    cf::push_check_line(lines, cf::note_check_line(SLEEP, fmt::format("couldn't suspend pid {}", pid)));
  } else if (came && link.guest_liveness() == kp::Liveness::Alive) {
    cf::push_check_line(
        lines, cf::passed_check_line(SLEEP, fmt::format("{} frames while asleep; delivering again "
                                                        "{:.1f} s after waking",
                                                        asleep.frames, Seconds(Clock::now() - woken).count())));
  } else {
    cf::push_check_line(lines, cf::check_line_with_fix(SLEEP, NOTHING_AFTER_WAKE, WAKE_FIX));
  }
}

}  // namespace korvex_cli::conform
