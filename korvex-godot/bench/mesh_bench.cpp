// Speed of the mesh layer, each figure beside a reference measured in the same
// run:
//   - building one mesh of 64 parts x 3000 vertices into engine arrays, from
//     the parts' arrival to its node (reference: memcpy of the same vertex
//     bytes);
//   - a frame in which one mesh was replaced 100 times: coalescing builds it
//     once (reference: the same mesh built once).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "godot/node.hpp"
#include "view/mesh_layer.hpp"

namespace kp = korvex_protocol;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

volatile uint64_t g_sink = 0;

constexpr uint32_t PARTS = 64;
constexpr size_t VERTICES = 3000;

std::vector<kp::MeshPart> mesh_parts(uint64_t update) {
  std::vector<kp::MeshPart> parts;
  for (uint32_t p = 0; p < PARTS; ++p) {
    kp::MeshPart part;
    part.mesh = 1;
    part.update_id = update;
    part.part = p;
    part.part_count = PARTS;
    part.texture = p % 4;
    part.flags = p % 2;
    for (size_t i = 0; i < VERTICES; ++i) {
      kp::MeshVertex v;
      v.position = {float(i), float(p), float(i % 7)};
      v.u = float(i % 3);
      v.v = float(i % 5);
      v.color = 0xFF8040C0u;
      v.normal_glow = (i % 2) ? 0x4000007Fu : 0x40000000u;  // half given, half face normals
      v.flags = i % 4 == 0;
      part.vertices.push_back(v);
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

// Seconds for one pass of `run`, the best of `rounds`.
template <class F>
double best(int rounds, F run) {
  double fastest = 1e9;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    run(i);
    fastest = std::min(fastest, seconds_since(start));
  }
  return fastest;
}

}  // namespace

int main() {
  auto tree = std::make_unique<godot::SceneTree>();
  auto* view = new godot::Node3D;
  tree->get_root()->add_child(view);
  korvex_godot::MeshLayer layer(view);
  const auto now = Clock::now();
  constexpr int ROUNDS = 10;

  std::vector<std::vector<kp::MeshPart>> updates;
  for (int i = 0; i < ROUNDS; ++i) updates.push_back(mesh_parts(uint64_t(i) + 1));
  const double build = best(ROUNDS, [&](int i) {
    for (auto& part : updates[size_t(i)]) layer.take_part(std::move(part));
    layer.apply(now);
    tree->process_frame(0);
  });
  const size_t vertices = size_t(PARTS) * VERTICES;
  std::vector<kp::MeshVertex> flat, copy(vertices);
  for (auto& part : mesh_parts(1)) flat.insert(flat.end(), part.vertices.begin(), part.vertices.end());
  const double copy_time = best(ROUNDS, [&](int i) {
    std::memcpy(copy.data(), flat.data(), flat.size() * sizeof(kp::MeshVertex));
    g_sink = g_sink + uint64_t(copy[size_t(i)].position.x);
  });
  std::printf("build %zu vertices in %u parts: %.2f ms (%.1f M vertices/s); memcpy of their bytes: %.3f ms (x%.0f)\n",
              vertices, PARTS, build * 1e3, double(vertices) / build / 1e6, copy_time * 1e3, build / copy_time);

  // One mesh replaced 100 times within a frame, beside the same mesh sent once.
  constexpr int REPLACEMENTS = 100;
  uint64_t update = 1000;
  auto single_parts = [&](int count) {
    std::vector<kp::MeshPart> out;
    const kp::MeshPart first = mesh_parts(0)[0];
    for (int r = 0; r < count; ++r) {
      kp::MeshPart part = first;
      part.update_id = ++update;
      part.part_count = 1;
      out.push_back(std::move(part));
    }
    return out;
  };
  auto frame_of = [&](int count) {
    std::vector<std::vector<kp::MeshPart>> frames;
    for (int i = 0; i < ROUNDS; ++i) frames.push_back(single_parts(count));
    return best(ROUNDS, [&](int i) {
      for (auto& part : frames[size_t(i)]) layer.take_part(std::move(part));
      layer.apply(now);
      tree->process_frame(0);
    });
  };
  const double replaced = frame_of(REPLACEMENTS);
  const double once = frame_of(1);
  std::printf("a frame with one mesh of %zu vertices replaced %d times: %.3f ms; sent once: %.3f ms (x%.1f)\n",
              VERTICES, REPLACEMENTS, replaced * 1e3, once * 1e3, replaced / once);
  return 0;
}
