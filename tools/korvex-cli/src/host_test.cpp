// `host-test`: option parsing, the run (set-up, 16 ms ticks, the frame taken
// at the end, the closing steps) and the test camera. The run owns a guest
// link (korvex-host), which keeps the channel, its offer in the run's
// discovery table, the heartbeats and the one loop that reads the guest's
// messages; the run prints each message the link takes. Layer 0 is followed
// as the guest changes it: CPU pictures are read from the guest's mapping
// (frame_images.cpp), GPU pictures opened and read back through the platform
// layer's readback. Everything the guest wrote is its word: sizes are checked
// before they are used and its mappings are read under a guard. A guest the
// run started and that ends ends the run; without frames the run says why
// when it knows (the guest ended, or no guest took the channel). The frame's
// files go into the --out folder as it stands; the run makes no folder.
#include "korvex/cli/host_test.hpp"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "korvex/cli/tool_link.hpp"
#include "korvex/host/guest_link.hpp"
#include "korvex/protocol/discovery.hpp"
#include "korvex/protocol/layers.hpp"
#include "korvex/protocol/messages.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/platform/gpu/d3d12.hpp"
#include "korvex/platform/gpu/d3d12_device.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/processes/process.hpp"
#include "korvex/cli/readback.hpp"
#include "korvex/base/text.hpp"

