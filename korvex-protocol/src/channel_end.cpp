// The messages of either end of a channel, each push and read inside a
// GuardedAccess (channel_access.hpp): the other side can cut the mapping
// short, and a broken channel answers Broken or the mapping's error.
#include "korvex/protocol/channel_end.hpp"

#include "channel_access.hpp"

namespace korvex_protocol {

namespace access = channel_access;

ring::PushResult ChannelEnd::send(const Message& message) { return access::push(memory_, outgoing(), message); }

korvex::Result<std::optional<Message>, MessageError> ChannelEnd::receive() { return access::read(memory_, incoming()); }

ring::PushResult ChannelEnd::send_bytes(std::uint32_t kind, std::span<const std::uint8_t> bytes) noexcept {
  return access::push_bytes(memory_, outgoing(), kind, bytes);
}

ring::ReadStatus ChannelEnd::receive_bytes(std::uint32_t& kind, std::vector<std::uint8_t>& bytes) {
  return access::read_into(memory_, incoming(), kind, bytes);
}

}  // namespace korvex_protocol
