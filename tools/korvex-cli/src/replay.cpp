// `replay`: the arguments, the recording read (and described with --info),
// the connection as the recorded game's guest, and the play loop.
//
// An entry that meets a full ring is not dropped: it and every entry behind it
// wait for the next pass, so a recording that opens with more collision than
// the ring holds arrives whole, only later. Only the replay's own replies to
// requests may be dropped when the ring is full.
#include "korvex/cli/replay.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "korvex/base/system.hpp"
#include "korvex/protocol/discovery.hpp"
#include "korvex/protocol/guest_channel.hpp"
#include "korvex/protocol/layers.hpp"
#include "korvex/protocol/recording.hpp"

namespace korvex_cli {
namespace {

namespace protocol = korvex_protocol;
using Clock = std::chrono::steady_clock;

// The sleep between passes of the play loop. Entries that fall due during it go out together in
// the next pass.
constexpr auto PASS = std::chrono::milliseconds(33);
constexpr auto CONNECT_RETRY = std::chrono::milliseconds(250);
// no_offer_text says 120 s and LOST_LINE says 10 s in words, so a change here or in
// HOST_LOST_AFTER needs the text changed too.
constexpr auto CONNECT_LIMIT = std::chrono::seconds(120);
constexpr auto HOST_LOST_AFTER = std::chrono::seconds(10);
constexpr std::size_t REFUSAL_LIMIT = 200;

constexpr std::uint32_t PICTURE_WIDTH = 64;
constexpr std::uint32_t PICTURE_HEIGHT = 36;
constexpr std::uint32_t PICTURE_BUFFERS = 3;
// 64 x 36 pixels of 4 bytes: 9216 bytes for one buffer, 27648 for the three.
constexpr std::size_t PICTURE_BYTES = std::size_t{PICTURE_WIDTH} * PICTURE_HEIGHT * 4;
constexpr std::uint8_t PICTURE_PIXEL[4] = {0x28, 0x2C, 0x38, 0xFF};
constexpr std::uint32_t FORMAT_RGBA8 = 28;
// Written in the layer's description and with each published picture, so both name the same
// generation.
constexpr std::uint32_t GENERATION = 1;

constexpr std::string_view NEEDS_A_NAME = "--discovery needs a name";
constexpr std::string_view DONE_LINE = "replay: done\n";
constexpr std::string_view EXITING_LINE = "replay: Korvex is exiting\n";
constexpr std::string_view LOST_LINE = "replay: lost Korvex for 10 s\n";

std::string expected_recording_text() { return fmt::format("expected a recording\n{}", replay_usage_text()); }
std::string no_offer_text(std::string_view game_id, std::string_view error) {
  return fmt::format("Korvex didn't ask for `{}` within 120 s: {}", game_id, error);
}

struct ReplayArgs {
  std::string path;
  bool once = false;
  bool info = false;
  std::string discovery{protocol::names::DISCOVERY_NAME};
};

// Options and the recording may come in any order. The first word that is no option becomes the
// recording and a second one is an error; a repeated --discovery keeps the last name.
korvex::Result<ReplayArgs, std::string> read_args(Words args) {
  ReplayArgs parsed;
  bool have_path = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--once") {
      parsed.once = true;
    } else if (arg == "--info") {
      parsed.info = true;
    } else if (arg == "--discovery") {
      if (i + 1 >= args.size()) return failure(std::string(NEEDS_A_NAME));
      // The next word is the name whatever it looks like: `--discovery --once` reads the name
      // `--once` and leaves `once` unset.
      parsed.discovery = args[++i];
    } else if (have_path) {
      return failure(unexpected_argument(arg, replay_usage_text()));
    } else {
      parsed.path = arg;
      have_path = true;
    }
  }
  if (!have_path) return failure(expected_recording_text());
  return korvex::Ok{std::move(parsed)};
}

