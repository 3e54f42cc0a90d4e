// GuestLink: the host's side of one guest, without the engine. It owns the
// channel the guest talks over and the discovery offer that names it, and
// keeps everything that follows from them: the link's state and status, the
// guest's process (refusal, sound, sleep and stage), heartbeats, the settings
// sent, requests and their answers, custom events, the bulk stream, the
// recording, and the world's chunk window and entity lists.
//
//   GuestLink link(owner);                      // owner: a LinkOwner
//   link.set_game_id("skyrim");
//   if (auto error = link.open(luid_low, luid_high)) ...;
//   link.wait_for_guest();                      // "Waiting for skyrim"
//   every frame: if (!link.refused()) link.frame(camera, true);
//   leaving:     link.close();
//
// A frame reads every message the guest sent in one loop (the channel's, then
// the bulk stream's) and hands each to its kind's handler; what the host shows
// of them goes to the owner (LinkOwner). The link is every host's one reader
// of a guest: the engine's view and the command-line tool's host test and
// conformance run own a link each, so that one loop and one set of intake
// rules (message caps, the chunk size, liveness) serve them all. Everything the guest wrote is
// untrusted: the link reads the guest's memory only through its channel and
// bulk reader, acts on the guest's process only through GuestProcess, and
// writes every line about the guest through GuestLog.
//
// A guest can cut any mapping the host reads short under it. Every read runs
// guarded (korvex/protocol/guarded_access.hpp), and the link lets go of what
// broke with one status line: the bulk stream, or the whole channel (the
// guest is dropped, the link closes, the host goes on). The owner's own
// mappings of the guest (its pictures) are reported through mapping_shrank().
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/core/chunk_window.hpp"
#include "korvex/core/entities.hpp"
#include "korvex/host/clock.hpp"
#include "korvex/host/custom_events.hpp"
#include "korvex/host/guest_log.hpp"
#include "korvex/host/guest_process.hpp"
#include "korvex/host/link_owner.hpp"
#include "korvex/host/link_state.hpp"
#include "korvex/host/process_control.hpp"
#include "korvex/host/requests.hpp"
#include "korvex/protocol/bulk.hpp"
#include "korvex/protocol/channel.hpp"
#include "korvex/protocol/discovery.hpp"
#include "korvex/protocol/guarded_access.hpp"
#include "korvex/protocol/messages.hpp"
#include "korvex/protocol/recording.hpp"
#include "korvex/platform/sound/sound.hpp"

namespace korvex_host {

// The link's counters.
struct LinkStats {
  uint64_t collision_chunks_in = 0;
  uint64_t collision_chunks_out = 0;
  uint64_t collision_chunks_ignored = 0;
  uint64_t entity_lists_in = 0;
  uint64_t entity_lists_ignored = 0;
  uint64_t bulk_messages_in = 0;
  uint64_t bulk_dropped = 0;
};

class GuestLink {
 public:
  using Received = korvex::Result<korvex_protocol::Message, korvex_protocol::MessageError>;

  // Messages taken from one source in one frame: a guest that writes as fast
  // as the host reads cannot keep the frame from ending.
  static constexpr size_t MAX_MESSAGES_PER_FRAME = 65536;
  // How often a stalled guest's process is looked for.
  static constexpr std::chrono::milliseconds ALIVE_CHECK_EVERY{250};
  // How far a guest's collision chunk size may stray from the host's
  // (korvex_protocol::CHUNK_SIZE); a chunk further off, or whose size is no
  // number, is refused.
  static constexpr float CHUNK_SIZE_TOLERANCE = 0.001f;

  explicit GuestLink(LinkOwner& owner, const Clock& clock = steady_clock(),
                     ProcessControl& processes = platform_processes());
  // A tool's link (the command-line tool playing the host for one guest): its
  // channel is offered in `discovery`, a table the tool made for itself, and
  // the game's sound is left to the game (nothing goes to the mixer).
  GuestLink(LinkOwner& owner, korvex_protocol::HostDiscovery& discovery);
  GuestLink(const GuestLink&) = delete;
  GuestLink& operator=(const GuestLink&) = delete;
  // A recording is flushed and closed first, then the channel goes.
  ~GuestLink();

  // ---- Opening and leaving ----
  // The game id names the channel and the offer, and every line about the game.
  void set_game_id(std::string game_id) {
    game_id_ = std::move(game_id);
    log_.set_game_id(game_id_);
  }
  const std::string& game_id() const { return game_id_; }
  // Makes the channel (with the host's adapter, ready, one beat) and offers it
  // in the host's discovery table; the error text, or none.
  std::optional<std::string> open(uint32_t adapter_luid_low, int32_t adapter_luid_high);
  // Starts waiting for a guest: "Waiting for <game>".
  void wait_for_guest();
  // The host could not get ready after open(): the offer is taken back and the channel closed.
  void withdraw();
  // Leaving: a sleeping guest is woken, its sound let go and its world taken
  // out of the stores; the guest is told that the host is exiting and the
  // offer is taken back. The channel stays until the link goes.
  void close();
  // The host's heartbeats alone, for a host that waits after close() for its
  // guest to end by itself.
  void heartbeat();
  bool is_open() const { return channel_.has_value(); }
  const std::string& channel_name() const;

