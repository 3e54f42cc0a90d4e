// The test guest's run: it connects to the host, then each frame moves its
// scene, publishes pictures, entities and collision, answers commands and
// queries, and logs what it does.
#include "korvex/mock_guest/run.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>
#include "korvex/base/system.hpp"
#include "korvex/guest/guest.hpp"
#include "korvex/mock_guest/collision.hpp"
#include "korvex/mock_guest/log.hpp"
#include "korvex/mock_guest/options.hpp"
#include "korvex/mock_guest/query.hpp"
#include "korvex/mock_guest/renderer.hpp"
#include "korvex/mock_guest/scene.hpp"
#include "korvex/mock_guest/window.hpp"
#include "korvex/platform/gpu/d3d12_device.hpp"
#include "korvex/protocol/messages.hpp"
#include "korvex/protocol/names.hpp"

namespace korvex_mock_guest {
namespace kp = korvex_protocol;
namespace d3d12 = korvex_platform::d3d12;
namespace command = korvex_guest::command;
using korvex_guest::Guest;
using korvex_guest::HostCommand;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto CONNECT_RETRY = std::chrono::milliseconds(250);
constexpr auto STATUS_EVERY = std::chrono::seconds(2);
constexpr auto RAMP_EVERY = std::chrono::seconds(2);
constexpr auto ENTITIES_EVERY = std::chrono::milliseconds(100);
// Upper limit in seconds for one step of movement, so that a stall does not make the walkers or
// the steered object leap.
constexpr float MAX_DT = 0.1f;
constexpr std::uint32_t DEFAULT_WIDTH = 1280;
constexpr std::uint32_t DEFAULT_HEIGHT = 720;
constexpr double LONGEST_PERIOD_S = 1e9;  // about 31 years: beyond it a period is no duration

// Stop texts.
constexpr std::string_view STOP_WINDOW = "create window";
constexpr std::string_view STOP_STANDALONE = "create standalone channel";
constexpr std::string_view STOP_ADAPTER = "find the GPU Korvex asked for";
constexpr std::string_view STOP_DEVICE = "create D3D12 device";
constexpr std::string_view STOP_RENDERER = "create renderer";
constexpr std::string_view STOP_TEXTURES = "create shared textures";
constexpr std::string_view STOP_RENDER = "render";
constexpr std::string_view PERIOD_ERROR = "cannot convert float seconds to a duration: the value is too big or NaN";

std::string stop_text(std::string_view what, std::string_view error) {
  return std::string(what) + ": " + std::string(error);
}
std::string window_title(std::string_view game_id) { return "Korvex mock-guest (" + std::string(game_id) + ")"; }
// What %p prints is up to the C library: some put "0x" in front and some do not. The prefix is
// added where it is absent, so the log line looks the same on each platform.
std::string window_line(void* handle) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%p", handle);
  std::string text = buffer;
  if (text.rfind("0x", 0) != 0) text = "0x" + text;
  return "window handle " + text;
}
std::string connected_line(std::string_view channel, std::string_view adapter, std::string_view note) {
  return "connected to Korvex as `" + std::string(channel) + "`, rendering on " + std::string(adapter) + " (" +
         std::string(note) + ")";
}
std::string luid_note(d3d12::Luid luid) { return "LUID " + d3d12::luid_text(luid); }
// Stands in the connected line where luid_note() would otherwise name the adapter that the host
// asked for.
constexpr std::string_view NO_GPU_NOTE = "Korvex gave no GPU; using the high-performance one";
std::string layer_line(std::uint32_t w, std::uint32_t h, std::uint32_t generation) {
  return "layer textures " + std::to_string(w) + "x" + std::to_string(h) + ", generation " + std::to_string(generation);
}
std::string status_line(std::uint64_t published, std::uint64_t skipped, bool sleeping) {
  return "published " + std::to_string(published) + " frames (" + std::to_string(skipped) +
         " skipped: Korvex held every buffer)" + (sleeping ? ", sleeping" : "");
}
std::string done_line(std::uint64_t published) { return "published " + std::to_string(published) + " frames; done"; }
std::string exiting_line(std::string_view reason) { return std::string(reason) + "; exiting"; }
std::string ignoring_line(std::string_view debug) { return "ignoring " + std::string(debug); }
std::string query_line(std::string_view first_line, std::string_view outcome) {
  return "query " + std::string(first_line) + ": " + std::string(outcome);
}
std::string listing_line(std::uint64_t count, Vec3 centre) {
  return "listing " + std::to_string(count) + " fake NPCs around [" + float_text(centre.x) + ", " +
         float_text(centre.y) + ", " + float_text(centre.z) + "]";
}
std::string ramp_line(std::uint64_t chunks) {
  return "published the ramp's collision (" + std::to_string(chunks) + " chunks)";
}
std::string collision_status(std::uint64_t chunks, std::uint64_t triangles) {
  return "chunks=" + std::to_string(chunks) + " triangles=" + std::to_string(triangles);
}
// The process id keeps apart several standalone runs with the same game id. For "demo" in process
// 42 the name is "Local\Korvex_Standalone_demo_42".
std::string standalone_name(std::string_view game_id) {
  return "Local\\Korvex_Standalone_" + std::string(game_id) + "_" +
         std::to_string(korvex_base::system::current_process_id());
}
// Process 42 at generation 2 gets "Local\Korvex_42_L0_g2". The generation belongs in the name
// because resize() creates the new objects while the old ones still exist.
std::string layer_base_name(std::uint32_t generation) {
  return "Local\\Korvex_" + std::to_string(korvex_base::system::current_process_id()) + "_L0_g" +
         std::to_string(generation);
}
constexpr std::string_view WAITING = "waiting for Korvex";
constexpr std::string_view STANDALONE = "standalone: rendering without Korvex";
constexpr std::string_view WINDOW_CLOSED = "window closed";
constexpr std::string_view ANSWERED = "answered";
constexpr std::string_view STATUS_NAME = "fake.collision";

