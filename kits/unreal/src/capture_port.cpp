// The capture's port over KitLink: the slot's lock is held for the whole of
// the capture's work (a lock guard inside Poisonable::use, released however
// the work ends), so the link thread never closes a channel the capture is
// copying into. The slot is used even when poisoned, as every user of it does.
#include "capture_port.hpp"

#include <optional>

namespace korvex_unreal {

std::uint64_t CapturePort::connection_count() const { return link_.connections.load(); }

void CapturePort::with_channel(capture::ChannelWork& work) {
  link_.channel.use(
      [&](std::optional<korvex_protocol::GuestChannel>& slot, bool) { work.run(slot ? &*slot : nullptr); });
}

void attach_capture(KitLink& link) {
  capture::set_link_port(new CapturePort(link));  // lives as long as the link: until the process ends
}

}  // namespace korvex_unreal
