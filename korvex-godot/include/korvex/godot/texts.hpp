// Every text the extension shows to the user, written once.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace korvex_godot::texts {

inline constexpr std::string_view kVersion = "0.1.0";

// "[korvex] {}": every output line of the views and the core.
inline std::string line(std::string_view text) { return fmt::format("[korvex] {}", text); }
// "[korvex] {}: {}": a line about one game.
inline std::string game_line(std::string_view game_id, std::string_view text) {
  return fmt::format("[korvex] {}: {}", game_id, text);
}

// KorvexCore.
inline std::string greeting() { return fmt::format("Korvex core v{} (C++) is alive", kVersion); }
inline std::string operation_failed(std::string_view word, std::string_view error) {
  return fmt::format("[korvex] {} failed: {}", word, error);
}

// Statuses of a view.
inline std::string waiting_for(std::string_view game_id) { return fmt::format("Waiting for {}", game_id); }
inline std::string error_status(std::string_view error) { return fmt::format("Error: {}", error); }
inline std::string connected_to(std::string_view game_id, uint32_t pid) {
  return fmt::format("Connected to {} (pid {})", game_id, pid);
}
inline std::string not_responding(std::string_view game_id) {
  return fmt::format("{} is not responding (asleep or crashed)", game_id);
}
inline std::string is_asleep(std::string_view game_id) { return fmt::format("{} is asleep", game_id); }
inline std::string woke_up(std::string_view game_id) { return fmt::format("{} woke up", game_id); }
inline std::string stopped(std::string_view game_id) { return fmt::format("{} stopped", game_id); }

// Readiness failures of a view.
inline constexpr std::string_view kNoRenderingDevice = "this renderer has no RenderingDevice (use Forward+ or Mobile)";
inline std::string wrong_driver(std::string_view driver) {
  return fmt::format("guest pictures need the Direct3D 12 renderer, but Godot is using {}", driver);
}
inline constexpr std::string_view kNoDevice = "no D3D12 device from Godot";
inline constexpr std::string_view kNoQueue = "[korvex] no D3D12 queue from Godot; releasing buffers by frame count";
inline constexpr std::string_view kDiscoveryLockPoisoned = "discovery lock poisoned";
inline std::string loading_shader(std::string_view error) { return fmt::format("loading composite shader: {}", error); }

// Sleep, wake and stage.
inline std::string couldnt_suspend(std::string_view game_id, std::string_view error) {
  return fmt::format("[korvex] {}: couldn't suspend it: {}", game_id, error);
}
inline std::string couldnt_wake(std::string_view game_id, std::string_view error) {
  return fmt::format("[korvex] {}: couldn't wake it: {}", game_id, error);
}
inline std::string couldnt_set_priority(std::string_view game_id, std::string_view error) {
  return fmt::format("[korvex] {}: couldn't set its priority: {}", game_id, error);
}

// Guest messages.
inline std::string too_many_custom_names(std::string_view game_id, size_t limit) {
  return fmt::format("[korvex] {}: the game sent more than {} custom event names; new names are ignored", game_id, limit);
}
inline std::string wrong_chunk_size(std::string_view game_id, float want, float got) {
  return fmt::format("[korvex] {}: collision chunks must be {} m, not {} m; ignoring them", game_id, want, got);
}
inline std::string removed_entities(std::string_view game_id, size_t count) {
  return fmt::format("[korvex] {}: removed its {} entities", game_id, count);
}

// Requests and recording.
inline std::string recording_to(std::string_view game_id, std::string_view path) {
  return fmt::format("[korvex] {}: recording to {}", game_id, path);
}
inline std::string path_error(std::string_view path, std::string_view error) { return fmt::format("{}: {}", path, error); }
inline constexpr std::string_view kSpawnBadTransform =
    "request_spawn: the transform's basis can't be turned into a rotation (it is degenerate)";

}  // namespace korvex_godot::texts
