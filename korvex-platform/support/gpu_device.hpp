// Shared by the tests that draw on this system's GPU (under wine, Mesa's
// software drivers): a Direct3D 12 device on the high-performance adapter, or
// the line that says why there is none, and the test's skip without one (a
// failure in CI, korvex/testing/required.hpp).
#pragma once

#include <string>
#include <utility>

#include "korvex/testing/required.hpp"
#include "korvex/platform/gpu/d3d12.hpp"
#include "korvex/platform/gpu/d3d12_device.hpp"

namespace korvex_platform::testing {

struct GpuDevice {
  d3d12::Interface device;  // null when there is none
  std::string missing;      // why there is none: "no GPU adapter: {}", "no Direct3D 12 device on {adapter}: {}"
};

inline GpuDevice gpu_device_here() {
  auto adapter = d3d12::high_performance_adapter();
  if (!adapter) return {{}, "no GPU adapter: " + adapter.error().text()};
  auto device = d3d12::create_d3d12_device(adapter->get());
  if (!device)
    return {{}, "no Direct3D 12 device on " + d3d12::adapter_name(adapter->get()) + ": " + device.error().text()};
  return {std::move(*device), {}};
}

}  // namespace korvex_platform::testing

// Declares `name`, a GpuDevice; without a device, skips the test (or fails it
// in CI) with the line that says why. Ends the test function then.
#define KORVEX_GPU_DEVICE_OR_SKIP(name)                                                       \
  ::korvex_platform::testing::GpuDevice name = ::korvex_platform::testing::gpu_device_here(); \
  if (!name.device)                                                                           \
  KORVEX_SKIP_OUTSIDE_CI(::korvex_testing::missing_line(name.missing, ::korvex_testing::GPU_TESTS_NEED))
