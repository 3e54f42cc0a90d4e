// The guest of the picture tests: claims the host's offer for its game id,
// opens the channel and publishes CPU pictures, as a game on another adapter
// would. Pixel (x, y) of frame f is the bytes x, y, f mod 256, 200 + the
// generation. Modes (second argument):
//
//   show     one overlay layer of 4x2 in slot 0, generation 1, a new picture
//            every pass; a Query "next" moves it to a new generation of twice
//            the size in a new mapping.
//   burst    the same layer, but exactly three pictures (frames 1, 2, 3), all
//            published before the host looks, then none.
//   gpu      one GPU layer of 4x2 in slot 0 (stand-in shared textures and fence,
//            three buffers), a new picture every pass with ready value = frame
//            id; a Query "same" writes the same LayerSet again.
//   other-gpu the same layer, described as drawn on another adapter.
//   gpu-depth the GPU layer in B8G8R8A8 (format 87) with R32F depth textures;
//            depth of pixel (x, y) of frame f is f + x / 8.
//   both     the "gpu" layer in slot 0 and the "show" layer in slot 1, a new
//            picture of each every pass; a Query "same" writes the LayerSet
//            of both again.
//   depth    one world layer of 4x2 with depth in slot 0, generation 1, a new
//            picture every pass; depth of pixel (x, y) of frame f is f + x / 8.
//   bad      slot 0 of 8193x10, slot 1 in format 87, slot 2 of 64x64 with depth
//            and two buffers in a mapping one page short, slot 3 a good 2x2
//            layer above other overlays.
//   shrink-cpu, shrink-channel, shrink-discovery, shrink-bulk
//            the "show" layer (shrink-bulk also streams a Custom event "bulk"
//            through a bulk mapping of its own every pass); a Query "shrink"
//            cuts the picture's mapping, the channel, the host's discovery
//            table or the bulk mapping down to nothing, as a hostile guest
//            would. From then on the guest writes nothing more there, but a
//            picture cut short goes on being published (its stamps, not its
//            pixels), so that the host copies from the lost pages.
//   shrink-texture, shrink-fence
//            the "gpu" layer; "shrink" cuts its colour textures (published on
//            likewise) or its fence (nothing more is published).
//
// Every Query is answered; "exit" ends the process. It also ends when the host
// state becomes 4 (exiting), or after 30 s without the host.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../support/guest_connect.hpp"
#include "../support/guest_loop.hpp"
#include "korvex/base/system.hpp"
#include "bulk_writer.hpp"
#include "korvex/protocol/discovery.hpp"
#include "korvex/protocol/guest_channel.hpp"
#include "korvex/protocol/layers.hpp"
#include "korvex/protocol/messages.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/protocol/shm.hpp"
#include "korvex/testing/shrink.hpp"
#include "korvex/standins/gpu_standin.hpp"

namespace kp = korvex_protocol;
using namespace std::chrono_literals;