  // The process Korvex started for this game (its sessions' game start hands
  // it over), 0 for none. A guest process is acted on only when it is shown
  // to be this game's: it holds the channel, or it descends from this
  // process, which counts where holding the channel can't be shown. Call it
  // when the game is started, before or after its guest connects; the
  // process is stamped at once, so that a later process given its id doesn't
  // count.
  void set_launched_process(uint32_t pid) { process_.set_launched(pid); }

  // ---- State and status ----
  LinkState state() const { return channel_ ? state_ : LinkState::closed; }
  bool connected() const { return state() == LinkState::connected; }
  bool asleep() const { return asleep_; }
  bool game_stopped() const { return game_stopped_; }
  const std::string& status() const { return status_; }
  // The one way the status changes: a line about the game, and the owner told.
  // The same text again changes nothing.
  void set_status(const std::string& text);

  // ---- Once per engine frame ----
  // Whether the guest's process was refused: it gets nothing more (no frame)
  // until another process takes the channel. Also ends a passed window of
  // the log (GuestLog::tick), as frame() does.
  bool refused();
  // The link's frame: heartbeats; `camera` to the guest when `send_camera`;
  // the guest's messages (a new process first met); the collision feed, with
  // `camera` standing where the guest gives no pose; the due suspension,
  // liveness and status; the settings of a new process.
  void frame(const std::optional<korvex_protocol::Camera>& camera, bool send_camera);

  // The guest's heartbeat now: unseen until it first moves, alive, or stalled
  // (unseen without a channel). The state follows it once a frame.
  korvex_protocol::Liveness guest_liveness();

  // ---- The guest's blocks and rings ----
  // Every read of memory the guest can write goes through the link: these,
  // and the frame's own reads of the rings and the bulk stream. Without a
  // channel, or once the guest cut it short, the reads answer nothing and the
  // writes do nothing (the next frame drops the broken channel).
  uint32_t guest_pid() const;
  std::optional<korvex_protocol::Pose> read_pose() const;
  // The sequence of the guest's Pose block (it moves with every pose
  // written); none when no pose was written.
  std::optional<uint64_t> pose_sequence() const;
  std::optional<korvex_protocol::View> read_view() const;
  uint64_t layer_set_sequence() const;
  std::optional<korvex_protocol::LayerSet> read_layer_set() const;
  // Runs `use` on the channel's layer buffer table inside a guarded scope;
  // false, and `use` not run, without a channel. When the guest cut the
  // channel short under it, the channel is dropped here and false answered.
  template <class Use>
  bool with_layer_buffers(Use&& use) {
    if (!has_channel()) return false;
    korvex_protocol::run_guarded(channel_->memory(), [&] { use(channel_->layer_buffers()); });
    return channel_intact();
  }
  // A mapping of the guest's that the owner reads itself (a picture) was cut
  // short under it, and the owner lets go of it: one status line naming the
  // game and the mapping.
  void mapping_shrank(const std::string& mapping_name);
  void write_input(const korvex_protocol::InputState& input);
  // Whether the host-to-guest ring took the message.
  bool send(const korvex_protocol::Message& message);
  // The ring's answer to the message (Broken without a channel).
  korvex_protocol::ring::PushResult push(const korvex_protocol::Message& message);

  // ---- Requests ----
  // Requests go out only to a live guest.
  bool request_allowed();
  uint64_t next_request_id() { return requests_.next_id(); }
  uint64_t& request_counter() { return requests_.counter(); }
  // `id` when the message was queued, else 0.
  int64_t send_request(uint64_t id, const korvex_protocol::Message& message);
  // A Query of `text` (cut to Requests::MAX_QUERY_TEXT); its id, or 0.
  int64_t query(std::string_view text);
  int64_t request_result(uint64_t id) const { return requests_.result(id); }
  std::optional<QueryReply> take_query_reply(uint64_t id) { return requests_.take_query_reply(id); }

  // ---- Recording ----
  // Records the guest's messages, poses and views into `path` from now on;
  // the error text, or none. The path names a plain file or nothing yet (a
  // link, a device, a pipe or a socket is refused, and so is an address);
  // the folders it names that are missing are made.
  std::optional<std::string> record_to(const std::string& path);
  // The records written, or -1 when nothing was being recorded.
  int64_t stop_recording();

