// korvex_protocol_demo: a host and a guest meet through the discovery table in
// two processes and use every part of a channel, printing what happens.
//
//   korvex_protocol_demo                          the host; starts the guest itself
//   korvex_protocol_demo --guest DISCOVERY GAME   the guest (started by the host)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <string>

#include "korvex/testing/child_process.hpp"
#include "echo_guest.hpp"
#include "korvex/base/system.hpp"
#include "korvex/protocol/discovery.hpp"
#include "korvex/protocol/guest_channel.hpp"
#include "korvex/protocol/layers.hpp"
#include "korvex/protocol/platform.hpp"

using namespace korvex_protocol;
using Steady = std::chrono::steady_clock;

namespace {

constexpr const char* GAME = "demo-game";

// Flushed at once because the guest prints to its own stdout buffer; otherwise lines of the two
// processes could appear far out of order when output goes to a pipe or file.
void line(const std::string& text) {
  std::printf("[korvex] demo: %s\n", text.c_str());
  std::fflush(stdout);
}

// Uses KiB only for whole multiples: 4096 gives "4 KiB", while 240 and 1536 stay "240 B" and "1536
// B".
std::string size_text(std::size_t n) {
  if (n >= 1024 && n % 1024 == 0) return std::to_string(n / 1024) + " KiB";
  return std::to_string(n) + " B";
}

// A readable line for the guest's answers; other messages in their debug form.
std::string answer_text(const Message& m) {
  if (const auto* reply = m.get_if<QueryReply>()) {
    return "QueryReply to query " + std::to_string(reply->request_id) +
           (reply->ok ? " (answered): \"" : " (refused): \"") + text_from_bytes(reply->text) + "\"";
  }
  if (const auto* spawned = m.get_if<Spawned>()) {
    const auto& p = spawned->transform.position;
    char at[96];
    std::snprintf(at, sizeof at, "(%g, %g, %g)", p.x, p.y, p.z);
    return "Spawned entity " + std::to_string(spawned->entity) + " `" + names::read_fixed(spawned->kind) + "` at " + at;
  }
  if (const auto* result = m.get_if<ActionResult>()) {
    return "ActionResult for request " + std::to_string(result->request_id) + (result->ok ? ": done" : ": failed");
  }
  return debug_text(m);
}

// Runs the host's side of the channel one frame at a time and queues the guest's messages for
// run_host() to pop. It holds references only, so the table, channel and child process must
// outlive it.
class Host {
 public:
  Host(Discovery& discovery, Channel& channel, korvex_testing::ChildProcess& guest)
      : discovery_(discovery), channel_(channel), guest_(guest) {}

  // One engine frame: heartbeats, then the guest's messages.
  void frame() {
    channel_.beat();
    discovery_.beat();
    // receive() has three outcomes: a message, an empty value when nothing is waiting, or an
    // error. Only the empty value ends the loop; an error costs that one message and the rest are
    // still read in this frame.
    for (;;) {
      auto m = channel_.receive();
      if (m && !m->has_value()) break;
      if (!m) {
        line("guest message skipped: " + to_text(m.error()));
        continue;
      }
      received_.push_back(std::move(**m));
    }
  }

  // Runs frames until done() is true, for at most 20 seconds. done() is called after each frame,
  // so it sees the messages just received, and it may act as well as test: callers send messages
  // and take pictures in it. Heartbeats go on during the wait because frame() sends them.
  bool frames_until(const std::function<bool()>& done, const char* what) {
    const auto deadline = Steady::now() + std::chrono::seconds(20);
    while (Steady::now() < deadline) {
      frame();
      if (done()) return true;
      // A zero timeout only asks whether the guest has ended. It comes after done(), so a
      // condition met by the guest's last messages still counts.
      if (guest_.wait_for(std::chrono::milliseconds(0))) break;
      yield_thread();
    }
    line(std::string("gave up waiting for ") + what);
    return false;
  }

  std::deque<Message>& received() { return received_; }