namespace {

struct Picture {
  kp::SharedMemory mapping;
  uint32_t width = 0, height = 0, generation = 0;
  uint64_t frame = 0;
  bool depth = false;
  uint32_t slot = 0;
};

std::string mapping_name(const kp::GuestChannel& channel, uint32_t generation) {
  return fmt::format("Local\\Korvex_Guest_{}_{}_g{}", channel.game_id(), korvex_base::system::current_process_id(),
                     generation);
}

kp::LayerDesc cpu_desc(const std::string& name, uint32_t width, uint32_t height, uint32_t generation) {
  kp::LayerDesc d{};
  d.kind = 1;
  d.placement = 1;
  d.width = width;
  d.height = height;
  d.color_format = 28;
  d.depth_format = 0;
  d.buffer_count = 3;
  d.generation = generation;
  d.flags = 1;
  kp::names::write_fixed(d.name, name);
  return d;
}

// A new picture of the guest's in `slot`: the slot's buffers freed, a new
// mapping of three buffers (colour, then depth with `depth`); answers its
// mapping's name, none when it can't be made.
std::optional<std::string> open_picture(kp::GuestChannel& channel, Picture& picture, uint32_t slot, uint32_t width,
                                        uint32_t height, uint32_t generation, bool depth) {
  kp::layers::reset_layer(channel.layer_buffers(), slot);
  const std::string name = mapping_name(channel, generation);
  auto made = kp::SharedMemory::create(name, uint64_t(width) * height * (depth ? 8 : 4) * 3);
  if (!made) return std::nullopt;
  picture.mapping = std::move(*made);
  picture.width = width;
  picture.height = height;
  picture.generation = generation;
  picture.depth = depth;
  picture.slot = slot;
  return name;
}

// A new generation in slot 0: buffers freed, a new mapping, the LayerSet rewritten.
bool start_picture(kp::GuestChannel& channel, Picture& picture, uint32_t width, uint32_t height, uint32_t generation) {
  const auto name = open_picture(channel, picture, 0, width, height, generation, false);
  if (!name) return false;
  kp::LayerSet set{};
  set.layers[0] = cpu_desc(*name, width, height, generation);
  channel.write_layer_set(set);
  return true;
}

// A world layer with depth in slot 0: each buffer holds the colour, then the depth.
bool start_depth_picture(kp::GuestChannel& channel, Picture& picture) {
  const auto name = open_picture(channel, picture, 0, 4, 2, 1, true);
  if (!name) return false;
  kp::LayerSet set{};
  set.layers[0] = cpu_desc(*name, 4, 2, 1);
  set.layers[0].placement = 0;
  set.layers[0].depth_format = 41;
  channel.write_layer_set(set);
  return true;
}

// `pixels_too`: whether the pixels are written (a picture cut short is published without).
bool publish(kp::GuestChannel& channel, Picture& picture, bool pixels_too = true) {
  auto index = kp::layers::acquire_write_buffer(channel.layer_buffers(), picture.slot, 3);
  if (!index) return false;
  const uint64_t frame = ++picture.frame;
  const uint64_t stride = uint64_t(picture.width) * picture.height * (picture.depth ? 8 : 4);
  uint8_t* pixels = picture.mapping.data() + uint64_t(*index) * stride;
  if (!pixels_too) {
    kp::layers::publish_buffer(channel.layer_buffers(), picture.slot, *index,
                               kp::layers::BufferStamp{frame, 0, 0, picture.generation});
    return true;
  }
  if (picture.depth)
    for (uint32_t i = 0; i < picture.width * picture.height; ++i) {
      const float depth = float(frame) + float(i % picture.width) / 8.0f;
      std::memcpy(pixels + uint64_t(picture.width) * picture.height * 4 + i * 4, &depth, 4);
    }
  for (uint32_t y = 0; y < picture.height; ++y)
    for (uint32_t x = 0; x < picture.width; ++x) {
      uint8_t* p = pixels + (uint64_t(y) * picture.width + x) * 4;
      p[0] = uint8_t(x);
      p[1] = uint8_t(y);
      p[2] = uint8_t(frame);
      p[3] = uint8_t(200 + picture.generation);
    }
  kp::layers::publish_buffer(channel.layer_buffers(), picture.slot, *index,
                             kp::layers::BufferStamp{frame, 0, 0, picture.generation});
  return true;
}

namespace gs = korvex_platform::gpu_standin;

struct GpuPicture {
  std::vector<gs::SharedTexture> textures;
  std::vector<gs::SharedTexture> depths;
  std::optional<gs::SharedFence> fence;
  kp::LayerSet set{};
  uint64_t frame = 0;
};

bool start_gpu(kp::GuestChannel& channel, GpuPicture& gpu, bool other_adapter, bool depth) {
  const std::string base = fmt::format("Local\\Korvex_GpuTest_{}", korvex_base::system::current_process_id());
  for (uint32_t i = 0; i < 3; ++i) {
    auto texture =
        gs::SharedTexture::create(korvex_platform::d3d12::layer_color_name(base, i), 4, 2, depth ? 87 : 28, 4);
    if (!texture) return false;
    gpu.textures.push_back(std::move(*texture));
    if (!depth) continue;
    auto depth_texture = gs::SharedTexture::create(korvex_platform::d3d12::layer_depth_name(base, i), 4, 2, 41, 4);
    if (!depth_texture) return false;
    gpu.depths.push_back(std::move(*depth_texture));
  }
  auto fence = gs::SharedFence::create(korvex_platform::d3d12::layer_fence_name(base));
  if (!fence) return false;
  gpu.fence.emplace(std::move(*fence));
  kp::LayerDesc d{};
  d.kind = 1;
  d.width = 4;
  d.height = 2;
  d.color_format = depth ? 87 : 28;
  d.depth_format = depth ? 41 : 0;
  d.buffer_count = 3;
  d.generation = 1;
  d.adapter_luid_low = other_adapter ? 0xABCD : gs::ADAPTER.low;
  d.adapter_luid_high = gs::ADAPTER.high;
  kp::names::write_fixed(d.name, base);
  gpu.set.layers[0] = d;
  kp::layers::reset_layer(channel.layer_buffers(), 0);
  channel.write_layer_set(gpu.set);
  return true;
}

void publish_gpu(kp::GuestChannel& channel, GpuPicture& gpu, bool pixels_too = true) {
  auto index = kp::layers::acquire_write_buffer(channel.layer_buffers(), 0, 3);
  if (!index) return;
  const uint64_t frame = ++gpu.frame;
  auto& texture = gpu.textures[*index];
  for (uint32_t y = 0; y < 2 && pixels_too; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      uint8_t* p = texture.pixels().data() + y * texture.row_pitch() + x * 4;
      p[0] = uint8_t(x);
      p[1] = uint8_t(y);
      p[2] = uint8_t(frame);
      p[3] = 201;
      if (gpu.depths.empty()) continue;
      const float value = float(frame) + float(x) / 8.0f;
      std::memcpy(gpu.depths[*index].pixels().data() + y * gpu.depths[*index].row_pitch() + x * 4, &value, 4);
    }
  gpu.fence->signal(frame);
  kp::layers::publish_buffer(channel.layer_buffers(), 0, *index, kp::layers::BufferStamp{frame, frame, 0, 1});
}

// The "show" layer in slot 1 beside the GPU layer's slot 0, in one LayerSet.
bool start_beside_gpu(kp::GuestChannel& channel, Picture& picture, GpuPicture& gpu) {
  const auto name = open_picture(channel, picture, 1, 4, 2, 1, false);
  if (!name) return false;
  gpu.set.layers[1] = cpu_desc(*name, 4, 2, 1);
  channel.write_layer_set(gpu.set);
  return true;
}

bool start_bad(kp::GuestChannel& channel, std::vector<kp::SharedMemory>& keep) {
  kp::LayerSet set{};
  set.layers[0] = cpu_desc(mapping_name(channel, 90), 8193, 10, 90);
  set.layers[1] = cpu_desc(mapping_name(channel, 91), 4, 4, 91);
  set.layers[1].color_format = 87;
  const std::string short_name = mapping_name(channel, 92);
  set.layers[2] = cpu_desc(short_name, 64, 64, 92);
  set.layers[2].depth_format = 41;
  set.layers[2].buffer_count = 2;
  auto short_mapping = kp::SharedMemory::create(short_name, 61440);
  const std::string good_name = mapping_name(channel, 93);
  set.layers[3] = cpu_desc(good_name, 2, 2, 93);
  set.layers[3].placement = 3;
  auto good_mapping = kp::SharedMemory::create(good_name, 2 * 2 * 4 * 3);
  if (!short_mapping || !good_mapping) return false;
  keep.push_back(std::move(*short_mapping));
  keep.push_back(std::move(*good_mapping));
  channel.write_layer_set(set);
  return true;
}

// The guest's bulk stream: a mapping of its own, named in a BulkStream message.
struct Bulk {
  std::optional<kp::SharedMemory> mapping;
  std::optional<kp::testing::BulkWriter> writer;
};

bool start_bulk(kp::GuestChannel& channel, Bulk& bulk) {
  const std::string name = fmt::format("Local\\Korvex_GuestBulk_{}", korvex_base::system::current_process_id());
  auto made = kp::SharedMemory::create(name, kp::BULK_HEADER_SIZE + 4096);
  if (!made) return false;
  bulk.mapping.emplace(std::move(*made));
  kp::testing::init_bulk(bulk.mapping->data(), 4096);
  bulk.writer.emplace(bulk.mapping->data(), 4096);
  kp::BulkStream stream;
  stream.size = 4096;
  kp::names::write_fixed(stream.name, name);
  return channel.send(stream) == kp::ring::PushResult::Sent;
}

// The names of what a "shrink" cuts short in each mode.
std::vector<std::string> shrink_targets(const std::string& mode, const kp::GuestChannel& channel,
                                        const Picture& picture, const GpuPicture& gpu, const Bulk& bulk) {
  if (mode == "shrink-cpu") return {picture.mapping.name()};
  if (mode == "shrink-channel") return {channel.name()};
  if (mode == "shrink-discovery") return {std::string(kp::names::DISCOVERY_NAME)};
  if (mode == "shrink-bulk") return {bulk.mapping->name()};
  if (mode == "shrink-fence") return {gpu.fence->mapping().name()};
  std::vector<std::string> textures;
  for (const auto& texture : gpu.textures) textures.push_back(texture.mapping().name());
  return textures;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: picture_guest GAME_ID MODE (see the head of picture_guest.cpp)\n");
    return 1;
  }
  const std::string game_id = argv[1];
  const std::string mode = argv[2];
  auto channel = korvex_godot::testing::connect_guest(game_id);
  if (!channel) return 2;

