// Four-lane arithmetic: the vector build of every operation gives the same
// bits as the portable one, lane by lane, over a table of values that holds
// zeros of both signs, infinities, not-a-numbers (where an operation allows
// them), the smallest and largest floats, and values either side of a whole
// number. On a target without the vector build the portable one is checked
// against plain float arithmetic.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "picture_lag/lanes.hpp"

namespace korvex_tooling::picture_lag {
namespace {

constexpr float INF = std::numeric_limits<float>::infinity();
const float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();

// Values every operation allows but truncate4 (which needs a number whose
// whole part fits 32 bits) and min4/max4 (no not-a-number, no zero beside
// one of the other sign).
const std::vector<float>& numbers() {
  static const std::vector<float> values{0.0f,
                                         1.0f,
                                         -1.0f,
                                         0.5f,
                                         -0.5f,
                                         1.5f,
                                         2.999999f,
                                         -2.999999f,
                                         3.0f,
                                         1e-6f,
                                         -1e-6f,
                                         255.75f,
                                         16777216.0f,
                                         -16777215.0f,
                                         2147483520.0f,
                                         -2147483648.0f,
                                         std::numeric_limits<float>::min(),
                                         std::numeric_limits<float>::denorm_min(),
                                         3.0e38f,
                                         -3.0e38f};
  return values;
}

std::vector<float> with_specials() {
  std::vector<float> values = numbers();
  for (float v : {-0.0f, INF, -INF, NOT_A_NUMBER}) values.push_back(v);
  return values;
}

std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// Every pair of the table's values in quads: lane l of the k-th quad of a is
// a value of the table, lane l of b another, so that every pair meets.
struct Quads {
  std::vector<std::array<float, 4>> a, b;
};
Quads quads(const std::vector<float>& values) {
  std::vector<float> as, bs;
  for (float x : values)
    for (float y : values) as.push_back(x), bs.push_back(y);
  while (as.size() % 4 != 0) as.push_back(1.0f), bs.push_back(2.0f);
  Quads q;
  for (std::size_t k = 0; k < as.size(); k += 4) {
    q.a.push_back({as[k], as[k + 1], as[k + 2], as[k + 3]});
    q.b.push_back({bs[k], bs[k + 1], bs[k + 2], bs[k + 3]});
  }
  return q;
}

#if defined(__SSE2__)
namespace v = sse2_lanes;
namespace p = portable_lanes;

std::array<float, 4> out(v::F4 a) {
  std::array<float, 4> r{};
  v::store4(r.data(), a);
  return r;
}
std::array<float, 4> out(p::F4 a) {
  std::array<float, 4> r{};
  p::store4(r.data(), a);
  return r;
}
std::array<std::int32_t, 4> out(v::I4 a) {
  std::array<std::int32_t, 4> r{};
  v::store4(r.data(), a);
  return r;
}
std::array<std::int32_t, 4> out(p::I4 a) {
  std::array<std::int32_t, 4> r{};
  p::store4(r.data(), a);
  return r;
}

void expect_same(const std::array<float, 4>& vector, const std::array<float, 4>& portable, const char* what,
                 const std::array<float, 4>& a, const std::array<float, 4>& b) {
  for (std::size_t lane = 0; lane < 4; ++lane)
    EXPECT_EQ(bits(vector[lane]), bits(portable[lane])) << what << " lane " << lane << " of " << a[lane] << " and "
                                                        << b[lane] << ": " << vector[lane] << " vs " << portable[lane];
}

TEST(Lanes, ArithmeticAndSelectionGiveTheSameBitsBothWays) {
  const Quads q = quads(with_specials());
  for (std::size_t k = 0; k < q.a.size(); ++k) {
    const auto& a = q.a[k];
    const auto& b = q.b[k];
    const v::F4 va = v::load4(a.data()), vb = v::load4(b.data());
    const p::F4 pa = p::load4(a.data()), pb = p::load4(b.data());
    expect_same(out(va + vb), out(pa + pb), "+", a, b);
    expect_same(out(va - vb), out(pa - pb), "-", a, b);
    expect_same(out(va * vb), out(pa * pb), "*", a, b);
    expect_same(out(va / vb), out(pa / pb), "/", a, b);
    expect_same(out(v::splat4(a[1])), out(p::splat4(a[1])), "splat4", a, b);
    // Each comparison, and the masks combined, as bits and as a selection.
    const std::array<std::pair<v::M4, p::M4>, 4> masks{
        {{v::less4(va, vb), p::less4(pa, pb)},
         {v::at_most4(va, vb), p::at_most4(pa, pb)},
         {v::both4(v::less4(vb, va), v::all4()), p::both4(p::less4(pb, pa), p::all4())},
         {v::both4(v::at_most4(va, vb), v::at_most4(vb, va)), p::both4(p::at_most4(pa, pb), p::at_most4(pb, pa))}}};
    for (const auto& [vm, pm] : masks) {
      EXPECT_EQ(v::bits4(vm), p::bits4(pm)) << a[0] << "," << a[1] << "," << a[2] << "," << a[3] << " vs " << b[0]
                                            << "," << b[1] << "," << b[2] << "," << b[3];
      expect_same(out(v::select4(vm, va, vb)), out(p::select4(pm, pa, pb)), "select4", a, b);
    }
  }
}

TEST(Lanes, MinimumAndMaximumGiveTheSameBitsBothWaysOverNumbers) {
  const Quads q = quads(numbers());
  for (std::size_t k = 0; k < q.a.size(); ++k) {
    const auto& a = q.a[k];
    const auto& b = q.b[k];
    const v::F4 va = v::load4(a.data()), vb = v::load4(b.data());
    const p::F4 pa = p::load4(a.data()), pb = p::load4(b.data());
    expect_same(out(v::min4(va, vb)), out(p::min4(pa, pb)), "min4", a, b);
    expect_same(out(v::max4(va, vb)), out(p::max4(pa, pb)), "max4", a, b);
  }
}

TEST(Lanes, WholeNumbersGiveTheSameBothWays) {
  // The table's values whose whole part fits 32 bits.
  std::vector<float> values{-0.0f};
  for (float v : numbers())
    if (std::abs(v) <= 2147483520.0f || v == -2147483648.0f) values.push_back(v);
  const Quads q = quads(values);
  for (std::size_t k = 0; k < q.a.size(); ++k) {
    const auto& a = q.a[k];
    const auto vi = v::truncate4(v::load4(a.data()));
    const auto pi = p::truncate4(p::load4(a.data()));
    EXPECT_EQ(out(vi), out(pi)) << a[0] << "," << a[1] << "," << a[2] << "," << a[3];
    expect_same(out(v::to_float4(vi)), out(p::to_float4(pi)), "to_float4", a, a);
  }
  // Rounding toward zero, and back to floats that odd 32-bit numbers round.
  const std::array<float, 4> cut{2.999999f, -2.999999f, -0.5f, 16777216.0f};
  EXPECT_EQ(out(v::truncate4(v::load4(cut.data()))), (std::array<std::int32_t, 4>{2, -2, 0, 16777216}));
  const std::array<std::int32_t, 4> odd{16777217, -16777217, 2147483647, -2147483647};
  p::I4 pi{odd};
  v::I4 vi{_mm_loadu_si128(reinterpret_cast<const __m128i*>(odd.data()))};
  expect_same(out(v::to_float4(vi)), out(p::to_float4(pi)), "to_float4", {}, {});
}

TEST(Lanes, TransposeTurnsRowsIntoColumnsBothWays) {
  std::array<std::array<float, 4>, 4> rows{};
  for (std::size_t r = 0; r < 4; ++r)
    for (std::size_t c = 0; c < 4; ++c) rows[r][c] = static_cast<float>(10 * r + c);
  rows[1][2] = -0.0f, rows[3][0] = NOT_A_NUMBER, rows[2][3] = -INF;
  std::array<v::F4, 4> vr{v::load4(rows[0].data()), v::load4(rows[1].data()), v::load4(rows[2].data()),
                          v::load4(rows[3].data())};
  std::array<p::F4, 4> pr{p::load4(rows[0].data()), p::load4(rows[1].data()), p::load4(rows[2].data()),
                          p::load4(rows[3].data())};
  v::transpose4(vr[0], vr[1], vr[2], vr[3]);
  p::transpose4(pr[0], pr[1], pr[2], pr[3]);
  for (std::size_t c = 0; c < 4; ++c) {
    const auto vc = out(vr[c]), pc = out(pr[c]);
    for (std::size_t r = 0; r < 4; ++r) {
      EXPECT_EQ(bits(vc[r]), bits(rows[r][c])) << r << "," << c;
      EXPECT_EQ(bits(pc[r]), bits(rows[r][c])) << r << "," << c;
    }
  }
}
#else
TEST(Lanes, PortableLanesDoWhatFloatsDo) {
  namespace p = portable_lanes;
  const Quads q = quads(with_specials());
  for (std::size_t k = 0; k < q.a.size(); ++k) {
    const auto& a = q.a[k];
    const auto& b = q.b[k];
    std::array<float, 4> sum{}, product{};
    p::store4(sum.data(), p::load4(a.data()) + p::load4(b.data()));
    p::store4(product.data(), p::load4(a.data()) * p::load4(b.data()));
    for (std::size_t lane = 0; lane < 4; ++lane) {
      EXPECT_EQ(bits(sum[lane]), bits(a[lane] + b[lane]));
      EXPECT_EQ(bits(product[lane]), bits(a[lane] * b[lane]));
    }
  }
}
#endif

}  // namespace
}  // namespace korvex_tooling::picture_lag
