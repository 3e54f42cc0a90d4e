// Direct3D 12 devices and the adapters they run on: the adapter with a given
// identifier (the one a host publishes for its guests), the system's
// high-performance adapter, a device on an adapter, and an adapter's name.
//
// Windows: DXGI and Direct3D 12, loaded from dxgi.dll and d3d12.dll when first
// needed, so that a program that never asks for a device needs neither. Linux
// has no GPU of its own: every identifier but zero names a stand-in adapter
// with that identifier, and a device on it is the stand-in device of
// gpu_standin.hpp, through which shared textures are opened.
#pragma once

#include "korvex/result.hpp"
#include "korvex/platform/gpu/d3d12.hpp"
#include "korvex/platform/error.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace korvex_platform::d3d12 {

// The adapter whose identifier is `luid` (an IDXGIAdapter1), or the system's
// error when none has it; zero never names an adapter.
korvex::Result<Interface, WindowsError> adapter_by_luid(Luid luid);

// Adapter 0 in the order of the high-performance GPU preference (an IDXGIAdapter1).
korvex::Result<Interface, WindowsError> high_performance_adapter();

// A Direct3D 12 device (ID3D12Device) on `adapter` at feature level 11_0.
korvex::Result<Interface, WindowsError> create_d3d12_device(void* adapter);

// The adapter's description; empty when it cannot be read.
std::string adapter_name(void* adapter);

// The identifier of an adapter returned above.
Luid luid_of_adapter(void* adapter);

// DXGI_ERROR_NOT_FOUND: no adapter has the identifier asked for.
inline constexpr std::uint32_t ADAPTER_NOT_FOUND = 0x887A0002;

inline constexpr std::string_view NO_DEVICE = "D3D12CreateDevice returned no device";
inline constexpr std::string_view NO_ADAPTER = "the system gave no adapter";

// The text of an adapter that is not there: "no adapter has LUID {}".
std::string no_adapter_text(Luid luid);

}  // namespace korvex_platform::d3d12
