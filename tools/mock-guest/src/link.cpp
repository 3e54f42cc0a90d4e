/*
 * Joins the guest to a host over a shared channel and carries what passes between them: messages,
 * poses and layer buffers. A link starts either from a claimed discovery name or from a channel it
 * creates itself. Each update beats, handles sleep, wake, frame cap and scale here, returns the
 * other messages to the caller, then retries unsent output. Outgoing messages share one queue, so
 * a full ring delays them without changing their order. set_layer comes before publish_buffer,
 * because a published picture carries the generation counted up there.
 */
#include "korvex/mock_guest/link.hpp"

#include <algorithm>
#include <cmath>
#include "korvex/mock_guest/collision.hpp"
#include "korvex/protocol/discovery.hpp"
#include "korvex/protocol/layers.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/protocol/platform.hpp"

namespace korvex_mock_guest {
namespace kp = korvex_protocol;

namespace {

constexpr std::uint32_t DEFAULT_WIDTH = 1280;
constexpr std::uint32_t DEFAULT_HEIGHT = 720;
constexpr double MAX_SIZE = 4294967295.0;
constexpr std::size_t MAX_ANSWER_BYTES = 60000;
constexpr std::size_t ENTITIES_PER_PART = 64;

// The process id keeps two standalone guests with the same game id from meeting in one channel.
std::string standalone_name(std::string_view game_id) {
  return "Local\\Korvex_Standalone_" + std::string(game_id) + "_" + std::to_string(kp::current_process_id());
}

// The size times the scale, cut to a whole number, between 1 and the largest u32.
std::uint32_t scaled(std::uint32_t size, float scale) {
  double value = std::floor(static_cast<double>(size) * static_cast<double>(scale));
  // Written as a negation so that NaN also ends up as 1. A size of 1280 at scale 0.0005 gives
  // 0.64, floored to 0, and becomes 1 too.
  if (!(value >= 1.0)) return 1;
  // The cap comes before the cast, since converting a double beyond the u32 range is undefined.
  return value > MAX_SIZE ? MAX_SIZE : static_cast<std::uint32_t>(value);
}

}  // namespace

// Claims a name first, then opens the channel of that name. If either step fails, no link exists,
// so nothing is later reported as Closed.
korvex::Result<GuestLink, std::string> GuestLink::try_connect(std::string_view discovery, std::string_view game_id) {
  auto name = kp::Discovery::claim(discovery, game_id);
  if (!name) return korvex::Err{name.error().text()};
  auto channel = kp::GuestChannel::open(*name);
  if (!channel) return korvex::Err{channel.error().text()};
  GuestLink link;
  link.channel_ = std::make_unique<kp::GuestChannel>(std::move(*channel));
  link.channel_->set_guest_state(kp::GuestState::Connected);
  link.channel_->beat();
  return korvex::Ok{std::move(link)};
}

// Creates the host's end and marks it Ready before opening the guest's end by the same name. The
// link owns both ends, and standalone_ keeps update() from watching for a host that nobody runs.
korvex::Result<GuestLink, std::string> GuestLink::standalone(std::string_view game_id) {
  auto host = kp::Channel::create(standalone_name(game_id), game_id);
  if (!host) return korvex::Err{host.error().text()};
  host->set_host_state(kp::HostState::Ready);
  auto channel = kp::GuestChannel::open(host->name());
  if (!channel) return korvex::Err{channel.error().text()};
  GuestLink link;
  link.own_host_ = std::make_unique<kp::Channel>(std::move(*host));
  link.channel_ = std::make_unique<kp::GuestChannel>(std::move(*channel));
  link.channel_->set_guest_state(kp::GuestState::Connected);
  link.channel_->beat();
  link.standalone_ = true;
  return korvex::Ok{std::move(link)};
}

GuestLink::~GuestLink() {
  // A link that was moved from has no channel left and must not report Closed for the one that
  // took it over.
  if (!channel_) return;
  // One last try for queued messages; what the ring has no room for is lost with the queue.
  flush();
  channel_->set_guest_state(kp::GuestState::Closed);
}

std::vector<kp::Message> GuestLink::update() {
  std::vector<kp::Message> commands;
  channel_->beat();
  // At most one ring's worth per frame, so a host that writes without pause
  // cannot keep the frame from ending.
  for (std::uint32_t read = 0; read < kp::RING_SLOTS; ++read) {
    auto received = channel_->receive();
    if (!received) continue;  // skipped: a message that did not fit its kind, or a broken ring
    // A successful but empty receive means the ring is drained. A failed one, above, uses up a
    // turn of the loop and reading goes on.
    if (!*received) break;
    kp::Message& message = **received;
    if (message.get_if<kp::Sleep>() != nullptr) {
      sleeping_ = true;
      channel_->set_guest_state(kp::GuestState::Asleep);
    } else if (message.get_if<kp::Wake>() != nullptr) {
      sleeping_ = false;
      channel_->set_guest_state(kp::GuestState::Connected);
      channel_->forget_host_beat();
    } else if (auto* cap = message.get_if<kp::SetFrameCap>()) {
      frame_cap_ = std::isfinite(cap->fps) && cap->fps > 0 ? cap->fps : 0.0f;
    } else if (auto* scale = message.get_if<kp::SetResolutionScale>()) {
      // An unusable scale falls back to 1, so render_size() keeps the camera's own size.
      resolution_scale_ = std::isfinite(scale->scale) && scale->scale > 0 ? scale->scale : 1.0f;
    } else {
      commands.push_back(std::move(message));
    }
  }
  // Without this, messages left over from a full ring would wait for the next send().
  flush();
  // The first reason found is kept; later checks do not replace it.
  if (!standalone_ && !end_reason_) end_reason_ = watch_.check(*channel_);
  return commands;
}

std::pair<std::uint32_t, std::uint32_t> GuestLink::render_size() const {
  auto cam = camera();
  // One missing dimension discards both, so a camera's width is never paired with the default
  // height. At scale 0.5, a 1920 x 1080 camera gives 960 x 540, and no camera gives 640 x 360.
  if (!cam || cam->width == 0 || cam->height == 0) {
    return {scaled(DEFAULT_WIDTH, resolution_scale_), scaled(DEFAULT_HEIGHT, resolution_scale_)};
  }
  return {scaled(cam->width, resolution_scale_), scaled(cam->height, resolution_scale_)};
}

// Appends before flushing, so a new message cannot overtake older ones. When the queue is over its
// limit, the oldest messages are dropped.
void GuestLink::send(kp::Message message) {
  queue_.push_back(std::move(message));
  while (queue_.size() > MAX_QUEUED_MESSAGES) queue_.pop_front();
  flush();
}

void GuestLink::flush() {
  while (!queue_.empty()) {
    auto result = channel_->send(queue_.front());
    if (result == kp::ring::PushResult::Full) return;
    queue_.pop_front();  // sent, or too large for any ring
  }
}

void GuestLink::reply(std::uint64_t request_id, bool ok) {
  send(kp::ActionResult{.request_id = request_id, .ok = ok ? 1u : 0u});
}

void GuestLink::answer(std::uint64_t request_id, bool ok, std::string_view text) {
  kp::QueryReply reply;
  reply.request_id = request_id;
  reply.ok = ok ? 1 : 0;
  reply.text = std::string(kp::names::truncate_utf8(text, MAX_ANSWER_BYTES));
  send(std::move(reply));
}

void GuestLink::custom(std::string_view name, std::string_view data) {
  kp::Custom message;
  kp::names::write_fixed(message.name, name);
  kp::names::write_fixed(message.data, data);
  send(message);
}

void GuestLink::send_entities(std::vector<kp::EntityInfo> entities) {
  list_id_ += 1;
  // Rounds up: 130 entities give 193 / 64 = 3 parts of 64, 64 and 2. An empty list still sends one
  // empty part, which tells the host that there are no entities.
  std::size_t parts = std::max<std::size_t>(1, (entities.size() + ENTITIES_PER_PART - 1) / ENTITIES_PER_PART);
  for (std::size_t part = 0; part < parts; ++part) {
    kp::EntityList list;
    list.list_id = list_id_;
    list.part = static_cast<std::uint32_t>(part);
    list.part_count = static_cast<std::uint32_t>(parts);
    auto first = entities.begin() + static_cast<std::ptrdiff_t>(std::min(entities.size(), part * ENTITIES_PER_PART));
    auto last = entities.begin() +
                static_cast<std::ptrdiff_t>(std::min(entities.size(), (part + 1) * ENTITIES_PER_PART));
    list.entities.assign(first, last);
    send(std::move(list));
  }
}

// Answers how many chunks were handed to send(), not how many have reached the ring.
std::size_t GuestLink::send_triangles(const std::vector<kp::Triangle>& triangles) {
  auto chunks = chunk_triangles(triangles);
  std::size_t count = chunks.size();
  for (auto& chunk : chunks) send(std::move(chunk));
  return count;
}

// Written straight to the channel, past the message queue, so a full ring does not hold a pose
// back.
void GuestLink::set_pose(std::uint64_t game_pose_id, const kp::Transform& transform) {
  kp::Pose pose{};
  pose.pose_id = ++pose_id_;
  pose.game_pose_id = game_pose_id;
  pose.transform = transform;
  channel_->write_pose(pose);
}

// Replaces the caller's kind and generation and clears the CPU flag. The buffers are reset before
// the new description is written, so that the new generation does not start with the old one's
// buffer states.
std::uint32_t GuestLink::set_layer(kp::LayerDesc desc) {
  generation_ += 1;
  desc.kind = 1;
  desc.generation = generation_;
  desc.flags &= ~kp::LayerFlags::CPU;
  kp::layers::reset_layer(channel_->layer_buffers(), 0);
  kp::LayerSet set{};
  set.layers[0] = desc;
  channel_->write_layer_set(set);
  return generation_;
}

std::optional<std::uint32_t> GuestLink::acquire_buffer() {
  return kp::layers::acquire_write_buffer(channel_->layer_buffers(), 0, PICTURE_BUFFERS);
}

// Stamps the picture with the current generation, so a buffer drawn before a set_layer() call must
// not be published after it.
void GuestLink::publish_buffer(std::uint32_t index, std::uint64_t ready_value, std::uint64_t camera_id) {
  frame_id_ += 1;
  kp::layers::publish_buffer(channel_->layer_buffers(), 0, index,
                             {.frame_id = frame_id_, .ready_value = ready_value, .camera_id = camera_id,
                              .generation = generation_});
}

}  // namespace korvex_mock_guest
