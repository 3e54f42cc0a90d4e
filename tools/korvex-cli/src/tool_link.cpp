// The adapter a tool that plays the host names in its link's channel.
#include "korvex/cli/tool_link.hpp"

#include "korvex/platform/gpu/d3d12_device.hpp"

namespace korvex_cli {

korvex_platform::d3d12::Luid host_adapter_luid() {
  namespace d3d12 = korvex_platform::d3d12;
  auto adapter = d3d12::high_performance_adapter();
  if (!adapter) return {};
  auto device = d3d12::create_d3d12_device(adapter->get());
  if (!device) return {};
  return d3d12::adapter_luid(device->get());
}

}  // namespace korvex_cli
