// The host's messages as the C library turns them into events: any bytes on
// the host-to-guest ring, read by korvex_guest_update, then every event and
// collision entry read back as a C caller would.
//
// Input: a sequence of [kind u32][length u16][payload] records.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "handle.hpp"
#include "korvex/base/system.hpp"
#include "korvex/protocol/channel.hpp"
#include "korvex/protocol/discovery.hpp"

namespace {

struct Session {
  std::optional<korvex_protocol::Discovery> discovery;
  std::optional<korvex_protocol::Channel> channel;
  KorvexGuestHandle* handle = nullptr;
};

Session& session() {
  static Session s = [] {
    Session made;
    const std::string suffix = std::to_string(korvex_base::system::current_process_id());
    korvex_guest::GuestConfig config = korvex_guest::GuestConfig::make("fuzz");
    config.discovery_name = "Local\\KvxFuzzDisc_" + suffix;
    made.discovery.emplace(std::move(*korvex_protocol::Discovery::create(config.discovery_name)));
    made.channel.emplace(std::move(*korvex_protocol::Channel::create("Local\\KvxFuzzCh_" + suffix, "fuzz")));
    (void)made.discovery->register_entry("fuzz", 0, made.channel->name());
    made.handle = new KorvexGuestHandle(std::move(*korvex_guest::Guest::try_connect(config)));
    return made;
  }();
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Session& s = session();
  std::size_t at = 0;
  while (size - at >= 6) {
    std::uint32_t kind;
    std::uint16_t length;
    std::memcpy(&kind, data + at, 4);
    std::memcpy(&length, data + at + 4, 2);
    at += 6;
    const std::size_t n = std::min<std::size_t>(length, size - at);
    s.channel->send_bytes(kind, {data + at, n});
    at += n;
  }
  const std::uint32_t count = korvex_guest_update(s.handle);
  for (std::uint32_t i = 0; i <= count; ++i) {
    KorvexGuestEvent event;
    if (!korvex_guest_event(s.handle, i, &event)) continue;
    if (event.text != nullptr) (void)std::strlen(event.text);
    std::int32_t chunk[3];
    const float* values = nullptr;
    std::size_t triangles = 0;
    if (korvex_guest_collision(s.handle, i, chunk, &values, &triangles)) {
      float sum = 0;
      for (std::size_t k = 0; k < triangles * 9; ++k) sum += values[k];
      (void)sum;
    }
  }
  // Drain what the guest sent back, so the ring never stays full.
  for (;;) {
    auto read = s.channel->receive();
    if (read && !*read) break;
  }
  return 0;
}
