// The SDK sample: its options, then a guest that publishes the yard's
// pictures, collision and a walker entity, and answers the host's commands.
#include "korvex/demo_world/sample.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <thread>
#include "korvex/base/saturate.hpp"
#include "korvex/demo_world/gpu_pictures.hpp"
#include "korvex/guest/guest.hpp"

namespace korvex_demo_world {
namespace {

using korvex_guest::Guest;
using korvex_guest::GuestConfig;
using Clock = std::chrono::steady_clock;
namespace command = korvex_guest::command;

// Parses the arguments, connects as a guest and runs one loop until the host ends it, the time
// limit passes or a CPU picture fails. Each turn handles the host's commands first, then places
// the boxes for the elapsed time and draws them with render_boxes. Pictures go through GpuPictures
// while that works; its first failure drops it for good, and cpu_picture takes over from the next
// frame. walker and world_boxes compute the same path separately, so a change to one needs the
// same change in the other.
constexpr auto ASLEEP_WAIT = std::chrono::milliseconds(50);
constexpr auto ENTITIES_EVERY = std::chrono::milliseconds(200);
constexpr std::uint32_t DEFAULT_WIDTH = 640;
constexpr std::uint32_t DEFAULT_HEIGHT = 360;
constexpr int EXIT_FAILED = 1;
constexpr std::string_view GPU_PICTURES_ON = "pictures go to Korvex on the GPU (Direct3D 11)";

std::string unknown_argument(std::string_view a) { return "unknown argument " + std::string(a); }
std::string needs_value(std::string_view o) { return std::string(o) + " needs a value"; }
std::string bad_value(std::string_view o, std::string_view value) {
  return std::string(o) + ": cannot read \"" + std::string(value) + "\"";
}
// std::endl flushes, so a program reading this output through a pipe gets each line at once.
void say(std::string_view text) { std::cout << LINE_PREFIX << text << std::endl; }
std::string no_d3d11(std::string_view why) { return "no Direct3D 11 (" + std::string(why) + "); CPU pictures"; }
std::string gpu_failed(std::string_view why) {
  return "GPU picture failed (" + std::string(why) + "); CPU pictures from now on";
}

// The whole text must be one decimal number that fits T. std::from_chars takes no plus sign, so a
// single one is removed first: "+5" gives 5, while "++5", "-5", "5x" and, for 32 bits,
// "4294967296" give nothing.
template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<float> parse_float(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body == "inf" || body == "infinity") return negative ? -INFINITY : INFINITY;
  if (body == "nan" || body == "NaN") return NAN;
  // The sign is already gone, and std::from_chars would take a minus of its own, so without this
  // check "--5" would be read as 5.
  if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
  float value = 0;
  auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (end != body.data() + body.size() || (error != std::errc{} && error != std::errc::result_out_of_range)) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// Walks an ellipse around (0, 0, -10), 6 wide in x and 3 in z to each side, one lap in about 21
// seconds (2 pi / 0.3). The atan2 brings the growing angle back into -pi to pi before it is
// negated. The position is at the feet: y is 0 here, while the drawn box has its centre at 0.9.
korvex_guest::EntityReport walker(float t) {
  float a = 0.3f * t;
  korvex_guest::EntityReport report;
  report.id = 1;
  report.kind = "sdk.walker";
  report.name = "Walker";
  report.position = {6 * std::cos(a), 0, 3 * std::sin(a) - 10};
  report.yaw = -std::atan2(std::sin(a), std::cos(a));
  report.width = 0.6f;
  report.height = 1.8f;
  report.depth = 0.6f;
  report.health = 100;
  report.max_health = 100;
  report.team = 0;
  return report;
}

// The sample carries out no command. The four kinds handled here hold a request_id and get a
// negative reply under it; other kinds are passed over in silence.
void refuse(Guest& guest, const korvex_guest::HostCommand& host_command) {
  if (auto* a = std::get_if<command::Action>(&host_command)) {
    guest.reply(a->request_id, false);
  } else if (auto* s = std::get_if<command::Spawn>(&host_command)) {
    guest.reply(s->request_id, false);
  } else if (auto* t = std::get_if<command::Teleport>(&host_command)) {
    guest.reply(t->request_id, false);
  } else if (auto* q = std::get_if<command::Query>(&host_command)) {
    guest.answer(q->request_id, false, NO_ANSWERS);
  }
}

// One CPU picture into a free buffer; a failed definition is the only error.
korvex::Result<void, std::string> cpu_picture(Guest& guest, const std::vector<YardBox>& boxes, const RayCamera& camera,
                                              bool depth, std::uint64_t camera_id) {
  auto defined = guest.define_picture(camera.width, camera.height, depth);
  if (!defined) return korvex::Err{"picture: " + defined.error()};
  auto index = guest.acquire_buffer();
  // With no buffer free this frame is skipped and still counts as success, because run_sample
  // exits on an error from here.
  if (!index) return korvex::ok();
  const auto& picture = *guest.picture();
  const std::uint64_t pixels = std::uint64_t{picture.width} * picture.height;
  // A buffer holds the colour at 4 bytes a pixel, then one float of depth a pixel. At 640x360 that
  // is 230400 pixels, so depth starts 921600 bytes in.
  std::uint8_t* base = picture.mapping->data() + *index * picture.buffer_bytes();
  std::span<std::uint8_t> colour(base, static_cast<std::size_t>(pixels * 4));
  std::optional<std::span<float>> depth_values;
  if (picture.depth) {
    depth_values = std::span<float>(reinterpret_cast<float*>(base + pixels * 4), static_cast<std::size_t>(pixels));
  }
  render_boxes(boxes, camera, colour, depth_values);
  guest.publish_buffer(*index, camera_id);
  return korvex::ok();
}

}  // namespace

// Stops at the first argument it can't use. A repeated option keeps its last value, and a value is
// taken as it stands, so "--game-id --d3d11" makes "--d3d11" the game id.
korvex::Result<SampleOptions, std::string> parse_sample_options(std::span<const std::string> args) {
  SampleOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--no-depth") {
      o.depth = false;
      continue;
    }
    if (arg == "--d3d11") {
      o.d3d11 = true;
      continue;
    }
    // The name is checked before the value, so an unknown last argument is reported as unknown and
    // not as lacking a value.
    if (arg != "--game-id" && arg != "--discovery" && arg != "--fps" && arg != "--seconds" && arg != "--max-width" &&
        arg != "--stale-camera") {
      return korvex::Err{unknown_argument(arg)};
    }
    if (i + 1 >= args.size()) return korvex::Err{needs_value(arg)};
    const std::string& value = args[++i];
    if (arg == "--game-id") {
      o.game_id = value;
    } else if (arg == "--discovery") {
      o.discovery = value;
    } else if (arg == "--fps" || arg == "--seconds") {
      auto number = parse_float(value);
      if (!number) return korvex::Err{bad_value(arg, value)};
      if (arg == "--fps") {
        o.fps = *number;
      } else {
        o.seconds = *number;
      }
    } else if (arg == "--max-width") {
      auto number = parse_unsigned<std::uint32_t>(value);
      if (!number) return korvex::Err{bad_value(arg, value)};
      o.max_width = *number;
    } else {
      auto number = parse_unsigned<std::uint64_t>(value);
      if (!number) return korvex::Err{bad_value(arg, value)};
      o.stale_camera = *number;
    }
  }
  return korvex::Ok{std::move(o)};
}

