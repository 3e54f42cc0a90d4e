// Adapters by identifier on this system: zero never names one, and what is
// found carries the identifier asked for.
#include "korvex/platform/gpu/d3d12_device.hpp"

#include <gtest/gtest.h>

namespace {

using namespace korvex_platform;

TEST(D3d12Adapter, ZeroNamesNoAdapter) {
  auto adapter = d3d12::adapter_by_luid(d3d12::Luid{});
  ASSERT_FALSE(adapter);
  EXPECT_FALSE(adapter.error().text().empty());
}

TEST(D3d12Adapter, FoundAdaptersCarryTheirIdentifierAndAName) {
  auto best = d3d12::high_performance_adapter();
  if (!best) GTEST_SKIP() << "no adapter here: " << best.error().text();
  // The identifier goes round: read from the adapter, used to find an adapter again, then read
  // from that one and from a device made on it. All must agree, or a device couldn't be matched to
  // its adapter.
  const d3d12::Luid luid = d3d12::luid_of_adapter(best->get());
  EXPECT_FALSE(luid == d3d12::Luid{});
  EXPECT_FALSE(d3d12::adapter_name(best->get()).empty());
  auto again = d3d12::adapter_by_luid(luid);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(d3d12::luid_of_adapter(again->get()), luid);
  auto device = d3d12::create_d3d12_device(again->get());
  // An adapter can be listed without supporting Direct3D 12, so this skips only the last check.
  if (!device) GTEST_SKIP() << "no Direct3D 12 device here: " << device.error().text();
  EXPECT_EQ(d3d12::adapter_luid(device->get()), luid);
}

TEST(D3d12Adapter, NoAdapterText) {
  // The low half comes first in the struct but last in the text; -2 is printed as its 32 bits,
  // fffffffe.
  EXPECT_EQ(d3d12::no_adapter_text({0x1234, -2}), "no adapter has LUID fffffffe:00001234");
}

}  // namespace
