// Linux's stand-in adapters: every identifier but zero is one, and a device
// made on it shares textures under that identifier.
#include "korvex/platform/gpu/d3d12_device.hpp"
#include "korvex/standins/gpu_standin.hpp"

#include <gtest/gtest.h>

namespace {

using namespace korvex_platform;

// Follows an identifier from adapter to device and checks that it arrives unchanged, then covers
// the refusals: the zero identifier, no adapter, and an object of the wrong type. ASSERT guards
// results that are dereferenced afterwards.
TEST(D3d12AdapterStandin, EveryNonZeroIdentifierIsAnAdapterWithItsOwnDevice) {
  // One nonzero half is enough, so each half is tried alone; the third case sets every bit, with a
  // negative high half.
  for (d3d12::Luid luid : {d3d12::Luid{1, 0}, d3d12::Luid{0, 1}, d3d12::Luid{0xFFFFFFFF, -1}, gpu_standin::ADAPTER}) {
    auto adapter = d3d12::adapter_by_luid(luid);
    ASSERT_TRUE(adapter) << d3d12::luid_text(luid);
    EXPECT_EQ(d3d12::luid_of_adapter(adapter->get()), luid);
    auto device = d3d12::create_d3d12_device(adapter->get());
    ASSERT_TRUE(device);
    EXPECT_EQ(d3d12::adapter_luid(device->get()), luid);
  }
}

TEST(D3d12AdapterStandin, ZeroIsNotFound) {
  auto adapter = d3d12::adapter_by_luid({});
  ASSERT_FALSE(adapter);
  EXPECT_EQ(adapter.error().code, d3d12::ADAPTER_NOT_FOUND);
  // As Linux shows errors: the words alone.
  EXPECT_EQ(adapter.error().text(), "no adapter has LUID 00000000:00000000");
}

TEST(D3d12AdapterStandin, HighPerformanceIsTheStandinAdapter) {
  auto adapter = d3d12::high_performance_adapter();
  ASSERT_TRUE(adapter);
  EXPECT_EQ(d3d12::luid_of_adapter(adapter->get()), gpu_standin::ADAPTER);
  EXPECT_EQ(d3d12::adapter_name(adapter->get()), "Korvex stand-in adapter (software renderer)");
}

TEST(D3d12AdapterStandin, ADeviceNeedsAnAdapter) {
  auto no_adapter = d3d12::create_d3d12_device(nullptr);
  ASSERT_FALSE(no_adapter);
  auto device = gpu_standin::make_device();
  auto not_an_adapter = d3d12::create_d3d12_device(device.get());
  EXPECT_FALSE(not_an_adapter);
  EXPECT_EQ(d3d12::adapter_name(device.get()), "");
}

}  // namespace
