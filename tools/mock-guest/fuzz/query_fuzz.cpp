// The host's query text is untrusted: any bytes must give an answer, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include "korvex/mock_guest/query.hpp"
#include "korvex/protocol/names.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvex_mock_guest;
  static const Scene scene = [] {
    MockGuestOptions options;
    options.ramp = Vec3{1, 0, 1};
    options.npcs = Vec3{0, 0, 4};
    options.npc_count = 12;
    return Scene(options);
  }();
  std::string text = korvex_protocol::text_from_bytes(std::string_view(reinterpret_cast<const char*>(data), size));
  QueryAnswer answer = answer_query(text, scene, "fuzz.cube");
  (void)answer;
  (void)query_log_text(text);
  return 0;
}
