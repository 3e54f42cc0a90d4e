// A view's per-frame cost of showing a new 1920x1080 RGBA picture inside the
// engine, under a virtual display with the Vulkan driver (the engine's
// RenderingDevice), each beside one memcpy of the same picture measured in
// the same rounds, run by engine_bench through the library of the
// extension's cases:
//   - a CPU layer's update: the guarded copy out of the guest's mapping into
//     the layer's Image, then ImageTexture.update (the engine's upload, a
//     call out on the view's behalf);
//   - its two parts alone: the guarded copy into an Image's pixels, and the
//     engine's ImageTexture.update of a picture of the same size;
//   - the GPU layer's copy on Linux: the picture of a stand-in shared texture
//     into the view's staging array, uploaded with texture_update.
// The guest's side (the layer buffer table, its mapping and texture) lives in
// this process; the engine draws a frame between rounds. Figures are the
// median and the best over the rounds.
//
// Headless, the view's steps of every frame on its nodes, each beside the
// engine's own call it makes (best of runs taken in turns):
//   - the meshes attached to the pose, with the pose where it was and with
//     the pose moved (reference: set_position of a node);
//   - the eye camera following the guest's View (reference: its
//     look_at_from_position and set_fov).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "godot/engine.hpp"
#include "godot/scene3d.hpp"
#include "engine_figures.hpp"
#include "in_engine.hpp"
#include "korvex/testing/timing.hpp"
#include "korvex/base/system.hpp"
#include "korvex/protocol/guarded_access.hpp"
#include "korvex/protocol/layers.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/protocol/shm.hpp"
#include "korvex/platform/gpu/d3d12.hpp"
#include "korvex/standins/gpu_standin.hpp"
#include "packed.hpp"
#include "view/cpu_layer.hpp"
#include "view/engine_gpu.hpp"
#include "view/guest_camera.hpp"
#include "view/mesh_layer.hpp"

using namespace godot;
namespace kp = korvex_protocol;
namespace gs = korvex_platform::gpu_standin;
using korvex_godot::engine_testing::tree;

