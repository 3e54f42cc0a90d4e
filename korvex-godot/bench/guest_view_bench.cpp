// The host's per-frame cost of showing a guest's 1920x1080 RGBA picture: a
// KorvexGuestView in the engine stand-in's scene tree, and a guest in the same
// process that publishes a new picture before every frame, first as a CPU
// layer (pixels in a shared mapping), then as a GPU layer (the platform
// layer's stand-in shared textures and fence, released by the view's fence on
// the engine's command queue). Beside them, in the same rounds: one memcpy of
// the same picture, and the engine's own share of a frame (the stand-in's
// texture upload for the CPU layer, its texture copy, which stands in for the
// GPU's, for the GPU layer). The view's copies out of the guest's memory run
// inside a GuardedAccess; the guard's own cost is shown as a pair, the same
// copy out of the CPU layer's mapping without and with a guarded scope.
//
// Run by hand: guest_view_bench [rounds]. Figures are the median over the
// rounds and, for a machine shared with other work, the best round.
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../tests/support/guest_connect.hpp"
#include "godot/class_db.hpp"
#include "godot/engine.hpp"
#include "godot/node.hpp"
#include "godot/resource.hpp"
#include "korvex/base/system.hpp"
#include "korvex/protocol/guarded_access.hpp"
#include "korvex/protocol/layers.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/protocol/shm.hpp"
#include "korvex/platform/gpu/d3d12.hpp"
#include "korvex/standins/gpu_standin.hpp"