std::string_view kind_name_of(const protocol::Recording& recording, std::size_t index) {
  switch (recording.kind(index)) {
    case protocol::RecordKind::Pose: return "Pose";
    case protocol::RecordKind::View: return "View";
    case protocol::RecordKind::Message: break;
  }
  // The entry is a temporary, gone when this returns, so a message's name() must view text that
  // outlives the message. print_info keeps these views as map keys.
  return std::visit(
      [](const auto& item) -> std::string_view {
        if constexpr (std::is_same_v<std::decay_t<decltype(item)>, protocol::Message>) return item.name();
        return "";
      },
      recording.entry(index).item);
}

// The payload plus the record header. A pose block counts by the entries it holds, not by the
// block's full size.
std::uint64_t entry_bytes(const protocol::Recording& recording, std::size_t index) {
  const protocol::RecordingEntry entry = recording.entry(index);
  std::uint64_t payload = 0;
  if (const auto* message = std::get_if<protocol::Message>(&entry.item)) {
    payload = message->encoded_size();
  } else if (const auto* pose = std::get_if<protocol::PoseBlock>(&entry.item)) {
    std::uint32_t count = 0;
    // The count lies at byte 56 of a block of bytes, which needn't be aligned for a 32-bit read,
    // hence memcpy. The size is worked out in 64 bits so that a large count can't wrap.
    std::memcpy(&count, pose->data() + 56, sizeof count);
    payload = protocol::POSE_HEADER_SIZE + std::uint64_t{protocol::POSE_ENTRY_SIZE} * count;
  } else {
    payload = protocol::VIEW_BLOCK_SIZE;
  }
  return payload + protocol::RECORD_HEADER_SIZE;
}

void print_info(std::ostream& out, const protocol::Recording& recording) {
  std::map<std::string_view, std::pair<std::uint64_t, std::uint64_t>> kinds;  // name -> records, bytes
  for (std::size_t i = 0; i < recording.size(); ++i) {
    auto& [records, bytes] = kinds[kind_name_of(recording, i)];
    ++records;
    bytes += entry_bytes(recording, i);
  }
  // A map can't be ordered by its values, so the rows are copied out and sorted by bytes, largest
  // first. The stable sort keeps kinds with equal bytes in name order.
  std::vector<std::pair<std::string_view, std::pair<std::uint64_t, std::uint64_t>>> rows(kinds.begin(), kinds.end());
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.second.second > b.second.second; });
  for (const auto& [name, counts] : rows) {
    out << fmt::format("  {:<16} {:>6} records {:>9.1f} KB\n", name, counts.first,
                       static_cast<double>(counts.second) / 1024.0);
  }
}

// Claims the game's offer and opens its channel, again and again until both work. When opening
// fails, the next try starts with a new claim. The limit is checked after a try, so there is at
// least one, and the error shown is the last try's.
korvex::Result<protocol::GuestChannel, std::string> connect(const ReplayArgs& args, std::string_view game_id) {
  const auto start = Clock::now();
  while (true) {
    auto claimed = protocol::Discovery::claim(args.discovery, game_id);
    std::string error;
    if (claimed) {
      auto opened = protocol::GuestChannel::open(*claimed);
      if (opened) return korvex::Ok{std::move(*opened)};
      error = opened.error().text();
    } else {
      error = claimed.error().text();
    }
    if (Clock::now() - start >= CONNECT_LIMIT) return failure(no_offer_text(game_id, error));
    std::this_thread::sleep_for(CONNECT_RETRY);
  }
}

// Describes one layer, in slot 0; the other slots keep their initial values. The name must be the
// one the shared memory was created with, since it is what ties the layer to its pixels.
protocol::LayerSet picture_layer_set(std::string_view mapping_name) {
  protocol::LayerSet set{};
  protocol::LayerDesc& layer = set.layers[0];
  layer.kind = 1;
  layer.placement = 1;
  layer.width = PICTURE_WIDTH;
  layer.height = PICTURE_HEIGHT;
  layer.color_format = FORMAT_RGBA8;
  layer.depth_format = 0;
  layer.buffer_count = PICTURE_BUFFERS;
  layer.generation = GENERATION;
  layer.flags = protocol::LayerFlags::CPU;
  protocol::names::write_fixed(layer.name, mapping_name);
  return set;
}

