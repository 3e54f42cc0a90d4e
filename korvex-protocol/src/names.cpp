// Names on the wire: fixed-size UTF-8 fields written and read (cut at a
// character's edge), channel names of a game and host, and the POSIX names of
// shared objects.
#include "korvex/protocol/names.hpp"

#include <algorithm>
#include <cstring>

#include "korvex/base/system.hpp"
#include "korvex/base/utf8.hpp"

namespace korvex_protocol {

std::string text_from_bytes(std::string_view bytes) { return korvex_base::utf8::lossy(bytes); }

std::string text_from_bytes(std::span<const std::uint8_t> bytes) {
  return text_from_bytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

namespace names {

std::string_view truncate_utf8(std::string_view text, std::size_t n) { return korvex_base::utf8::cut(text, n); }

void write_fixed(std::span<std::uint8_t> field, std::string_view text) {
  std::fill(field.begin(), field.end(), std::uint8_t{0});
  const std::string_view cut = truncate_utf8(text, field.size());
  if (!cut.empty()) std::memcpy(field.data(), cut.data(), cut.size());
}

std::string read_fixed(std::span<const std::uint8_t> field) {
  const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  return text_from_bytes(field.first(static_cast<std::size_t>(end - field.begin())));
}

std::string channel_name(std::string_view game_id, std::uint32_t host_pid) {
  std::string name = "Local\\Korvex_Ch_";
  name += game_id;
  name += '_';
  name += std::to_string(host_pid);
  return name;
}

std::string posix_object_name(std::string_view windows_name) {
  return korvex_base::system::posix_object_name(windows_name);
}

}  // namespace names
}  // namespace korvex_protocol
