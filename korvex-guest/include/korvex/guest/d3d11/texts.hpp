// The texts of the Direct3D 11 picture path, written once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvex_guest_c::texts {

// "{prefix}{detail}": the many "<what>: {}" texts share this form.
std::string with_detail(std::string_view prefix, std::string_view detail);

inline constexpr std::string_view NOT_A_TEXTURE = "the picture isn't a Direct3D 11 texture";
inline constexpr std::string_view GAME_DEVICE = "the game's device: ";
inline constexpr std::string_view DEVICE_CONTEXT = "the device's context: ";
inline constexpr std::string_view GAME_GPU = "the game's GPU: ";
// "the game draws on GPU {}, Korvex on {}: send CPU pictures instead", each GPU
// by its LUID text
std::string other_gpu(std::string_view game_luid, std::string_view host_luid);

// "adapter {}: {}"
std::string adapter_failed(std::string_view luid, std::string_view detail);
// "a D3D12 device on {}: {}"
std::string d3d12_device_failed(std::string_view luid, std::string_view detail);
inline constexpr std::string_view NO_DEVICE1 = "the game's device has no ID3D11Device1: ";
inline constexpr std::string_view NO_DEVICE5 = "the game's device has no shared fences (ID3D11Device5): ";
// "shared texture {}: {}"
std::string shared_texture_failed(std::string_view name, std::string_view detail);
inline constexpr std::string_view COMMITTED_RESOURCE_NOTHING = "CreateCommittedResource returned nothing";
// "opening {} on the game's device: {}"
std::string opening_failed(std::string_view name, std::string_view detail);
// "UAV {}: {}"
std::string uav_failed(std::string_view name, std::string_view detail);
inline constexpr std::string_view SHARED_FENCE = "shared fence: ";
inline constexpr std::string_view OPENING_FENCE = "opening the fence on the game's device: ";
inline constexpr std::string_view OPEN_SHARED_FENCE_NOTHING = "OpenSharedFence returned nothing";
// "the copy shader didn't compile ({}): {}"
std::string shader_compile_failed(std::string_view platform, std::string_view output);
inline constexpr std::string_view COMPILER_NOTHING = "the shader compiler returned nothing";
inline constexpr std::string_view CREATE_COMPUTE_SHADER = "CreateComputeShader: ";
inline constexpr std::string_view CREATE_COMPUTE_SHADER_NOTHING = "CreateComputeShader returned nothing";
inline constexpr std::string_view CONSTANT_BUFFER = "constant buffer: ";
inline constexpr std::string_view CREATE_BUFFER_NOTHING = "CreateBuffer returned nothing";
// "the game's picture has a format the kit can't read (DXGI_FORMAT(n))"
std::string colour_format_unreadable(std::uint32_t format);
inline constexpr std::string_view MULTISAMPLED = "the game's picture is multisampled; resolve it first";
inline constexpr std::string_view COLOR_VIEW = "color view: ";
// "the depth is {}x{} but the picture {}x{}"
std::string depth_size_differs(std::uint32_t dw, std::uint32_t dh, std::uint32_t cw, std::uint32_t ch);
// "the game's depth has a format the kit can't read (DXGI_FORMAT(n))"
std::string depth_format_unreadable(std::uint32_t format);
inline constexpr std::string_view DEPTH_VIEW = "depth view: ";
// "no buffer {}"
std::string no_buffer(std::uint32_t index);
inline constexpr std::string_view CANNOT_SIGNAL = "the game's context can't signal fences: ";
inline constexpr std::string_view SIGNAL = "Signal: ";

}  // namespace korvex_guest_c::texts
