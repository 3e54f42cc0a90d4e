// The Direct3D 11 guest's messages, each written once; the LUIDs and
// system details come in as texts.
#include "korvex/guest/d3d11/texts.hpp"

namespace korvex_guest_c::texts {

namespace {
// Builds the guest's error sentences from fixed wording and values the caller already holds as
// text or numbers. Each function returns a string of its own, so no result points into its
// arguments. The two refusals of a format share one helper that prints the number in decimal, so
// 28 becomes DXGI_FORMAT(28).
std::string dxgi_format(std::uint32_t format) { return "DXGI_FORMAT(" + std::to_string(format) + ")"; }
}  // namespace

// Nothing is put between the two parts, so the prefix has to bring its own colon and space.
std::string with_detail(std::string_view prefix, std::string_view detail) {
  std::string text(prefix);
  text.append(detail);
  return text;
}

// The game's LUID comes first; both parameters have the same type, so swapped arguments would
// still compile.
std::string other_gpu(std::string_view game_luid, std::string_view host_luid) {
  std::string text = "the game draws on GPU ";
  text.append(game_luid).append(", Korvex on ").append(host_luid).append(": send CPU pictures instead");
  return text;
}

std::string adapter_failed(std::string_view luid, std::string_view detail) {
  return "adapter " + std::string(luid) + ": " + std::string(detail);
}
std::string d3d12_device_failed(std::string_view luid, std::string_view detail) {
  return "a D3D12 device on " + std::string(luid) + ": " + std::string(detail);
}
std::string shared_texture_failed(std::string_view name, std::string_view detail) {
  return "shared texture " + std::string(name) + ": " + std::string(detail);
}
std::string opening_failed(std::string_view name, std::string_view detail) {
  return "opening " + std::string(name) + " on the game's device: " + std::string(detail);
}
std::string uav_failed(std::string_view name, std::string_view detail) {
  return "UAV " + std::string(name) + ": " + std::string(detail);
}
// The first argument is whatever belongs in the brackets: create_shared passes the HRESULT's text
// or the library loader's error.
std::string shader_compile_failed(std::string_view platform, std::string_view output) {
  return "the copy shader didn't compile (" + std::string(platform) + "): " + std::string(output);
}
std::string colour_format_unreadable(std::uint32_t format) {
  return "the game's picture has a format the kit can't read (" + dxgi_format(format) + ")";
}
// Depth size first, picture size second: 960, 540, 1920, 1080 gives "the depth is 960x540 but the
// picture 1920x1080".
std::string depth_size_differs(std::uint32_t dw, std::uint32_t dh, std::uint32_t cw, std::uint32_t ch) {
  return "the depth is " + std::to_string(dw) + "x" + std::to_string(dh) + " but the picture " + std::to_string(cw) +
         "x" + std::to_string(ch);
}
std::string depth_format_unreadable(std::uint32_t format) {
  return "the game's depth has a format the kit can't read (" + dxgi_format(format) + ")";
}
std::string no_buffer(std::uint32_t index) { return "no buffer " + std::to_string(index); }

}  // namespace korvex_guest_c::texts