  // ---- Sleep, wake, stage and sound ----
  // Asleep: the guest told Sleep, its sound muted and, SUSPEND_AFTER later,
  // its process suspended. When the guest then names no running process
  // (id 0, or one that isn't running), the suspension fails with its error
  // line and the link wakes the game again: it is never counted asleep
  // while it runs.
  bool sleep();
  bool wake();
  bool set_stage(float frame_cap, float resolution_scale, bool low_priority, bool eco);
  // The level of a volume and a pan (SoundLevel::make), not muted; a volume
  // or a pan that isn't a number leaves the volume, or the two sides, as they were.
  void set_sound(float volume, float pan);
  // The level handed to the mixer: the link's sound, muted while asleep.
  korvex_platform::SoundLevel mixer_level() const;
  // The guest's audio sessions at the mixer's last look.
  uint64_t sound_sessions() const;

  // ---- The guest's world ----
  void set_chunk_window(korvex_core::collision::ChunkWindow window) { chunk_window_ = std::move(window); }
  // The owner takes the guest's world out of the stores, and the link forgets
  // the chunks sent and the lists half assembled.
  void forget_world();

  // ---- Read back ----
  LinkStats stats() const;
  const std::map<std::string, std::string>& custom_events() const { return custom_.all(); }
  const Clock& clock() const { return clock_; }
  // The owner's own lines about the guest go through the link's log as well
  // (and count toward its bound).
  GuestLog& log() { return log_; }

 private:
  struct Refusal {
    uint32_t refused_pid;
    std::string text;
  };
  // The link's entry in the host's discovery table, and the table it is in.
  struct Offer {
    uint32_t slot;
    uint64_t table_serial;
  };
  struct Route;

  bool has_channel() const { return channel_.has_value(); }
  // Whether the channel is there and whole; a channel the guest cut short is dropped here.
  bool channel_intact();
  // The guest cut the channel short: the link lets go of the guest and closes.
  void drop_shrunk_channel();
  // Runs `use` on the host's discovery table; a table found cut short is
  // reported (once: the table is then made afresh).
  template <class Use>
  auto with_discovery(Use&& use);
  // Takes the offer back from the discovery table, if it is still there, and
  // offers the channel no more.
  void release_offer();
  // Offers the channel again: the same entry while its table stands, else a
  // new one in the table made since.
  void offer_again();
  // A new entry for the channel in `table`.
  void offer_in(korvex_protocol::Discovery& table);
  korvex_protocol::Liveness guest_alive();
  void heartbeats();
  // Every message waiting in `source` (the channel or the bulk reader), up to the frame's cap.
  template <class Source>
  static std::vector<Received> drain(Source& source);
  void take_messages();
  void new_guest(uint32_t pid);
  void record(const std::vector<Received>& received);
  void route(const Received& received);
  void message_line(const Received& received);
  // The process's mixer, unless the link leaves the game's sound alone.
  void mix_sound(uint32_t pid) const;
  void release_sound(uint32_t pid) const;
  void collision_feed(const std::optional<korvex_protocol::Camera>& camera);
  void suspension(Instant now);
  // What failed of an operation on the guest's process: a process that isn't
  // this game's is refused with a status line (and none is answered); a
  // platform failure's text is answered for the caller's own line.
  std::optional<std::string> platform_failure(std::optional<GuestProcess::Failure> failure);
  void liveness(Instant now);
  void send_settings();

  LinkOwner& owner_;
  korvex_protocol::HostDiscovery& discovery_;
  const bool mixes_sound_ = true;
  const Clock& clock_;
  GuestLog log_;
  GuestProcess process_;
  std::string game_id_;

  std::optional<korvex_protocol::Channel> channel_;
  std::optional<Offer> offer_;
  bool offer_wanted_ = false;  // from open() until the link lets go of the channel
  LinkState state_ = LinkState::closed;
  std::string status_;

  // The guest's process.
  uint32_t guest_pid_ = 0;
  std::optional<Refusal> refusal_;
  uint32_t settings_sent_pid_ = 0;
  std::optional<Instant> alive_checked_at_;
  bool game_stopped_ = false;
  bool asleep_ = false;
  bool stage_applied_ = false;
  korvex_platform::SoundLevel sound_;

  // What the guest sends and is sent.
  Requests requests_;
  CustomEvents custom_;
  std::optional<korvex_protocol::BulkReader> bulk_;
  std::optional<korvex_protocol::Recorder> recording_;
  uint64_t recorded_pose_id_ = 0;
  uint64_t recorded_view_id_ = 0;

  // The guest's world.
  korvex_core::collision::ChunkWindow chunk_window_;
  uint32_t chunk_window_pid_ = 0;
  korvex_core::entity::EntityListAssembler entity_lists_;
  LinkStats stats_;
};

}  // namespace korvex_host