  Picture picture;
  GpuPicture gpu;
  Bulk bulk;
  std::vector<kp::SharedMemory> keep;
  const bool shrinks = mode.rfind("shrink-", 0) == 0;
  const bool gpu_mode =
      mode == "gpu" || mode == "gpu-depth" || mode == "shrink-texture" || mode == "shrink-fence" || mode == "both";
  const bool cpu_mode = mode == "show" || mode == "depth" || mode == "both" || (shrinks && !gpu_mode);
  bool shrunk = false;
  if (gpu_mode || mode == "other-gpu") {
    if (!start_gpu(*channel, gpu, mode == "other-gpu", mode == "gpu-depth")) return 4;
    if (mode == "both" && !start_beside_gpu(*channel, picture, gpu)) return 4;
  } else if (mode == "bad") {
    if (!start_bad(*channel, keep)) return 4;
  } else if (mode == "depth") {
    if (!start_depth_picture(*channel, picture)) return 4;
  } else if (!start_picture(*channel, picture, 4, 2, 1)) {
    return 4;
  }
  if (mode == "burst")
    for (int i = 0; i < 3; ++i) publish(*channel, picture);
  if (mode == "shrink-bulk" && !start_bulk(*channel, bulk)) return 4;
  channel->set_guest_state(kp::GuestState::Connected);
  channel->beat();

