// The guest library's own texts, written once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvex_guest::texts {

inline constexpr std::string_view kHostExiting = "Korvex is exiting";
inline constexpr std::uint32_t kStallSeconds = 10;

// "Korvex didn't ask for `{}`: {}"
std::string gave_up(std::string_view game_id, std::string_view last_error);
// "Korvex stopped answering for {} s"
std::string host_stalled(std::uint32_t seconds);
// "a picture can't be {}x{}"
std::string bad_picture_size(std::uint32_t width, std::uint32_t height);

}  // namespace korvex_guest::texts
