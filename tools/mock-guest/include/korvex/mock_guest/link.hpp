// The test guest's connection to its host, over the protocol's guest side:
// claim the host's offer (or make a channel of its own), read the host's
// commands, answer them, announce the layer and publish its buffers, report
// pose, entities and messages, and notice when the host goes.
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "korvex/protocol/channel.hpp"
#include "korvex/protocol/guest_channel.hpp"
#include "korvex/protocol/messages.hpp"
#include "korvex/result.hpp"

namespace korvex_mock_guest {

// Messages that wait for room in the ring; older ones give way when nobody
// reads the ring (a standalone channel), so memory stays bounded.
inline constexpr std::size_t MAX_QUEUED_MESSAGES = 4096;
inline constexpr std::uint32_t PICTURE_BUFFERS = 3;

class GuestLink {
 public:
  // One attempt: claim the host's offer for `game_id` in the discovery table
  // and open the channel it names.
  static korvex::Result<GuestLink, std::string> try_connect(std::string_view discovery, std::string_view game_id);
  // A channel of this program's own, "Local\Korvex_Standalone_{game id}_{pid}",
  // host and guest at once, so that the frame loop runs without a host.
  static korvex::Result<GuestLink, std::string> standalone(std::string_view game_id);

  GuestLink(GuestLink&&) noexcept = default;
  GuestLink& operator=(GuestLink&&) noexcept = default;
  // Sends what is still queued as far as the ring takes it and tells the host
  // that the guest is gone.
  ~GuestLink();

  std::string channel_name() const { return channel_->game_id(); }
  korvex_protocol::GuestChannel& channel() { return *channel_; }

  // Reads the host's messages: sleep, wake, frame cap and resolution scale are
  // kept here; every other command is returned in order. Beats, flushes the
  // queue and judges the host.
  std::vector<korvex_protocol::Message> update();
  const std::optional<std::string>& end_reason() const { return end_reason_; }
  bool sleeping() const { return sleeping_; }
  float frame_cap() const { return frame_cap_; }

  std::optional<korvex_protocol::Camera> camera() const { return channel_->read_camera(); }
  std::optional<korvex_protocol::InputState> input() const { return channel_->read_input(); }
  // The host camera's size times the resolution scale, else 1280 x 720.
  std::pair<std::uint32_t, std::uint32_t> render_size() const;
  std::uint32_t adapter_low() const { return channel_->adapter_luid_low(); }
  std::int32_t adapter_high() const { return channel_->adapter_luid_high(); }

  void reply(std::uint64_t request_id, bool ok);
  void answer(std::uint64_t request_id, bool ok, std::string_view text);
  void custom(std::string_view name, std::string_view data);
  void send_entities(std::vector<korvex_protocol::EntityInfo> entities);
  // Sends the triangles cut into the chunk grid; answers the number of chunk messages.
  std::size_t send_triangles(const std::vector<korvex_protocol::Triangle>& triangles);
  void set_pose(std::uint64_t game_pose_id, const korvex_protocol::Transform& transform);

  // Announces layer 0 with `desc` under this link's next generation (returned).
  std::uint32_t set_layer(korvex_protocol::LayerDesc desc);
  std::optional<std::uint32_t> acquire_buffer();
  void publish_buffer(std::uint32_t index, std::uint64_t ready_value, std::uint64_t camera_id);

 private:
  GuestLink() = default;
  void send(korvex_protocol::Message message);
  void flush();

  // Held by pointer so that a moved-from link owns nothing and does nothing when dropped.
  std::unique_ptr<korvex_protocol::Channel> own_host_;  // standalone: the host side kept open
  std::unique_ptr<korvex_protocol::GuestChannel> channel_;
  korvex_protocol::HostWatch watch_;
  std::deque<korvex_protocol::Message> queue_;
  std::optional<std::string> end_reason_;
  bool standalone_ = false;
  bool sleeping_ = false;
  float frame_cap_ = 0.0f;
  float resolution_scale_ = 1.0f;
  std::uint32_t generation_ = 0;
  std::uint64_t frame_id_ = 0;
  std::uint64_t pose_id_ = 0;
  std::uint64_t list_id_ = 0;
};

}  // namespace korvex_mock_guest