// The replies a game would give to the host's requests: refusals.
void answer_requests(protocol::GuestChannel& channel, bool& paused) {
  // Empties the channel before returning, so requests don't pile up between passes. A message that
  // can't be read is passed over while the channel is intact; once it isn't, going on could loop
  // without end.
  while (true) {
    auto received = channel.receive();
    if (received && !*received) return;
    if (!received) {
      if (!channel.intact()) return;
      continue;
    }
    const protocol::Message& message = **received;
    // While paused, run_replay sends no entries and publishes no pictures.
    if (message.is<protocol::Sleep>()) {
      channel.set_guest_state(protocol::GuestState::Asleep);
      paused = true;
    } else if (message.is<protocol::Wake>()) {
      channel.forget_host_beat();
      channel.set_guest_state(protocol::GuestState::Connected);
      paused = false;
    } else if (const auto* spawn = message.get_if<protocol::Spawn>()) {
      // The request's own id goes back with ok = 0, so the asker can match the refusal to what it
      // asked.
      channel.send(protocol::ActionResult{.request_id = spawn->request_id, .ok = 0});
    } else if (const auto* action = message.get_if<protocol::Action>()) {
      channel.send(protocol::ActionResult{.request_id = action->request_id, .ok = 0});
    } else if (const auto* teleport = message.get_if<protocol::Teleport>()) {
      channel.send(protocol::ActionResult{.request_id = teleport->request_id, .ok = 0});
    } else if (const auto* query = message.get_if<protocol::Query>()) {
      protocol::QueryReply reply;
      reply.request_id = query->request_id;
      reply.ok = 0;
      reply.text = std::string(protocol::names::truncate_utf8(REPLAY_REFUSAL, REFUSAL_LIMIT));
      channel.send(reply);
    }
  }
}

// Sends one entry; false when the ring has no room for it yet.
bool play_entry(protocol::GuestChannel& channel, const protocol::RecordingEntry& entry) {
  if (const auto* message = std::get_if<protocol::Message>(&entry.item)) {
    // A message too large for any ring can never go: it is passed over.
    return channel.send(*message) != protocol::ring::PushResult::Full;
  }
  if (const auto* pose = std::get_if<protocol::PoseBlock>(&entry.item)) {
    // Poses and views are written directly, not pushed as messages, so they count as sent at once
    // and don't hold up the entries behind them.
    channel.write_pose(protocol::pose_from(*pose));
  } else if (const auto* view = std::get_if<protocol::ViewBlock>(&entry.item)) {
    channel.write_view(protocol::view_from(*view));
  }
  return true;
}

}  // namespace

