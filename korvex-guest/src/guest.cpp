// The connection: claim, open, keep alive, read the host's commands, judge
// whether the host still answers. Every access to the host's channel runs
// guarded (the channel's own operations, and the layer table's below): a
// channel cut short ends the connection with the mapping's error as reason.
#include "korvex/guest/guest.hpp"

#include <cmath>
#include <cstring>
#include <thread>

#include "korvex/guest/texts.hpp"
#include "korvex/protocol/discovery.hpp"
#include "korvex/protocol/names.hpp"

namespace korvex_guest {

using namespace korvex_protocol;

namespace {
constexpr auto RETRY_PAUSE = std::chrono::milliseconds(250);
}  // namespace

GuestConfig GuestConfig::make(std::string_view game_id) {
  return GuestConfig{std::string(game_id), std::string(names::DISCOVERY_NAME), std::nullopt};
}

Guest::Guest(GuestChannel channel, std::string game_id)
    : channel_(std::make_unique<GuestChannel>(std::move(channel))), channel_game_id_(std::move(game_id)) {}

korvex::Result<Guest, std::string> Guest::try_connect(const GuestConfig& config) {
  auto name = Discovery::claim(config.discovery_name, config.game_id);
  if (!name) return korvex::Err{name.error().text()};
  auto channel = GuestChannel::open(*name);
  if (!channel) return korvex::Err{channel.error().text()};
  channel->set_guest_state(GuestState::Connected);
  channel->beat();
  std::string game_id = channel->game_id();
  return Guest(std::move(*channel), std::move(game_id));
}

korvex::Result<Guest, std::string> Guest::on_own_channel(std::string_view channel_name, std::string_view game_id) {
  auto host = Channel::create(channel_name, game_id);
  if (!host) return korvex::Err{host.error().text()};
  host->set_host_state(HostState::Ready);
  auto channel = GuestChannel::open(host->name());
  if (!channel) return korvex::Err{channel.error().text()};
  channel->set_guest_state(GuestState::Connected);
  channel->beat();
  std::string read_back = channel->game_id();
  Guest guest(std::move(*channel), std::move(read_back));
  guest.own_host_ = std::make_unique<Channel>(std::move(*host));
  return guest;
}

korvex::Result<Guest, std::string> Guest::connect(const GuestConfig& config) {
  const auto start = Clock::now();
  for (;;) {
    auto guest = try_connect(config);
    if (guest) return guest;
    if (config.wait_limit && Clock::now() - start > *config.wait_limit) {
      return korvex::Err{texts::gave_up(config.game_id, guest.error())};
    }
    std::this_thread::sleep_for(RETRY_PAUSE);
  }
}

Guest::~Guest() {
  if (!channel_) return;
  flush_queue();
  channel_->set_guest_state(GuestState::Closed);
}

std::optional<HostCommand> Guest::apply(Message message) {
  auto& v = message.variant();
  if (std::holds_alternative<korvex_protocol::Sleep>(v)) {
    asleep_ = true;
    channel_->set_guest_state(GuestState::Asleep);
    return command::Sleep{};
  }
  if (std::holds_alternative<korvex_protocol::Wake>(v)) {
    asleep_ = false;
    channel_->forget_host_beat();
    channel_->set_guest_state(GuestState::Connected);
    return command::Wake{};
  }
  if (auto* cap = std::get_if<SetFrameCap>(&v)) {
    if (cap->fps > 0)
      frame_cap_ = cap->fps;
    else
      frame_cap_.reset();
    return std::nullopt;
  }
  if (auto* scale = std::get_if<SetResolutionScale>(&v)) {
    float s = scale->scale;
    if (!std::isnan(s)) s = std::fmin(std::fmax(s, MIN_RESOLUTION_SCALE), MAX_RESOLUTION_SCALE);
    resolution_scale_ = s;
    return std::nullopt;
  }
  if (auto* spawn = std::get_if<korvex_protocol::Spawn>(&v)) {
    return command::Spawn{names::read_fixed(spawn->kind), spawn->request_id, spawn->transform};
  }
  if (auto* action = std::get_if<korvex_protocol::Action>(&v)) {
    command::Action out{names::read_fixed(action->action), action->request_id, action->entity, {}};
    std::memcpy(out.args.data(), action->args.data(), out.args.size());
    return out;
  }
  if (auto* teleport = std::get_if<korvex_protocol::Teleport>(&v)) {
    return command::Teleport{teleport->request_id, teleport->transform};
  }
  if (auto* query = std::get_if<korvex_protocol::Query>(&v)) {
    return command::Query{text_from_bytes(query->text), query->request_id};
  }
  if (auto* chunk = std::get_if<CollisionChunk>(&v)) {
    return command::Collision{std::move(chunk->triangles), {chunk->chunk_x, chunk->chunk_y, chunk->chunk_z}};
  }
  return command::Other{std::move(message)};
}

std::vector<HostCommand> Guest::update_at(Clock::time_point now) {
  channel_->beat();
  flush_queue();

  std::vector<HostCommand> commands;
  // Every message takes at least one slot, so this reads at most what the ring holds
  // even while the host keeps writing.
  for (std::uint32_t reads = 0; reads <= RING_SLOTS; ++reads) {
    auto read = channel_->receive();
    if (!read && read.error().mapping_error()) break;  // the channel was cut short: the watch ends it
    if (!read) continue;                               // corrupt ring (already skipped) or a badly sized message
    if (!*read) break;
    if (auto command = apply(std::move(**read))) commands.push_back(std::move(*command));
  }

  // Once ended, nothing more is judged: the first reason stays.
  if (!end_reason_) end_reason_ = host_watch_.check(*channel_, now);
  return commands;
}

}  // namespace korvex_guest