namespace korvex_cli {

namespace kp = korvex_protocol;
namespace d3d12 = korvex_platform::d3d12;
namespace process = korvex_platform::process;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto TICK = std::chrono::milliseconds(16);
constexpr auto CLOSING_STEP = std::chrono::milliseconds(20);
constexpr auto CLOSING_LIMIT = std::chrono::seconds(3);
constexpr std::uint32_t FRAME_FENCE_WAIT_MS = 1000;
constexpr float FIELD_OF_VIEW = 70.0f;
constexpr float NEAR_PLANE = 0.05f;
constexpr float FAR_PLANE = 1000.0f;
constexpr std::string_view SIZE_USAGE = "--size WxH";
constexpr std::string_view SPAWN_ARGS_WITHOUT_SPAWN =
    "the words after -- are the arguments of the guest --spawn starts";
constexpr std::string_view GUEST_EXITED = "host-test: the guest exited with code {} at {:.1f} s\n";
// What follows "no frames received from the guest" when the run knows why.
constexpr std::string_view EXITED_BEFORE_CONNECTING = "{}: it exited with code {} before it connected";
constexpr std::string_view EXITED_WITHOUT_FRAMES = "{}: it exited with code {}";
constexpr std::string_view NO_GUEST_TOOK_IT =
    "{}: no guest took the channel offered for `{}` (a guest connects only under the game id it asks for: give "
    "host-test that id with --game-id)";

std::optional<float> parse_float(std::string_view text) {
  // One sign at most: "+-1", "++1" and "-+1" aren't numbers.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  if (text.empty() || text.starts_with('+') || text.starts_with("-+")) return std::nullopt;
  float value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Vec3 normalise(const Vec3& v) {
  float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (length == 0) return v;
  return {v[0] / length, v[1] / length, v[2] / length};
}

Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

struct Basis {
  Vec3 x, y, z;
};

Basis look_basis(const Vec3& eye, const Vec3& look) {
  Vec3 z = normalise({eye[0] - look[0], eye[1] - look[1], eye[2] - look[2]});
  Vec3 x = normalise({z[2], 0.0f, -z[0]});
  Vec3 y = cross(z, x);
  return {x, y, z};
}

std::string_view liveness_name(kp::Liveness state) {
  switch (state) {
    case kp::Liveness::Unseen: return "NotStarted";
    case kp::Liveness::Alive: return "Alive";
    case kp::Liveness::Stalled: return "Lost";
  }
  return "NotStarted";
}

void resume_if_frozen(bool frozen, std::uint32_t pid) {
  if (frozen) (void)process::resume_process(pid);
}

enum class Phase { Before, Frozen, After };

// The run's side of its link: every result the guest's channel gives is a
// line of the run's output; nothing of the guest's world is kept.
class MessagePrinter final : public ToolLinkOwner {
 public:
  explicit MessagePrinter(std::ostream& out) : out_(out) {}
  void message_taken(const korvex_host::GuestLink::Received& received) override {
    if (received) {
      out_ << "host-test: message Ok(" << kp::readable_text(*received) << ")\n";
    } else {
      out_ << "host-test: message Err(" << kp::debug_text(received.error()) << ")\n";
    }
  }

 private:
  std::ostream& out_;
};

struct OpenLayer {
  std::optional<CpuLayer> cpu;
  std::optional<readback::GpuLayer> gpu;
  bool open() const { return cpu || gpu; }
};

// One run of the command, from the guest's start to the frame it leaves.
class Run {
 public:
  Run(const HostTestArgs& args, korvex_host::GuestLink& link, void* device, std::optional<process::Child>& guest,
      std::ostream& out)
      : args_(args), link_(link), device_(device), guest_(guest), out_(out) {}

  CommandResult run();
  bool frozen() const { return phase_ == Phase::Frozen; }
  std::uint32_t frozen_pid() const { return frozen_pid_; }

 private:
  float elapsed() const { return std::chrono::duration<float>(Clock::now() - start_).count(); }
  CommandResult suspend_step();
  kp::Camera next_camera();
  CommandResult follow_layer_set();
  CommandResult take_frame();
  CommandResult finish();
  void hand_back_held();
  bool guest_ended();
  std::string no_frames_text() const;

  const HostTestArgs& args_;
  korvex_host::GuestLink& link_;
  void* device_;
  std::optional<process::Child>& guest_;  // the guest the command started, if any
  std::ostream& out_;
  bool connected_ = false;                   // a guest opened the channel at some time
  std::optional<std::uint32_t> guest_exit_;  // the started guest's exit code once it ended

  readback::FenceEvent event_;
  Matrix4 view_{};
  Matrix4 camera_{};
  Clock::time_point start_;
  std::uint64_t camera_counter_ = 0;
  kp::Liveness shown_ = kp::Liveness::Unseen;
  std::uint64_t layer_sequence_ = 0;
  OpenLayer layer_;
  std::uint64_t frames_ = 0;
  std::uint64_t phase_frames_[3] = {0, 0, 0};
  std::uint64_t lag_sum_ = 0;
  std::uint64_t fence_waits_ = 0;
  std::uint64_t newest_frame_ = 0;
  std::optional<std::uint32_t> held_;
  std::uint32_t held_generation_ = 0;
  std::optional<float> first_frame_;
  Phase phase_ = Phase::Before;
  std::uint32_t frozen_pid_ = 0;
};

CommandResult Run::run() {
  auto event = readback::create_fence_event();
  if (!event) return failure(event.error().text());
  event_ = std::move(*event);
  view_ = look_at_view(args_.eye, args_.look);
  camera_ = look_at_camera(args_.eye, args_.look);
  start_ = Clock::now();
  for (;;) {
    if (args_.seconds <= elapsed()) break;
    if (args_.suspend_test) {
      if (auto suspended = suspend_step(); !suspended) return suspended;
    }
    // The guest's state is shown before the messages of the same tick.
    kp::Liveness now = link_.guest_liveness();
    if (now != shown_) {
      out_ << fmt::format("host-test: guest is {} (pid {})\n", liveness_name(now), link_.guest_pid());
      shown_ = now;
    }
    connected_ = connected_ || now != kp::Liveness::Unseen || link_.guest_pid() != 0;
    // The heartbeats, the camera, and the guest's messages.
    link_.frame(next_camera(), true);
    if (auto followed = follow_layer_set(); !followed) return followed;
    if (auto taken = take_frame(); !taken) return taken;
    // A guest that ended sends nothing more: the run ends with what it has.
    if (guest_ended()) break;
    out_.flush();
    std::this_thread::sleep_for(TICK);
  }
  return finish();
}

bool Run::guest_ended() {
  if (!guest_) return false;
  guest_exit_ = guest_->exit_code();
  if (!guest_exit_) return false;
  out_ << fmt::format(GUEST_EXITED, *guest_exit_, elapsed());
  return true;
}

std::string Run::no_frames_text() const {
  if (guest_exit_ && !connected_) return fmt::format(EXITED_BEFORE_CONNECTING, NO_FRAMES, *guest_exit_);
  if (guest_exit_) return fmt::format(EXITED_WITHOUT_FRAMES, NO_FRAMES, *guest_exit_);
  if (!connected_) return fmt::format(NO_GUEST_TOOK_IT, NO_FRAMES, args_.game_id);
  return std::string(NO_FRAMES);
}

CommandResult Run::suspend_step() {
  float now = elapsed();
  if (phase_ == Phase::Before && now >= 2.0f) {
    std::uint32_t pid = link_.guest_pid();
    if (pid == 0) return korvex::ok();
    auto suspended = process::suspend_process(pid);
    if (!suspended) return failure("suspend: " + suspended.error().text());
    out_ << fmt::format("host-test: suspended guest (pid {}) at {:.1f} s\n", pid, now);
    frozen_pid_ = pid;
    phase_ = Phase::Frozen;
  } else if (phase_ == Phase::Frozen && now >= 4.0f) {
    resume_if_frozen(true, frozen_pid_);
    out_ << fmt::format("host-test: resumed guest at {:.1f} s\n", now);
    phase_ = Phase::After;
  }
  return korvex::ok();
}

kp::Camera Run::next_camera() {
  ++camera_counter_;
  kp::Camera camera{};
  camera.camera_id = camera_counter_;
  camera.view = view_;
  camera.camera = camera_;
  camera.fov = FIELD_OF_VIEW;
  camera.aspect = static_cast<float>(args_.width) / static_cast<float>(args_.height);
  camera.near_plane = NEAR_PLANE;
  camera.far_plane = FAR_PLANE;
  camera.width = args_.width;
  camera.height = args_.height;
  return camera;
}

void Run::hand_back_held() {
  if (!held_) return;
  // The buffer is the guest's again once its generation has changed (a new
  // set of buffers frees every old one); while it is current, it is handed
  // back, or the guest would be a buffer short for the rest of the run.
  const std::uint32_t index = *held_;
  (void)link_.with_layer_buffers([&](kp::LayerBufferTable& table) {
    kp::LayerBuffer& buffer = table.buffers[0][index];
    if (std::atomic_ref<std::uint32_t>(buffer.generation).load() == held_generation_) {
      kp::layers::release_buffer(table, 0, index);
    }
  });
  held_.reset();
}

CommandResult Run::follow_layer_set() {
  std::uint64_t sequence = link_.layer_set_sequence();
  if (sequence == layer_sequence_) return korvex::ok();
  layer_sequence_ = sequence;
  OpenLayer opened;
  const std::optional<kp::LayerSet> set = link_.read_layer_set();
  if (set && set->layers[0].kind != 0 && (set->layers[0].flags & kp::LayerFlags::CPU) != 0) {
    const kp::LayerDesc& desc = set->layers[0];
    std::string name = kp::names::read_fixed(desc.name);
    auto mapping = kp::SharedMemory::open(name);
    if (!mapping) return failure(fmt::format("opening {}: {}", name, mapping.error().text()));
    opened.cpu = CpuLayer{std::move(*mapping),
                          desc.generation,
                          desc.width,
                          desc.height,
                          desc.depth_format == readback::FORMAT_R32_FLOAT,
                          (desc.flags & kp::LayerFlags::FLIP_Y) != 0};
  } else {
    auto gpu = readback::open_gpu_layer(device_, set);
    if (!gpu) return failure(gpu.error());
    opened.gpu = std::move(*gpu);
  }
  hand_back_held();
  layer_ = std::move(opened);
  newest_frame_ = 0;
  if (layer_.cpu) {
    out_ << fmt::format("host-test: opened CPU layer 0, generation {}, {}x{}{}\n", layer_.cpu->generation,
                        layer_.cpu->width, layer_.cpu->height, layer_.cpu->has_depth ? " with depth" : "");
  } else if (layer_.gpu) {
    out_ << fmt::format("host-test: opened layer 0, generation {}, {} buffers\n", layer_.gpu->generation,
                        layer_.gpu->buffer_count);
  }
  return korvex::ok();
}

CommandResult Run::take_frame() {
  if (!layer_.open()) return korvex::ok();
  std::uint32_t count = kp::LAYER_BUFFERS;
  std::uint32_t generation = 0;
  std::uint64_t completed = UINT64_MAX;
  if (layer_.cpu) {
    generation = layer_.cpu->generation;
  } else {
    count = layer_.gpu->buffer_count;
    generation = layer_.gpu->generation;
    completed = d3d12::fence_completed_value(layer_.gpu->fence.get());
  }
  std::optional<kp::layers::Acquired> got;
  (void)link_.with_layer_buffers([&](kp::LayerBufferTable& table) {
    got = kp::layers::acquire_newest(table, 0, count, generation, newest_frame_, completed);
  });
  if (!got) return korvex::ok();
  if (layer_.gpu && got->ready_value > completed) {
    ++fence_waits_;
    auto reached = readback::wait_for_fence(event_, layer_.gpu->fence.get(), got->ready_value, FRAME_FENCE_WAIT_MS);
    if (!reached) return failure(reached.error().text());
  }
  hand_back_held();
  ++frames_;
  ++phase_frames_[static_cast<int>(phase_)];
  newest_frame_ = got->frame_id;
  if (camera_counter_ > got->camera_id) lag_sum_ += camera_counter_ - got->camera_id;
  if (!first_frame_) first_frame_ = elapsed();
  held_ = got->index;
  held_generation_ = got->generation;
  return korvex::ok();
}

CommandResult Run::finish() {
  if (!held_) return failure(no_frames_text());
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> colour;
  std::vector<std::uint8_t> depth;
  if (layer_.cpu) {
    auto frame = read_cpu_frame(*layer_.cpu, *held_);
    if (!frame) return failure(std::string(CPU_LAYER_TOO_SMALL));
    width = layer_.cpu->width;
    height = layer_.cpu->height;
    colour = std::move(frame->colour);
    depth = std::move(frame->depth);
  } else {
    auto context = readback::ReadbackContext::create(device_);
    if (!context) return failure(context.error().text());
    auto colour_image = readback::readback_texture(device_, *context, layer_.gpu->colour[*held_].get());
    if (!colour_image) return failure(colour_image.error().text());
    auto depth_image = readback::readback_texture(device_, *context, layer_.gpu->depth[*held_].get());
    if (!depth_image) return failure(depth_image.error().text());
    width = colour_image->width;
    height = colour_image->height;
    colour = std::move(colour_image->bytes);
    if (layer_.gpu->colour_format == readback::FORMAT_RGBA16_FLOAT) {
      // Eight bytes a pixel of half floats: the images take 8-bit RGBA.
      colour = readback::rgba16f_to_rgba8(colour);
    } else if (layer_.gpu->colour_is_bgra) {
      for (std::size_t i = 0; i + 3 < colour.size(); i += 4) std::swap(colour[i], colour[i + 2]);
    }
    depth = std::move(depth_image->bytes);
  }
  // Into the folder --out names as it stands: the run makes none, so a run
  // that ends before this leaves nothing behind, and a folder that isn't
  // there or can't be written to is told here, naming the file.
  if (auto saved =
          save_frame_images(args_.out, width, height, colour, depth, args_.depth_scale, args_.depth_fade, out_);
      !saved) {
    return saved;
  }
  double seconds =
      std::max(static_cast<double>(args_.seconds) - static_cast<double>(first_frame_.value_or(0.0f)), 0.001);
  out_ << fmt::format(
      "host-test: took {} frames (~{:.0f}/s), newest frame #{}, average camera lag {:.2f} frames, {} needed a fence "
      "wait\n",
      frames_, static_cast<double>(frames_) / seconds, newest_frame_,
      static_cast<double>(lag_sum_) / static_cast<double>(std::max<std::uint64_t>(frames_, 1)), fence_waits_);
  if (args_.suspend_test) {
    out_ << fmt::format("host-test: suspend test: {} frames before, {} while frozen, {} after waking\n",
                        phase_frames_[0], phase_frames_[1], phase_frames_[2]);
    if (phase_frames_[1] > 1 || phase_frames_[2] < 30) return failure(std::string(DID_NOT_RECOVER));
  }
  return korvex::ok();
}

// The closing steps: the guest resumed if frozen, host state 4 (the link
// closed), and a guest the command started given 3 s to end (the heartbeat
// going on), then ended.
void close_run(korvex_host::GuestLink& link, std::optional<process::Child>& guest, bool frozen,
               std::uint32_t frozen_pid) {
  resume_if_frozen(frozen, frozen_pid);
  link.close();
  if (!guest) return;
  const auto until = Clock::now() + CLOSING_LIMIT;
  while (!guest->exit_code() && Clock::now() < until) {
    link.heartbeat();
    std::this_thread::sleep_for(CLOSING_STEP);
  }
  if (!guest->exit_code()) (void)guest->terminate();
  (void)guest->wait();
}

}  // namespace

korvex::Result<Vec3, std::string> parse_xyz(std::string_view text) {
  Vec3 value{};
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(',', start);
    std::string_view piece =
        korvex_base::text::trim(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    std::optional<float> number = parse_float(piece);
    if (!number || count == 3) return failure(fmt::format("expected X,Y,Z, got {}", text));
    value[count++] = *number;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (count != 3) return failure(fmt::format("expected X,Y,Z, got {}", text));
  return value;
}

korvex::Result<HostTestArgs, std::string> parse_host_test_args(Words words) {
  HostTestArgs args;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") {
      // The rest are the guest's own words, whatever they look like.
      args.spawn_args.assign(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
      if (!args.spawn) return failure(std::string(SPAWN_ARGS_WITHOUT_SPAWN));
      break;
    }
    if (word == "--suspend-test") {
      args.suspend_test = true;
      continue;
    }
    static constexpr std::string_view VALUE_OPTIONS[] = {"--spawn",       "--game-id",   "--discovery", "--seconds",
                                                         "--out",         "--size",      "--eye",       "--look",
                                                         "--depth-scale", "--depth-fade"};
    bool known = false;
    for (std::string_view option : VALUE_OPTIONS) known = known || word == option;
    if (!known) return failure(fmt::format("unknown argument {}", word));
    if (i + 1 >= words.size()) return failure(fmt::format("{} needs a value", word));
    const std::string& value = words[++i];
    if (word == "--spawn") {
      args.spawn = value;
    } else if (word == "--game-id") {
      args.game_id = value;
    } else if (word == "--discovery") {
      args.discovery = value;
    } else if (word == "--out") {
      args.out = korvex_platform::files::path_from_utf8(value);
    } else if (word == "--seconds" || word == "--depth-scale" || word == "--depth-fade") {
      std::optional<float> number = parse_float(value);
      // Not a number would never end the run, nor make a picture.
      if (!number || std::isnan(*number)) return failure(word);
      (word == "--seconds" ? args.seconds : word == "--depth-scale" ? args.depth_scale : args.depth_fade) = *number;
    } else if (word == "--size") {
      std::size_t x = value.find('x');
      std::optional<std::uint32_t> w = x == std::string::npos ? std::nullopt : parse_u32(value.substr(0, x));
      std::optional<std::uint32_t> h = x == std::string::npos ? std::nullopt : parse_u32(value.substr(x + 1));
      if (!w || !h) return failure(std::string(SIZE_USAGE));
      args.width = *w;
      args.height = *h;
    } else {
      auto point = parse_xyz(value);
      if (!point) return failure(point.error());
      (word == "--eye" ? args.eye : args.look) = *point;
    }
  }
  return args;
}

Matrix4 look_at_view(const Vec3& eye, const Vec3& look) {
  Basis b = look_basis(eye, look);
  return {b.x[0], b.y[0], b.z[0], 0.0f, b.x[1],         b.y[1],         b.z[1],         0.0f,
          b.x[2], b.y[2], b.z[2], 0.0f, -dot(b.x, eye), -dot(b.y, eye), -dot(b.z, eye), 1.0f};
}

Matrix4 look_at_camera(const Vec3& eye, const Vec3& look) {
  Basis b = look_basis(eye, look);
  return {b.x[0], b.x[1], b.x[2], 0.0f, b.y[0], b.y[1], b.y[2], 0.0f,
          b.z[0], b.z[1], b.z[2], 0.0f, eye[0], eye[1], eye[2], 1.0f};
}

CommandResult run_host_test(const HostTestArgs& args, std::ostream& out) {
  // The run's own discovery table, made first: another host holding the name ends the run.
  kp::HostDiscovery discovery(args.discovery);
  if (auto made = discovery.make(); !made) return failure(made.error().text());
  auto adapter = d3d12::high_performance_adapter();
  if (!adapter) return failure(adapter.error().text());
  auto device = d3d12::create_d3d12_device(adapter->get());
  if (!device) return failure(device.error().text());
  const d3d12::Luid luid = d3d12::adapter_luid(device->get());
  // The channel (the adapter's LUID, ready, one beat) offered for the game.
  MessagePrinter printer(out);
  korvex_host::GuestLink link(printer, discovery);
  link.set_game_id(args.game_id);
  if (auto error = link.open(luid.low, luid.high)) return failure(std::move(*error));
  link.wait_for_guest();
  out << fmt::format("host-test: expecting `{}` on {} (LUID {})\n", args.game_id, d3d12::adapter_name(adapter->get()),
                     d3d12::luid_text(luid));
  out.flush();

  std::optional<process::Child> guest;
  if (args.spawn) {
    // Its own words first, then where to find the host.
    std::vector<std::string> guest_args = args.spawn_args;
    for (const std::string& word :
         {std::string("--game-id"), args.game_id, std::string("--discovery"), args.discovery}) {
      guest_args.push_back(word);
    }
    // The guest's output goes to standard error: standard output is the run's own.
    auto started = process::Child::start(*args.spawn, guest_args, process::ChildOutput::ToError);
    if (!started) {
      return failure(fmt::format("starting {}: {}", *args.spawn, started.error().text()));
    }
    guest = std::move(*started);
  }
  Run run(args, link, device->get(), guest, out);
  CommandResult result = run.run();
  close_run(link, guest, run.frozen(), run.frozen_pid());
  return result;
}

CommandResult run_host_test_command(Words words, std::ostream& out) {
  auto args = parse_host_test_args(words);
  if (!args) return failure(args.error());
  return run_host_test(*args, out);
}

}  // namespace korvex_cli
