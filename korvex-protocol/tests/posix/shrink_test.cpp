// Mappings cut short by another process while this one reads them in a loop:
// each reader answers the mapping's error (Shrunk) instead of ending the
// process, and keeps answering it without touching the lost pages; the
// process-wide discovery table is made afresh after its break.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bulk_writer.hpp"
#include "korvex/protocol/bulk.hpp"
#include "korvex/protocol/channel.hpp"
#include "korvex/protocol/discovery.hpp"
#include "korvex/protocol/guarded_access.hpp"
#include "korvex/protocol/guest_channel.hpp"
#include "korvex/protocol/platform.hpp"
#include "korvex/testing/child_process.hpp"
#include "../test_names.hpp"

namespace korvex_protocol {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// What one case reads: the mapping the other process cuts short, one pass of
// the reader's loop (the error text once the break is seen), and what the
// reader answers afterwards.
struct Subject {
  std::string name;
  std::function<std::optional<std::string>()> pass;
  std::function<void()> after;
  std::shared_ptr<void> keep;  // the objects the reader works on
};

std::string shrunk_text(const std::string& name) { return "shared memory `" + name + "` shrank while it was in use"; }

Subject host_channel() {
  auto channel = std::make_shared<Channel>(*Channel::create(testing::unique_name("ch"), "game"));
  return {channel->name(),
          [channel]() -> std::optional<std::string> {
            channel->beat();
            (void)channel->read_pose();
            auto got = channel->receive();
            if (!got && got.error().mapping_error()) return to_text(got.error());
            return std::nullopt;
          },
          [channel] {
            EXPECT_EQ(channel->guest_pid(), 0u);
            EXPECT_FALSE(channel->read_layer_set());
            EXPECT_EQ(channel->send(Wake{}), ring::PushResult::Broken);
            std::uint32_t kind = 0;
            std::vector<std::uint8_t> bytes;
            EXPECT_EQ(channel->receive_bytes(kind, bytes), ring::ReadStatus::Broken);
            ASSERT_FALSE(channel->intact());
            EXPECT_EQ(channel->intact().error().text(), shrunk_text(channel->name()));
          },
          channel};
}

Subject guest_channel() {
  auto host = std::make_shared<Channel>(*Channel::create(testing::unique_name("gch"), "game"));
  auto guest = std::make_shared<GuestChannel>(*GuestChannel::open(host->name()));
  auto watch = std::make_shared<HostWatch>();
  return {host->name(),
          [guest, watch]() -> std::optional<std::string> {
            guest->beat();
            (void)guest->read_camera();
            (void)guest->receive();
            return watch->check(*guest);
          },
          [guest] {
            EXPECT_EQ(guest->host_state(), 0u);
            EXPECT_EQ(guest->game_id(), "");
            EXPECT_EQ(guest->send(Wake{}), ring::PushResult::Broken);
          },
          std::make_shared<std::pair<std::shared_ptr<Channel>, std::shared_ptr<GuestChannel>>>(host, guest)};
}

Subject bulk_stream() {
  const std::string name = testing::unique_name("bulk");
  auto memory = std::make_shared<SharedMemory>(*SharedMemory::create(name, BULK_HEADER_SIZE + 65536));
  testing::init_bulk(memory->data(), 65536);
  auto writer = std::make_shared<testing::BulkWriter>(memory->data(), 65536);
  auto reader = std::make_shared<BulkReader>(*BulkReader::open(name));
  return {name,
          [memory, writer, reader]() -> std::optional<std::string> {
            // The guest's writer, played here: guarded as well, on a view of its own.
            {
              GuardedAccess guard(*memory);
              if (!memory->broken()) (void)writer->write(testing::bulk_sample(1));
            }
            for (;;) {
              auto got = reader->next();
              if (!got && got.error().mapping_error()) return to_text(got.error());
              if (got && !*got) return std::nullopt;
            }
          },
          [reader] { EXPECT_EQ(reader->dropped(), 0u); },
          std::make_shared<std::pair<std::shared_ptr<SharedMemory>, std::shared_ptr<BulkReader>>>(memory, reader)};
}

Subject discovery_table() {
  auto table = std::make_shared<Discovery>(*Discovery::create(testing::unique_name("disc")));
  return {table->memory().name(),
          [table]() -> std::optional<std::string> {
            table->beat();
            auto offered = table->register_entry("game", 0, "Local\\Korvex_Ch_game_1");
            if (offered) table->release(*offered);
            if (!offered && offered.error().is<protocol_error::Shrunk>()) return offered.error().text();
            return std::nullopt;
          },
          [table] {
            EXPECT_EQ(table->heartbeat(), 0u);
            EXPECT_FALSE(table->intact());
          },
          table};
}

// The host's process-wide table: the use that meets the break answers Shrunk
// once, and the next use makes a new table.
Subject host_discovery() {
  HostDiscovery::instance().set_name(testing::unique_name("hostdisc"));
  auto name = HostDiscovery::instance().with_table([](Discovery& d) { return d.memory().name(); });
  auto serial = HostDiscovery::instance().with_table([](Discovery& d) { return d.serial(); });
  return {*name,
          []() -> std::optional<std::string> {
            auto beat = HostDiscovery::instance().with_table([](Discovery& d) { d.beat(); });
            if (!beat) return beat.error().text();
            return std::nullopt;
          },
          [old = *serial] {
            auto again = HostDiscovery::instance().with_table([](Discovery& d) {
              d.beat();
              return std::make_pair(d.serial(), d.heartbeat());
            });
            ASSERT_TRUE(again) << again.error().text();
            EXPECT_NE(again->first, old);
            EXPECT_EQ(again->second, 1u);
          },
          nullptr};
}

TEST(Shrunk, EveryReaderOfAMappingCutShortByAnotherProcessAnswersItsError) {
  struct Case {
    const char* kind;
    std::function<Subject()> make;
  };
  const Case cases[] = {
      {"the channel, read by the host", host_channel},
      {"the channel, read by the guest", guest_channel},
      {"a bulk stream", bulk_stream},
      {"a discovery table", discovery_table},
      {"the host's discovery table", host_discovery},
  };
  for (const Case& c : cases) {
    for (const std::uint64_t size : {std::uint64_t{0}, PAGE_SIZE}) {
      SCOPED_TRACE(std::string(c.kind) + ", cut to " + std::to_string(size) + " bytes");
      Subject subject = c.make();
      ASSERT_FALSE(subject.pass()) << "broken before the other process did anything";
      auto peer = korvex_testing::ChildProcess::start(korvex_testing::sibling_program("korvex_protocol_peer"),
                                                      {"shrink", subject.name, std::to_string(size)});
      ASSERT_TRUE(peer) << peer.error();
      std::optional<std::string> error;
      int passes_after_peer = 0;
      const auto deadline = Steady::now() + 20s;
      while (!error && Steady::now() < deadline) {
        error = subject.pass();
        // A cut to one page spares the header: the reader may never touch the
        // lost pages, which is no fault. Read on until the peer is done and
        // a few passes later.
        if (peer->wait_for(0ms).has_value() && ++passes_after_peer > 50) break;
        yield_thread();
      }
      EXPECT_EQ(peer->wait_for(10s), std::optional<int>(0));
      if (!error && size != 0) continue;
      ASSERT_TRUE(error) << "the break was never reported";
      EXPECT_EQ(*error, shrunk_text(subject.name));
      subject.after();
    }
  }
}

}  // namespace
}  // namespace korvex_protocol
