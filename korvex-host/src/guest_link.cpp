// The guest link: opening and leaving, status, the frame's steps, requests,
// recording, sleep and stage. The guest's messages, kind by kind, are in
// guest_link_messages.cpp.
#include "korvex/host/guest_link.hpp"

#include <cmath>
#include <filesystem>
#include <span>
#include <system_error>
#include <utility>

#include "korvex/host/texts.hpp"
#include "korvex/protocol/discovery.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/base/system.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/sound/mixer.hpp"

namespace korvex_host {

namespace kp = korvex_protocol;

GuestLink::GuestLink(LinkOwner& owner, const Clock& clock, ProcessControl& processes)
    : owner_(owner),
      discovery_(kp::HostDiscovery::instance()),
      clock_(clock),
      log_(owner, clock),
      process_(processes) {}

GuestLink::GuestLink(LinkOwner& owner, kp::HostDiscovery& discovery)
    : owner_(owner),
      discovery_(discovery),
      mixes_sound_(false),
      clock_(steady_clock()),
      log_(owner, clock_),
      process_(platform_processes()) {}

GuestLink::~GuestLink() {
  if (recording_) {
    (void)recording_->flush();
    (void)recording_->close();
  }
  recording_.reset();
  channel_.reset();
  bulk_.reset();
}

// ---- Opening and leaving ----

template <class Use>
auto GuestLink::with_discovery(Use&& use) {
  auto answer = discovery_.with_table(std::forward<Use>(use));
  if (!answer && answer.error().template is<kp::protocol_error::Shrunk>())
    log_.error(texts::line(answer.error().text()));
  return answer;
}

std::optional<std::string> GuestLink::open(uint32_t adapter_luid_low, int32_t adapter_luid_high) {
  const std::string channel_name = kp::names::channel_name(game_id_, korvex_base::system::current_process_id());
  auto channel = kp::Channel::create(channel_name, game_id_);
  if (!channel) return channel.error().text();
  channel->set_adapter_luid(adapter_luid_low, adapter_luid_high);
  channel->set_host_state(kp::HostState::Ready);
  channel->beat();
  if (auto intact = channel->intact(); !intact) return intact.error().text();
  process_.set_channel(channel_name);

  auto offered = discovery_.with_table([&](kp::Discovery& table) -> korvex::Result<Offer, kp::ProtocolError> {
    auto slot = table.register_entry(game_id_, 0, channel_name);
    if (!slot) return kp::fail(slot.error());
    return Offer{*slot, table.serial()};
  });
  if (!offered) return offered.error().text();
  if (!*offered) return offered->error().text();
  channel_.emplace(std::move(*channel));
  offer_ = **offered;
  offer_wanted_ = true;
  return std::nullopt;
}

void GuestLink::wait_for_guest() {
  state_ = LinkState::waiting;
  set_status(texts::waiting_for(game_id_));
}

void GuestLink::withdraw() {
  // The offer names a channel that goes with it: take it back first.
  release_offer();
  channel_.reset();
  state_ = LinkState::closed;
}

void GuestLink::close() {
  if (asleep_) wake();
  release_sound(guest_pid_);
  forget_world();
  if (has_channel()) channel_->set_host_state(kp::HostState::Exiting);
  release_offer();
}

void GuestLink::release_offer() {
  offer_wanted_ = false;
  if (!offer_) return;
  const Offer offer = *offer_;
  offer_.reset();
  // An entry of a table made before the one standing now went with its table.
  (void)with_discovery([&](kp::Discovery& table) {
    if (table.serial() == offer.table_serial) table.release(offer.slot);
  });
}

void GuestLink::offer_in(kp::Discovery& table) {
  if (auto slot = table.register_entry(game_id_, 0, channel_->name())) offer_ = Offer{*slot, table.serial()};
}

void GuestLink::offer_again() {
  (void)with_discovery([&](kp::Discovery& table) {
    if (offer_ && offer_->table_serial == table.serial())
      table.set_live(offer_->slot);
    else
      offer_in(table);
  });
}

const std::string& GuestLink::channel_name() const {
  static const std::string none;
  return channel_ ? channel_->name() : none;
}

bool GuestLink::channel_intact() {
  if (!has_channel()) return false;
  if (channel_->intact()) return true;
  drop_shrunk_channel();
  return false;
}

void GuestLink::drop_shrunk_channel() {
  const std::string name = channel_->name();
  // As when leaving: a sleeping guest is woken, its sound and world let go,
  // the offer taken back; then what it showed goes, and the channel with it.
  close();
  owner_.guest_stopped();
  bulk_.reset();
  withdraw();
  set_status(texts::shrank_memory(game_id_, name));
}

void GuestLink::mapping_shrank(const std::string& mapping_name) {
  set_status(texts::shrank_memory(game_id_, mapping_name));
}

// ---- Status ----

void GuestLink::set_status(const std::string& text) {
  if (status_ == text) return;
  log_.status(texts::game_line(game_id_, text));
  status_ = text;
  owner_.status_changed(status_);
}

std::optional<std::string> GuestLink::platform_failure(std::optional<GuestProcess::Failure> failure) {
  if (!failure) return std::nullopt;
  if (!failure->refused) return std::move(failure->text);
  set_status(failure->text);
  return std::nullopt;
}

// ---- The frame ----

bool GuestLink::refused() {
  log_.tick();
  if (!has_channel() || !refusal_) return false;
  const uint32_t shown = channel_->guest_pid();
  if (shown == 0 || shown == refusal_->refused_pid) return true;
  refusal_.reset();
  return false;
}

void GuestLink::frame(const std::optional<kp::Camera>& camera, bool send_camera) {
  log_.tick();
  // A read since the last frame may have found the channel cut short.
  if (!channel_intact()) return;
  heartbeats();
  if (camera && send_camera) channel_->write_camera(*camera);
  take_messages();
  if (!channel_intact()) return;
  collision_feed(camera);
  const Instant now = clock_.now();
  suspension(now);
  liveness(now);
  send_settings();
}

kp::Liveness GuestLink::guest_alive() { return channel_->guest_alive_at(clock_.now()); }

kp::Liveness GuestLink::guest_liveness() { return has_channel() ? guest_alive() : kp::Liveness::Unseen; }

void GuestLink::heartbeat() {
  if (channel_intact()) heartbeats();
}

void GuestLink::heartbeats() {
  channel_->beat();
  (void)with_discovery([&](kp::Discovery& table) {
    table.beat();
    // A table made afresh (the one before was cut short) holds no offer of
    // ours: a link that waits to be found offers itself in it at once, a
    // connected one when its guest is lost.
    if (offer_ && offer_->table_serial != table.serial()) offer_.reset();
    if (!offer_ && offer_wanted_ && !asleep_ && (state_ == LinkState::waiting || state_ == LinkState::lost))
      offer_in(table);
  });
}

namespace {
// The next message of a source, as both sources answer it.
auto next_message(kp::Channel& channel) { return channel.receive(); }
auto next_message(kp::BulkReader& bulk) { return bulk.next(); }
}  // namespace

template <class Source>
std::vector<GuestLink::Received> GuestLink::drain(Source& source) {
  std::vector<Received> received;
  while (received.size() < MAX_MESSAGES_PER_FRAME) {
    auto result = next_message(source);
    // A source cut short gives nothing more; its owner lets go of it.
    if (!result && result.error().mapping_error()) break;
    if (!result) {
      received.emplace_back(korvex::Err<kp::MessageError>{result.error()});
      continue;
    }
    if (!*result) break;
    received.emplace_back(std::move(**result));
  }
  return received;
}

void GuestLink::take_messages() {
  const std::vector<Received> received = drain(*channel_);
  if (!channel_->intact()) return;
  // The process id is read after the messages: a guest writes it before it
  // sends anything, so these messages are never older than the process seen.
  const uint32_t shown = channel_->guest_pid();
  if (shown != guest_pid_) new_guest(shown);
  record(received);
  for (const Received& r : received) {
    owner_.message_taken(r);
    route(r);
  }
  // A stream opened by this frame's messages is read in this frame too.
  if (!bulk_) return;
  const std::vector<Received> bulk = drain(*bulk_);
  if (!bulk_->intact()) {
    const std::string name = bulk_->name();
    bulk_.reset();
    mapping_shrank(name);
  }
  stats_.bulk_messages_in += bulk.size();
  for (const Received& r : bulk) route(r);
}

void GuestLink::new_guest(uint32_t pid) {
  if (pid != 0) {
    if (auto rule = owner_.anticheat()) {
      if (auto refusal = process_.anticheat_refusal(*rule, game_id_, pid)) {
        log_.warning(LineTopic::process, *refusal);
        set_status(*refusal);
        refusal_ = Refusal{pid, *refusal};
        return;
      }
    }
  }
  if (guest_pid_ != 0) release_sound(guest_pid_);
  guest_pid_ = pid;
  process_.check(pid);
  mix_sound(pid);
  bulk_.reset();
  owner_.guest_changed();
}

void GuestLink::record(const std::vector<Received>& received) {
  if (!recording_) return;
  for (auto& r : received)
    if (r) recording_->record_message(*r);
  if (auto pose = channel_->read_pose(); pose && pose->value.pose_id != recorded_pose_id_) {
    recorded_pose_id_ = pose->value.pose_id;
    recording_->record_pose(std::span<const std::uint8_t, kp::POSE_BLOCK_SIZE>(
        reinterpret_cast<const std::uint8_t*>(&pose->value), kp::POSE_BLOCK_SIZE));
  }
  if (auto view = channel_->read_view(); view && view->value.view_id != recorded_view_id_) {
    recorded_view_id_ = view->value.view_id;
    recording_->record_view(std::span<const std::uint8_t, kp::VIEW_BLOCK_SIZE>(
        reinterpret_cast<const std::uint8_t*>(&view->value), kp::VIEW_BLOCK_SIZE));
  }
}

// The collision around the guest's character goes to the guest.
void GuestLink::collision_feed(const std::optional<kp::Camera>& camera) {
  if (guest_alive() != kp::Liveness::Alive || !owner_.feeds_collision()) return;
  const uint32_t pid = channel_->guest_pid();
  if (pid != chunk_window_pid_) {
    chunk_window_pid_ = pid;
    chunk_window_.clear();
  }
  // The character's position from the Pose; without one, where the host
  // camera stands; without either the feed waits.
  kp::Vec3 position;
  if (auto pose = channel_->read_pose())
    position = pose->value.transform.position;
  else if (camera)
    position = {camera->camera[12], camera->camera[13], camera->camera[14]};
  else
    return;
  stats_.collision_chunks_out += owner_.feed_collision(position, chunk_window_, *this);
}

void GuestLink::suspension(Instant now) {
  if (!process_.suspension_due(now)) return;
  std::optional<GuestProcess::Failure> failure = process_.suspend(channel_->guest_pid());
  const bool nothing_suspended = failure && failure->no_process;
  if (auto error = platform_failure(std::move(failure)))
    log_.error(LineTopic::process, texts::couldnt_suspend(game_id_, *error));
  // Without a process to suspend, the game runs on: it is woken again, so
  // that nothing counts it asleep.
  if (nothing_suspended) wake();
}

void GuestLink::liveness(Instant now) {
  const kp::Liveness answer = channel_->guest_alive_at(now);
  if (answer == kp::Liveness::Alive) game_stopped_ = false;
  if (answer == kp::Liveness::Stalled && !game_stopped_ &&
      (!alive_checked_at_ || now - *alive_checked_at_ >= ALIVE_CHECK_EVERY)) {
    alive_checked_at_ = now;
    const uint32_t pid = channel_->guest_pid();
    if (pid != 0 && !process_.is_alive(pid)) {
      game_stopped_ = true;
      forget_world();
      owner_.guest_stopped();
      set_status(texts::stopped(game_id_));
    }
  }
  const LinkState next = LinkState(uint8_t(answer));
  if (next == state_) return;
  const LinkState was = state_;
  state_ = next;
  // A guest that answers again after a stall is sent every chunk around it again.
  if (next == LinkState::connected && was == LinkState::lost) chunk_window_.clear();
  if (next == LinkState::lost && !asleep_ && offer_wanted_) offer_again();
  if (next == LinkState::lost)
    set_status(game_stopped_ ? texts::stopped(game_id_)
               : asleep_     ? texts::is_asleep(game_id_)
                             : texts::not_responding(game_id_));
  else if (next == LinkState::waiting)
    set_status(texts::waiting_for(game_id_));
  else
    set_status(texts::connected_to(game_id_, channel_->guest_pid()));
}

void GuestLink::send_settings() {
  if (state_ != LinkState::connected || guest_pid_ == 0 || guest_pid_ == settings_sent_pid_) return;
  std::optional<std::string> settings = owner_.settings();
  if (!settings) return;
  settings_sent_pid_ = guest_pid_;
  (void)query(*settings);
}

// ---- The guest's blocks and rings ----

uint32_t GuestLink::guest_pid() const { return has_channel() ? channel_->guest_pid() : 0; }

std::optional<kp::Pose> GuestLink::read_pose() const {
  if (!has_channel()) return std::nullopt;
  auto pose = channel_->read_pose();
  if (!pose) return std::nullopt;
  return pose->value;
}

std::optional<uint64_t> GuestLink::pose_sequence() const {
  if (!has_channel()) return std::nullopt;
  auto pose = channel_->read_pose();
  if (!pose) return std::nullopt;
  return pose->sequence;
}

std::optional<kp::View> GuestLink::read_view() const {
  if (!has_channel()) return std::nullopt;
  auto view = channel_->read_view();
  if (!view) return std::nullopt;
  return view->value;
}

uint64_t GuestLink::layer_set_sequence() const { return has_channel() ? channel_->layer_set_sequence() : 0; }

std::optional<kp::LayerSet> GuestLink::read_layer_set() const {
  if (!has_channel()) return std::nullopt;
  auto set = channel_->read_layer_set();
  if (!set) return std::nullopt;
  return set->value;
}

void GuestLink::write_input(const kp::InputState& input) {
  if (has_channel()) channel_->write_input(input);
}

bool GuestLink::send(const kp::Message& message) { return push(message) == kp::ring::PushResult::Sent; }

kp::ring::PushResult GuestLink::push(const kp::Message& message) {
  return has_channel() ? channel_->send(message) : kp::ring::PushResult::Broken;
}

// ---- Requests ----

bool GuestLink::request_allowed() { return has_channel() && guest_alive() == kp::Liveness::Alive; }

int64_t GuestLink::send_request(uint64_t id, const kp::Message& message) { return send(message) ? int64_t(id) : 0; }

int64_t GuestLink::query(std::string_view text) {
  if (!request_allowed()) return 0;
  const uint64_t id = requests_.next_id();
  kp::Query message;
  message.request_id = id;
  message.text = std::string(kp::names::truncate_utf8(text, Requests::MAX_QUERY_TEXT));
  return send_request(id, message);
}

// ---- Recording ----

namespace {

// Why a recording may not go to `path`, or none. Only a plain file is
// written: a link at the path is refused (the finished recording, moved into
// place, would replace it), and so is a device, a pipe or a socket; the
// folders of the path, links among them, are the caller's, and the missing
// ones are made as the recording starts. An address (a text holding "://",
// as the shell's start tells one from a file) is no path at all.
std::optional<std::string_view> recording_place_refusal(std::string_view text) {
  namespace files = korvex_platform::files;
  if (text.find("://") != std::string_view::npos) return texts::RECORDING_NOT_A_PATH;
  switch (files::kind_at(files::path_from_utf8(text))) {
    case files::EntryKind::link: return texts::RECORDING_NOT_OVER_A_LINK;
    case files::EntryKind::other: return texts::RECORDING_NOT_PLAIN;
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> GuestLink::record_to(const std::string& path) {
  if (auto refused = recording_place_refusal(path)) return texts::path_error(path, *refused);
  auto recorder = kp::Recorder::create(path, game_id_, [this] { return clock_.now(); });
  if (!recorder) return texts::path_error(path, recorder.error());
  if (recording_) {
    (void)recording_->flush();
    (void)recording_->close();
  }
  recording_.emplace(std::move(*recorder));
  recorded_pose_id_ = 0;
  recorded_view_id_ = 0;
  log_.print(LineTopic::general, texts::recording_to(game_id_, path));
  return std::nullopt;
}

int64_t GuestLink::stop_recording() {
  if (!recording_) return -1;
  kp::Recorder recorder = std::move(*recording_);
  recording_.reset();
  (void)recorder.flush();
  const int64_t records = int64_t(recorder.records());
  (void)recorder.close();
  return records;
}

// ---- Sleep, wake, stage and sound ----

bool GuestLink::sleep() {
  if (!has_channel() || channel_->guest_pid() == 0) return false;
  if (asleep_) return true;
  (void)channel_->send(kp::Sleep{});
  asleep_ = true;
  mix_sound(guest_pid_);
  process_.schedule_suspend(clock_.now());
  set_status(texts::is_asleep(game_id_));
  return true;
}

bool GuestLink::wake() {
  if (!asleep_) return false;
  asleep_ = false;
  process_.cancel_suspend();
  if (auto error = process_.resume()) log_.error(LineTopic::process, texts::couldnt_wake(game_id_, *error));
  if (has_channel()) {
    // The game stood still because the host stopped it: its stall counts
    // from the wake, so that a woken game is alive, not "not responding".
    channel_->restart_guest_beat(clock_.now());
    (void)channel_->send(kp::Wake{});
    state_ = LinkState::connected;
  }
  mix_sound(guest_pid_);
  set_status(texts::woke_up(game_id_));
  return true;
}

bool GuestLink::set_stage(float frame_cap, float resolution_scale, bool low_priority, bool eco) {
  if (!has_channel()) return false;
  const uint32_t pid = channel_->guest_pid();
  if (pid == 0) return false;
  const bool non_default = frame_cap > 0 || !(resolution_scale == 1.0f);
  if (non_default || stage_applied_) {
    (void)channel_->send(kp::SetFrameCap{frame_cap});
    (void)channel_->send(kp::SetResolutionScale{resolution_scale});
    stage_applied_ = non_default;
  }
  if (auto error = platform_failure(process_.set_stage(pid, low_priority, eco)))
    log_.warning(LineTopic::process, texts::couldnt_set_priority(game_id_, *error));
  return true;
}

void GuestLink::set_sound(float volume, float pan) {
  // A value that isn't a number leaves its part of the level as it was.
  const korvex_platform::SoundLevel asked = korvex_platform::SoundLevel::make(volume, pan);
  if (!std::isnan(volume)) sound_.volume = asked.volume;
  if (!std::isnan(pan)) {
    sound_.left = asked.left;
    sound_.right = asked.right;
  }
  sound_.muted = false;
  mix_sound(guest_pid_);
}

korvex_platform::SoundLevel GuestLink::mixer_level() const {
  korvex_platform::SoundLevel level = sound_;
  level.muted = asleep_ || sound_.muted;
  return level;
}

void GuestLink::mix_sound(uint32_t pid) const {
  if (mixes_sound_) korvex_platform::mixer::set_sound(pid, mixer_level());
}

void GuestLink::release_sound(uint32_t pid) const {
  if (mixes_sound_) korvex_platform::mixer::release(pid);
}

uint64_t GuestLink::sound_sessions() const {
  if (!mixes_sound_) return 0;
  auto mixed = korvex_platform::mixer::get_sound(guest_pid_);
  return mixed ? mixed->second : 0;
}

// ---- The guest's world ----

void GuestLink::forget_world() {
  owner_.remove_sources();
  entity_lists_.clear();
  chunk_window_.clear();
}

LinkStats GuestLink::stats() const {
  LinkStats stats = stats_;
  stats.bulk_dropped = bulk_ ? bulk_->dropped() : 0;
  return stats;
}

}  // namespace korvex_host