CommandResult run_replay(Words words, std::ostream& out) {
  auto args = read_args(words);
  if (!args) return failure(args.error());
  auto recording = protocol::read_recording(args->path);
  if (!recording) return failure(recording.error());
  const std::string& game_id = recording->game_id();
  const double seconds = recording->empty() ? 0.0 : recording->time_ms(recording->size() - 1) / 1000.0;
  out << fmt::format("replay: `{}`, {} records over {:.1f} s\n", game_id, recording->size(), seconds);
  // --info ends here, before connecting, so it works without Korvex running.
  if (args->info) {
    print_info(out, *recording);
    return korvex::ok();
  }

  auto channel = connect(*args, game_id);
  if (!channel) return failure(channel.error());
  out << fmt::format("replay: connected to Korvex as `{}`\n", game_id);
  out.flush();
  // The process id keeps two replays of one game apart. `picture` must live until the replay ends:
  // Windows drops a named mapping when its last handle closes, and the layer set refers to it by
  // this name.
  const std::string picture_name =
      fmt::format("Local\\Korvex_Replay_{}_{}", game_id, korvex_base::system::current_process_id());
  auto picture = protocol::SharedMemory::create(picture_name, PICTURE_BYTES * PICTURE_BUFFERS);
  if (!picture) return failure(picture.error().text());
  // Filled once: the buffers hold the same flat colour, so later passes publish one without
  // drawing. This and the layer reset come before write_layer_set and the Connected state, so
  // whoever sees the layer finds finished pixels behind it.
  for (std::size_t i = 0; i < PICTURE_BYTES * PICTURE_BUFFERS; i += 4)
    std::memcpy(picture->data() + i, PICTURE_PIXEL, 4);
  protocol::layers::reset_layer(channel->layer_buffers(), 0);
  channel->write_layer_set(picture_layer_set(picture_name));
  channel->set_guest_state(protocol::GuestState::Connected);

  // Times count from the first record, so it is due at once even if its stamp isn't zero. With a
  // first record at 5000 ms, a pass 33 ms after clock_start sends what is stamped up to 5033.
  const std::uint64_t first_time = recording->empty() ? 0 : recording->time_ms(0);
  auto clock_start = Clock::now();
  // The first entry not yet sent. It moves on after play_entry succeeds, which keeps the
  // recording's order.
  std::size_t next = 0;
  bool paused = false;
  std::uint64_t frame = 0;
  // When the present stall was first seen; empty while the host is alive. A recovery clears it, so
  // two stalls of 6 s don't add up to a lost host.
  std::optional<Clock::time_point> stalled_since;
  std::string_view ending;
  while (ending.empty()) {
    // Done while paused too, so the guest keeps showing signs of life and a Wake is still read.
    channel->beat();
    answer_requests(*channel, paused);
    if (channel->host_state() == static_cast<std::uint32_t>(protocol::HostState::Exiting)) {
      ending = EXITING_LINE;
      break;
    }
    const auto now = Clock::now();
    if (channel->host_alive_at(now) == protocol::Liveness::Stalled) {
      if (!stalled_since) stalled_since = now;
      if (now - *stalled_since > HOST_LOST_AFTER) {
        ending = LOST_LINE;
        break;
      }
    } else {
      stalled_since.reset();
    }
    if (!paused) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - clock_start).count();
      const std::uint64_t due = first_time + static_cast<std::uint64_t>(elapsed);
      while (next < recording->size() && recording->time_ms(next) <= due) {
        if (!play_entry(*channel, recording->entry(next))) break;  // waits for the next pass
        ++next;
      }
      // Reached once the last entry is sent, or at once for an empty recording. Without --once the
      // clock and the index start over together: resetting the index alone would make the whole
      // recording due at once.
      if (next >= recording->size()) {
        if (args->once) {
          ending = DONE_LINE;
          break;
        }
        clock_start = Clock::now();
        next = 0;
      }
      // Without a free buffer, this pass publishes nothing and `frame` stays as it is, so
      // published pictures are numbered 1, 2, 3 without gaps. The camera id is 0 when no camera
      // can be read.
      if (auto buffer = protocol::layers::acquire_write_buffer(channel->layer_buffers(), 0, PICTURE_BUFFERS)) {
        const auto camera = channel->read_camera();
        protocol::layers::publish_buffer(channel->layer_buffers(), 0, *buffer,
                                         {.frame_id = ++frame,
                                          .ready_value = 0,
                                          .camera_id = camera ? camera->camera_id : 0,
                                          .generation = GENERATION});
      }
    }
    std::this_thread::sleep_for(PASS);
  }
  // The ways out of the loop meet here, so the guest is marked Closed whether the recording ended,
  // Korvex exits or it was lost.
  out << ending;
  channel->set_guest_state(protocol::GuestState::Closed);
  return korvex::ok();
}

}  // namespace korvex_cli
