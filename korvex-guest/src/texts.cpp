// The guest's messages that take values, each written once.
#include "korvex/guest/texts.hpp"

#include <string>

namespace korvex_guest::texts {

std::string gave_up(std::string_view game_id, std::string_view last_error) {
  std::string text = "Korvex didn't ask for `";
  text.append(game_id).append("`: ").append(last_error);
  return text;
}

std::string bad_picture_size(std::uint32_t width, std::uint32_t height) {
  return "a picture can't be " + std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace korvex_guest::texts