// Prints the reason to stderr and hands back the exit code, so that run_mock_guest() can write
// "return stop(...)" at each failure.
int stop(std::string_view message) {
  std::cerr << message << '\n';
  return EXIT_STOPPED;
}

float seconds_between(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<float>(b - a).count(); }

// Waits without a limit until a host offers the game id, keeping the window alive.
Guest connect_with_window(const korvex_guest::GuestConfig& config, bool window) {
  // Makes the waiting line appear once and not at every retry, four times a second.
  bool printed = false;
  while (true) {
    auto guest = Guest::try_connect(config);
    if (guest) return std::move(*guest);
    if (window) pump_messages();  // closing the window does not end the wait
    if (!printed) {
      log_line(WAITING);
      printed = true;
    }
    std::this_thread::sleep_for(CONNECT_RETRY);
  }
}

// A channel of the program's own, "Local\Korvex_Standalone_{game id}_{pid}",
// so that the frame loop runs without a host.
korvex::Result<Guest, std::string> create_standalone_guest(std::string_view game_id) {
  return Guest::on_own_channel(standalone_name(game_id), game_id);
}

// Sleeps what is left of one frame period since `previous`; fails only when
// the period is no duration.
korvex::Result<void, std::string> pace(Clock::time_point previous, float fps, float cap) {
  // A positive cap replaces the fps option even when it is the higher of the two: fps 60 with cap
  // 30 gives a period of 33.3 ms. A rate of zero, below zero or NaN means no pacing at all.
  double rate = cap > 0 ? cap : fps;
  if (!(rate > 0)) return korvex::ok();
  double period = 1.0 / rate;
  // Checked before the cast, because a floating-point value too large for the clock's integer
  // ticks has no defined conversion.
  if (!(period < LONGEST_PERIOD_S)) return korvex::Err{std::string(PERIOD_ERROR)};
  auto until = previous + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(period));
  // A time already past returns at once, so a frame that overran its period starts the next one
  // without a wait.
  std::this_thread::sleep_until(until);
  return korvex::ok();
}

// Turns the guest library's action into the protocol record that Scene::action() takes. The
// arguments are copied as raw bytes, and the static_assert stops the build if the two argument
// arrays ever differ in size.
kp::Action action_record(const command::Action& action) {
  kp::Action record;
  record.request_id = action.request_id;
  record.entity = action.entity;
  kp::names::write_fixed(record.action, action.name);
  static_assert(sizeof record.args == sizeof action.args);
  std::memcpy(record.args.data(), action.args.data(), sizeof record.args);
  return record;
}

// Handles one command from the host. Actions, spawns and queries are answered under a request id;
// collision chunks only feed the scene's counters; teleports and other messages are just logged.
void handle_command(HostCommand& host_command, Scene& scene, Guest& guest, std::string_view game_id) {
  if (auto* action = std::get_if<command::Action>(&host_command)) {
    Reply reply = scene.action(action_record(*action));
    guest.reply(reply.request_id, reply.ok);
  } else if (auto* spawn = std::get_if<command::Spawn>(&host_command)) {
    // Spawning is always refused, and the refusal is sent so that the request does not stay open.
    guest.reply(spawn->request_id, false);
  } else if (auto* query = std::get_if<command::Query>(&host_command)) {
    QueryAnswer answer = answer_query(query->text, scene, game_id);
    guest.answer(query->request_id, answer.ok, answer.text);
    // A query that succeeds is logged as "answered" without its JSON; one that fails is logged
    // with its error text.
    log_line(query_line(query_log_text(query->text), answer.ok ? ANSWERED : std::string_view(answer.text)));
  } else if (auto* chunk = std::get_if<command::Collision>(&host_command)) {
    scene.collision_received(chunk->triangles.size());
  } else if (auto* teleport = std::get_if<command::Teleport>(&host_command)) {
    // The command is put back into its protocol form because debug_text() prints protocol
    // messages.
    log_line(ignoring_line(kp::debug_text(kp::Message(kp::Teleport{teleport->request_id, teleport->transform}))));
  } else if (auto* other = std::get_if<command::Other>(&host_command)) {
    log_line(ignoring_line(kp::debug_text(other->message)));
  }
  // Sleep and Wake: the guest library keeps the state.
}

}  // namespace

