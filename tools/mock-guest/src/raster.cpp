// The test guest's software rasteriser: the cube's triangles transformed,
// clipped at the near plane and filled into colour and depth as the
// Direct3D 12 renderer draws them.
#include "korvex/mock_guest/raster.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace korvex_mock_guest {
namespace {

// A point in clip space. x, y and z are divided by w only after clipping, in
// SoftwareRaster::draw().
struct Vec4 {
  float x, y, z, w;
};

// Matrices are stored column by column, so m[12] to m[14] hold the translation. The point counts
// as having w = 1.
Vec4 transform(const Mat4& m, Vec3 p) {
  return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
          m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14], m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15]};
}

// Leaves the translation out, since a direction has no place. For normals this holds under
// rotation and uniform scale; uneven scale would tilt them.
Vec3 transform_direction(const Mat4& m, Vec3 d) {
  return {m[0] * d.x + m[4] * d.y + m[8] * d.z, m[1] * d.x + m[5] * d.y + m[9] * d.z,
          m[2] * d.x + m[6] * d.y + m[10] * d.z};
}

// A zero vector comes back unchanged instead of being divided by zero.
Vec3 normalise(Vec3 v) {
  float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return length > 0 ? Vec3{v.x / length, v.y / length, v.z / length} : v;
}

Vec4 lerp(const Vec4& a, const Vec4& b, float t) {
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t};
}

// Rounds to the nearest step: 0.5 becomes 127.5 + 0.5 = 128. The negated comparison also sends NaN
// to 0, and the cap at 1 keeps the cast within a byte.
std::uint8_t unorm8(float c) {
  if (!(c > 0.0f)) return 0;
  float v = std::min(c, 1.0f) * 255.0f + 0.5f;
  return static_cast<std::uint8_t>(v);
}

// Keeps the part of a convex polygon in front of the near plane (z >= 0 in clip space).
int clip_near(const Vec4* in, int count, Vec4* out) {
  // Walks the edges in order and keeps each corner in front, plus a new point where an edge
  // crosses the plane. With z = 1 at a and -3 at b, t is 1 / 4. The signs differ there, so the
  // divisor is not zero.
  int n = 0;
  for (int i = 0; i < count; ++i) {
    const Vec4& a = in[i];
    const Vec4& b = in[(i + 1) % count];
    bool a_in = a.z >= 0, b_in = b.z >= 0;
    if (a_in) out[n++] = a;
    if (a_in != b_in) out[n++] = lerp(a, b, a.z / (a.z - b.z));
  }
  return n;
}

}  // namespace

// The same curve as in the pixel shader of pipeline.cpp; both must change together for the two
// renderers to agree.
float to_srgb(float c) { return c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f; }

// A cube of edge 1 around the origin. Each face has four vertices of its own, because neighbouring
// faces differ in normal and colour: 24 vertices and 36 indices. In every face u x v equals n, so
// the triangles run counter-clockwise seen from outside.
CubeMesh build_cube_mesh() {
  struct Face {
    Vec3 n, u, v, colour;
  };
  static constexpr Face FACES[6] = {
      {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}, {0.85f, 0.12f, 0.1f}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0.1f, 0.65f, 0.2f}},
      {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}, {0.95f, 0.75f, 0.1f}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}, {0.1f, 0.35f, 0.9f}},
      {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0.85f, 0.85f, 0.85f}}, {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}, {0.6f, 0.2f, 0.8f}},
  };
  static constexpr float CORNERS[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
  CubeMesh mesh;
  for (const Face& f : FACES) {
    auto g = static_cast<std::uint16_t>(mesh.vertices.size());
    for (const auto& [a, b] : CORNERS) {
      // For the first face and corner (-0.5, -0.5) this gives (0.5, -0.5, 0.5).
      Vec3 p{0.5f * f.n.x + a * f.u.x + b * f.v.x, 0.5f * f.n.y + a * f.u.y + b * f.v.y,
             0.5f * f.n.z + a * f.u.z + b * f.v.z};
      mesh.vertices.push_back({p, f.n, f.colour});
    }
    // Two triangles share the diagonal from corner 0 to corner 2. The second face starts at g = 4
    // and gets 4, 5, 6, 4, 6, 7.
    for (std::uint16_t k : {0, 1, 2, 0, 2, 3}) mesh.indices.push_back(static_cast<std::uint16_t>(g + k));
  }
  return mesh;
}

