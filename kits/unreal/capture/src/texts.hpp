// The capture's and the presentation hooks' log lines, each written once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "korvex/unreal/capture/gpu.hpp"

namespace korvex_unreal::capture::texts {

// "DXGI_FORMAT(28)"
std::string format_text(std::uint32_t format);
// The platform's LUID text ("hhhhhhhh:llllllll") of the capture's Luid.
std::string luid_text(Luid luid);
// "ThreadId(3)": the calling thread's number in the kit (1 for the first thread it saw).
std::string thread_text();

// ---- Direct3D 12 ----
inline constexpr std::string_view NO_DEPTH_ON_D3D12 = "capture: a picture without depth isn't followed on D3D12 yet";
// The error goes between parentheses in the middle of the sentence, so pass it without a prefix or
// a closing full stop.
std::string cant_hook_d3d12(std::string_view error);
std::string expecting(std::uint32_t width, std::uint32_t height);
inline constexpr std::string_view RELEASED = "capture: targets released";
// Functions that take a prefix add nothing between it and the text, so it must bring its own colon
// and space, as PREFIX and PREFIX11 do. That way both Direct3D sides share one wording.
std::string not_ours(std::string_view prefix, std::uint32_t width, std::uint32_t height, std::uint32_t format);
std::string barrier_layout(std::string_view kind);
// The resource serves as an identity in the log and is not dereferenced. The format is a DXGI
// number and the state a D3D12 resource state, both passed as plain integers so that this header
// needs no Direct3D headers.
std::string found_target(std::string_view kind, const void* resource, std::uint32_t format, std::uint32_t state);
inline constexpr std::string_view BOTH_FOUND = "capture: both targets found";
// The state is the one the list moves the target to, not the one it leaves.
std::string list_moves(const void* list, std::string_view kind, std::uint32_t state);
std::string list_reset(const void* list);
inline constexpr std::string_view ENHANCED =
    "capture: the game uses enhanced barriers on a capture target; the kit can't follow those yet";
inline constexpr std::string_view NON_GRAPHICS_QUEUE =
    "capture: the capture was drawn on a non-graphics queue; can't copy it there";
std::string cant_create_shared(std::string_view prefix, std::string_view error);
std::string shared_made(std::uint32_t width, std::uint32_t height, std::uint32_t format, std::uint32_t generation);
std::string other_gpu(std::string_view prefix, Luid game, Luid host);
std::string announced(std::string_view prefix, std::string_view name);
std::string recording_failed(std::string_view error);
std::string signal_failed(std::string_view error);
std::string first_frame(bool at_present);
inline constexpr std::string_view NOT_STARTED = "capture: not started";
// "Some((1280, 720))" or "None"
std::string expected_text(bool armed, std::uint32_t width, std::uint32_t height);
// Meant to be joined to the end of another text, so it starts with its own separator.
inline constexpr std::string_view FAILED_SUFFIX = "; FAILED (see log)";
// The base that the names of one generation's shared objects start from. Another process opens
// those objects by name, so a change of pattern has to be made on both sides.
std::string base_name12(std::uint32_t pid, std::uint32_t generation);

// ---- Direct3D 11 ----
inline constexpr std::string_view PREFIX = "capture: ";
inline constexpr std::string_view PREFIX11 = "capture (D3D11): ";
std::string cant_hook_d3d11(std::string_view error);
std::string expecting11(std::uint32_t width, std::uint32_t height, bool depth);
inline constexpr std::string_view RELEASED11 = "capture (D3D11): targets released";
std::string found11(std::string_view kind, std::uint32_t format);
inline constexpr std::string_view FOUND11 = "capture (D3D11): the targets are found";
std::string targets_device11(std::string_view error);
std::string shared_made11(std::uint32_t width, std::uint32_t height, Luid luid, std::string_view name);
// For an error that is already a full sentence: nothing but the Direct3D 11 prefix is added.
std::string with_prefix11(std::string_view error);
std::string context11(std::string_view error);
std::string copy_failed11(std::string_view error);
// A constant, where the Direct3D 12 side has a function with a flag, because this line knows a
// single place for the copy: Present.
inline constexpr std::string_view FIRST_FRAME11 = "capture (D3D11): first frame handed to Korvex (copied at Present)";
inline constexpr std::string_view NOT_STARTED11 = "capture (D3D11): not started";
// Same parts as base_name12 but a different tag, so the two can't collide.
std::string base_name11(std::uint32_t pid, std::uint32_t generation);

// ---- hooks ----
std::string already_hooked(std::string_view method, std::string_view api);
// This and the next two carry no "hooks: " prefix because hook_method returns them as errors, and
// the caller's own line wraps them.
std::string third_to_hook(std::string_view method);
std::string cant_create_hook(std::string_view method, std::string_view status);
std::string cant_enable_hook(std::string_view method, std::string_view status);
// Used once the hook is on. Only the target's address is printed.
std::string hooked_in_code(std::string_view method, std::string_view api, const void* target, std::string_view module);
// The error is whatever stopped the hook, from a window that couldn't be created to a refusal by
// hook_method.
std::string no_present_hook12(std::string_view error);
std::string no_present_hook11(std::string_view error);
inline constexpr std::string_view D3D11_READY = "hooks: D3D11 ready";

}  // namespace korvex_unreal::capture::texts
