// A host in this process and a guest in another exchange every message kind
// both ways over the rings (the largest included), the guest streams bulk data,
// and the host records the session; the recording reads back as recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <optional>

#include "bulk_writer.hpp"
#include "korvex/testing/child_process.hpp"
#include "korvex/base/system.hpp"
#include "korvex/protocol/bulk.hpp"
#include "korvex/protocol/channel.hpp"
#include "korvex/protocol/discovery.hpp"
#include "korvex/protocol/platform.hpp"
#include "korvex/protocol/recording.hpp"
#include "session_samples.hpp"
#include "test_names.hpp"

namespace korvex_protocol {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

TEST(Session, HostAndGuestExchangeEveryKindStreamBulkAndRecord) {
  const std::string game = "session.game";
  const auto discovery_name = testing::unique_name("session_disc");
  const auto channel_name = testing::unique_name("session_ch");
  const auto bulk_name = testing::unique_name("session_bulk");
  const auto folder = std::filesystem::temp_directory_path() /
                      ("korvex_session_test_" + std::to_string(korvex_base::system::current_process_id()));
  std::filesystem::remove_all(folder);
  const auto recording_path = (folder / "rec" / "session.rec").string();

  auto discovery = Discovery::create(discovery_name);
  ASSERT_TRUE(discovery) << discovery.error().text();
  auto channel = Channel::create(channel_name, game);
  ASSERT_TRUE(channel) << channel.error().text();
  // The channel is made ready and given a heartbeat before it is registered, so a guest that finds
  // the entry never meets a channel still being set up.
  channel->set_host_state(HostState::Ready);
  channel->beat();
  ASSERT_TRUE(discovery->register_entry(game, 0, channel_name));
  auto recorder = Recorder::create(recording_path, game);
  ASSERT_TRUE(recorder) << recorder.error();

  auto guest = korvex_testing::ChildProcess::start(korvex_testing::sibling_program("korvex_protocol_session_guest"),
                                                   {discovery_name, game, bulk_name});
  ASSERT_TRUE(guest) << guest.error();

  // Both lists are built here from fixed seeds, so arriving messages can be compared whole. The
  // guest's list needs the same bulk name that was passed to the guest, because its BulkStream
  // message carries it.
  const auto guest_sent = testing::session_samples(testing::GUEST_SEED, bulk_name);
  const auto host_sent = testing::session_samples(testing::HOST_SEED);
  std::size_t guest_received = 0, echoes_received = 0, host_queued = 0;
  std::deque<Message> outgoing;
  std::optional<BulkReader> bulk;
  std::uint32_t bulk_received = 0;
  std::uint64_t pose_id = 0, view_id = 0;
  std::vector<RecordingEntry> recorded;  // what went to the recorder, in order

  // Everything is offered to the recorder, but only kinds that a recording keeps go into the
  // expected list. The time of 0 is a filler: the check at the end compares items, not times.
  const auto record = [&](const Message& m) {
    recorder->record_message(m);
    if (is_recorded_kind(m.kind_code()) && !m.is<Unknown>()) recorded.push_back({0, m});
  };

  const auto deadline = Steady::now() + 60s;
  // Poses are read as the latest value, so some may be missed. The loop therefore waits for the id
  // of the last pose and not for a number of poses. Views are recorded when seen but do not hold
  // up the end.
  const auto done = [&] {
    return guest_received == guest_sent.size() && echoes_received == host_sent.size() &&
           bulk_received == testing::BULK_RECORDS && pose_id == testing::POSES;
  };
  while (!done()) {
    ASSERT_LT(Steady::now(), deadline) << "guest " << guest_received << ", echoes " << echoes_received << ", bulk "
                                       << bulk_received << ", pose " << pose_id;
    // A wait of 0 ms only polls. It makes a crashed guest fail the test at once, not after the 60
    // s deadline.
    ASSERT_FALSE(guest->wait_for(0ms)) << "the guest ended early";
    channel->beat();
    discovery->beat();

    // The guest's messages: first its own, in order, then the echoes of ours.
    for (;;) {
      auto got = channel->receive();
      ASSERT_TRUE(got) << to_text(got.error());
      if (!got->has_value()) break;
      const Message& m = **got;
      record(m);
      if (guest_received < guest_sent.size()) {
        ASSERT_EQ(m, guest_sent[guest_received]) << "guest message " << guest_received << ", " << m.name();
        ++guest_received;
        // The bulk mapping is opened under the name taken from the message itself, so this also
        // checks that the name survives the ring.
        if (const auto* stream = m.get_if<BulkStream>()) {
          auto opened = BulkReader::open(names::read_fixed(stream->name));
          ASSERT_TRUE(opened) << opened.error().text();
          bulk.emplace(std::move(*opened));
        }
        if (guest_received == guest_sent.size()) {
          // Ours are queued only once the guest's last message is in. No echo can then arrive
          // among the guest's own messages, which is what lets the two counters tell them apart.
          for (const auto& mine : host_sent) outgoing.push_back(mine);
          host_queued = host_sent.size();
        }
      } else {
        ASSERT_LT(echoes_received, host_queued);
        ASSERT_EQ(m, host_sent[echoes_received]) << "echo " << echoes_received << ", " << m.name();
        ++echoes_received;
      }
    }

    // Ours, each waiting for room (the largest needs the whole ring).
    while (!outgoing.empty()) {
      const auto sent = channel->send(outgoing.front());
      ASSERT_NE(sent, ring::PushResult::TooLarge);
      // A full ring ends the attempt for this round. The message stays at the front of the queue
      // and is tried again after the next receive, so the order holds.
      if (sent == ring::PushResult::Full) break;
      outgoing.pop_front();
    }

    if (bulk) {
      for (;;) {
        auto got = bulk->next();
        ASSERT_TRUE(got) << to_text(got.error());
        if (!got->has_value()) break;
        ASSERT_EQ(**got, testing::bulk_sample(bulk_received)) << "bulk record " << bulk_received;
        record(**got);
        ++bulk_received;
      }
    }

    // The block keeps its value between writes, so a pose counts as new only when its id differs
    // from the last one seen. Ids must start above 0, the initial value of pose_id.
    if (auto pose = channel->read_pose(); pose && pose->value.pose_id != pose_id) {
      pose_id = pose->value.pose_id;
      recorder->record_pose(pose->value);
      PoseBlock block = pose_block(pose->value);
      // A recording keeps only the leading bytes of a pose that recorded_pose_bytes returns. The
      // expected block is zeroed from there on, or it would differ from the one read back in bytes
      // that were never stored.
      const auto kept = recorded_pose_bytes(block).size();
      std::fill(block.begin() + static_cast<std::ptrdiff_t>(kept), block.end(), 0);
      recorded.push_back({0, block});
    }
    if (auto view = channel->read_view(); view && view->value.view_id != view_id) {
      view_id = view->value.view_id;
      recorder->record_view(view->value);
      recorded.push_back({0, view_block(view->value)});
    }
    yield_thread();
  }

  // A message one byte over the limit is refused whole.
  EXPECT_EQ(channel->send(Unknown{0x7B00, std::vector<std::uint8_t>(MAX_MESSAGE_BYTES + 1)}),
            ring::PushResult::TooLarge);

  // The guest ends by itself on this state, and exit code 0 is its own report that its side went
  // well.
  channel->set_host_state(HostState::Exiting);
  EXPECT_EQ(guest->wait_for(20s), std::optional<int>(0));
  EXPECT_EQ(bulk->dropped(), 0u);
  // The count is taken before close and compared below with both the expected list and the file as
  // read back.
  const auto written = recorder->records();
  ASSERT_TRUE(recorder->close());

  auto recording = read_recording(recording_path);
  ASSERT_TRUE(recording) << recording.error();
  EXPECT_EQ(recording->game_id(), game);
  ASSERT_EQ(recording->size(), recorded.size());
  EXPECT_EQ(written, recorded.size());
  // Real times cannot be predicted, so they are only required never to run backwards and to start
  // at 0 with the first record.
  std::uint32_t last_time = 0;
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    const auto entry = recording->entry(i);
    EXPECT_EQ(entry.item, recorded[i].item) << "entry " << i;
    EXPECT_GE(entry.time_ms, last_time);
    last_time = entry.time_ms;
  }
  EXPECT_EQ(recording->time_ms(0), 0u);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace korvex_protocol
