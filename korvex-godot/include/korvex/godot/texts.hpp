// Every text the extension shows to the user, written once.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "korvex/host/texts.hpp"

namespace korvex_godot::texts {

inline constexpr std::string_view VERSION_TEXT = "0.1.0";

// The lines and statuses of a guest link are the host's (korvex/host/texts.hpp).
using korvex_host::texts::error_status;
using korvex_host::texts::game_line;
using korvex_host::texts::line;

// KorvexCore.
inline std::string greeting() { return fmt::format("Korvex core v{} (C++) is alive", VERSION_TEXT); }
inline std::string operation_failed(std::string_view word, std::string_view error) {
  return fmt::format("[korvex] {} failed: {}", word, error);
}
// An engine int that is no process id (below 0, above 4294967295), as given.
inline std::string names_no_process(std::int64_t pid) { return fmt::format("process id {} names no process", pid); }

// KorvexBench.
inline std::string bench_cant_write(std::string_view out_dir, std::string_view why) {
  return fmt::format("[bench] can't write {}: {}", out_dir, why);
}
inline std::string bench_couldnt_wake(std::string_view game, std::string_view why) {
  return fmt::format("[bench] couldn't wake {}: {}", game, why);
}
inline std::string bench_no_sampler(std::string_view why) {
  return fmt::format("[bench] couldn't start the sampler ({}); this run records frame times and pictures only", why);
}

// KorvexSessions.start_game: a launch whose kind is missing, isn't a text or
// isn't one it knows ("progam") starts nothing and says which kinds there are.
inline constexpr std::string_view LAUNCH_WITHOUT_KIND = "the launch has no kind";
inline constexpr std::string_view LAUNCH_KIND_NOT_TEXT = "the launch's kind isn't a text";
inline std::string launch_kind_unknown(std::string_view kind) {
  return fmt::format("the launch's kind \"{}\" isn't one Korvex knows", kind);
}
// A launch of kind "error" without its error text.
inline constexpr std::string_view LAUNCH_ERROR_WITHOUT_TEXT = "the launch is an error and doesn't say why";
inline std::string launch_kinds(std::string_view problem, std::string_view program, std::string_view url,
                                std::string_view none, std::string_view error) {
  return fmt::format("{}; a launch's kind is \"{}\", \"{}\", \"{}\" or \"{}\"", problem, program, url, none, error);
}

// Readiness failures of a view.
inline constexpr std::string_view NO_RENDERING_DEVICE = "this renderer has no RenderingDevice (use Forward+ or Mobile)";
inline std::string wrong_driver(std::string_view renderer, std::string_view driver) {
  return fmt::format("guest pictures need the {} renderer, but Godot is using {}", renderer, driver);
}
inline constexpr std::string_view NO_DEVICE = "no D3D12 device from Godot";
inline constexpr std::string_view NO_QUEUE = "[korvex] no D3D12 queue from Godot; releasing buffers by frame count";
inline constexpr std::string_view DISCOVERY_LOCK_POISONED = "discovery lock poisoned";
inline std::string loading_shader(std::string_view error) { return fmt::format("loading composite shader: {}", error); }
inline std::string file_not_found(std::string_view path) { return fmt::format("file not found: {}", path); }
inline std::string not_a_shader(std::string_view path) { return fmt::format("not a shader: {}", path); }

// A value of a view's property that it leaves out, as if it weren't there:
// the property and the refusal (godot::must_be's sentence).
inline std::string left_out(std::string_view game_id, std::string_view property, std::string_view refusal) {
  return fmt::format("[korvex] {}: {}: {}; it is left out", game_id, property, refusal);
}

// The guest's world.
inline std::string removed_entities(std::string_view game_id, size_t count) {
  return fmt::format("[korvex] {}: removed its {} entities", game_id, count);
}
inline std::string too_many_meshes(std::string_view game_id, size_t meshes, uint64_t vertices) {
  return fmt::format(
      "[korvex] {}: the game sent more meshes than a view keeps ({} meshes, {} vertices); the rest are ignored",
      game_id, meshes, vertices);
}

// Requests.
inline constexpr std::string_view SPAWN_BAD_TRANSFORM =
    "request_spawn: the transform's basis can't be turned into a rotation (it is degenerate)";

// The look.
inline constexpr std::string_view PLACE_AT_NOT_FINITE =
    "place_at: the transform holds a value that isn't a finite number (NaN or infinite); the placement and the look "
    "stay as they were";

}  // namespace korvex_godot::texts
