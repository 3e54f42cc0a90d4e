// The capture's log lines.
#include "texts.hpp"

#include <fmt/format.h>

#include <atomic>

#include "korvex/platform/gpu/d3d12.hpp"

namespace korvex_unreal::capture::texts {

// The number is printed as it is, without a table of names, so a format the kit doesn't know still
// gives a usable text.
std::string format_text(std::uint32_t format) { return fmt::format("DXGI_FORMAT({})", format); }

// The two Luid types are separate structs with the same halves. The low half goes first here,
// whatever order the text shows them in.
std::string luid_text(Luid luid) { return korvex_platform::d3d12::luid_text({luid.low, luid.high}); }

// Numbers are handed out in the order threads first call this function, and are not the system's
// thread ids.
std::string thread_text() {
  static std::atomic<std::uint64_t> next{1};
  // Initialised once per thread, at that thread's first call. The atomic increment gives two
  // threads that arrive together different numbers, and later calls reuse the stored one.
  thread_local const std::uint64_t mine = next.fetch_add(1);
  return fmt::format("ThreadId({})", mine);
}

std::string cant_hook_d3d12(std::string_view error) {
  return fmt::format("capture: can't hook D3D12 ({}); the game's picture won't reach Korvex", error);
}
std::string expecting(std::uint32_t width, std::uint32_t height) {
  return fmt::format("capture: expecting {}x{} color + depth render targets", width, height);
}
// The prefix is put in front unchanged. With "capture: ", 1280, 720 and 28 the line reads
// "capture: a 1280x720 render target with format DXGI_FORMAT(28) (not ours)".
std::string not_ours(std::string_view prefix, std::uint32_t width, std::uint32_t height, std::uint32_t format) {
  return fmt::format("{}a {}x{} render target with format {} (not ours)", prefix, width, height, format_text(format));
}
std::string barrier_layout(std::string_view kind) {
  return fmt::format(
      "capture: the game created the {} target with a barrier layout (enhanced barriers); the kit can't follow those "
      "yet",
      kind);
}
// fmt's hexadecimal format takes integers, not pointers, hence the cast. Only the address is
// printed; the resource itself isn't touched. The state is a set of bits, so it is shown in
// hexadecimal too.
std::string found_target(std::string_view kind, const void* resource, std::uint32_t format, std::uint32_t state) {
  return fmt::format("capture: found the {} target {:#x} ({}, initial state 0x{:x})", kind,
                     reinterpret_cast<std::uintptr_t>(resource), format_text(format), state);
}
// Lists can be recorded on several threads, so the line ends with the number of the thread that
// logs it, which is the one calling this function.
std::string list_moves(const void* list, std::string_view kind, std::uint32_t state) {
  return fmt::format("capture: list {:#x} moves {} to 0x{:x} ({})", reinterpret_cast<std::uintptr_t>(list), kind, state,
                     thread_text());
}
std::string list_reset(const void* list) {
  return fmt::format("capture: list {:#x} was reset without being submitted", reinterpret_cast<std::uintptr_t>(list));
}
std::string cant_create_shared(std::string_view prefix, std::string_view error) {
  return fmt::format("{}can't create the shared layer textures: {}", prefix, error);
}
std::string shared_made(std::uint32_t width, std::uint32_t height, std::uint32_t format, std::uint32_t generation) {
  return fmt::format("capture: shared layer textures {}x{} {}, generation {}", width, height, format_text(format),
                     generation);
}
// Both adapters go through luid_text, so the two values in the line can be compared character by
// character.
std::string other_gpu(std::string_view prefix, Luid game, Luid host) {
  return fmt::format("{}WARNING the game draws on GPU {} but Korvex uses {}", prefix, luid_text(game), luid_text(host));
}
std::string announced(std::string_view prefix, std::string_view name) {
  return fmt::format("{}layer announced to Korvex ({})", prefix, name);
}
std::string recording_failed(std::string_view error) {
  return fmt::format("capture: recording the copy failed: {}", error);
}
std::string signal_failed(std::string_view error) { return fmt::format("capture: Signal failed: {}", error); }
// The flag tells apart the two places a copy can be made from: the Present hook, or the work that
// follows the game's ExecuteCommandLists.
std::string first_frame(bool at_present) {
  return fmt::format("capture: first frame handed to Korvex (copied {})",
                     at_present ? "at Present" : "after the game's submission");
}
// The size counts only while armed: (true, 1280, 720) gives "Some((1280, 720))" and (false, 1280,
// 720) gives "None".
std::string expected_text(bool armed, std::uint32_t width, std::uint32_t height) {
  return armed ? fmt::format("Some(({}, {}))", width, height) : std::string("None");
}
std::string base_name12(std::uint32_t pid, std::uint32_t generation) {
  return fmt::format("Local\\Korvex_{}_W_g{}", pid, generation);
}

std::string cant_hook_d3d11(std::string_view error) {
  return fmt::format("capture (D3D11): can't hook D3D11 ({}); the game's picture won't reach Korvex", error);
}
// Unlike the Direct3D 12 line, this one has a choice to make, since a picture without depth can be
// expected here.
std::string expecting11(std::uint32_t width, std::uint32_t height, bool depth) {
  return fmt::format("capture (D3D11): expecting {}x{} {} render targets", width, height,
                     depth ? "color + depth" : "color (no depth)");
}
std::string found11(std::string_view kind, std::uint32_t format) {
  return fmt::format("capture (D3D11): found the {} target ({})", kind, format_text(format));
}
std::string targets_device11(std::string_view error) {
  return fmt::format("capture (D3D11): the targets' device: {}", error);
}
std::string shared_made11(std::uint32_t width, std::uint32_t height, Luid luid, std::string_view name) {
  return fmt::format("capture (D3D11): shared layer textures {}x{} on GPU {} ({})", width, height, luid_text(luid),
                     name);
}
std::string with_prefix11(std::string_view error) { return fmt::format("capture (D3D11): {}", error); }
std::string context11(std::string_view error) { return fmt::format("capture (D3D11): the game's context: {}", error); }
std::string copy_failed11(std::string_view error) { return fmt::format("capture (D3D11): the copy failed: {}", error); }
// W11 in place of W keeps these names apart from base_name12's even when the process and
// generation are the same.
std::string base_name11(std::uint32_t pid, std::uint32_t generation) {
  return fmt::format("Local\\Korvex_{}_W11_g{}", pid, generation);
}

// hook_method logs this and reports success; it is not an error text.
std::string already_hooked(std::string_view method, std::string_view api) {
  return fmt::format("hooks: {} ({}) is the one already hooked", method, api);
}
// This ends up inside another line. When the install from dummy objects meets it,
// no_present_hook12 turns it into "hooks: no Present hook (a third Present to hook); copies only
// follow ExecuteCommandLists".
std::string third_to_hook(std::string_view method) { return fmt::format("a third {} to hook", method); }
std::string cant_create_hook(std::string_view method, std::string_view status) {
  return fmt::format("MinHook can't hook {}: {}", method, status);
}
// Kept apart from cant_create_hook because the two steps fail separately: here the trampoline was
// made, but the target's code was not switched over.
std::string cant_enable_hook(std::string_view method, std::string_view status) {
  return fmt::format("MinHook can't turn on the {} hook: {}", method, status);
}
// The module tells whose code is being hooked, which shows when the address lies in something
// other than the runtime's own library.
std::string hooked_in_code(std::string_view method, std::string_view api, const void* target, std::string_view module) {
  return fmt::format("hooks: {} ({}) at {:#x} in {}, hooked in its code", method, api,
                     reinterpret_cast<std::uintptr_t>(target), module);
}
// The Direct3D 12 install goes on after logging this, so the line says what still works without
// Present.
std::string no_present_hook12(std::string_view error) {
  return fmt::format("hooks: no Present hook ({}); copies only follow ExecuteCommandLists", error);
}
std::string no_present_hook11(std::string_view error) {
  return fmt::format("hooks: no Present hook ({}); the D3D11 picture won't reach Korvex", error);
}

}  // namespace korvex_unreal::capture::texts
