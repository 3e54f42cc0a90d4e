// Answers a hub can't turn against the reader: an index or a feed that never
// ends, or that declares more than its kind may hold, is refused as soon as it
// passes its cap, and the fetch holds no more than the cap meanwhile
// (measured as the peak of a process that fetches nothing else).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "../support/peak_memory.hpp"
#include "korvex/content/hub/fetch.hpp"
#include "korvex/content/publish/feed_store.hpp"
#include "korvex/testing/loopback_server.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/network/http.hpp"

namespace {

namespace hub = korvex_content::hub;
namespace publish = korvex_content::publish;
namespace http = korvex_platform::http;
using korvex_testing::Connection;
using korvex_testing::HttpRequest;
using korvex_testing::LoopbackServer;

constexpr std::uint64_t MIB = std::uint64_t{1} << 20;

// Serves every page as `how` says: "endless" streams without end, "declared"
// declares one byte more than `cap` and sends a first piece.
LoopbackServer serving(const std::string& how, std::uint64_t cap) {
  return LoopbackServer([how, cap](const HttpRequest&, Connection& connection) {
    if (how == "endless") return connection.stream_endless("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", '#');
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(cap + 1) + "\r\nConnection: close\r\n\r\n";
    if (connection.send(head) && connection.send(std::string(64 << 10, '#'))) connection.wait_closed();
  });
}

TEST(HubMemory, EndlessAndOversizedAnswersStopAtTheirCap) {
  struct Case {
    const char* kind;
    std::uint64_t cap;
    std::string page;  // what the refusal names
  };
  const Case kinds[] = {{"index", hub::INDEX_CAP, "/hub/index.toml"}, {"feed", publish::FEED_CAP, "/hub/feed.toml"}};
  for (const Case& c : kinds) {
    for (const std::string how : {"endless", "declared"}) {
      const std::string what = std::string(c.kind) + ", " + how;
      LoopbackServer server = serving(how, c.cap);
      const std::string index = server.address("/hub/index.toml");
      const std::string refusal = http::too_large_text(server.address(c.page), c.cap);
      const std::string folder = korvex_testing::scratch_folder("hub-memory-feed").string();
      const std::vector<std::string> words = c.kind == std::string("index")
                                                 ? std::vector<std::string>{"index", index}
                                                 : std::vector<std::string>{"feed", index, folder};
      const auto grown = korvex_content::testing::peak_growth(words);
      if (!grown) GTEST_SKIP() << "this system tells no peak memory of a process";
      std::printf("%s: the fetch's peak grew by %.1f MB (cap %.0f MB)\n", what.c_str(),
                  static_cast<double>(grown->bytes) / MIB, static_cast<double>(c.cap) / MIB);
      // The body held at most, and the cap's half that a growing buffer
      // leaves behind as it doubles; twice that under the sanitizer.
      const std::uint64_t most = c.cap + c.cap / 2 + 8 * MIB;
      EXPECT_LT(grown->bytes, korvex_content::testing::SANITIZED ? 2 * most : most) << what;
      EXPECT_EQ(grown->outcome, c.kind == std::string("index") ? hub::unreachable_text(refusal) : refusal) << what;
    }
  }
}

}  // namespace
