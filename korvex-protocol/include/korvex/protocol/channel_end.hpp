// What both ends of a channel share: the one mapping and its layout, the
// layer buffer table, and the two message rings, of which an end sends on one
// and receives on the other (the host sends host-to-guest, the guest
// guest-to-host). Channel (the host's end) and GuestChannel (the guest's) add
// the header words and blocks each side writes or reads.
//
//   channel.send(message);       // onto this end's outgoing ring
//   auto m = channel.receive();  // from the incoming one: an error, none or a Message
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "korvex/protocol/layout.hpp"
#include "korvex/protocol/messages.hpp"
#include "korvex/protocol/ring.hpp"
#include "korvex/protocol/shm.hpp"

namespace korvex_protocol {

class ChannelEnd {
 public:
  // The raw layout: whoever reads or writes through it (or through the
  // accessors below that hand out parts of it) does so inside a GuardedAccess
  // over memory(). The operations of the channel classes guard themselves.
  ChannelLayout& layout() const noexcept { return *reinterpret_cast<ChannelLayout*>(memory_.data()); }
  const SharedMemory& memory() const noexcept { return memory_; }
  const std::string& name() const noexcept { return memory_.name(); }
  // Ok while the mapping holds; Shrunk once the other side cut it short under
  // one of the operations. A broken channel's reads answer nothing (0, none,
  // Empty, Broken) and its writes go nowhere, until it is dropped.
  korvex::Result<void, ProtocolError> intact() const { return memory_.intact(); }

  LayerBufferTable& layer_buffers() const noexcept { return layout().layer_buffers; }
  Ring& host_to_guest() const noexcept { return layout().host_to_guest; }
  Ring& guest_to_host() const noexcept { return layout().guest_to_host; }

  // One message onto this side's outgoing ring: Sent, Full (dropped counted,
  // nothing written), TooLarge (nothing written or counted) or Broken.
  ring::PushResult send(const Message& message);
  // One message from the incoming ring: nothing waiting, a Message, or an
  // error (the mapping's own once it broke).
  korvex::Result<std::optional<Message>, MessageError> receive();
  ring::PushResult send_bytes(std::uint32_t kind, std::span<const std::uint8_t> bytes) noexcept;
  // One message from the incoming ring into `bytes`.
  ring::ReadStatus receive_bytes(std::uint32_t& kind, std::vector<std::uint8_t>& bytes);

 protected:
  enum class Side { host, guest };
  ChannelEnd(SharedMemory memory, Side side) : memory_(std::move(memory)), side_(side) {}

  SharedMemory memory_;

 private:
  Ring& outgoing() const noexcept { return side_ == Side::host ? host_to_guest() : guest_to_host(); }
  Ring& incoming() const noexcept { return side_ == Side::host ? guest_to_host() : host_to_guest(); }

  Side side_;
};

}  // namespace korvex_protocol
