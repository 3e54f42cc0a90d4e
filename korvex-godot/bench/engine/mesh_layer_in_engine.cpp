// The mesh layer's costs inside the engine, each beside a reference measured
// in the same run (best of runs taken in turns), run by engine_bench through
// the library of the extension's cases, headless (no picture is drawn):
//   - building one mesh of 64 parts x 3,000 vertices into the engine's
//     ArrayMesh under the view, from the parts' arrival to its node
//     (reference: memcpy of the same vertex bytes);
//   - a frame in which one mesh was replaced 100 times: coalescing builds it
//     once (reference: the same mesh sent once);
//   - a frame's whole budget of meshes of 3 and of 1,024 vertices, with ten
//     budgets' worth waiting (reference: the same with nothing else waiting,
//     and the engine's own frame that follows, which takes the new nodes in).
// Each round is followed by one engine frame, untimed, in which the engine
// lets go of the meshes a round replaced.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "engine_figures.hpp"
#include "godot/scene3d.hpp"
#include "in_engine.hpp"
#include "korvex/testing/timing.hpp"
#include "view/mesh_layer.hpp"

using namespace godot;
namespace kp = korvex_protocol;
using korvex_godot::engine_bench::print;
using korvex_godot::engine_testing::frames;
using korvex_godot::engine_testing::tree;

namespace {

constexpr int ROUNDS = 10;
constexpr uint32_t PARTS = 64;
constexpr size_t VERTICES = 3000;
volatile uint64_t g_sink = 0;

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

using DISABLED_EngineBench = korvex_godot::engine_testing::InEngine;

TEST_F(DISABLED_EngineBench, MeshLayer) {
  auto* view = new Node3D;
  tree()->get_root()->add_child(view);
  korvex_godot::MeshLayer layer(view);
  const auto now = std::chrono::steady_clock::now();
  // Takes the parts of one round and builds them; the frame after it is not timed.
  auto build = [&](std::vector<kp::MeshPart>& parts) {
    const auto start = std::chrono::steady_clock::now();
    for (auto& part : parts) layer.take_part(std::move(part));
    if (!layer.apply(view, now)) ADD_FAILURE();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    frames(1);
    return seconds;
  };

  const size_t vertices = size_t(PARTS) * VERTICES;
  std::vector<kp::MeshVertex> flat, copy(vertices);
  for (auto& part : mesh_parts(1)) flat.insert(flat.end(), part.vertices.begin(), part.vertices.end());
  uint64_t update = 0;
  double built = 1e30;
  auto [copied] = korvex_testing::best_seconds_in_turns(ROUNDS, [&] {
    std::memcpy(copy.data(), flat.data(), flat.size() * sizeof(kp::MeshVertex));
    g_sink = g_sink + uint64_t(copy[size_t(update)].position.x);
  });
  for (int round = 0; round < ROUNDS; ++round) {
    auto parts = mesh_parts(++update);
    built = std::min(built, build(parts));
  }
  print("mesh layer: one mesh, 64 parts x 3,000 vertices", built, "memcpy of their vertex bytes", copied);

  // One mesh replaced 100 times within a frame, beside the same mesh sent once.
  constexpr int REPLACEMENTS = 100;
  auto single_parts = [&](int count) {
    std::vector<kp::MeshPart> out;
    const kp::MeshPart first = mesh_parts(0)[0];
    for (int r = 0; r < count; ++r) {
      kp::MeshPart part = first;
      part.update_id = ++update + 1000;
      part.part_count = 1;
      out.push_back(std::move(part));
    }
    return out;
  };
  double replaced = 1e30, once = 1e30;
  for (int round = 0; round < ROUNDS; ++round) {
    auto many = single_parts(REPLACEMENTS);
    replaced = std::min(replaced, build(many));
    auto one = single_parts(1);
    once = std::min(once, build(one));
  }
  print("mesh layer: a frame with one mesh replaced 100 times", replaced, "the same mesh sent once", once);
  tree()->get_root()->remove_child(view);
  Object::free_object(view);
}

TEST_F(DISABLED_EngineBench, MeshLayerFrameBudget) {
  auto* view = new Node3D;
  tree()->get_root()->add_child(view);
  const auto now = std::chrono::steady_clock::now();
  const korvex_godot::MeshLimits limits;
  uint64_t next_id = 0;
  const std::vector<kp::MeshVertex> source = mesh_parts(1)[0].vertices;
  // One apply with `waiting` meshes of `vertices` queued, and the engine's frame after it.
  auto budget_frame = [&](size_t vertices, size_t waiting, double& applied, double& engine) {
    korvex_godot::MeshLayer layer(view);
    // The layer's nodes come with its first frame, untimed here.
    if (!layer.apply(view, now)) ADD_FAILURE();
    for (size_t m = 0; m < waiting; ++m) {
      kp::MeshPart part;
      part.mesh = ++next_id;
      part.update_id = 1;
      part.part_count = 1;
      part.vertices.assign(source.begin(), source.begin() + ptrdiff_t(vertices));
      layer.take_part(std::move(part));
    }
    auto start = std::chrono::steady_clock::now();
    if (!layer.apply(view, now)) ADD_FAILURE();
    applied = std::min(applied, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    start = std::chrono::steady_clock::now();
    frames(1);
    engine = std::min(engine, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    layer.reset();
    if (auto* root = layer.root()) root->queue_free();
    frames(1);
  };
  for (size_t vertices : {size_t(3), size_t(1024)}) {
    double backlog = 1e30, alone = 1e30, engine_backlog = 1e30, engine_alone = 1e30;
    for (int round = 0; round < ROUNDS; ++round) {
      budget_frame(vertices, 10 * limits.frame_meshes, backlog, engine_backlog);
      budget_frame(vertices, limits.frame_meshes, alone, engine_alone);
    }
    const std::string what = "mesh layer: a frame's budget, 64 meshes x " + std::to_string(vertices) + " vertices";
    print((what + ", 640 waiting").c_str(), backlog, "the same, nothing else waiting", alone);
    print(what.c_str(), alone, "the engine's frame after it", engine_alone);
  }
  tree()->get_root()->remove_child(view);
  Object::free_object(view);
}

}  // namespace
