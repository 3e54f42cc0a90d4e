// The guest of the guest view's two-process tests: a small game stand-in that
// claims the host's offer for its game id, opens the channel and then, on
// every pass, beats and answers what the host sends:
//
//   Query "stall N"   answers, then stops beating for N milliseconds;
//   Query "exit"      answers, then ends the process (code 0);
//   Query anything    answers "echo: " and the text;
//   Spawn, Action     answer ActionResult ok for even ids, failure for odd;
//   Sleep, Wake       answered with a Custom "state" event;
//   SetFrameCap       answered with a Custom "frame_cap" event: the cap as a whole
//                     number, then " #" and how many caps it has received;
//   SetResolutionScale the same as "scale", in percent.
//
// Right after connecting it sends a Custom event twice (the host prints it
// once), a Died event and a Damage message of the wrong size. With "--hostile"
// it then also sends Custom events of 1100 different names, 300 ActionResults
// (ids 1 to 300, all ok) and a slot whose lengths make no sense. It ends when the host state becomes 4 (exiting), or
// after 30 s without the host. With "--claim-host-pid" it writes the host's
// process id into the channel as its own.
//
// With "--world" it sends its world: an entity list in three parts, a list of
// 5000 entities in five parts, two malformed parts, a chunk (0, 0, 0) with one
// triangle, a chunk (1, 0, 0) with 5000 triangles, a chunk of size 8 and one
// whose size is no number. With "--world" or "--watch" every CollisionChunk
// the host sends is answered with a Custom event named "chunk X Y Z" whose
// data is its triangle count.
#include <atomic>
#include <limits>
#include <chrono>
#include <optional>
#include <cstdio>
#include <string>
#include <thread>

#include "bulk_writer.hpp"
#include "../support/guest_connect.hpp"
#include "../support/guest_loop.hpp"
#include "korvex/base/system.hpp"
#include "korvex/protocol/discovery.hpp"
#include "korvex/protocol/guest_channel.hpp"
#include "korvex/protocol/messages.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/protocol/shm.hpp"

namespace kp = korvex_protocol;
using namespace std::chrono_literals;

