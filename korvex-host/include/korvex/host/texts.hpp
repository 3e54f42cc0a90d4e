// Every text a guest link shows: the statuses of a link, and the lines it
// writes about its guest. Written once; the engine's view shows them as they are.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvex_host::texts {

// "[korvex] {}": every output line of the views and the core.
inline std::string line(std::string_view text) { return fmt::format("[korvex] {}", text); }
// "[korvex] {}: {}": a line about one game.
inline std::string game_line(std::string_view game_id, std::string_view text) {
  return fmt::format("[korvex] {}: {}", game_id, text);
}

// Statuses of a link.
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
// The guest cut one of the mappings the host reads short (its channel, bulk
// stream, a picture): the host lets go of that mapping.
inline std::string shrank_memory(std::string_view game_id, std::string_view mapping) {
  return fmt::format("{} shrank its shared memory `{}`; dropping it", game_id, mapping);
}

// Sleep, wake and stage.
inline std::string couldnt_suspend(std::string_view game_id, std::string_view error) {
  return fmt::format("[korvex] {}: couldn't suspend it: {}", game_id, error);
}
// Why a sleeping guest's process couldn't be suspended when there was none.
inline constexpr std::string_view NO_PROCESS_ID = "the game didn't say its process id";
inline std::string not_running(uint32_t pid) { return fmt::format("process {} isn't running", pid); }
inline std::string couldnt_wake(std::string_view game_id, std::string_view error) {
  return fmt::format("[korvex] {}: couldn't wake it: {}", game_id, error);
}
inline std::string couldnt_set_priority(std::string_view game_id, std::string_view error) {
  return fmt::format("[korvex] {}: couldn't set its priority: {}", game_id, error);
}

// A process the channel names but that isn't shown to be the guest: what the
// link doesn't do to it, and why.
inline constexpr std::string_view NOT_SUSPENDING = "not suspending it";
inline constexpr std::string_view NOT_CHANGING_PRIORITY = "not changing its priority";
inline std::string doesnt_hold_channel(uint32_t pid, std::string_view not_doing) {
  return fmt::format("process {} doesn't hold this game's channel; {}", pid, not_doing);
}
// `why`: the system's reason that holding the channel can't be shown.
inline std::string cant_show_holds_channel(uint32_t pid, std::string_view why, std::string_view not_doing) {
  return fmt::format("process {} can't be shown to hold this game's channel ({}); {}", pid, why, not_doing);
}

// Guest messages.
inline std::string custom_event(std::string_view game_id, std::string_view name, std::string_view data) {
  return fmt::format("[korvex] {}: {} {}", game_id, name, data);
}
// `result`: "Ok(...)" for a message, "Err(...)" for an error.
inline std::string message_from(std::string_view game_id, std::string_view result) {
  return fmt::format("[korvex] message from {}: {}", game_id, result);
}
inline std::string too_many_custom_names(std::string_view game_id, size_t limit) {
  return fmt::format("[korvex] {}: the game sent more than {} custom event names; new names are ignored", game_id,
                     limit);
}
inline std::string wrong_chunk_size(std::string_view game_id, float want, float got) {
  return fmt::format("[korvex] {}: collision chunks must be {} m, not {} m; ignoring them", game_id, want, got);
}
inline std::string bulk_stream(std::string_view game_id, std::string_view name, uint64_t megabytes) {
  return fmt::format("[korvex] {}: bulk stream {} ({} MB)", game_id, name, megabytes);
}
inline std::string cant_open(std::string_view game_id, std::string_view name, std::string_view error) {
  return fmt::format("[korvex] {}: can't open {}: {}", game_id, name, error);
}

// The count of a guest's lines held back in one window of the log.
inline std::string more_like_it(uint64_t count) { return fmt::format("\u2026 and {} more like it", count); }

// Recording.
inline std::string recording_to(std::string_view game_id, std::string_view path) {
  return fmt::format("[korvex] {}: recording to {}", game_id, path);
}
inline std::string path_error(std::string_view path, std::string_view error) {
  return fmt::format("{}: {}", path, error);
}
inline constexpr std::string_view RECORDING_NOT_PLAIN =
    "it isn't a plain file (a device, a pipe or a socket); a recording is written only as a plain file";
inline constexpr std::string_view RECORDING_NOT_OVER_A_LINK =
    "it is a link or a junction; a recording is written only as a plain file, never over a link";
inline constexpr std::string_view RECORDING_NOT_A_PATH =
    "it is an address, not a file path; a recording is written only to a file";

}  // namespace korvex_host::texts