namespace {

namespace kp = korvex_protocol;
namespace gs = korvex_platform::gpu_standin;
namespace d3d12 = korvex_platform::d3d12;
using Clock = std::chrono::steady_clock;

constexpr uint32_t WIDTH = 1920, HEIGHT = 1080;
constexpr uint64_t FRAME_BYTES = uint64_t(WIDTH) * HEIGHT * 4;
const char* const GAME = "bench.view";

double median_ms(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.empty() ? 0.0 : samples[samples.size() / 2] * 1e3;
}
double best_ms(const std::vector<double>& samples) {
  return samples.empty() ? 0.0 : *std::min_element(samples.begin(), samples.end()) * 1e3;
}

double seconds(const std::function<void()>& body) {
  const auto start = Clock::now();
  body();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// What one round measured, per sample.
struct Samples {
  std::vector<double> frame, engine, reference, idle, mapped, guarded;
};

struct Bench {
  godot::GDExtension library;
  std::unique_ptr<godot::SceneTree> tree;
  godot::Node* view = nullptr;
  std::optional<kp::GuestChannel> guest;
  std::vector<uint8_t> from = std::vector<uint8_t>(FRAME_BYTES), to = std::vector<uint8_t>(FRAME_BYTES);
  const kp::SharedMemory* mapping = nullptr;  // the CPU layer's pixels, for the guard's pair

  int64_t frames_shown() { return int64_t(godot::Dictionary(view->call("get_stats"))["frames_shown"]); }

  // A round: the guest publishes (not timed), the host draws a frame (timed),
  // then the engine's share and the reference alone, and a frame with nothing new.
  void round(Samples& s, const std::function<void()>& publish, const std::function<void()>& engine_share) {
    guest->beat();
    publish();
    s.frame.push_back(seconds([&] { tree->process_frame(1.0 / 60); }));
    s.engine.push_back(seconds(engine_share));
    s.reference.push_back(seconds([&] {
      std::memcpy(to.data(), from.data(), FRAME_BYTES);
      asm volatile("" : : "r"(to.data()) : "memory");
    }));
    s.mapped.push_back(seconds([&] {
      std::memcpy(to.data(), mapping->data(), FRAME_BYTES);
      asm volatile("" : : "r"(to.data()) : "memory");
    }));
    s.guarded.push_back(seconds([&] {
      kp::GuardedAccess guard(*mapping);
      std::memcpy(to.data(), mapping->data(), FRAME_BYTES);
      asm volatile("" : : "r"(to.data()) : "memory");
      if (guard.broken()) std::abort();
    }));
    guest->beat();
    s.idle.push_back(seconds([&] { tree->process_frame(1.0 / 60); }));
  }
};

void report(const char* what, const Samples& s, const char* engine_part, int64_t shown, int rounds) {
  const std::string title =
      std::string(what) + " (" + std::to_string(shown) + " of " + std::to_string(rounds) + " pictures shown)";
  std::printf("%-48s %17s %20s\n", title.c_str(), "median", "best");
  auto line = [](const char* name, double median, double median_reference, double best, double best_reference) {
    std::printf("  %-46s %8.3f ms %5.2f x   %8.3f ms %5.2f x\n", name, median, median / median_reference, best,
                best / best_reference);
  };
  const double reference = median_ms(s.reference), best_reference = best_ms(s.reference);
  line("frame with a new picture", median_ms(s.frame), reference, best_ms(s.frame), best_reference);
  line(engine_part, median_ms(s.engine), reference, best_ms(s.engine), best_reference);
  line("the view's own work (frame less engine's)", median_ms(s.frame) - median_ms(s.engine), reference,
       best_ms(s.frame) - best_ms(s.engine), best_reference);
  line("frame without a new picture", median_ms(s.idle), reference, best_ms(s.idle), best_reference);
  line("reference: memcpy of the picture", reference, reference, best_reference, best_reference);
  line("memcpy out of the guest's mapping", median_ms(s.mapped), reference, best_ms(s.mapped), best_reference);
  line("the same inside a guarded scope", median_ms(s.guarded), reference, best_ms(s.guarded), best_reference);
  std::printf("  (x: times the memcpy of the same column; memcpy at %.0f MB/s median)\n",
              double(FRAME_BYTES) / (reference / 1e3) / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
  // Names of our own: the host's discovery name meets no other host on the machine.
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", "/dev/shm", "tmpfs", 0, "size=512m") != 0)
    std::fprintf(stderr, "note: no private /dev/shm; the bench shares the machine's names\n");

  const auto project = std::filesystem::temp_directory_path() /
                       ("korvex_view_bench_" + std::to_string(korvex_base::system::current_process_id()));
  std::filesystem::create_directories(project / "shaders");
  std::ofstream(project / "shaders" / "composite_layer.gdshader") << "shader_type spatial;\n";
  godot::ResourceLoader::get_singleton()->set_project_folder(project.string());
  setenv("LOCALAPPDATA", project.string().c_str(), 1);
  auto* server = godot::RenderingServer::get_singleton();
  server->standin_set_renderer("d3d12", true);
  server->standin_set_command_queue(true);

  Bench b;
  if (auto error = b.library.open(KORVEX_GODOT_LIBRARY, "korvex_godot_init"); !error.is_empty()) {
    std::fprintf(stderr, "loading the extension: %s\n", error.utf8().c_str());
    return 1;
  }
  b.library.initialize();
  b.tree = std::make_unique<godot::SceneTree>();
  b.view = static_cast<godot::Node*>(godot::ClassDB::instantiate("KorvexGuestView"));
  b.view->set("game_id", godot::String(GAME));
  b.tree->get_root()->add_child(b.view);
  b.guest = korvex_godot::testing::connect_guest(GAME, std::chrono::seconds(5));
  if (!b.guest) {
    std::fprintf(stderr, "the guest could not connect\n");
    return 1;
  }
  b.guest->set_guest_state(kp::GuestState::Connected);
  auto& table = b.guest->layer_buffers();
  for (size_t i = 0; i < FRAME_BYTES; ++i) b.from[i] = uint8_t(i * 7);

  // ---- CPU layer: three buffers in one mapping ----
  const std::string mapping_name = "Local\\Korvex_Guest_" + std::string(GAME) + "_" +
                                   std::to_string(korvex_base::system::current_process_id()) + "_g1";
  auto mapping = kp::SharedMemory::create(mapping_name, FRAME_BYTES * 3);
  if (!mapping) {
    std::fprintf(stderr, "no mapping: %s\n", mapping.error().text().c_str());
    return 1;
  }
  for (int i = 0; i < 3; ++i) std::memcpy(mapping->data() + FRAME_BYTES * i, b.from.data(), FRAME_BYTES);
  b.mapping = &*mapping;
  kp::LayerSet set{};
  kp::LayerDesc& cpu = set.layers[0];
  cpu.kind = 1;
  cpu.placement = 1;
  cpu.width = WIDTH;
  cpu.height = HEIGHT;
  cpu.color_format = 28;
  cpu.buffer_count = 3;
  cpu.generation = 1;
  cpu.flags = 1;
  kp::names::write_fixed(cpu.name, mapping_name);
  kp::layers::reset_layer(table, 0);
  b.guest->write_layer_set(set);

  uint64_t frame = 0;
  auto publish_cpu = [&] {
    auto index = kp::layers::acquire_write_buffer(table, 0, 3);
    if (!index) return;
    ++frame;
    kp::layers::publish_buffer(table, 0, *index, kp::layers::BufferStamp{frame, 0, 0, 1});
  };
  // The engine's share: the texture upload of a picture of the same size.
  godot::Ref<godot::Image> image =
      godot::Image::create_from_data(WIDTH, HEIGHT, false, godot::Image::FORMAT_RGBA8, godot::PackedByteArray{b.from});
  godot::Ref<godot::ImageTexture> texture = godot::ImageTexture::create_from_image(image);
  auto upload = [&] { texture->update(image); };

  Samples cpu_samples;
  for (int i = 0; i < 10; ++i) b.round(cpu_samples, publish_cpu, upload);  // warm-up
  cpu_samples = {};
  const int64_t cpu_before = b.frames_shown();
  for (int i = 0; i < rounds; ++i) b.round(cpu_samples, publish_cpu, upload);
  const int64_t cpu_shown = b.frames_shown() - cpu_before;

  // ---- GPU layer: three stand-in shared textures and the fence ----
  const std::string base = "Local\\Korvex_BenchLayer_" + std::to_string(korvex_base::system::current_process_id());
  std::vector<gs::SharedTexture> textures;
  for (uint32_t i = 0; i < 3; ++i) {
    auto made = gs::SharedTexture::create(d3d12::layer_color_name(base, i), WIDTH, HEIGHT, 28, 4);
    if (!made) {
      std::fprintf(stderr, "no shared texture: %s\n", made.error().text().c_str());
      return 1;
    }
    std::memcpy(made->pixels().data(), b.from.data(), FRAME_BYTES);
    textures.push_back(std::move(*made));
  }
  auto fence = gs::SharedFence::create(d3d12::layer_fence_name(base));
  if (!fence) return 1;
  kp::LayerSet gpu_set{};
  kp::LayerDesc& gpu = gpu_set.layers[0];
  gpu.kind = 1;
  gpu.width = WIDTH;
  gpu.height = HEIGHT;
  gpu.color_format = 28;
  gpu.buffer_count = 3;
  gpu.generation = 2;
  gpu.adapter_luid_low = gs::ADAPTER.low;
  gpu.adapter_luid_high = gs::ADAPTER.high;
  kp::names::write_fixed(gpu.name, base);
  kp::layers::reset_layer(table, 0);
  b.guest->write_layer_set(gpu_set);

  auto publish_gpu = [&] {
    auto index = kp::layers::acquire_write_buffer(table, 0, 3);
    if (!index) return;
    ++frame;
    fence->signal(frame);
    kp::layers::publish_buffer(table, 0, *index, kp::layers::BufferStamp{frame, frame, 0, 2});
  };
  // The engine's share: the copy of a shared texture into a texture of its own
  // (the GPU's work, done by the stand-in on the processor).
  godot::RenderingDevice* rd = server->get_rendering_device();
  void* device = reinterpret_cast<void*>(
      rd->get_driver_resource(godot::RenderingDevice::DRIVER_RESOURCE_LOGICAL_DEVICE, godot::RID(), 0));
  auto native = d3d12::open_shared_resource(device, d3d12::layer_color_name(base, 0));
  if (!native) return 1;
  godot::RID source = rd->texture_create_from_extension(
      godot::RenderingDevice::TEXTURE_TYPE_2D, godot::RenderingDevice::DATA_FORMAT_R8G8B8A8_UNORM,
      godot::RenderingDevice::TEXTURE_SAMPLES_1, godot::RenderingDevice::TEXTURE_USAGE_CAN_COPY_FROM_BIT,
      reinterpret_cast<uint64_t>(native->get()), WIDTH, HEIGHT, 1, 1, 1);
  godot::Ref<godot::RDTextureFormat> format = godot::Ref<godot::RDTextureFormat>::make();
  format->set_format(godot::RenderingDevice::DATA_FORMAT_R8G8B8A8_UNORM);
  format->set_width(WIDTH);
  format->set_height(HEIGHT);
  godot::RID target = rd->texture_create(format, godot::Ref<godot::RDTextureView>::make());
  const godot::Vector3 origin(0, 0, 0), size(WIDTH, HEIGHT, 1);
  auto gpu_copy = [&] { (void)rd->texture_copy(source, target, origin, origin, size, 0, 0, 0, 0); };

  Samples gpu_samples;
  for (int i = 0; i < 10; ++i) b.round(gpu_samples, publish_gpu, gpu_copy);  // warm-up
  gpu_samples = {};
  const int64_t gpu_before = b.frames_shown();
  for (int i = 0; i < rounds; ++i) b.round(gpu_samples, publish_gpu, gpu_copy);
  const int64_t gpu_shown = b.frames_shown() - gpu_before;
  rd->free_rid(source);
  rd->free_rid(target);

  std::printf("KorvexGuestView: per-frame cost of a new %ux%u RGBA picture (%.1f MB), %d frames each\n\n", WIDTH,
              HEIGHT, double(FRAME_BYTES) / 1e6, rounds);
  report("CPU layer", cpu_samples, "of which the engine's texture upload", cpu_shown, rounds);
  std::printf("\n");
  report("GPU layer", gpu_samples, "of which the engine's texture copy (the GPU's)", gpu_shown, rounds);

  b.tree.reset();
  b.guest.reset();
  b.library.close();
  std::filesystem::remove_all(project);
  return 0;
}
