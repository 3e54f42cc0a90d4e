// The SDK sample's picture: rays from the camera through each pixel against
// the yard's boxes, shaded by one light, with depth.
#include "korvex/demo_world/raycast.hpp"

#include <cmath>
#include <limits>

namespace korvex_demo_world {
namespace {

// Fills a picture by casting one ray per pixel: render_boxes turns the pixel into a direction with
// ray_direction, tries hit_box on each box and keeps the nearest hit, whose face normal sets the
// brightness. Directions are left unnormalised, so with a camera matrix of unit axes the ray
// parameter t is already the distance along the view axis, and it is written as the depth.
constexpr float PARALLEL = 1e-9f;
constexpr Vec3 LIGHT{0.42399913f, 0.84799826f, 0.31799936f};

float axis_of(Vec3 v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

struct Hit {
  float t;
  Vec3 normal;
};

// Narrows the interval t_near to t_far axis by axis and misses once it is empty. The normal comes
// from the axis whose entry plane is crossed last.
std::optional<Hit> hit_box(const YardBox& box, Vec3 o, Vec3 d) {
  float t_near = 0, t_far = std::numeric_limits<float>::infinity();
  Vec3 normal{0, 0, 0};
  for (int axis = 0; axis < 3; ++axis) {
    float lo = axis_of(box.centre, axis) - axis_of(box.half, axis);
    float hi = axis_of(box.centre, axis) + axis_of(box.half, axis);
    float oa = axis_of(o, axis), da = axis_of(d, axis);
    // Dividing by a direction this small could give infinity or NaN. Between the two planes the
    // axis sets no limit; outside them the ray can't hit.
    if (std::fabs(da) < PARALLEL) {
      if (oa < lo || oa > hi) return std::nullopt;
      continue;
    }
    float t1 = (lo - oa) / da, t2 = (hi - oa) / da;
    float t_min = std::fmin(t1, t2);
    if (t_min > t_near) {
      t_near = t_min;
      float sign = t1 <= t2 ? -1.0f : 1.0f;
      normal = {axis == 0 ? sign : 0, axis == 1 ? sign : 0, axis == 2 ? sign : 0};
    }
    t_far = std::fmin(t_far, std::fmax(t1, t2));
    if (t_near > t_far) return std::nullopt;
  }
  // t_near is still 0 when the origin is inside the box, so a camera within a box sees through it.
  if (!(t_near > 0)) return std::nullopt;
  return Hit{t_near, normal};
}

}  // namespace

Vec3 ray_direction(const std::array<float, 16>& w, float x, float y) {
  return {x * w[0] + y * w[4] - w[8], x * w[1] + y * w[5] - w[9], x * w[2] + y * w[6] - w[10]};
}

void render_boxes(std::span<const YardBox> boxes, const RayCamera& camera, std::span<std::uint8_t> colour,
                  std::optional<std::span<float>> depth) {
  const std::uint32_t W = camera.width, H = camera.height;
  if (W == 0 || H == 0) return;
  const std::size_t pixels = std::size_t{W} * H;
  // Too small a colour buffer leaves everything unwritten, while too small a depth buffer only
  // drops the depth.
  if (colour.size() / 4 < pixels) return;
  if (depth && depth->size() < pixels) depth.reset();
  const Vec3 origin{camera.world[12], camera.world[13], camera.world[14]};
  const float T = camera.tan_half_fov;
  const float aspect = static_cast<float>(W) / static_cast<float>(H);
  for (std::uint32_t j = 0; j < H; ++j) {
    const float y = (1.0f - 2.0f * (static_cast<float>(j) + 0.5f) / static_cast<float>(H)) * T;
    for (std::uint32_t i = 0; i < W; ++i) {
      const std::size_t p = std::size_t{j} * W + i;
      const float x = (2.0f * (static_cast<float>(i) + 0.5f) / static_cast<float>(W) - 1.0f) * T * aspect;
      const Vec3 d = ray_direction(camera.world, x, y);
      const YardBox* nearest = nullptr;
      Hit best{0, {}};
      for (const YardBox& box : boxes) {
        auto hit = hit_box(box, origin, d);
        // Strictly nearer, so at equal distance the earlier box wins.
        if (hit && (nearest == nullptr || hit->t < best.t)) {
          nearest = &box;
          best = *hit;
        }
      }
      std::uint8_t* out = &colour[p * 4];
      if (nearest == nullptr) {
        out[0] = out[1] = out[2] = out[3] = 0;
        if (depth) (*depth)[p] = 0;
        continue;
      }
      float lambert = best.normal.x * LIGHT.x + best.normal.y * LIGHT.y + best.normal.z * LIGHT.z;
      // Faces turned from the light keep 0.45. The ground's top gets 0.848 * 0.55 + 0.45 = 0.916,
      // so its red of 92 becomes 84.
      float light = std::fmax(lambert, 0.0f) * 0.55f + 0.45f;
      for (int c = 0; c < 3; ++c) {
        float v = static_cast<float>(nearest->colour[static_cast<std::size_t>(c)]) * light;
        out[c] = static_cast<std::uint8_t>(std::fmin(std::fmax(v, 0.0f), 255.0f));
      }
      out[3] = 255;
      if (depth) (*depth)[p] = best.t;
    }
  }
}

}  // namespace korvex_demo_world