// Each entry is centre, half extents and colour; the ground's top is at -0.25 + 0.25 = 0. The
// order matters: run_sample sends the first six as fixed collision, and the walker, the one that
// moves, must stay last.
std::vector<YardBox> world_boxes(float t) {
  float a = 0.3f * t;
  return {
      {{0, -0.25f, 0}, {20, 0.25f, 20}, {92, 112, 84}},
      {{3, 0.5f, -6}, {0.5f, 0.5f, 0.5f}, {176, 120, 64}},
      {{4.2f, 0.5f, -6.3f}, {0.5f, 0.5f, 0.5f}, {168, 112, 60}},
      {{3.6f, 1.5f, -6.1f}, {0.5f, 0.5f, 0.5f}, {184, 128, 70}},
      {{-4, 1, -8}, {1, 1, 1}, {140, 96, 52}},
      {{-1.5f, 0.25f, -3.5f}, {1.5f, 0.25f, 1}, {120, 120, 130}},
      {{6 * std::cos(a), 0.9f, 3 * std::sin(a) - 10}, {0.3f, 0.9f, 0.3f}, {200, 60, 60}},
  };
}

// Keeps the newest camera and stale_ earlier ones: with 2, the fourth push drops the first camera
// and three remain. The bound also keeps stale_ + 1 from wrapping to 0, which would empty the
// history.
void CameraHistory::push(const korvex_protocol::Camera& camera) {
  cameras_.push_back(camera);
  // A stale count too large to hold keeps every camera up to this bound.
  const std::uint64_t room =
      stale_ >= std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max() : stale_ + 1;
  while (cameras_.size() > room) cameras_.pop_front();
}

