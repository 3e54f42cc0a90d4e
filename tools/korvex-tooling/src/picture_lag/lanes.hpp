// Four single-precision lanes (F4), four 32-bit integer lanes (I4) and a mask
// over four lanes (M4), for the picture-lag loops that work on four rays or
// cells at once.
//
// Two builds of the same operations: `portable_lanes`, plain C++ that every
// target compiles, and `sse2_lanes`, the processor's vector instructions,
// wherever the target has SSE2 (every x86-64 one). `lanes` names the one to
// use: the vector one where there is one, unless KORVEX_LANES_PORTABLE is
// defined. Both give the same bits for every operation over the values it
// allows, which the tests check lane by lane.
//
// What each operation allows:
// - min4 and max4: no lane not a number, and no -0 against a +0 (they then
//   give what std::min and std::max give; of two equal zeros, or beside a
//   not-a-number, the two builds would pick different lanes).
// - truncate4: every lane a number whose whole part fits a 32-bit signed
//   integer.
// - Everything else: any value, infinities and not-a-numbers included.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvex_tooling::picture_lag {

namespace portable_lanes {

struct F4 {
  std::array<float, 4> v;
};
struct I4 {
  std::array<std::int32_t, 4> v;
};
struct M4 {
  std::array<bool, 4> v;
};

template <typename Op>
inline F4 each4(F4 a, F4 b, Op op) {
  return {{op(a.v[0], b.v[0]), op(a.v[1], b.v[1]), op(a.v[2], b.v[2]), op(a.v[3], b.v[3])}};
}
template <typename Op>
inline M4 test4(F4 a, F4 b, Op op) {
  return {{op(a.v[0], b.v[0]), op(a.v[1], b.v[1]), op(a.v[2], b.v[2]), op(a.v[3], b.v[3])}};
}

inline F4 load4(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }
inline void store4(float* p, F4 a) { std::copy(a.v.begin(), a.v.end(), p); }
inline void store4(std::int32_t* p, I4 a) { std::copy(a.v.begin(), a.v.end(), p); }
inline F4 splat4(float x) { return {{x, x, x, x}}; }
inline F4 operator+(F4 a, F4 b) {
  return each4(a, b, [](float x, float y) { return x + y; });
}
inline F4 operator-(F4 a, F4 b) {
  return each4(a, b, [](float x, float y) { return x - y; });
}
inline F4 operator*(F4 a, F4 b) {
  return each4(a, b, [](float x, float y) { return x * y; });
}
inline F4 operator/(F4 a, F4 b) {
  return each4(a, b, [](float x, float y) { return x / y; });
}
inline F4 min4(F4 a, F4 b) {
  return each4(a, b, [](float x, float y) { return std::min(x, y); });
}
inline F4 max4(F4 a, F4 b) {
  return each4(a, b, [](float x, float y) { return std::max(x, y); });
}
inline M4 less4(F4 a, F4 b) {
  return test4(a, b, [](float x, float y) { return x < y; });
}
inline M4 at_most4(F4 a, F4 b) {
  return test4(a, b, [](float x, float y) { return x <= y; });
}
inline M4 both4(M4 a, M4 b) { return {{a.v[0] && b.v[0], a.v[1] && b.v[1], a.v[2] && b.v[2], a.v[3] && b.v[3]}}; }
inline M4 all4() { return {{true, true, true, true}}; }
inline unsigned bits4(M4 m) {
  return unsigned{m.v[0]} | unsigned{m.v[1]} << 1 | unsigned{m.v[2]} << 2 | unsigned{m.v[3]} << 3;
}
// a's lane where m holds, else b's.
inline F4 select4(M4 m, F4 a, F4 b) {
  return {{m.v[0] ? a.v[0] : b.v[0], m.v[1] ? a.v[1] : b.v[1], m.v[2] ? a.v[2] : b.v[2], m.v[3] ? a.v[3] : b.v[3]}};
}
// Each lane's whole part (rounded toward zero).
inline I4 truncate4(F4 a) {
  return {{static_cast<std::int32_t>(a.v[0]), static_cast<std::int32_t>(a.v[1]), static_cast<std::int32_t>(a.v[2]),
           static_cast<std::int32_t>(a.v[3])}};
}
inline F4 to_float4(I4 a) {
  return {
      {static_cast<float>(a.v[0]), static_cast<float>(a.v[1]), static_cast<float>(a.v[2]), static_cast<float>(a.v[3])}};
}
// Rows to columns: lane j of the k-th result is lane k of the j-th argument.
inline void transpose4(F4& a, F4& b, F4& c, F4& d) {
  const F4 r0 = a, r1 = b, r2 = c, r3 = d;
  a = {{r0.v[0], r1.v[0], r2.v[0], r3.v[0]}};
  b = {{r0.v[1], r1.v[1], r2.v[1], r3.v[1]}};
  c = {{r0.v[2], r1.v[2], r2.v[2], r3.v[2]}};
  d = {{r0.v[3], r1.v[3], r2.v[3], r3.v[3]}};
}

}  // namespace portable_lanes

#if defined(__SSE2__)
namespace sse2_lanes {

struct F4 {
  __m128 v;
};
struct I4 {
  __m128i v;
};
struct M4 {
  __m128 v;
};

inline F4 load4(const float* p) { return {_mm_loadu_ps(p)}; }
inline void store4(float* p, F4 a) { _mm_storeu_ps(p, a.v); }
inline void store4(std::int32_t* p, I4 a) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a.v); }
inline F4 splat4(float x) { return {_mm_set1_ps(x)}; }
inline F4 operator+(F4 a, F4 b) { return {_mm_add_ps(a.v, b.v)}; }
inline F4 operator-(F4 a, F4 b) { return {_mm_sub_ps(a.v, b.v)}; }
inline F4 operator*(F4 a, F4 b) { return {_mm_mul_ps(a.v, b.v)}; }
inline F4 operator/(F4 a, F4 b) { return {_mm_div_ps(a.v, b.v)}; }
inline F4 min4(F4 a, F4 b) { return {_mm_min_ps(a.v, b.v)}; }
inline F4 max4(F4 a, F4 b) { return {_mm_max_ps(a.v, b.v)}; }
inline M4 less4(F4 a, F4 b) { return {_mm_cmplt_ps(a.v, b.v)}; }
inline M4 at_most4(F4 a, F4 b) { return {_mm_cmple_ps(a.v, b.v)}; }
inline M4 both4(M4 a, M4 b) { return {_mm_and_ps(a.v, b.v)}; }
inline M4 all4() { return {_mm_castsi128_ps(_mm_set1_epi32(-1))}; }
inline unsigned bits4(M4 m) { return static_cast<unsigned>(_mm_movemask_ps(m.v)); }
inline F4 select4(M4 m, F4 a, F4 b) { return {_mm_or_ps(_mm_and_ps(m.v, a.v), _mm_andnot_ps(m.v, b.v))}; }
inline I4 truncate4(F4 a) { return {_mm_cvttps_epi32(a.v)}; }
inline F4 to_float4(I4 a) { return {_mm_cvtepi32_ps(a.v)}; }
inline void transpose4(F4& a, F4& b, F4& c, F4& d) { _MM_TRANSPOSE4_PS(a.v, b.v, c.v, d.v); }

}  // namespace sse2_lanes
#endif

#if defined(__SSE2__) && !defined(KORVEX_LANES_PORTABLE)
namespace lanes = sse2_lanes;
#else
namespace lanes = portable_lanes;
#endif

}  // namespace korvex_tooling::picture_lag
