// The GPU renderer's plain data: buffer sizes, root constants, descriptor
// slots, shared object names and the shader error line.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include "korvex/mock_guest/pipeline.hpp"

namespace korvex_mock_guest {
namespace {

namespace pl = pipeline;

struct Vec4 {
  float x, y, z, w;
};
// Matrices are stored by column: m[0] to m[3] are the first column, and a translation sits in
// m[12] to m[14]. Reading them by row would transpose every matrix and break the comparisons
// below.
Vec4 times(const Mat4& m, Vec4 v) {
  return {m[0] * v.x + m[4] * v.y + m[8] * v.z + m[12] * v.w, m[1] * v.x + m[5] * v.y + m[9] * v.z + m[13] * v.w,
          m[2] * v.x + m[6] * v.y + m[10] * v.z + m[14] * v.w, m[3] * v.x + m[7] * v.y + m[11] * v.z + m[15] * v.w};
}

TEST(Pipeline, MeshBuffersHoldTheWholeCube) {
  const CubeMesh mesh = build_cube_mesh();
  // 24 vertices of 36 bytes make 864 bytes, and 36 indices of 2 bytes make 72. The 36 indices are
  // 12 triangles, two for each face of the cube.
  EXPECT_EQ(pl::vertex_buffer_bytes(mesh.vertices.size()), 24u * 36u);
  EXPECT_EQ(pl::index_buffer_bytes(mesh.indices.size()), 36u * 2u);
  // Counts beyond 32 bits do not wrap.
  EXPECT_EQ(pl::vertex_buffer_bytes(std::size_t{1} << 32), (std::uint64_t{1} << 32) * 36u);
  // Every index addresses a vertex, as R16_UINT reads it.
  for (std::uint16_t index : mesh.indices) EXPECT_LT(index, mesh.vertices.size());
}

// Carries one corner through the matrices step by step and expects the combined constants to give
// the same points. The model scales first and then moves, so (0.5, 0.5, 0.5) becomes (1, 1, 1) and
// then (2, 3, -4) in the world. The view's rotation and the projection follow; multiplying in
// another order would land elsewhere.
TEST(Pipeline, ConstantsAreProjectionViewModelInThatOrder) {
  SceneFrame frame;
  frame.fov = 60;
  frame.aspect = 2;
  frame.near_plane = 0.5f;
  frame.far_plane = 100;
  frame.view = rotation_y(0.7f);  // does not commute with the model's translation
  const Mat4 model = mat4_mul(translation({1, 2, -5}), scaling({2, 2, 2}));
  const pl::DrawConstants c = pl::draw_constants(pl::projection(frame), frame.view, model);

  const Vec4 corner{0.5f, 0.5f, 0.5f, 1};
  const Vec4 world = times(model, corner);
  const Vec4 view = times(frame.view, world);
  const Vec4 in_view = times(c.model_view, corner);
  EXPECT_NEAR(in_view.x, view.x, 1e-5);
  EXPECT_NEAR(in_view.y, view.y, 1e-5);
  EXPECT_NEAR(in_view.z, view.z, 1e-5);
  const Vec4 clip = times(c.mvp, corner);
  const Vec4 expected = times(perspective_rh(60, 2, 0.5f, 100), view);
  EXPECT_NEAR(clip.x, expected.x, 1e-4);
  EXPECT_NEAR(clip.y, expected.y, 1e-4);
  EXPECT_NEAR(clip.z, expected.z, 1e-4);
  // The vertex stage's depth output: metres in front of the camera, which is
  // what clip w holds too.
  EXPECT_NEAR(-in_view.z, clip.w, 1e-4);
}

// Depth is clip z divided by clip w. A point in front of the camera has a negative z, so a
// distance of 1000 is tested as z = -1000 and must come out with w near 1000 and a depth near 1.
TEST(Pipeline, ProjectionPutsNearAtDepthZeroAndFarAtOne) {
  SceneFrame frame;
  frame.near_plane = 0.05f;
  frame.far_plane = 1000;
  const Mat4 p = pl::projection(frame);
  for (auto [distance, depth] : {std::pair{0.05f, 0.0f}, std::pair{1000.0f, 1.0f}}) {
    const Vec4 clip = times(p, {0, 0, -distance, 1});
    EXPECT_NEAR(clip.z / clip.w, depth, 1e-5) << distance;
    EXPECT_NEAR(clip.w, distance, 1e-3) << distance;
  }
}

TEST(Pipeline, EachBufferBindsItsColourAndDepthTargetAsOneRange) {
  std::set<std::uint32_t> used;
  for (std::uint32_t i = 0; i < pl::BUFFERS; ++i) {
    const std::uint32_t colour = pl::colour_target_slot(i);
    const std::uint32_t depth = pl::depth_target_slot(i);
    EXPECT_EQ(depth, colour + 1) << i;  // two targets from one contiguous range
    EXPECT_LT(depth, pl::RENDER_TARGET_DESCRIPTORS) << i;
    // insert reports false for a slot that is already in the set, so two buffers sharing a
    // descriptor fail here.
    EXPECT_TRUE(used.insert(colour).second) << i;
    EXPECT_TRUE(used.insert(depth).second) << i;
  }
  // Since the slots are distinct and below the limit, an equal count means that they fill the
  // descriptor range without gaps.
  EXPECT_EQ(used.size(), pl::RENDER_TARGET_DESCRIPTORS);
}

// The order is part of the contract: colour then depth for each buffer, and the fence last. Index
// 3, for example, is odd and so a depth texture, and 3 / 2 gives buffer 1.
TEST(Pipeline, SharedNamesInHandleOrder) {
  const auto names = pl::shared_names("Local\\Korvex_42_L0_g3");
  const std::vector<std::string> expected = {"Local\\Korvex_42_L0_g3_c0", "Local\\Korvex_42_L0_g3_d0",
                                             "Local\\Korvex_42_L0_g3_c1", "Local\\Korvex_42_L0_g3_d1",
                                             "Local\\Korvex_42_L0_g3_c2", "Local\\Korvex_42_L0_g3_d2",
                                             "Local\\Korvex_42_L0_g3_f"};
  ASSERT_EQ(names.size(), expected.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(names[i].name, expected[i]);
    EXPECT_EQ(names[i].kind,
              i == 6 ? pl::SharedName::Fence : (i % 2 == 0 ? pl::SharedName::Colour : pl::SharedName::Depth));
    // The fence belongs to no single buffer, so its buffer field is left unchecked.
    if (i < 6) {
      EXPECT_EQ(names[i].buffer, i / 2);
    }
  }
}

// The message arrives as raw bytes that may end in line breaks and zero bytes, and these must not
// reach the printed line. A byte that is not valid UTF-8, such as FF, is replaced by U+FFFD, which
// is EF BF BD in UTF-8. An empty message still gives the prefix.
TEST(Pipeline, ShaderErrorLine) {
  struct Case {
    std::string message;
    std::string line;
  };
  // The explicit lengths keep the zero bytes: 47 characters of text, a line feed and a zero make
  // 49. Built from the literal alone, the string would stop at the first zero.
  const Case cases[] = {
      {std::string("mock_guest.hlsl(3,1): error X3000: syntax error\n\0", 49),
       "shader error: mock_guest.hlsl(3,1): error X3000: syntax error"},
      {"bad \xff byte", "shader error: bad \xEF\xBF\xBD byte"},
      {"", "shader error: "},
      {std::string("\r\n\0\0", 4), "shader error: "},
  };
  for (const Case& c : cases) {
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(c.message.data()), c.message.size());
    EXPECT_EQ(pl::shader_error_line(bytes), c.line);
  }
}

// A text search, not a compilation: each semantic must appear in the shader source as a
// declaration ending, a colon and a space before it and a semicolon after. A change in that
// spacing fails the test even if the shader still compiles.
TEST(Pipeline, ShaderReadsTheInputLayoutsSemantics) {
  for (const auto& element : pl::INPUT_LAYOUT) {
    EXPECT_NE(pl::SHADER_SOURCE.find(std::string(": ") + element.semantic + ";"), std::string_view::npos)
        << element.semantic;
  }
  // This only shows that the entry names occur somewhere in the source.
  EXPECT_NE(pl::SHADER_SOURCE.find(pl::VERTEX_ENTRY), std::string_view::npos);
  EXPECT_NE(pl::SHADER_SOURCE.find(pl::PIXEL_ENTRY), std::string_view::npos);
}

}  // namespace
}  // namespace korvex_mock_guest