namespace {

kp::Custom custom(const std::string& name, const std::string& data) {
  kp::Custom c;
  kp::names::write_fixed(c.name, name);
  kp::names::write_fixed(c.data, data);
  return c;
}

std::string chunk_name(const kp::CollisionChunk& c) {
  return "chunk " + std::to_string(c.chunk_x) + " " + std::to_string(c.chunk_y) + " " + std::to_string(c.chunk_z);
}

// Sends a message, waiting while the ring is full (the host drains it every frame).
template <class M>
void send_all(kp::GuestChannel& channel, const M& message) {
  while (channel.send(message) == kp::ring::PushResult::Full) {
    channel.beat();
    std::this_thread::sleep_for(1ms);
  }
}

kp::EntityList entity_part(uint64_t list_id, uint32_t part, uint32_t part_count, uint64_t first, size_t count) {
  kp::EntityList list;
  list.list_id = list_id;
  list.part = part;
  list.part_count = part_count;
  for (size_t i = 0; i < count; ++i) {
    kp::EntityInfo info;
    info.entity = first + i;
    info.transform.position = {float(i), 0, 0};
    info.transform.rotation.w = 1;
    info.transform.scale = {1, 1, 1};
    info.bounds_max = {1, 1, 1};
    info.health = info.max_health = 100;
    kp::names::write_fixed(info.kind, "crate");
    kp::names::write_fixed(info.name, "crate " + std::to_string(first + i));
    list.entities.push_back(info);
  }
  return list;
}

kp::CollisionChunk chunk(int32_t x, size_t triangles, float size = kp::CHUNK_SIZE) {
  kp::CollisionChunk c;
  c.chunk_x = x;
  c.size = size;
  const float base = float(x) * 16.0f;
  for (size_t i = 0; i < triangles; ++i) {
    const float y = 1.0f + float(i % 100) * 0.1f;
    const float z = 1.0f + float(i / 100) * 0.1f;
    c.triangles.push_back({{base + 1, y, z}, {base + 2, y, z}, {base + 1, y + 0.05f, z + 0.05f}});
  }
  c.triangle_count = uint32_t(triangles);
  return c;
}

void send_world(kp::GuestChannel& channel) {
  for (uint32_t part = 0; part < 3; ++part) send_all(channel, entity_part(1, part, 3, 100 + part, 1));
  for (uint32_t part = 0; part < 5; ++part) send_all(channel, entity_part(2, part, 5, 1000 + part * 1000, 1000));
  send_all(channel, entity_part(3, 0, 300, 1, 1));  // more parts than a list may have
  send_all(channel, entity_part(4, 5, 2, 1, 1));    // a part beyond the list
  send_all(channel, chunk(0, 1));
  send_all(channel, chunk(1, 5000));
  send_all(channel, chunk(2, 1, 8.0f));
  send_all(channel, chunk(3, 1, std::numeric_limits<float>::quiet_NaN()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: view_guest GAME_ID\n");
    return 1;
  }
  const std::string game_id = argv[1];
  auto channel = korvex_godot::testing::connect_guest(game_id);
  if (!channel) return 2;
  // "--claim-host-pid": a guest that lies about its process id, naming the host's.
  if (argc > 2 && std::string(argv[2]) == "--claim-host-pid")
    std::atomic_ref<std::uint32_t>(channel->layout().header.guest_pid).store(channel->host_pid());
  channel->set_guest_state(kp::GuestState::Connected);
  channel->beat();

  (void)channel->send(custom("mood", "happy"));
  (void)channel->send(custom("mood", "happy"));
  (void)channel->send(kp::Died{7, 3});
  std::vector<std::uint8_t> short_damage(20, 0);
  (void)channel->send_bytes(kp::Damage::KIND, short_damage);

  if (argc > 2 && std::string(argv[2]) == "--hostile") {
    for (int i = 0; i < 1100; ++i) {
      while (channel->send(custom("name" + std::to_string(i), "x")) == kp::ring::PushResult::Full)
        std::this_thread::sleep_for(1ms);
      if (i % 64 == 0) channel->beat();
    }
    for (uint64_t id = 1; id <= 300; ++id)
      while (channel->send(kp::ActionResult{id, 1, 0}) == kp::ring::PushResult::Full) std::this_thread::sleep_for(1ms);
    kp::Ring& ring = channel->guest_to_host();
    std::atomic_ref<std::uint32_t> write_counter(ring.header.write_counter);
    uint32_t at = write_counter.load();
    kp::Slot& slot = ring.slots[at % kp::RING_SLOTS];
    slot.header.kind = kp::Died::KIND;
    slot.header.flags = 0;
    slot.header.total_length = 0xFFFFFFF0u;
    slot.header.fragment_length = 9999;
    write_counter.store(at + 1);
    (void)channel->send(kp::Died{8, 0});
  }

  // "--bulk": three Died records through a bulk mapping of its own, two
  // counted as dropped; "--bulk-missing": a BulkStream naming nothing.
  std::optional<kp::SharedMemory> bulk;
  if (argc > 2 && std::string(argv[2]) == "--bulk") {
    const std::string name = "Local\\KorvexTest_ViewBulk_" + std::to_string(korvex_base::system::current_process_id());
    auto made = kp::SharedMemory::create(name, 64 + 4096);
    if (!made) return 4;
    bulk.emplace(std::move(*made));
    kp::testing::init_bulk(bulk->data(), 4096);
    kp::testing::BulkWriter writer(bulk->data(), 4096);
    for (uint64_t e = 21; e <= 23; ++e) writer.write(kp::Died{e, 0});
    writer.count_dropped();
    writer.count_dropped();
    kp::BulkStream stream;
    stream.size = 3 * 1048576;
    kp::names::write_fixed(stream.name, name);
    (void)channel->send(stream);
  }
  if (argc > 2 && std::string(argv[2]) == "--bulk-missing") {
    kp::BulkStream stream;
    kp::names::write_fixed(stream.name, "Local\\KorvexTest_NoSuchBulk");
    (void)channel->send(stream);
  }

  const std::string mode = argc > 2 ? argv[2] : "";
  if (mode == "--world") send_world(*channel);
  const bool answer_chunks = mode == "--world" || mode == "--watch";

  uint64_t pose_id = 0;
  int caps = 0, scales = 0;
  auto write_pose = [&] {
    kp::Pose pose{};
    pose.pose_id = ++pose_id;
    pose.transform.rotation.w = 1;
    pose.transform.scale = {2, 1, 1};
    pose.transform.position = {1, 2, 3};
    channel->write_pose(pose);
  };
  return korvex_godot::testing::run_guest_loop(*channel, write_pose, [&](const kp::Message& m) -> std::optional<int> {
    if (auto* q = m.get_if<kp::Query>()) {
      kp::QueryReply reply;
      reply.request_id = q->request_id;
      reply.ok = 1;
      reply.text = "echo: " + q->text;
      (void)channel->send(reply);
      if (q->text == "exit") return 0;
      if (q->text.rfind("stall ", 0) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(q->text.substr(6))));
    } else if (auto* s = m.get_if<kp::Spawn>()) {
      (void)channel->send(kp::ActionResult{s->request_id, uint32_t(s->request_id % 2 == 0), 0});
    } else if (auto* a = m.get_if<kp::Action>()) {
      (void)channel->send(kp::ActionResult{a->request_id, uint32_t(a->request_id % 2 == 0), 0});
    } else if (auto* cap = m.get_if<kp::SetFrameCap>()) {
      (void)channel->send(custom("frame_cap", std::to_string(int(cap->fps)) + " #" + std::to_string(++caps)));
    } else if (auto* scale = m.get_if<kp::SetResolutionScale>()) {
      (void)channel->send(custom("scale", std::to_string(int(scale->scale * 100)) + " #" + std::to_string(++scales)));
    } else if (auto* c = m.get_if<kp::CollisionChunk>(); c && answer_chunks) {
      send_all(*channel, custom(chunk_name(*c), std::to_string(c->triangles.size())));
    } else if (m.is<kp::Sleep>()) {
      (void)channel->send(custom("state", "sleeping"));
    } else if (m.is<kp::Wake>()) {
      channel->forget_host_beat();
      (void)channel->send(custom("state", "awake"));
    }
    return std::nullopt;
  });
}
