// The presentation hooks: IDXGISwapChain::Present and IDXGISwapChain1::Present1
// hooked in the DXGI runtime's own code (so every swap chain of that
// implementation is caught), at most two implementations of each; their
// detours run the kit's work at every frame (the Direct3D 12 side, then the
// Direct3D 11 side) before the game's Present, except when a Present is
// re-entered on the same thread, which goes straight to the runtime's own.
#pragma once

#include <string>
#include <string_view>

#include "korvex/result.hpp"

namespace korvex_unreal::present {

enum class Method { Present, Present1 };

// Method-table slots: Present in IDXGISwapChain, Present1 in IDXGISwapChain1.
inline constexpr std::size_t PRESENT_SLOT = 8;
inline constexpr std::size_t PRESENT1_SLOT = 22;

// Hooks the presentation functions of a swap chain (a COM object): Present,
// then Present1 when the object answers IDXGISwapChain1.
korvex::Result<void, std::string> hook_presentation(void* swap_chain, std::string_view api);

// Hooks one presentation function at `target`.
korvex::Result<void, std::string> hook_method(Method method, void* target, std::string_view api);

// The kit's work at Present.
void before_present() noexcept;

}  // namespace korvex_unreal::present
