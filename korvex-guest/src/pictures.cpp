// CPU pictures, the GPU layer operations on layer 0, render size and pacing.
//
// Layer 0 is shared by the CPU and the GPU paths: each change of kind (a new
// CPU picture, a GPU layer announced) is a new picture generation with its
// own layer description. The CPU mapping is held through a shared pointer so
// that a caller still writing into an acquired buffer keeps it mapped when
// the picture is replaced under it.
#include <cmath>
#include <limits>

#include "korvex/base/system.hpp"
#include "korvex/guest/guest.hpp"
#include "korvex/guest/texts.hpp"
#include "korvex/protocol/guarded_access.hpp"
#include "korvex/protocol/names.hpp"

namespace korvex_guest {

using namespace korvex_protocol;

namespace {
constexpr std::uint32_t LAYER = 0;

std::string picture_name(std::string_view game_id, std::uint32_t pid, std::uint32_t generation) {
  std::string name = "Local\\Korvex_Guest_";
  name.append(game_id).append("_").append(std::to_string(pid)).append("_g").append(std::to_string(generation));
  return name;
}

std::uint32_t to_u32(float v) noexcept {
  if (std::isnan(v) || v < 0.0f) return 0;
  if (v > 4294967040.0f) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}
}  // namespace

korvex::Result<void, std::string> Guest::define_picture(std::uint32_t width, std::uint32_t height, bool depth) {
  if (picture_ && picture_->width == width && picture_->height == height && picture_->depth == depth) {
    return korvex::ok();
  }
  if (width < 1 || width > MAX_PICTURE_SIDE || height < 1 || height > MAX_PICTURE_SIDE) {
    return korvex::Err{texts::bad_picture_size(width, height)};
  }
  ++picture_generation_;
  CpuPicture next{nullptr, width, height, depth, picture_generation_};
  const std::string name =
      picture_name(channel_game_id_, korvex_base::system::current_process_id(), picture_generation_);
  auto mapping = SharedMemory::create(name, next.buffer_bytes() * PICTURE_BUFFERS);
  if (!mapping) return korvex::Err{mapping.error().text()};
  next.mapping = std::make_shared<SharedMemory>(std::move(*mapping));

  run_guarded(channel_->memory(), [&] { layers::reset_layer(channel_->layer_buffers(), LAYER); });
  LayerSet set{};
  LayerDesc& desc = set.layers[0];
  desc.kind = 1;
  desc.placement = 1;
  desc.width = width;
  desc.height = height;
  desc.color_format = CPU_COLOR_FORMAT;
  desc.depth_format = depth ? DEPTH_FORMAT : 0;
  desc.buffer_count = PICTURE_BUFFERS;
  desc.generation = picture_generation_;
  desc.flags = LayerFlags::CPU;
  names::write_fixed(desc.name, name);
  channel_->write_layer_set(set);
  picture_ = std::move(next);  // the old mapping goes when its last writer lets go
  return korvex::ok();
}

std::optional<std::uint32_t> Guest::acquire_buffer() {
  return guarded_or(channel_->memory(), std::optional<std::uint32_t>{},
                    [&] { return layers::acquire_write_buffer(channel_->layer_buffers(), LAYER, PICTURE_BUFFERS); });
}

void Guest::abandon_buffer(std::uint32_t index) {
  if (index >= LAYER_BUFFERS) return;
  run_guarded(channel_->memory(), [&] { layers::give_back(channel_->layer_buffers(), LAYER, index); });
}

void Guest::publish_gpu_buffer(std::uint32_t index, std::uint64_t ready_value, std::uint64_t stamp) {
  if (index >= LAYER_BUFFERS) return;
  ++frame_counter_;
  run_guarded(channel_->memory(), [&] {
    layers::publish_buffer(channel_->layer_buffers(), LAYER, index,
                           layers::BufferStamp{frame_counter_, ready_value, stamp, picture_generation_});
  });
}

void Guest::set_gpu_layer(LayerDesc desc) {
  ++picture_generation_;
  desc.kind = 1;
  desc.generation = picture_generation_;
  desc.flags &= ~LayerFlags::CPU;
  run_guarded(channel_->memory(), [&] { layers::reset_layer(channel_->layer_buffers(), LAYER); });
  LayerSet set{};
  set.layers[0] = desc;
  channel_->write_layer_set(set);
  picture_.reset();
}

std::pair<std::uint32_t, std::uint32_t> Guest::render_size(std::uint32_t width, std::uint32_t height) const {
  if (auto camera = channel_->read_camera(); camera && camera->width != 0 && camera->height != 0) {
    width = camera->width;
    height = camera->height;
  }
  std::uint32_t w = to_u32(static_cast<float>(width) * resolution_scale_);
  std::uint32_t h = to_u32(static_cast<float>(height) * resolution_scale_);
  return {w == 0 ? 1u : w, h == 0 ? 1u : h};
}

Clock::duration Guest::pace_delay(Clock::time_point frame_start, float fps, Clock::time_point now) const {
  const float rate = frame_cap_ ? *frame_cap_ : fps;
  if (!(rate > 0.0f)) return Clock::duration::zero();
  const double period_s = 1.0 / static_cast<double>(rate);
  // A period beyond what a duration holds never needs a sleep.
  if (!(period_s < 1.0e9)) return Clock::duration::zero();
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(period_s * 1e9))));
  const auto elapsed = now - frame_start;
  if (elapsed > period) return Clock::duration::zero();
  return period - elapsed;
}

void Guest::pace(Clock::time_point frame_start, float fps) {
  const auto delay = pace_delay(frame_start, fps, Clock::now());
  if (delay > Clock::duration::zero()) precise_sleep(delay);
}

}  // namespace korvex_guest