// Sets up in a fixed order: options, window, guest channel, adapter, device, renderer. The channel
// comes before the adapter because it says which GPU to use. After that the loop runs until the
// window closes, the host ends the session, the frame limit is reached or a step fails. The result
// is the process's exit code.
int run_mock_guest(std::span<const std::string> args) {
  auto parsed = parse_options(args);
  if (!parsed) return stop(parsed.error());
  if (parsed->help) {
    std::fwrite(USAGE.data(), 1, USAGE.size(), stdout);
    std::fflush(stdout);
    return EXIT_DONE;
  }
  const MockGuestOptions& options = parsed->options;

  // Where the system has no windows the option is dropped without an error, and the loop then
  // skips message pumping.
  bool window = options.window && windows_available();
  if (window) {
    auto made = create_test_window(window_title(options.game_id));
    if (!made) return stop(stop_text(STOP_WINDOW, made.error()));
    log_line(window_line(*made));
  }

  // Optional because the two branches below fill it in different ways and finish() empties it
  // before the function returns.
  std::optional<Guest> guest;
  if (options.standalone) {
    log_line(STANDALONE);
    auto made = create_standalone_guest(options.game_id);
    if (!made) return stop(stop_text(STOP_STANDALONE, made.error()));
    guest.emplace(std::move(*made));
  } else {
    korvex_guest::GuestConfig config = korvex_guest::GuestConfig::make(options.game_id);
    config.discovery_name = options.discovery;
    guest.emplace(connect_with_window(config, window));
  }

  // The GPU the host named, else the high-performance one.
  const d3d12::Luid asked{guest->channel().adapter_luid_low(), guest->channel().adapter_luid_high()};
  // A LUID equal to the default one counts as no GPU named. Rendering has to happen on the host's
  // GPU when one is named, so a failed lookup stops the run and does not fall back to another
  // adapter.
  const bool named = !(asked == d3d12::Luid{});
  auto adapter = named ? d3d12::adapter_by_luid(asked) : d3d12::high_performance_adapter();
  if (!adapter) return stop(stop_text(STOP_ADAPTER, adapter.error().text()));
  print_line(connected_line(guest->channel_game_id(), d3d12::adapter_name(adapter->get()),
                            named ? luid_note(asked) : std::string(NO_GPU_NOTE)));
  auto device = d3d12::create_d3d12_device(adapter->get());
  if (!device) return stop(stop_text(STOP_DEVICE, device.error().text()));
  auto renderer = Renderer::create(*device);
  if (!renderer) return stop(stop_text(STOP_RENDERER, renderer.error()));

  Scene scene(options);
  const Clock::time_point scene_start = Clock::now();
  Clock::time_point status_at = scene_start;
  Clock::time_point frame_time = Clock::now();
  // Empty means "not done yet". The ramp and the entities therefore go out on the first awake
  // frame that has them, and the first frame is not paced.
  std::optional<Clock::time_point> ramp_at, entities_at, previous_start;
  bool ramp_logged = false, listing_logged = false;
  std::uint64_t published = 0, skipped = 0;

  // The orderly way out. Drawing still in flight is awaited first, then the guest is released
  // while the renderer and its textures still exist. Without the reset the order would be
  // reversed, since locals are destroyed last to first.
  auto finish = [&](int code) {
    if ((*renderer)->has_textures()) (*renderer)->wait_idle();
    guest.reset();
    return code;
  };

  while (true) {
    // Pacing counts from the start of the previous frame, so the time spent working is part of the
    // period and not added to it.
    if (previous_start) {
      auto paced = pace(*previous_start, options.fps, guest->frame_cap().value_or(0.0f));
      if (!paced) return stop(paced.error());
    }
    const Clock::time_point start = Clock::now();
    previous_start = start;

    if (window && pump_messages()) {
      log_line(WINDOW_CLOSED);
      return finish(EXIT_DONE);
    }

    // Commands run before the sleep state is read, so a Sleep or Wake in this batch already
    // applies to this frame.
    for (HostCommand& command : guest->update()) handle_command(command, scene, *guest, options.game_id);

    const bool sleeping = guest->asleep();
    const Clock::time_point now = Clock::now();
    // After a stall of 3 s the scene moves on by 0.1 s only. The time t below is not limited and
    // keeps following the clock.
    const float dt = std::min(seconds_between(frame_time, now), MAX_DT);
    frame_time = now;
    const float t = seconds_between(scene_start, now);

    // Input is applied during sleep too, as this stands outside the block for awake frames.
    if (auto input = guest->channel().read_input()) scene.possess(*input, dt);

    if (const auto& reason = guest->end_reason()) {
      log_line(exiting_line(*reason));
      return finish(EXIT_DONE);
    }

    // While asleep the guest sends no collision, entities, pictures or pose. Commands, input, the
    // end check and the status line carry on.
    if (!sleeping) {
      // The ramp's triangles are sent again every two seconds for as long as there is a ramp, but
      // logged just once.
      if (scene.ramp() && (!ramp_at || now - *ramp_at >= RAMP_EVERY)) {
        std::uint64_t chunks = guest->send_triangles(box_triangles(ramp_box(*scene.ramp())));
        if (!ramp_logged) {
          log_line(ramp_line(chunks));
          ramp_logged = true;
        }
        ramp_at = now;
      }
      if (scene.npc_centre()) {
        // Walkers move on every awake frame, while their reports leave at most every 100 ms; at 60
        // fps that is about one frame in six.
        scene.move_walkers(t, dt);
        if (!entities_at || now - *entities_at >= ENTITIES_EVERY) {
          guest->send_entities(scene.walker_reports());
          entities_at = now;
          if (!listing_logged) {
            log_line(listing_line(options.npc_count, *scene.npc_centre()));
            listing_logged = true;
          }
        }
      }

      const auto camera = guest->channel().read_camera();
      const auto [width, height] = guest->render_size(DEFAULT_WIDTH, DEFAULT_HEIGHT);
      Renderer& r = **renderer;
      // True on the first awake frame and whenever the wanted render size changes. The old
      // textures are then replaced under a new base name.
      if (!r.has_textures() || r.width() != width || r.height() != height) {
        // Must equal the generation that resize() assigns, because the number goes into the shared
        // objects' names and is logged again from the renderer below.
        std::uint32_t generation = r.generation() + 1;
        std::string base = layer_base_name(generation);
        auto resized = r.resize(width, height, base);
        if (!resized) return stop(stop_text(STOP_TEXTURES, resized.error()));
        kp::LayerDesc desc{};
        desc.kind = 1;
        desc.placement = 1;
        desc.width = width;
        desc.height = height;
        desc.color_format = COLOR_FORMAT;
        desc.depth_format = DEPTH_FORMAT;
        desc.buffer_count = korvex_guest::PICTURE_BUFFERS;
        desc.adapter_luid_low = r.adapter().low;
        desc.adapter_luid_high = r.adapter().high;
        kp::names::write_fixed(desc.name, base);
        // Announced only after resize() has succeeded, so the objects already exist when the host
        // learns their base name.
        guest->set_gpu_layer(desc);
        print_line(layer_line(width, height, r.generation()));
      }

      const SceneFrame frame = scene.frame(t, camera, width, height);
      // No index means that the host holds every buffer. The picture is then skipped and counted,
      // and the loop does not wait for a free one.
      if (auto index = guest->acquire_buffer()) {
        auto fence = r.render(*index, frame);
        if (!fence) return stop(stop_text(STOP_RENDER, fence.error()));
        // The fence value travels with the buffer index, so the host can tell when this picture is
        // complete. Camera id 0 is sent when no camera was read.
        guest->publish_gpu_buffer(*index, *fence, camera ? camera->camera_id : 0);
        published += 1;
      } else {
        skipped += 1;
      }
      // The pose is sent even if the picture was skipped, and uses the same t as the frame.
      guest->set_pose(1, scene.pose(t));
    }

    if (now - status_at >= STATUS_EVERY) {
      print_line(status_line(published, skipped, sleeping));
      if (!sleeping) guest->custom(STATUS_NAME, collision_status(scene.chunks_received(), scene.triangles_received()));
      // Set to now and not moved on by a fixed step, so a long stall leads to one status line and
      // not a burst of overdue ones.
      status_at = now;
    }

    // The limit counts published pictures, not passes of the loop: skipped and sleeping frames do
    // not bring the end closer.
    if (options.frames && published >= *options.frames) {
      log_line(done_line(published));
      return finish(EXIT_DONE);
    }
  }
}

}  // namespace korvex_mock_guest
