// The guest library's own texts, written once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvex_guest::texts {

// "Korvex didn't ask for `{}`: {}"
std::string gave_up(std::string_view game_id, std::string_view last_error);
// "a picture can't be {}x{}"
std::string bad_picture_size(std::uint32_t width, std::uint32_t height);

}  // namespace korvex_guest::texts