// Scales down to max_width at the same aspect and never enlarges: 1920x1080 at 640 gives 640x360.
// A very flat picture keeps one row: 4000x1 at 640 comes to 0.16.
std::pair<std::uint32_t, std::uint32_t> picture_size(std::uint32_t w, std::uint32_t h, std::uint32_t max_width) {
  std::uint32_t width = std::min(w, max_width);
  float height = static_cast<float>(h) * static_cast<float>(width) / static_cast<float>(w);
  const std::uint32_t out = korvex_base::saturating_u32(height);
  return {width, out == 0 ? 1 : out};
}

int run_sample(std::span<const std::string> args) {
  auto options = parse_sample_options(args);
  if (!options) {
    std::cerr << options.error() << '\n';
    return EXIT_FAILED;
  }
  say("waiting for Korvex to ask for `" + options->game_id + "`");
  GuestConfig config = GuestConfig::make(options->game_id);
  config.discovery_name = options->discovery;
  auto connected = Guest::connect(config);
  if (!connected) {
    std::cerr << connected.error() << '\n';
    return EXIT_FAILED;
  }
  Guest& guest = *connected;
  say("connected");
  std::unique_ptr<GpuPictures> gpu;
  if (options->d3d11) {
    auto made = GpuPictures::create(guest);
    // Failing to get a device isn't fatal: gpu stays empty and the loop draws CPU pictures.
    if (made) {
      gpu = std::move(*made);
      say(GPU_PICTURES_ON);
    } else {
      say(no_d3d11(made.error()));
    }
  }
  std::vector<std::uint8_t> gpu_colour;
  std::vector<float> gpu_depth;

  const Clock::time_point start = Clock::now();
  // One second back, more than ENTITIES_EVERY, so the first turn awake sends the walker without
  // waiting.
  Clock::time_point entities_at = start - std::chrono::seconds(1);
  bool yard_sent = false;
  CameraHistory history(options->stale_camera);

  while (true) {
    const Clock::time_point frame_start = Clock::now();
    // Runs before the checks below, so commands are answered and the end is noticed even while the
    // guest is asleep.
    for (const auto& host_command : guest.update()) refuse(guest, host_command);
    if (const auto& reason = guest.end_reason()) {
      say(*reason + "; bye");
      break;
    }
    const float t = std::chrono::duration<float>(Clock::now() - start).count();
    if (options->seconds && t > *options->seconds) break;
    if (guest.asleep()) {
      std::this_thread::sleep_for(ASLEEP_WAIT);
      continue;
    }
    const std::vector<YardBox> boxes = world_boxes(t);
    if (!yard_sent) {
      std::vector<korvex_guest::Box> yard;
      // Leaves out the walker's box: collision is sent once, and the walker moves.
      for (std::size_t i = 0; i < 6; ++i) yard.push_back({boxes[i].centre, boxes[i].half});
      auto chunks = guest.send_boxes(yard);
      say("sent the yard's collision (" + std::to_string(chunks) + " chunks)");
      yard_sent = true;
    }
    if (Clock::now() - entities_at >= ENTITIES_EVERY) {
      guest.send_entities({walker(t)});
      entities_at = Clock::now();
    }
    if (auto camera = guest.channel().read_camera()) {
      history.push(*camera);
      auto [w, h] = guest.render_size(DEFAULT_WIDTH, DEFAULT_HEIGHT);
      auto [width, height] = picture_size(w, h, options->max_width);
      // The view comes from the oldest camera kept, the field of view and the published id from
      // the newest; with a stale count of 0 they are the same camera. The factor turns degrees
      // into radians: 60 degrees gives tan(0.5236), about 0.577.
      RayCamera ray{history.oldest().camera, std::tan(history.newest().fov * 0.017453292f * 0.5f), width, height};
      if (gpu) {
        // Always with depth; a failure publishes nothing this frame. The
        // host's size is checked before the scratch buffers take it.
        auto sent = check_picture_size(width, height);
        if (sent) {
          const std::size_t pixels = std::size_t{width} * height;
          gpu_colour.resize(pixels * 4);
          gpu_depth.resize(pixels);
          render_boxes(boxes, ray, gpu_colour, std::span<float>(gpu_depth));
          sent = gpu->publish(guest, width, height, gpu_colour, gpu_depth, history.newest().camera_id);
        }
        if (!sent) {
          say(gpu_failed(sent.error()));
          // This frame goes without a picture. If the size was the reason, the CPU path meets the
          // same size next frame, and an error there ends the program.
          gpu.reset();
        }
      } else {
        auto made = cpu_picture(guest, boxes, ray, options->depth, history.newest().camera_id);
        if (!made) {
          std::cerr << made.error() << '\n';
          return EXIT_FAILED;
        }
      }
    }
    guest.pace(frame_start, options->fps);
  }
  return 0;
}

}  // namespace korvex_demo_world
