// Audio sessions of the test's own making: processes with sessions on devices,
// each with a volume, a mute flag and channels, and calls that can be made to fail.
#pragma once

#include "korvex/platform/fail.hpp"
#include "korvex/platform/sound/sound.hpp"

#include <map>
#include <mutex>
#include <vector>

namespace korvex_platform::testing {

struct FakeSession {
  std::uint32_t pid = 0;
  float volume = 1;
  bool muted = false;
  std::vector<float> channels{1, 1};  // none: the session has no channel interface
  bool has_channels = true;
  bool fail_set_volume = false;
};

class FakeSessions final : public AudioSessions {
 public:
  // Devices in order, each with its sessions in order.
  std::vector<std::vector<FakeSession>> devices{{}};
  std::vector<process::ProcessEntry> processes;
  mutable std::mutex lock;

  korvex::Result<std::vector<process::ProcessEntry>, WindowsError> snapshot() override {
    std::lock_guard guard(lock);
    return processes;
  }

  korvex::Result<void, WindowsError> walk(const std::unordered_set<std::uint32_t>& tree, const Visit& visit) override {
    std::lock_guard guard(lock);
    for (auto& device : devices) {
      for (auto& session : device) {
        if (tree.count(session.pid) == 0) continue;
        Adapter adapter(session);
        auto go_on = visit(adapter);
        if (!go_on) return fail(go_on.error());
        if (!*go_on) return korvex::ok();
      }
    }
    return korvex::ok();
  }

  // The first session of a process (copy), for checks.
  FakeSession first_of(std::uint32_t pid) const {
    std::lock_guard guard(lock);
    for (auto& device : devices) {
      for (auto& session : device) {
        if (session.pid == pid) return session;
      }
    }
    return FakeSession{};
  }

  void add(std::uint32_t pid, float volume, std::size_t device = 0) {
    std::lock_guard guard(lock);
    if (devices.size() <= device) devices.resize(device + 1);
    FakeSession session;
    session.pid = pid;
    session.volume = volume;
    devices[device].push_back(session);
  }

 private:
  class Adapter final : public AudioSession {
   public:
    explicit Adapter(FakeSession& s) : s_(s) {}
    korvex::Result<float, WindowsError> master_volume() override { return s_.volume; }
    korvex::Result<bool, WindowsError> muted() override { return s_.muted; }
    korvex::Result<void, WindowsError> set_master_volume(float v) override {
      if (s_.fail_set_volume) return fail(WindowsError{0x88890004, std::nullopt});  // device invalidated
      s_.volume = v;
      return korvex::ok();
    }
    korvex::Result<void, WindowsError> set_muted(bool m) override {
      s_.muted = m;
      return korvex::ok();
    }
    bool has_channels() const override { return s_.has_channels; }
    korvex::Result<std::uint32_t, WindowsError> channel_count() override {
      return static_cast<std::uint32_t>(s_.channels.size());
    }
    korvex::Result<float, WindowsError> channel_volume(std::uint32_t i) override { return s_.channels.at(i); }
    korvex::Result<void, WindowsError> set_channel_volume(std::uint32_t i, float v) override {
      s_.channels.at(i) = v;
      return korvex::ok();
    }

   private:
    FakeSession& s_;
  };
};

}  // namespace korvex_platform::testing
