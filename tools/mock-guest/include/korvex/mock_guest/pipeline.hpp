// What the GPU renderer sets up, as plain data that both builds compile and
// test: the vertex layout of the cube mesh, the per-object root constants, the
// descriptor slots of the layer buffers, the names of one generation's shared
// objects, and the shader source with the way it is compiled.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include "korvex/mock_guest/raster.hpp"
#include "korvex/mock_guest/scene.hpp"

namespace korvex_mock_guest::pipeline {

// ---- the mesh as the input assembler reads it ----

inline constexpr std::uint32_t VERTEX_STRIDE = 36;
inline constexpr std::uint32_t FORMAT_R32G32B32_FLOAT = 6;
inline constexpr std::uint32_t FORMAT_R16_UINT = 57;
inline constexpr std::uint32_t FORMAT_D32_FLOAT = 40;

struct InputElement {
  const char* semantic;
  std::uint32_t format;
  std::uint32_t offset;
};
inline constexpr std::array<InputElement, 3> INPUT_LAYOUT{{
    {"POSITION", FORMAT_R32G32B32_FLOAT, 0},
    {"NORMAL", FORMAT_R32G32B32_FLOAT, 12},
    {"COLOR", FORMAT_R32G32B32_FLOAT, 24},
}};
static_assert(sizeof(MeshVertex) == VERTEX_STRIDE);
static_assert(offsetof(MeshVertex, position) == 0);
static_assert(offsetof(MeshVertex, normal) == 12);
static_assert(offsetof(MeshVertex, colour) == 24);

// Byte sizes of the vertex and index buffers (16-bit indices).
std::uint64_t vertex_buffer_bytes(std::size_t vertex_count);
std::uint64_t index_buffer_bytes(std::size_t index_count);

// ---- per object: 32 root constants at b0, seen by the vertex stage ----

struct DrawConstants {
  Mat4 mvp;         // projection x view x model
  Mat4 model_view;  // view x model
};
inline constexpr std::uint32_t ROOT_CONSTANTS = 32;
static_assert(sizeof(DrawConstants) == ROOT_CONSTANTS * 4);

// The frame's projection: right-handed, depth 0 at near and 1 at far.
Mat4 projection(const SceneFrame& frame);
DrawConstants draw_constants(const Mat4& projection, const Mat4& view, const Mat4& model);

// ---- descriptors: colour and depth target of buffer i side by side ----

inline constexpr std::uint32_t BUFFERS = 3;
inline constexpr std::uint32_t RENDER_TARGET_DESCRIPTORS = 2 * BUFFERS;
inline constexpr std::uint32_t DEPTH_STENCIL_DESCRIPTORS = 1;
constexpr std::uint32_t colour_target_slot(std::uint32_t buffer) { return 2 * buffer; }
constexpr std::uint32_t depth_target_slot(std::uint32_t buffer) { return 2 * buffer + 1; }

// ---- one generation of shared objects ----

struct SharedName {
  std::string name;
  enum Kind { Colour, Depth, Fence } kind;
  std::uint32_t buffer;  // 0 for the fence
};
// In the order their handles are made: colour 0, depth 0, colour 1, depth 1,
// colour 2, depth 2, fence.
std::vector<SharedName> shared_names(std::string_view base);

inline constexpr std::array<float, 4> CLEAR_COLOUR{0, 0, 0, 0};
inline constexpr float CLEAR_DEPTH = 1.0f;
// The longest the renderer waits for the GPU at once.
inline constexpr std::uint32_t FENCE_WAIT_MS = 5000;

// ---- shaders ----

extern const std::string_view SHADER_SOURCE;
inline constexpr const char* SHADER_SOURCE_NAME = "mock_guest.hlsl";
inline constexpr const char* VERTEX_ENTRY = "vs_main";
inline constexpr const char* VERTEX_TARGET = "vs_5_0";
inline constexpr const char* PIXEL_ENTRY = "ps_main";
inline constexpr const char* PIXEL_TARGET = "ps_5_0";
inline constexpr std::uint32_t COMPILE_FLAGS = 0x8000;  // optimisation level 3

// "shader error: {}" with the compiler's message as UTF-8 (bad bytes
// replaced, the terminating zero and trailing line breaks left out).
std::string shader_error_line(std::span<const std::uint8_t> message);

}  // namespace korvex_mock_guest::pipeline
