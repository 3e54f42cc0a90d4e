// The echo guest of the protocol's tests: it finds the host's channel, opens
// it, and answers each message with its echo until it is told to stop or
// gives up.
#include "echo_guest.hpp"

#include <chrono>
#include <deque>
#include <thread>

#include "korvex/protocol/discovery.hpp"
#include "korvex/protocol/guest_channel.hpp"
#include "korvex/protocol/layers.hpp"
#include "korvex/protocol/platform.hpp"

namespace korvex_protocol::support {
namespace {

using Steady = std::chrono::steady_clock;

void say(const EchoGuestOptions& o, const std::string& line) {
  if (o.log) o.log(line);
}

}  // namespace

int run_echo_guest(const EchoGuestOptions& o) {
  const auto give_up = Steady::now() + std::chrono::seconds(20);
  std::string channel_name;
  for (;;) {
    auto claimed = Discovery::claim(o.discovery_name, o.game_id);
    if (claimed) {
      channel_name = *claimed;
      break;
    }
    if (Steady::now() > give_up) {
      say(o, "" + claimed.error().text());
      return 2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the guest library's retry, shortened
  }
  say(o, "claimed the offer for `" + o.game_id + "`, channel `" + channel_name + "`");
  auto opened = GuestChannel::open(channel_name);
  if (!opened) {
    say(o, "" + opened.error().text());
    return 2;
  }
  GuestChannel& channel = *opened;
  say(o, "opened the channel; the host wrote game id `" + channel.game_id() + "`");

  LayerSet set{};
  set.layers[0].kind = 1;
  set.layers[0].width = 64;
  set.layers[0].height = 32;
  set.layers[0].color_format = 28;
  set.layers[0].buffer_count = LAYER_BUFFERS;
  set.layers[0].generation = DEMO_GENERATION;
  set.layers[0].flags = LayerFlags::CPU;
  names::write_fixed(set.layers[0].name, "Local\\Korvex_DemoPixels");
  layers::reset_layer(channel.layer_buffers(), 0);
  channel.write_layer_set(set);
  channel.set_guest_state(GuestState::Connected);
  channel.beat();

  std::deque<std::pair<std::uint32_t, std::vector<std::uint8_t>>> unsent;
  std::vector<std::uint8_t> bytes;
  std::uint64_t last_camera = 0, last_input = 0, frame = 0, view_id = 0, pose_id = 0;
  HostWatch watch;
  bool asleep = false;

  // Answers go out in order, each only when the ring has room for it, so that
  // a busy host never sees this guest's answers counted as dropped.
  const auto flush = [&] {
    while (!unsent.empty()) {
      const auto& [kind, payload] = unsent.front();
      if (RING_SLOTS - ring::pending(channel.guest_to_host()) < ring::slots_for(payload.size())) return;
      if (channel.send_bytes(kind, payload) != ring::PushResult::Sent) return;
      unsent.pop_front();
    }
  };

  for (;;) {
    channel.beat();
    // Unsent answers first, in order.
    flush();
    for (;;) {
      std::uint32_t kind = 0;
      const auto status = channel.receive_bytes(kind, bytes);
      // Nothing waiting, or the channel cut short (the watch below ends the guest).
      if (status == ring::ReadStatus::Empty || status == ring::ReadStatus::Broken) break;
      if (status == ring::ReadStatus::Corrupt) {
        say(o, "the host's ring was corrupt; skipped");
        continue;
      }
      auto message = Message::decode(kind, bytes);
      if (!message) continue;
      if (message->is<Sleep>()) {
        asleep = true;
        channel.set_guest_state(GuestState::Asleep);
        say(o, "asleep");
      } else if (message->is<Wake>()) {
        asleep = false;
        channel.set_guest_state(GuestState::Connected);
        channel.forget_host_beat();
        say(o, "awake");
      } else if (kind == ECHO_REQUEST) {
        unsent.emplace_back(ECHO_REPLY, bytes);  // the same bytes back
      } else if (auto* query = message->get_if<Query>()) {
        QueryReply reply;
        reply.request_id = query->request_id;
        reply.ok = 1;
        reply.text = query->text;
        const Message answer(std::move(reply));
        unsent.emplace_back(answer.kind_code(), answer.encode());
      } else if (auto* spawn = message->get_if<Spawn>()) {
        // Spawns what was asked for (entity 100 and up) and answers the request.
        static std::uint64_t next_entity = 100;
        Spawned spawned;
        spawned.entity = next_entity++;
        spawned.transform = spawn->transform;
        spawned.kind = spawn->kind;
        ActionResult result;
        result.request_id = spawn->request_id;
        result.ok = 1;
        for (const Message& answer : {Message(spawned), Message(result)}) {
          unsent.emplace_back(answer.kind_code(), answer.encode());
        }
      } else {
        say(o, "got " + std::string(message->name()));
      }
    }
    flush();

    if (auto camera = channel.read_camera(); camera && camera->camera_id != last_camera) {
      last_camera = camera->camera_id;
      View view{};
      view.view_id = ++view_id;
      view.fov = camera->fov;
      view.camera_mode = static_cast<std::uint32_t>(last_camera);  // echoes the camera id it saw
      view.flags = ViewFlags::IN_WORLD;
      channel.write_view(view);
    }
    if (auto input = channel.read_input(); input && input->input_id != last_input) {
      last_input = input->input_id;
      Pose pose{};
      pose.pose_id = ++pose_id;
      pose.game_pose_id = last_input;  // echoes the input id it saw
      pose.transform.position = {input->move_x, 0, input->move_y};
      pose.transform.rotation = {0, 0, 0, 1};
      pose.transform.scale = {1, 1, 1};
      channel.write_pose(pose);
    }
    if (!asleep) {
      if (auto index = layers::acquire_write_buffer(channel.layer_buffers(), 0, LAYER_BUFFERS)) {
        layers::publish_buffer(channel.layer_buffers(), 0, *index,
                               layers::BufferStamp{++frame, 0, last_camera, DEMO_GENERATION});
      }
    }

    if (auto reason = watch.check(channel)) {
      say(o, *reason);
      channel.set_guest_state(GuestState::Closed);
      return *reason == HOST_EXITING_TEXT ? 0 : 3;
    }
    if (unsent.empty()) yield_thread();
  }
}

}  // namespace korvex_protocol::support
