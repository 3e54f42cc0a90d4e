// A host made in the test for the guest library to connect to: the host's side
// is the protocol's own (discovery table, channel), under names of this test
// process, and the messages the guest sent are drained from the channel.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/base/system.hpp"
#include "korvex/guest/guest.hpp"
#include "korvex/protocol/channel.hpp"
#include "korvex/protocol/discovery.hpp"

namespace korvex_guest {

// A mapping name no other test process uses.
inline std::string unique(std::string_view what) {
  static int counter = 0;
  return "Local\\KvxG_" + std::string(what) + "_" + std::to_string(korvex_base::system::current_process_id()) + "_" +
         std::to_string(++counter);
}

struct HostFixture : ::testing::Test {
  std::string game = "gtest-game";
  GuestConfig config = GuestConfig::make(game);
  std::optional<korvex_protocol::Discovery> discovery;
  std::optional<korvex_protocol::Channel> channel;
  std::optional<Guest> guest;

  void SetUp() override {
    config.discovery_name = unique("disc");
    auto table = korvex_protocol::Discovery::create(config.discovery_name);
    ASSERT_TRUE(table) << table.error().text();
    discovery.emplace(std::move(*table));
    auto made = korvex_protocol::Channel::create(unique("ch"), game);
    ASSERT_TRUE(made) << made.error().text();
    channel.emplace(std::move(*made));
    ASSERT_TRUE(discovery->register_entry(game, 0, channel->name()));
    auto connected = Guest::try_connect(config);
    ASSERT_TRUE(connected) << connected.error();
    guest.emplace(std::move(*connected));
  }

  std::vector<Message> drain() {
    std::vector<Message> out;
    for (;;) {
      auto read = channel->receive();
      if (!read) continue;
      if (!*read) break;
      out.push_back(std::move(**read));
    }
    return out;
  }

  template <class T>
  std::vector<T> drained() {
    std::vector<T> out;
    for (auto& m : drain()) {
      if (auto* v = m.get_if<T>()) out.push_back(*v);
    }
    return out;
  }
};

}  // namespace korvex_guest
