// A guest process that draws with the stand-in Direct3D 11 device: the
// second process of the GPU picture test. It claims the offer in the
// discovery table named on its command line, then publishes three frames of
// a 32 x 16 B8G8R8A8 texture (pixel (x, y) of frame f is r = x, g = y, b = f)
// through korvex_guest_d3d11_queue and the render-event callback, and stays
// until the host exits.
#include <chrono>
#include <cstdio>
#include <thread>

#include "korvex/guest/d3d11/standin11.hpp"
#include "handle.hpp"

using namespace korvex_guest_c;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  korvex_guest::GuestConfig config = korvex_guest::GuestConfig::make(argv[2]);
  config.discovery_name = argv[1];
  config.wait_limit = std::chrono::seconds(30);
  auto guest = korvex_guest::Guest::connect(config);
  if (!guest) {
    std::fprintf(stderr, "d3d11_guest: %s\n", guest.error().c_str());
    return 1;
  }
  auto* handle = new KorvexGuestHandle(std::move(*guest));
  auto device = standin11::make_device({0x4B56, 0});
  auto texture = standin11::make_texture(device, 32, 16, 87);
  auto* pixels = standin11::as<standin11::Texture11>(texture);
  const auto render = korvex_guest_d3d11_render_event();
  int frame = 0;
  int failures = 0;
  while (!korvex_guest_ended(handle)) {
    korvex_guest_update(handle);
    if (frame < 3) {
      ++frame;
      for (std::uint32_t y = 0; y < 16; ++y) {
        for (std::uint32_t x = 0; x < 32; ++x) {
          std::uint8_t* px = pixels->pixels.data() + 4 * (y * 32 + x);
          px[0] = static_cast<std::uint8_t>(frame);  // blue
          px[1] = static_cast<std::uint8_t>(y);      // green
          px[2] = static_cast<std::uint8_t>(x);      // red
          px[3] = 200;
        }
      }
      const int ticket = korvex_guest_d3d11_queue(handle, texture.get(), nullptr, nullptr, 0, 500 + frame);
      if (ticket < 0) ++failures;
      render(ticket);
      if (const char* error = korvex_guest_error(handle)) {
        std::fprintf(stderr, "d3d11_guest: %s\n", error);
        ++failures;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  korvex_guest_close(handle);
  return failures == 0 ? 0 : 1;
}