  auto publish_layers = [&] {
    if (shrunk && (mode == "shrink-channel" || mode == "shrink-fence")) return;
    if (cpu_mode) publish(*channel, picture, !(shrunk && mode == "shrink-cpu"));
    if (gpu_mode) publish_gpu(*channel, gpu, !(shrunk && mode == "shrink-texture"));
    if (bulk.writer && !shrunk) {
      kp::Custom event;
      kp::names::write_fixed(event.name, "bulk");
      (void)bulk.writer->write(event);
    }
  };
  return korvex_godot::testing::run_guest_loop(
      *channel, publish_layers, [&](const kp::Message& m) -> std::optional<int> {
        if (auto* q = m.get_if<kp::Query>()) {
          kp::QueryReply reply;
          reply.request_id = q->request_id;
          reply.ok = 1;
          reply.text = q->text;
          (void)channel->send(reply);
          if (q->text == "exit") return 0;
          if (q->text == "same") channel->write_layer_set(gpu.set);
          if (q->text == "shrink" && shrinks) {
            for (const std::string& name : shrink_targets(mode, *channel, picture, gpu, bulk))
              if (!korvex_testing::shrink_shared_memory(kp::names::posix_object_name(name), 0)) return 6;
            shrunk = true;
          }
          if (q->text == "next" &&
              !start_picture(*channel, picture, picture.width * 2, picture.height * 2, picture.generation + 1))
            return 4;
        }
        return std::nullopt;
      });
}
