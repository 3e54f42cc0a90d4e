// The test guest's GPU pipeline: vertex and index sizes, the projection and
// draw constants, the shared objects' names and the shader source.
#include "korvex/mock_guest/pipeline.hpp"

#include "korvex/protocol/names.hpp"
#include "korvex/platform/gpu/d3d12.hpp"

namespace korvex_mock_guest::pipeline {

std::uint64_t vertex_buffer_bytes(std::size_t vertex_count) { return std::uint64_t{vertex_count} * VERTEX_STRIDE; }
std::uint64_t index_buffer_bytes(std::size_t index_count) { return std::uint64_t{index_count} * 2; }

Mat4 projection(const SceneFrame& frame) {
  return perspective_rh(frame.fov, frame.aspect, frame.near_plane, frame.far_plane);
}

DrawConstants draw_constants(const Mat4& projection, const Mat4& view, const Mat4& model) {
  DrawConstants constants;
  constants.model_view = mat4_mul(view, model);
  constants.mvp = mat4_mul(projection, constants.model_view);
  return constants;
}

std::vector<SharedName> shared_names(std::string_view base) {
  namespace d3d12 = korvex_platform::d3d12;
  std::vector<SharedName> names;
  for (std::uint32_t i = 0; i < BUFFERS; ++i) {
    names.push_back({d3d12::layer_color_name(base, i), SharedName::Colour, i});
    names.push_back({d3d12::layer_depth_name(base, i), SharedName::Depth, i});
  }
  names.push_back({d3d12::layer_fence_name(base), SharedName::Fence, 0});
  return names;
}

std::string shader_error_line(std::span<const std::uint8_t> message) {
  while (!message.empty() && (message.back() == 0 || message.back() == '\n' || message.back() == '\r')) {
    message = message.first(message.size() - 1);
  }
  return "shader error: " + korvex_protocol::text_from_bytes(message);
}

// Both stages in one text. Matrices arrive column by column (the default
// column-major packing) and multiply column vectors. Written without calls
// of functions of its own and without the conditional operator, which the
// HLSL compiler of wine (vkd3d's) does not take yet, so that the renderer
// also draws there.
const std::string_view SHADER_SOURCE = R"(
cbuffer Constants : register(b0) {
  column_major float4x4 mvp;
  column_major float4x4 model_view;
};

struct VertexIn {
  float3 position : POSITION;
  float3 normal : NORMAL;
  float3 colour : COLOR;
};

struct VertexOut {
  float4 position : SV_Position;
  float3 normal_vs : NORMAL;
  float3 colour : COLOR;
  float view_depth : VIEW_DEPTH;
};

struct PixelOut {
  float4 colour : SV_Target0;
  float depth : SV_Target1;
};

VertexOut vs_main(VertexIn input) {
  VertexOut output;
  output.position = mul(mvp, float4(input.position, 1.0));
  float4 vp = mul(model_view, float4(input.position, 1.0));
  output.view_depth = -vp.z;
  output.normal_vs = mul((float3x3)model_view, input.normal);
  output.colour = input.colour;
  return output;
}

PixelOut ps_main(VertexOut input) {
  float3 n = normalize(input.normal_vs);
  float light = saturate(dot(n, normalize(float3(0.4, 0.7, 0.6)))) * 0.75 + 0.25;
  float3 lit = input.colour * light;
  // sRGB encoding, per channel: 12.92 c up to 0.0031308, 1.055 c^(1/2.4) - 0.055 above.
  float3 low = 12.92 * lit;
  float3 high = 1.055 * pow(lit, 1.0 / 2.4) - 0.055;
  PixelOut output;
  output.colour = float4(lerp(high, low, (float3)(lit <= 0.0031308)), 1.0);
  output.depth = input.view_depth;
  return output;
}
)";

}  // namespace korvex_mock_guest::pipeline
