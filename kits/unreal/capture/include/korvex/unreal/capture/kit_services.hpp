// What the frame capture needs of the rest of the kit, each behind a small
// interface the kit's spine fills in: its link to the host (whether it exists,
// its connection count, its channel slot under the slot's lock), its debug
// switches (debug.txt), and the graphics runtime of the process (which
// runtimes are loaded, the one-time hook installs, the GPU work of each side).
// Until the kit sets them there is no link, every switch is off, and the
// platform is this build's own (the Direct3D one on Windows; none on Linux).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "korvex/protocol/guest_channel.hpp"
#include "korvex/result.hpp"

namespace korvex_unreal::capture {

class Gpu12;
class Gpu11;

// Work done on the channel while the channel slot's lock is held; the
// channel is null when the slot holds none.
class ChannelWork {
 public:
  virtual void run(korvex_protocol::GuestChannel* channel) = 0;

 protected:
  ~ChannelWork() = default;
};

// The kit's link to the host (KitLink).
class LinkPort {
 public:
  virtual ~LinkPort() = default;
  // Raised by one each time the link opens a channel; 0 before the first.
  virtual std::uint64_t connection_count() const = 0;
  // Takes the channel slot's lock, runs the work, releases the lock.
  virtual void with_channel(ChannelWork& work) = 0;
};

// The graphics runtime of the process.
class Platform {
 public:
  virtual ~Platform() = default;
  // Whether the runtime's library ("d3d12.dll", "d3d11.dll") is loaded.
  virtual bool runtime_loaded(std::string_view library) = 0;
  virtual korvex::Result<void, std::string> install_d3d12() = 0;
  virtual korvex::Result<void, std::string> install_d3d11() = 0;
  virtual Gpu12& gpu12() = 0;
  virtual Gpu11& gpu11() = 0;
};

using SwitchQuery = bool (*)(std::string_view name);

// Null link: no KitLink yet. Null platform: this build's own.
void set_link_port(LinkPort* link) noexcept;
void set_debug_switches(SwitchQuery query) noexcept;
void set_platform(Platform* platform) noexcept;

// ---- used by the capture ----
LinkPort* link_port() noexcept;
bool debug_switch(std::string_view name);
Platform& platform();
Platform& native_platform();  // this build's own (src/win/ or src/posix/)

}  // namespace korvex_unreal::capture
