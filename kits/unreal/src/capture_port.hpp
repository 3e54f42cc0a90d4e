// The frame capture's view of the kit's link: the connection count of a
// KitLink and its channel slot, used under the slot's lock. The first connect
// hands the capture the port of the process's link (process_link.cpp); until
// then the capture sees no link and skips its copies without counting them.
#pragma once

#include <cstdint>

#include "korvex/unreal/capture/kit_services.hpp"
#include "link.hpp"

namespace korvex_unreal {

class CapturePort final : public capture::LinkPort {
 public:
  explicit CapturePort(KitLink& link) : link_(link) {}

  std::uint64_t connection_count() const override;
  // The work sees the channel, or null while the slot is empty.
  void with_channel(capture::ChannelWork& work) override;

 private:
  KitLink& link_;
};

// Gives the capture the port of `link` (which lives until the process ends).
void attach_capture(KitLink& link);

}  // namespace korvex_unreal
