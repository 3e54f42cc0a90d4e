// Every text KorvexSessions shows of its own, written once. Texts of the
// services it calls (setup, planning, the platform) come from those services.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace korvex_godot::sessions::texts {

// Games on this PC.
inline std::string close_game_first(std::string_view game_exe) {
  return fmt::format("close the game first ({} is running)", game_exe);
}
inline std::string pid_out_of_range(int64_t pid) {
  return fmt::format("{} isn't a process id (they run from 1 to 4294967295)", pid);
}
inline std::string couldnt_undo_everything(std::string_view failures) {
  return fmt::format("couldn't undo everything: {}", failures);
}

// The scenario list.
inline std::string routers_error(std::string_view error) { return fmt::format("[korvex] routers: {}", error); }
inline std::string scenarios_error(std::string_view error) { return fmt::format("[korvex] scenarios: {}", error); }
inline std::string not_installed_problem(std::string_view game) {
  return fmt::format("{} isn't installed on this PC", game);
}
inline std::string mismatch_problem(std::string_view game, std::string_view detail) {
  return fmt::format("{}: {}", game, detail);
}
inline std::string not_set_up_problem(std::string_view game) {
  return fmt::format("{} isn't set up for Korvex yet (My Games, then Set up)", game);
}

// Compatibility reports.
inline std::string compat_line(std::string_view text) { return fmt::format("[compat] {}", text); }
inline std::string couldnt_send_report(std::string_view error) {
  return fmt::format("[compat] couldn't send a report: {}", error);
}

// Drafts and files.
inline constexpr std::string_view NAME_FIRST = "give the scenario a name first";
inline std::string file_error(std::string_view path, std::string_view error) {
  return fmt::format("{}: {}", path, error);
}

// Devices.
inline std::string devices_line(std::string_view problem) { return fmt::format("[devices] {}", problem); }
inline std::string not_a_device(size_t position) { return fmt::format("device {} isn't a device", position); }
inline std::string device_id(size_t position) { return fmt::format("device_{}", position); }
inline std::string no_such_device(std::string_view id, std::string_view type) {
  return fmt::format("{}: there's no `{}` device", id, type);
}
inline std::string device_problem(std::string_view id, std::string_view problem) {
  return fmt::format("{}: {}", id, problem);
}

// What a plan's wiring reads like beside the wiring lines.
inline std::string collision_source_line(std::string_view instance, std::string_view source) {
  return fmt::format("collision hub <- {} (as `{}`)", instance, source);
}
inline std::string collision_consumer_line(std::string_view instance, std::string_view filter) {
  return fmt::format("collision hub -> {} (reads {})", instance, filter);
}
inline std::string entity_source_line(std::string_view instance, std::string_view source) {
  return fmt::format("entity registry <- {} (as `{}`)", instance, source);
}
// The giver of a connection that the program's own service gives.
inline constexpr std::string_view KORVEX_GIVER = "korvex";

}  // namespace korvex_godot::sessions::texts
