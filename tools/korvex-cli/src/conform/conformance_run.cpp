// The conformance run: taking the host's place (a discovery table of the
// run's own, and the conformance host's link offered in it), waiting for the game, the
// port window and its lines, the picture-lag checks, the interactive checks
// (interactive_checks.cpp) and the ending, which runs on every path once a
// game was started.
#include "korvex/cli/conform/conformance_run.hpp"

#include <cmath>

#include <fmt/format.h>

#include "korvex/cli/conform/game_start.hpp"
#include "korvex/cli/conform/picture_check.hpp"
#include "korvex/cli/game/kit_question.hpp"
#include "korvex/cli/tool_link.hpp"
#include "korvex/protocol/discovery.hpp"

namespace korvex_cli::conform {

namespace {

namespace kp = korvex_protocol;
namespace cf = korvex_tooling::conformance;
using korvex_core::manifest::BlockManifest;
using korvex_core::manifest::RouterManifest;

constexpr float DEGREES = 0.017453292f;
constexpr float FRAME_MS = 16.7f;
constexpr float PLAIN_PICTURE_SPREAD = 5.0f;

constexpr std::string_view CONNECT_FIX = "start the game with its kit installed (or pass --start), and close Korvex";
// With --start the run started the game itself.
constexpr std::string_view STARTED_CONNECT_FIX =
    "the game its launch recipe started needs its kit installed (`korvex-cli setup`); and close Korvex";
constexpr std::string_view PICTURE_FIX =
    "a block gives a layer: the kit must publish layer 0 and hand over finished frames";
constexpr std::string_view COLLISION_FIX = "a block gives `collision`: the kit must send chunks around Korvex's camera";
constexpr std::string_view ENTITIES_FIX =
    "a block gives `entities`: send the list a few times a second (an empty list counts)";
constexpr std::string_view DEPTH_DETAIL = "the router says its picture has depth, but the game's layer has none";
constexpr std::string_view DEPTH_FIX =
    "give the layer depth (LayerDesc.depth_format), or drop `depth` from the block's layer port";
constexpr std::string_view POSE_FIX = "write the character's pose every frame";
constexpr std::string_view LAG_FROM_DEPTH = "picture lag, from its own depth";
constexpr std::string_view LAG_FROM_TURNING = "picture lag, from turning";
constexpr std::string_view LAYER_CLOSED = "its picture layer closed";
constexpr std::string_view NO_STILL_FRAME =
    "couldn't read a frame while the camera held still (only 8-bit color can be read)";
constexpr std::string_view TOO_PLAIN = "couldn't tell: its picture is too plain in every direction to line frames up";
constexpr std::string_view NOTHING_JUDGED = "nothing judged";
constexpr std::string_view TURN_FIT =
    "turning Korvex's camera, its frames don't line up with one taken while it held still";
constexpr std::string_view TURN_HINT =
    "A game that ignores Korvex's field of view, or a picture with little detail in it, would explain it";

std::string couldnt_read_picture(std::string_view error) { return fmt::format("couldn't read its picture: {}", error); }

bool never(const ObservationTally&) { return false; }

std::string game_id_of(const RouterManifest& manifest) {
  if (manifest.router.link.game_id && !manifest.router.link.game_id->empty()) return *manifest.router.link.game_id;
  return manifest.router.id;
}

bool some_block_gives(const RouterManifest& manifest, std::string_view kind) {
  return first_block_giving(manifest, kind) != nullptr;
}

bool depth_claimed(const RouterManifest& manifest) {
  for (const BlockManifest& block : manifest.block) {
    for (const std::string& port : block.gives) {
      if (port_has_depth(port)) return true;
    }
  }
  return false;
}

double seconds_since(Clock::time_point start) { return Seconds(Clock::now() - start).count(); }

// The mean of a tally sum over a count (0 for no count).
double mean(std::uint64_t sum, std::uint64_t count) {
  return count == 0 ? 0.0 : static_cast<double>(sum) / static_cast<double>(count);
}

// The "picture lag, from its own depth" or "from turning" check; gives the
// measured lag when there is one.
std::optional<float> check_lag_by_turning(ConformanceHost& host, bool& has_depth, float scale, cf::CheckReport& lines,
                                          const ConformanceWindows& windows) {
  // has_depth picks the title and, further down, whether the camera's eye sways as well as turns:
  // lining frames up across a moved eye needs depth, while a pure turn can be undone without it.
  const std::string_view what = has_depth ? LAG_FROM_DEPTH : LAG_FROM_TURNING;
  auto source = open_picture_source(host.link());
  // open_picture_source has two ways to give nothing: an error, and an empty value for a layer
  // that has closed. Both end as notes, since they say nothing about lag.
  if (!source) {
    cf::push_check_line(lines, cf::note_check_line(what, couldnt_read_picture(source.error())));
    return std::nullopt;
  }
  if (!*source) {
    cf::push_check_line(lines, cf::note_check_line(what, LAYER_CLOSED));
    return std::nullopt;
  }
  // The host owns the check from here until take_picture_check, and its ticks fill it in; the raw
  // pointer in the loop below is good for that long.
  host.install_picture_check(reprojection_check(std::move(**source), has_depth, scale));
  // A direction whose still picture has detail enough to line frames up with.
  std::optional<std::string_view> no_direction = TOO_PLAIN;
  // Tries up to four directions, a quarter turn apart, and stays with the first whose still
  // picture has enough detail. A frame that can't be read ends the search at once, with its own
  // reason.
  for (float base : {0.0f, 90.0f, 180.0f, 270.0f}) {
    PictureCheck* check = host.picture_check();
    // Cleared for each direction, or the plain still frame of the last one would be judged again
    // and hide that no new one came.
    check->reference.reset();
    check->reference_camera.reset();
    // A fresh start time gives this direction its own still second before the turn begins. The
    // base is turned into radians: 90 becomes 1.5708, which faces +X.
    host.set_camera_mode({CameraPath::Turning, Clock::now(), base * DEGREES, has_depth});
    (void)tick_for(host, windows.held_still, never);
    if (!check->reference) {
      no_direction = NO_STILL_FRAME;
      break;
    }
    // On a match the mode is left as it is, so the lag window after the loop goes on from the same
    // start time, against the reference taken here.
    if (grid_spread(*check->reference) >= PLAIN_PICTURE_SPREAD) {
      no_direction.reset();
      break;
    }
  }
  if (no_direction) {
    // This early end and the normal one both put the default camera path back and take the check
    // out, so later windows don't go on analysing against this reference.
    host.set_camera_mode({});
    (void)host.take_picture_check();
    cf::push_check_line(lines, cf::note_check_line(what, *no_direction));
    return std::nullopt;
  }
  (void)tick_for(host, windows.lag, never);
  host.set_camera_mode({});
  std::unique_ptr<PictureCheck> check = host.take_picture_check();
  if (!check) {
    cf::push_check_line(lines, cf::note_check_line(what, NOTHING_JUDGED));
    return std::nullopt;
  }
  LagVerdict verdict = lag_verdict_line(what, *check, "mismatch", TURN_FIT, TURN_HINT);
  cf::push_check_line(lines, std::move(verdict.line));
  return verdict.lag;
}

// Everything after the game connected, up to (not including) the ending.
void judge_connected_game(ConformanceHost& host, const RouterManifest& manifest, const ObservationTally& waited,
                          cf::CheckReport& lines, const ConformanceWindows& windows) {
  ObservationTally ports = tick_for(host, windows.ports, never);
  // What came during the wait for the connection belongs to the result too: a game that sends its
  // collision once, on connecting, would otherwise seem to send none. Frames and their lag sum are
  // left out, so the frame rate covers this window alone: 600 frames in 10 s make 60 a second.
  ports.collision_chunks += waited.collision_chunks;
  ports.entity_lists += waited.entity_lists;
  ports.pose_updates += waited.pose_updates;
  ports.max_entities = std::max(ports.max_entities, waited.max_entities);
  const double window_seconds = Seconds(windows.ports).count();

  const bool gives_layer = some_block_gives(manifest, "layer");
  if (gives_layer) {
    if (ports.frames > 0) {
      cf::push_check_line(
          lines, cf::passed_check_line(
                     "its picture arrives",
                     fmt::format("{:.0f} frames a second", static_cast<double>(ports.frames) / window_seconds)));
      // Stamp lag is counted in ticks, and one tick is shown as 16.7 ms: a sum of 1200 over 600
      // frames is 2.0 frames behind, about 33 ms.
      const double behind = mean(ports.stamp_lag_sum, ports.frames);
      cf::push_check_line(
          lines, cf::passed_check_line("picture lag", fmt::format("{:.1f} frames behind Korvex's camera (about "
                                                                  "{:.0f} ms), while it turns",
                                                                  behind, behind * FRAME_MS)));
    } else if (ports.mesh_parts > 0) {
      // Mesh parts matter only when no frame was taken. They pass this check, but the lag checks
      // further down need frames and are skipped.
      cf::push_check_line(
          lines, cf::passed_check_line("its picture arrives",
                                       fmt::format("as mesh layers ({} parts in 10 s); Korvex draws them from its own "
                                                   "camera, so they don't lag behind it",
                                                   ports.mesh_parts)));
    } else {
      cf::push_check_line(lines, cf::check_line_with_fix("its picture arrives", "no frames in 10 s", PICTURE_FIX));
    }
  }
  if (some_block_gives(manifest, "collision")) {
    if (ports.collision_chunks > 0) {
      cf::push_check_line(
          lines, cf::passed_check_line("its collision arrives", fmt::format("{} chunks", ports.collision_chunks)));
    } else {
      cf::push_check_line(lines,
                          cf::check_line_with_fix("its collision arrives", "no CollisionChunk in 10 s", COLLISION_FIX));
    }
  }
  if (some_block_gives(manifest, "entities")) {
    // Counts messages, not entities, so a game with an empty world passes by sending empty lists.
    if (ports.entity_lists > 0) {
      cf::push_check_line(
          lines, cf::passed_check_line(
                     "its entities arrive",
                     fmt::format("{:.1f} lists a second, up to {} entities",
                                 static_cast<double>(ports.entity_lists) / window_seconds, ports.max_entities)));
    } else {
      cf::push_check_line(lines, cf::check_line_with_fix("its entities arrive", "no EntityList in 10 s", ENTITIES_FIX));
    }
  }
  // Starts as the manifest's claim and is withdrawn when the published layer has no depth format,
  // so that the lag checks below don't rely on depth that isn't there. If the set can't be read or
  // layer 0 is absent, the claim stands.
  bool has_depth = depth_claimed(manifest);
  if (auto set = host.link().read_layer_set(); set && has_depth) {
    const kp::LayerDesc& layer = set->layers[0];
    if (layer.kind != 0 && layer.depth_format == 0) {
      cf::push_check_line(lines, cf::check_line_with_fix("its picture has depth", DEPTH_DETAIL, DEPTH_FIX));
      has_depth = false;
    }
  }
  const float scale = meters_per_unit(manifest.router.units.length);

  if (gives_layer && ports.frames > 0) {
    const std::optional<float> own_lag = check_lag_by_turning(host, has_depth, scale, lines, windows);
    if (has_depth && some_block_gives(manifest, "collision")) {
      cf::push_check_line(lines, run_collision_lag_check(host, scale, own_lag, windows.collision_lag));
    }
  }

  if (some_block_gives(manifest, "pose")) {
    if (ports.pose_updates > 0) {
      cf::push_check_line(
          lines, cf::passed_check_line("its pose arrives", fmt::format("{} updates in 10 s", ports.pose_updates)));
    } else {
      cf::push_check_line(lines,
                          cf::check_line_with_fix("its pose arrives", "the pose slot didn't change in 10 s", POSE_FIX));
    }
  }

  // Whether frames still came during the probes decides what the sleep check waits for: a frame
  // from a game that gives a layer and was sending, otherwise any delivery.
  const bool probe_frames = check_probe_requests(host, lines, windows);
  if (const BlockManifest* block = actions_block(manifest)) check_block_actions(host, *block, lines, windows);
  if (const BlockManifest* block = possession_block(manifest)) check_possession(host, *block, lines, windows);
  // Comes last because it suspends the game's process; a game that doesn't recover would spoil the
  // checks after it.
  check_sleep_and_wake(host, probe_frames && gives_layer, lines, windows);
}

}  // namespace

std::string host_running_text(std::string_view error) {
  return fmt::format("{} (is Korvex running? Close it first)", error);
}

// Compares the part before the first colon in full: layer:depth counts as layer, a port without a
// colon is compared whole, and layers would not match layer.
bool block_gives_port(const BlockManifest& block, std::string_view kind) {
  for (const std::string& port : block.gives) {
    const std::string_view text = port;
    if (text.substr(0, text.find(':')) == kind) return true;
  }
  return false;
}

// The pointer leads into the manifest and is good as long as that is; null means no block gives
// the port. With several, manifest order decides.
const BlockManifest* first_block_giving(const RouterManifest& manifest, std::string_view kind) {
  for (const BlockManifest& block : manifest.block) {
    if (block_gives_port(block, kind)) return &block;
  }
  return nullptr;
}

float meters_per_unit(std::string_view length) {
  if (length == "cm" || length == "unreal") return 0.01f;
  if (length == "mm") return 0.001f;
  if (length == "in") return 0.0254f;
  if (length == "ft") return 0.3048f;
  return 1.0f;
}

// An error means the run couldn't begin: the table, the link or the game's start failed. A game
// that doesn't connect is still a result, with a failed line and false; true means it connected
// and was judged, whatever its lines say.
korvex::Result<ConformanceRun, std::string> run_conformance_tests(const std::filesystem::path& folder,
                                                                  const RouterManifest& manifest,
                                                                  const ConformanceOptions& options) {
  cf::CheckReport lines;
  // Each line is shown once it is decided: before the next window of ticks,
  // and the last ones before the run returns.
  std::size_t shown = 0;
  const auto show = [&lines, &shown, &options] {
    while (options.decided && shown < lines.size()) options.decided(lines[shown++]);
  };
  cf::push_check_line(
      lines, cf::passed_check_line("units are declared",
                                   fmt::format("{}, {}-up, {}-handed", manifest.router.units.length,
                                               manifest.router.units.up_axis, manifest.router.units.handedness)));
  kp::HostDiscovery discovery(options.discovery);
  if (auto made = discovery.make(); !made) return failure(host_running_text(made.error().text()));
  const std::string game_id = game_id_of(manifest);
  // The channel (the adapter's LUID, ready, one beat) offered for the game.
  ConformanceHost host(discovery);
  if (auto error = host.open(game_id, host_adapter_luid())) return failure(std::move(*error));
  // The host keeps this hook, which refers to lines and shown by reference; both are declared
  // before the host and so outlive it.
  host.set_window_start(show);

  StartedGame game;
  // The link is already open, so the channel is on offer before the game can look for it. A failed
  // start returns before the ending exists, with no program to end.
  if (options.start) {
    auto started = start_router_game(folder, manifest);
    if (!started) return failure(std::move(started).error());
    game = std::move(*started);
  }
  // From here on the ending runs on every path.
  struct Ending {
    // Declared after the host and the game, so it is destroyed before them and its references
    // still hold. The link is closed first, then the program is ended and let go.
    korvex_host::GuestLink& link;
    StartedGame& game;
    ~Ending() {
      link.close();
      end_started_game(link, game);
    }
  } ending{host.link(), game};

  const auto waited_from = Clock::now();
  const ObservationTally waited = tick_for(host, std::chrono::duration_cast<Clock::duration>(Seconds(options.wait)),
                                           [](const ObservationTally& tally) { return tally.has_something(); });
  // Liveness decides, not the tally: the wait may run out on a game that is alive but has sent
  // nothing, and that game is still judged, its missing deliveries showing up in the port checks.
  if (host.link().guest_liveness() != kp::Liveness::Alive) {
    cf::push_check_line(
        lines,
        cf::check_line_with_fix("connects", fmt::format("`{}` didn't connect within {:.0f} s", game_id, options.wait),
                                options.start ? STARTED_CONNECT_FIX : CONNECT_FIX));
    show();
    return ConformanceRun{std::move(lines), false};
  }
  cf::push_check_line(
      lines, cf::passed_check_line("connects", fmt::format("delivering after {:.1f} s (pid {})",
                                                           seconds_since(waited_from), host.link().guest_pid())));
  judge_connected_game(host, manifest, waited, lines, options.windows);
  show();
  return ConformanceRun{std::move(lines), true};
}

}  // namespace korvex_cli::conform