void SoftwareRaster::draw(const SceneFrame& frame, std::uint32_t width, std::uint32_t height,
                          std::span<std::uint8_t> colour, std::uint32_t colour_pitch, std::span<std::uint8_t> depth,
                          std::uint32_t depth_pitch) {
  // Sizes that do not fit end the call before anything is written, and no error is reported.
  // Pitches are in bytes, at 4 bytes per pixel in both buffers.
  if (width == 0 || height == 0) return;
  if (colour_pitch < width * 4 || depth_pitch < width * 4) return;
  if (colour.size() < std::size_t{colour_pitch} * height || depth.size() < std::size_t{depth_pitch} * height) return;
  // Cleared by rows so that padding stays untouched. A pixel that no triangle covers keeps alpha 0
  // and depth 0.
  for (std::uint32_t y = 0; y < height; ++y) {
    std::memset(colour.data() + std::size_t{y} * colour_pitch, 0, std::size_t{width} * 4);
    std::memset(depth.data() + std::size_t{y} * depth_pitch, 0, std::size_t{width} * 4);
  }
  // The depth test has its own buffer of z / w, starting at the far plane's 1, because the output
  // depth holds distances instead.
  depth_test_.assign(std::size_t{width} * height, 1.0f);

  const Mat4 projection = perspective_rh(frame.fov, frame.aspect, frame.near_plane, frame.far_plane);
  const Vec3 light_dir = normalise({0.4f, 0.7f, 0.6f});
  const float w_px = static_cast<float>(width), h_px = static_cast<float>(height);

  for (const Mat4& model : frame.models) {
    const Mat4 model_view = mat4_mul(frame.view, model);
    const Mat4 mvp = mat4_mul(projection, model_view);
    for (std::size_t t = 0; t + 2 < mesh_.indices.size(); t += 3) {
      const MeshVertex& v0 = mesh_.vertices[mesh_.indices[t]];
      Vec4 tri[3] = {transform(mvp, v0.position), transform(mvp, mesh_.vertices[mesh_.indices[t + 1]].position),
                     transform(mvp, mesh_.vertices[mesh_.indices[t + 2]].position)};
      // Cutting a triangle with one plane leaves at most four corners.
      Vec4 poly[4];
      int count = clip_near(tri, 3, poly);
      if (count < 3) continue;

      // The first vertex's normal and colour serve the whole triangle, as they are equal across a
      // face. The light direction is fixed in view space, so it turns with the camera.
      Vec3 n = normalise(transform_direction(model_view, v0.normal));
      float lambert = std::clamp(n.x * light_dir.x + n.y * light_dir.y + n.z * light_dir.z, 0.0f, 1.0f);
      float light = lambert * 0.75f + 0.25f;
      const std::uint8_t rgba[4] = {unorm8(to_srgb(v0.colour.x * light)), unorm8(to_srgb(v0.colour.y * light)),
                                    unorm8(to_srgb(v0.colour.z * light)), 255};

      // Screen positions: x right, y down, pixel centres at +0.5.
      struct Screen {
        float x, y, z, inv_w;
      } s[4];
      bool usable = true;
      for (int i = 0; i < count; ++i) {
        // A corner with w at or below zero, or NaN, has no usable screen position, so the whole
        // polygon is dropped.
        if (!(poly[i].w > 0)) usable = false;
        float inv_w = 1.0f / poly[i].w;
        s[i] = {(poly[i].x * inv_w * 0.5f + 0.5f) * w_px, (0.5f - poly[i].y * inv_w * 0.5f) * h_px, poly[i].z * inv_w,
                inv_w};
      }
      if (!usable) continue;
      // Splits the polygon into triangles around corner 0: four corners give 0, 1, 2 and 0, 2, 3.
      for (int fan = 1; fan + 1 < count; ++fan) {
        const Screen& a = s[0];
        const Screen& b = s[fan];
        const Screen& c = s[fan + 1];
        // Twice the signed area. Either sign is accepted, so back faces are filled too and the
        // depth test hides them.
        float area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        if (!(std::fabs(area) > 1e-12f)) continue;
        float min_x = std::max(0.0f, std::floor(std::min({a.x, b.x, c.x})));
        float max_x = std::min(w_px - 1, std::ceil(std::max({a.x, b.x, c.x})));
        float min_y = std::max(0.0f, std::floor(std::min({a.y, b.y, c.y})));
        float max_y = std::min(h_px - 1, std::ceil(std::max({a.y, b.y, c.y})));
        // Off-screen triangles end here: one starting at x = 1300 in a picture 1280 wide has max_x
        // = 1279. This must precede the casts below, since max_x can be negative.
        if (!(min_x <= max_x && min_y <= max_y)) continue;
        for (auto py = static_cast<std::uint32_t>(min_y); py <= static_cast<std::uint32_t>(max_y); ++py) {
          float cy = static_cast<float>(py) + 0.5f;
          for (auto px = static_cast<std::uint32_t>(min_x); px <= static_cast<std::uint32_t>(max_x); ++px) {
            float cx = static_cast<float>(px) + 0.5f;
            // Dividing by the signed area makes the weights positive inside the triangle for
            // either winding.
            float w0 = ((b.x - cx) * (c.y - cy) - (b.y - cy) * (c.x - cx)) / area;
            float w1 = ((c.x - cx) * (a.y - cy) - (c.y - cy) * (a.x - cx)) / area;
            float w2 = 1.0f - w0 - w1;
            if (w0 < 0 || w1 < 0 || w2 < 0) continue;
            float z = w0 * a.z + w1 * b.z + w2 * c.z;
            // The far plane is applied per pixel, as clip_near() cuts only at the near one.
            if (z < 0 || z > 1) continue;
            float& stored = depth_test_[std::size_t{py} * width + px];
            if (!(z < stored)) continue;
            stored = z;
            // 1 / w is linear across the screen, w is not. Halfway between w = 1 and w = 3 the
            // mean of 1 and 0.333 is 0.667, which gives 1.5 and not 2.
            float inv_w = w0 * a.inv_w + w1 * b.inv_w + w2 * c.inv_w;
            float metres = 1.0f / inv_w;
            std::memcpy(colour.data() + std::size_t{py} * colour_pitch + std::size_t{px} * 4, rgba, 4);
            std::memcpy(depth.data() + std::size_t{py} * depth_pitch + std::size_t{px} * 4, &metres, 4);
          }
        }
      }
    }
  }
}

}  // namespace korvex_mock_guest