 private:
  Discovery& discovery_;
  Channel& channel_;
  korvex_testing::ChildProcess& guest_;
  std::deque<Message> received_;
};

// Plays the host from start to end and returns 0 only if the steps succeed and the guest ends with
// code 0. The guest is started last, after the table, the channel and the offer exist, because it
// looks for the offer by itself.
int run_host(const char* self) {
  const std::string discovery_name(names::DISCOVERY_NAME);
  auto table = Discovery::create(discovery_name);
  if (!table) {
    line(table.error().text());
    return 1;
  }
  line("host " + std::to_string(korvex_base::system::current_process_id()) + " made the discovery table `" +
       discovery_name + "` (" + std::to_string(DISCOVERY_SIZE) + " bytes, " + std::to_string(MAX_GUESTS) + " entries)");

  // The process id is part of the name, so two hosts running the same game do not ask for the same
  // channel.
  const std::string channel_name = names::channel_name(GAME, korvex_base::system::current_process_id());
  auto channel = Channel::create(channel_name, GAME);
  if (!channel) {
    line(channel.error().text());
    return 1;
  }
  // Adapter, state and first heartbeat are set before the entry is registered: once the offer is
  // visible a guest may claim it and must find a ready, living host.
  channel->set_adapter_luid(0, 0);
  channel->set_host_state(HostState::Ready);
  channel->beat();
  auto entry = table->register_entry(GAME, 0, channel_name);
  if (!entry) {
    line(entry.error().text());
    return 1;
  }
  line("made channel `" + channel_name + "` (" + std::to_string(CHANNEL_SIZE) + " bytes) and offered it for game `" +
       GAME + "` in entry " + std::to_string(*entry));

  // These three arguments plus the program name make the argc of 4 that main() tests for.
  auto child = korvex_testing::ChildProcess::start(self, {"--guest", discovery_name, GAME});
  if (!child) {
    line("could not start the guest: " + child.error());
    return 1;
  }
  line("started the guest, process " + std::to_string(child->pid()));
  Host host(*table, *channel, *child);
  // For failures once the guest is running: the Exiting state tells it to leave, and it gets up to
  // 5 seconds to do so before the host returns.
  const auto fail = [&] {
    channel->set_host_state(HostState::Exiting);
    child->wait_for(std::chrono::seconds(5));
    return 1;
  };

  // The process id shows that the peer is the child started above and not some other guest. State
  // 1 and a live heartbeat show that it is awake and running, not merely that it claimed the
  // entry.
  if (!host.frames_until(
          [&] {
            return channel->guest_pid() == child->pid() && channel->guest_state() == 1 &&
                   channel->guest_alive() == Liveness::Alive;
          },
          "the guest to connect")) {
    return fail();
  }
  line("guest " + std::to_string(channel->guest_pid()) + " claimed entry " + std::to_string(*entry) + " (state " +
       std::to_string(table->table().entries[*entry].state) + ") and connected; its heartbeat is alive");

  // Messages: echoed bytes of growing sizes, the largest one filling the ring.
  const std::size_t sizes[] = {64, 240, 4096, 65536, MAX_MESSAGE_BYTES};
  for (std::size_t size : sizes) {
    std::vector<std::uint8_t> bytes(size);
    // The value wraps at 256: for size 64 the bytes start 64, 77, 90, and byte 20 is 324 - 256 =
    // 68. As 13 is odd, each run of 256 bytes holds every value once, so shifted data shows up in
    // the comparison.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + size);
    // send() is tried once a frame until it reports Sent, after which the wait ends, so the
    // message goes out once. The frames between tries keep draining the guest's messages, which
    // lets a guest with a full ring of its own move on.
    if (!host.frames_until(
            [&] {
              return channel->send(Message(Unknown{support::ECHO_REQUEST, bytes})) == ring::PushResult::Sent;
            },
            "room in the ring")) {
      return fail();
    }
    // One echo is awaited before the next size is sent, so the front of the queue can be matched
    // with the bytes just sent.
    if (!host.frames_until([&] { return !host.received().empty(); }, "an echo")) return fail();
    const Message echo = std::move(host.received().front());
    host.received().pop_front();
    const auto* back = echo.get_if<Unknown>();
    // The pointer is null when the answer is of another kind, so it is tested first; then kind and
    // content must both match.
    const bool intact = back != nullptr && back->kind == support::ECHO_REPLY && back->bytes == bytes;
    line("sent " + size_text(size) + " in " + std::to_string(ring::slots_for(size)) +
         " fragment(s); the echo came back " + (intact ? "intact" : "DAMAGED"));
    if (!intact) return fail();
  }

  // Real records: a query and a spawn request.
  Query query;
  query.request_id = 9001;
  query.text = "which world?";
  Spawn spawn;
  spawn.request_id = 9101;
  spawn.transform.position = {1, 2, 3};
  spawn.transform.rotation = {0, 0, 0, 1};
  spawn.transform.scale = {1, 1, 1};
  names::write_fixed(spawn.kind, "crate");
  (void)channel->send(Message(query));
  (void)channel->send(Message(spawn));
  // Two requests bring three messages. Any that arrive beyond the third in the same frame are
  // printed by the loop below too.
  if (!host.frames_until([&] { return host.received().size() >= 3; }, "the answers")) return fail();
  while (!host.received().empty()) {
    line("the guest answered: " + answer_text(host.received().front()));
    host.received().pop_front();
  }

  // Sequence-locked blocks.
  Camera camera{};
  camera.camera_id = 42;
  camera.fov = 70;
  camera.aspect = 16.0f / 9.0f;
  camera.near_plane = 0.05f;
  camera.far_plane = 1000;
  camera.width = 640;
  camera.height = 360;
  channel->write_camera(camera);
  // Declared outside the lambda because the view that satisfied the wait is printed afterwards.
  std::optional<Sequenced<View>> view;
  if (!host.frames_until(
          [&] {
            view = channel->read_view();
            // 42 is the camera_id written above. An empty read or a view made for another camera
            // keeps the wait going.
            return view && view->value.camera_mode == 42;
          },
          "the guest's view")) {
    return fail();
  }
  line("wrote camera 42 (640x360, fov 70); the guest's view " + std::to_string(view->value.view_id) + " (sequence " +
       std::to_string(view->sequence) + ") saw camera 42");
  InputState input{};
  input.input_id = 5;
  input.move_x = 1;
  input.move_y = -1;
  input.flags = 3;
  channel->write_input(input);
  std::optional<Sequenced<Pose>> pose;
  if (!host.frames_until(
          [&] {
            pose = channel->read_pose();
            // Matches the input_id of 5, so a pose from before this input is not taken for the
            // answer.
            return pose && pose->value.game_pose_id == 5;
          },
          "the guest's pose")) {
    return fail();
  }
  const auto& p = pose->value.transform.position;
  char where[96];
  std::snprintf(where, sizeof where, "(%g, %g, %g)", p.x, p.y, p.z);
  line("wrote input 5 (move right and back); the guest's pose " + std::to_string(pose->value.pose_id) +
       " followed it to " + where);

  // Layer buffers.
  auto set = channel->read_layer_set();
  if (!set) return fail();
  // A reference into set, which must therefore stay alive and unchanged while desc is used below.
  const LayerDesc& desc = set->value.layers[0];
  line("layer 0: generation " + std::to_string(desc.generation) + ", " + std::to_string(desc.width) + "x" +
       std::to_string(desc.height) + ", " + std::to_string(desc.buffer_count) + " buffers, pixels in `" +
       names::read_fixed(desc.name) + "`");
  // Frame id of the last picture taken. It is passed as the lower bound, so the same picture is
  // not taken twice, while the maximum value as the upper bound leaves newer frames unlimited.
  std::uint64_t shown = 0;
  int pictures = 0;
  std::string frames;
  if (!host.frames_until(
          [&] {
            auto taken = layers::acquire_newest(channel->layer_buffers(), 0, desc.buffer_count, desc.generation, shown,
                                                std::numeric_limits<std::uint64_t>::max());
            if (!taken) return false;
            shown = taken->frame_id;
            // The mark is written while the host still holds the buffer. After release_buffer()
            // the guest may take it again, so the reverse order could leave it with an outdated
            // mark.
            layers::set_release_mark(channel->layer_buffers(), 0, taken->index, shown);
            layers::release_buffer(channel->layer_buffers(), 0, taken->index);
            // pictures is still 0 for the first entry, which therefore gets no comma. It is raised
            // only at the return, so the wait ends with the fifth picture.
            frames += (pictures ? ", " : "") + std::to_string(taken->frame_id) + " (buffer " +
                      std::to_string(taken->index) + ")";
            return ++pictures == 5;
          },
          "pictures")) {
    return fail();
  }
  line("took the newest picture 5 times and handed each buffer back: frames " + frames);

  // Sleep and wake.
  (void)channel->send(Message(Sleep{}));
  // The result of send() is ignored because the guest's state is the real confirmation; if the
  // message is lost, this wait fails.
  if (!host.frames_until([&] { return channel->guest_state() == 2; }, "the guest to sleep")) return fail();
  line("sent Sleep: guest state 2 (asleep)");
  (void)channel->send(Message(Wake{}));
  if (!host.frames_until([&] { return channel->guest_state() == 1; }, "the guest to wake")) return fail();
  line("sent Wake: guest state 1 (awake)");

  // The guest takes this state as its signal to close. The channel stays mapped here, so its final
  // state can still be read after the process has ended.
  channel->set_host_state(HostState::Exiting);
  const auto code = child->wait_for(std::chrono::seconds(20));
  line("host state 4 (exiting): the guest closed (state " + std::to_string(channel->guest_state()) +
       ") and ended with code " + (code ? std::to_string(*code) : std::string("none")));
  table->release(*entry);
  // An empty code means the guest had not ended within 20 seconds, which counts as failure just
  // like a non-zero code.
  return code && *code == 0 ? 0 : 1;
}

}  // namespace

// The same program plays both parts. Only the exact form with --guest and two values selects the
// guest; any other command line starts a host.
int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--guest") == 0) {
    support::EchoGuestOptions options;
    options.discovery_name = argv[2];
    options.game_id = argv[3];
    const std::string pid = std::to_string(korvex_base::system::current_process_id());
    // The process id is captured by value, so the stored callback owns its copy, and it sets the
    // guest's lines apart from the host's.
    options.log = [pid](const std::string& text) {
      std::printf("[korvex] demo guest %s: %s\n", pid.c_str(), text.c_str());
      std::fflush(stdout);
    };
    return support::run_echo_guest(options);
  }
  // The temporary string lives until run_host() has returned, so the pointer stays valid while the
  // guest is being started from it.
  return run_host(korvex_testing::sibling_program("korvex_protocol_demo").c_str());
}