namespace {

constexpr uint32_t WIDTH = 1920, HEIGHT = 1080;
constexpr uint64_t FRAME_BYTES = uint64_t(WIDTH) * HEIGHT * 4;
constexpr int ROUNDS = 120;

double seconds(const std::function<void()>& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
double median_ms(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2] * 1e3;
}
double best_ms(const std::vector<double>& samples) { return *std::min_element(samples.begin(), samples.end()) * 1e3; }

// One measured piece of work, its samples beside the reference's.
struct Piece {
  const char* name;
  std::function<void()> work;
  std::vector<double> samples;
};

void report(const std::vector<Piece>& pieces, const std::vector<double>& reference) {
  const double median_reference = median_ms(reference), best_reference = best_ms(reference);
  std::printf("%-60s %20s %20s\n", "", "median", "best");
  auto line = [&](const char* name, const std::vector<double>& s) {
    std::printf("  %-58s %8.3f ms %5.2f x   %8.3f ms %5.2f x\n", name, median_ms(s), median_ms(s) / median_reference,
                best_ms(s), best_ms(s) / best_reference);
  };
  for (const Piece& p : pieces) line(p.name, p.samples);
  line("reference: memcpy of the picture", reference);
  std::printf("  (x: times the memcpy of the same column; memcpy at %.0f MB/s median)\n",
              double(FRAME_BYTES) / (median_reference / 1e3) / 1e6);
  std::fflush(stdout);
}

using DISABLED_EngineBenchWithDevice = korvex_godot::engine_testing::InEngine;

TEST_F(DISABLED_EngineBenchWithDevice, GuestViewPictures) {
  RenderingDevice* rd = RenderingServer::get_singleton()->get_rendering_device();
  ASSERT_NE(rd, nullptr) << "run with a RenderingDevice (the Vulkan driver under a display)";
  const std::string pid = std::to_string(korvex_base::system::current_process_id());
  std::vector<uint8_t> from(FRAME_BYTES), to(FRAME_BYTES);
  for (size_t i = 0; i < FRAME_BYTES; ++i) from[i] = uint8_t(i * 7);

  // The guest's CPU layer: three buffers in one mapping, published in turn.
  const std::string mapping_name = "Local\\Korvex_BenchView_" + pid + "_g1";
  auto mapping = kp::SharedMemory::create(mapping_name, FRAME_BYTES * 3);
  ASSERT_TRUE(mapping) << mapping.error().text();
  for (int i = 0; i < 3; ++i) std::memcpy(mapping->data() + FRAME_BYTES * i, from.data(), FRAME_BYTES);
  kp::LayerDesc desc{};
  desc.kind = 1;
  desc.placement = 1;
  desc.width = WIDTH;
  desc.height = HEIGHT;
  desc.color_format = 28;
  desc.buffer_count = 3;
  desc.generation = 1;
  desc.flags = 1;
  kp::names::write_fixed(desc.name, mapping_name);
  kp::LayerBufferTable table{};
  kp::layers::reset_layer(table, 0);
  auto* holder = new Node3D;
  tree()->get_root()->add_child(holder);
  auto layer = korvex_godot::CpuLayer::open(0, desc, 1.0f);
  ASSERT_TRUE(layer) << layer.error();
  ASSERT_TRUE(layer->attach(holder));
  uint64_t frame = 0;
  auto publish = [&] {
    auto index = kp::layers::acquire_write_buffer(table, 0, 3);
    if (!index) return;
    ++frame;
    kp::layers::publish_buffer(table, 0, *index, kp::layers::BufferStamp{frame, 0, 0, 1});
  };
  uint64_t shown = 0;

  // The two parts alone: an Image's pixels, and a texture of the same size.
  Ref<Image> image = Image::create_from_data(WIDTH, HEIGHT, false, Image::FORMAT_RGBA8,
                                             korvex_godot::packed_array<PackedByteArray>(from));
  Ref<ImageTexture> texture = ImageTexture::create_from_image(image);

  // The GPU layer's copy: a stand-in shared texture into a host texture.
  auto shared = gs::SharedTexture::create("Local\\Korvex_BenchViewTexture_" + pid, WIDTH, HEIGHT, 28, 4);
  ASSERT_TRUE(shared) << shared.error().text();
  std::memcpy(shared->pixels().data(), from.data(), FRAME_BYTES);
  auto native = korvex_platform::d3d12::open_shared_resource(nullptr, "Local\\Korvex_BenchViewTexture_" + pid);
  ASSERT_TRUE(native) << native.error().text();
  Ref<RDTextureFormat> format = Ref<RDTextureFormat>::make();
  format->set_format(RenderingDevice::DATA_FORMAT_R8G8B8A8_UNORM);
  format->set_width(WIDTH);
  format->set_height(HEIGHT);
  format->set_usage_bits(RenderingDevice::TEXTURE_USAGE_SAMPLING_BIT | RenderingDevice::TEXTURE_USAGE_CAN_UPDATE_BIT);
  RID host = rd->texture_create(format, Ref<RDTextureView>::make());
  ASSERT_TRUE(host.is_valid());
  PackedByteArray staging;
  const kp::SharedMemory* texture_memory = korvex_platform::d3d12::shared_memory_of(native->get());

  std::vector<Piece> pieces = {
      {"CPU layer: a new picture shown (copy, then the upload)",
       [&] {
         shown += layer->update(table) == korvex_godot::CpuLayer::Update::shown;
         if (!layer->upload(holder)) ADD_FAILURE();
       },
       {}},
      {"  its copy: guarded memcpy into an Image's pixels",
       [&] {
         kp::GuardedAccess guard(*mapping);
         std::memcpy(image->ptrw(), mapping->data(), FRAME_BYTES);
       },
       {}},
      {"  its upload: the engine's ImageTexture.update", [&] { texture->update(image); }, {}},
      {"GPU layer on Linux: staging copy, then texture_update",
       [&] {
         kp::GuardedAccess guard(texture_memory);
         korvex_godot::engine_gpu::copy_picture(*rd, native->get(), RID(), host, Vector3(WIDTH, HEIGHT, 1), staging);
       },
       {}},
  };
  std::vector<double> reference;
  for (int round = 0; round < ROUNDS + 10; ++round) {
    publish();
    for (Piece& p : pieces) p.samples.push_back(seconds(p.work));
    reference.push_back(seconds([&] {
      std::memcpy(to.data(), from.data(), FRAME_BYTES);
      asm volatile("" : : "r"(to.data()) : "memory");
    }));
    if (round == 9) {  // the first rounds warm up
      for (Piece& p : pieces) p.samples.clear();
      reference.clear();
      shown = 0;
    }
    korvex_godot::engine_testing::frames(1);
  }
  EXPECT_EQ(shown, uint64_t(ROUNDS));
  std::printf("KorvexGuestView in the engine (%s): a new %ux%u RGBA picture (%.1f MB), %d rounds\n",
              String(RenderingServer::get_singleton()->get_current_rendering_driver_name()).utf8().c_str(), WIDTH,
              HEIGHT, double(FRAME_BYTES) / 1e6, ROUNDS);
  report(pieces, reference);
  rd->free_rid(host);
  EXPECT_TRUE(layer->drop(holder));
}

using DISABLED_EngineBench = korvex_godot::engine_testing::InEngine;

TEST_F(DISABLED_EngineBench, GuestViewFrameSteps) {
  constexpr int STEPS = 10000, RUNS = 9;
  auto* view = new Node3D;
  tree()->get_root()->add_child(view);
  korvex_godot::MeshLayer layer(view);
  ASSERT_TRUE(layer.apply(view, {}));
  korvex_godot::engine_testing::frames(1);
  auto* bare = new Node3D;
  view->add_child(bare);
  volatile float at = 0;
  const auto next = [&at] {
    at = at + 1;
    return static_cast<float>(at);
  };
  const auto [still, still_bare] = korvex_testing::best_seconds_in_turns(
      RUNS,
      [&] {
        for (int i = 0; i < STEPS; ++i) (void)layer.follow_pose(view, Vector3(1, 2, 3));
      },
      [&] {
        for (int i = 0; i < STEPS; ++i) bare->set_position(Vector3(1, 2, 3));
      });
  korvex_godot::engine_bench::print("view: the pose meshes, the pose still, x10,000", still,
                                    "set_position of a node, x10,000", still_bare);
  const auto [moved, moved_bare] = korvex_testing::best_seconds_in_turns(
      RUNS,
      [&] {
        for (int i = 0; i < STEPS; ++i) (void)layer.follow_pose(view, Vector3(next(), 2, 3));
      },
      [&] {
        for (int i = 0; i < STEPS; ++i) bare->set_position(Vector3(next(), 2, 3));
      });
  korvex_godot::engine_bench::print("view: the pose meshes, the pose moved, x10,000", moved,
                                    "set_position of a node, x10,000", moved_bare);

  korvex_godot::GuestCamera state;
  korvex_godot::EyeScene scene{view, {}, {}};
  korvex_protocol::View seen{};
  seen.flags = korvex_protocol::ViewFlags::IN_WORLD;
  seen.fov = 80.0f;
  seen.eye = {1, 2, 3};
  korvex_godot::ensure_eye_camera(state, scene, korvex_godot::FOLLOWS_EYES);
  auto* eye = Object_cast<Camera3D>(view->find_child("GuestEye", false, false));
  ASSERT_NE(eye, nullptr);
  const auto [followed, followed_bare] = korvex_testing::best_seconds_in_turns(
      RUNS,
      [&] {
        for (int i = 0; i < STEPS; ++i) {
          seen.eye.x = next();
          (void)korvex_godot::follow_eyes(state, seen, scene);
        }
      },
      [&] {
        for (int i = 0; i < STEPS; ++i) {
          const Vector3 from(next(), 2, 3);
          eye->look_at_from_position(from, from + korvex_godot::look_direction(0, 0), Vector3(0, 1, 0), false);
          eye->set_fov(80.0f);
        }
      });
  korvex_godot::engine_bench::print("view: the eye camera follows the View, x10,000", followed,
                                    "its look_at_from_position and set_fov, x10,000", followed_bare);
  tree()->get_root()->remove_child(view);
  Object::free_object(view);
}

}  // namespace
