// A guest link in a test: its owner and its guest's process are fakes that
// keep what the link told them, its clock moves by hand, and its guest is a
// real guest channel in the same process, claimed through a discovery table
// of the test program's own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "korvex/host/guest_link.hpp"
#include "korvex/protocol/discovery.hpp"
#include "korvex/protocol/guest_channel.hpp"
#include "korvex/base/system.hpp"
#include "korvex/testing/environment.hpp"

namespace korvex_host::testing {

namespace kp = korvex_protocol;

// The discovery table's name for this test program.
inline const std::string& discovery_name() {
  static const std::string name =
      "Local\\KorvexHostTest_Discovery_" + std::to_string(korvex_base::system::current_process_id());
  return name;
}

// Once per program: a discovery table of its own, and a user data folder of
// its own for the sound mixer.
inline void prepare_host() {
  static const bool prepared = [] {
    kp::HostDiscovery::instance().set_name(discovery_name());
    const auto folder = std::filesystem::temp_directory_path() /
                        ("korvex_host_test_" + std::to_string(korvex_base::system::current_process_id()));
    std::filesystem::create_directories(folder);
    // Kept for the whole program; it gives the variable back at exit.
    static korvex_testing::ScopedVariable local("LOCALAPPDATA", folder.string());
    return true;
  }();
  (void)prepared;
}

class FakeOwner final : public LinkOwner {
 public:
  void line(LineKind kind, const std::string& text) override { lines.push_back({kind, text}); }
  void status_changed(const std::string& status) override { statuses.push_back(status); }
  std::optional<korvex_core::manifest::AntiCheat> anticheat() override { return rule; }
  std::optional<std::string> settings() override {
    ++settings_asked;
    return settings_text;
  }
  void guest_changed() override { calls.push_back("guest_changed"); }
  void guest_stopped() override { calls.push_back("guest_stopped"); }
  bool takes_collision() override { return takes; }
  void message_taken(const GuestLink::Received&) override { ++taken; }
  ChunkIntake collision_chunk(const kp::CollisionChunk& chunk) override {
    calls.push_back("collision_chunk");
    chunks_at.push_back(chunk.chunk_x);
    return chunk_answer;
  }
  ListIntake entity_list(const kp::EntityList& list, korvex_core::entity::EntityListAssembler&) override {
    calls.push_back("entity_list " + std::to_string(list.list_id));
    return list_answer;
  }
  bool feeds_collision() override { return feeds; }
  // Keeps where the consumer stood and how many chunks its window held, then
  // "sends" one more chunk.
  uint64_t feed_collision(korvex_core::Vec3 position, korvex_core::collision::ChunkWindow& window,
                          GuestLink&) override {
    fed_at.push_back(position);
    window_sizes.push_back(window.loaded.size());
    window.loaded[korvex_core::collision::ChunkKey{int32_t(fed_at.size()), 0, 0}] = 1;
    return 2;
  }
  void remove_sources() override { calls.push_back("remove_sources"); }
  void mesh_part(const kp::MeshPart& part) override { calls.push_back("mesh_part " + std::to_string(part.mesh)); }
  void mesh_texture(const kp::MeshTexture& texture) override {
    calls.push_back("mesh_texture " + std::to_string(texture.texture));
  }
  void mesh_lights(const kp::MeshLights& lights) override {
    calls.push_back("mesh_lights " + std::to_string(lights.mesh));
  }
  void mesh_clear() override { calls.push_back("mesh_clear"); }

  // The lines of one kind.
  std::vector<std::string> lines_of(LineKind kind) const {
    std::vector<std::string> out;
    for (auto& [k, text] : lines)
      if (k == kind) out.push_back(text);
    return out;
  }

  struct Line {
    LineKind kind;
    std::string text;
  };
  std::vector<Line> lines;
  std::vector<std::string> statuses;
  std::vector<std::string> calls;
  std::vector<korvex_core::Vec3> fed_at;
  std::vector<int32_t> chunks_at;  // each chunk's x, as the owner was handed it
  int taken = 0;                   // results handed to message_taken
  std::vector<size_t> window_sizes;
  std::optional<korvex_core::manifest::AntiCheat> rule;
  std::optional<std::string> settings_text;
  int settings_asked = 0;
  bool takes = true;
  ChunkIntake chunk_answer = ChunkIntake::stored;
  ListIntake list_answer = ListIntake::applied;
  bool feeds = false;
};

class FakeProcesses final : public ProcessControl {
 public:
  std::optional<std::string> suspend(uint32_t pid) override {
    done.push_back("suspend " + std::to_string(pid));
    return refuse;
  }
  std::optional<std::string> resume(uint32_t pid) override {
    done.push_back("resume " + std::to_string(pid));
    return refuse;
  }
  std::optional<std::string> set_priority(uint32_t pid, bool low) override {
    done.push_back("priority " + std::to_string(pid) + (low ? " low" : " normal"));
    return refuse;
  }
  std::optional<std::string> set_eco_qos(uint32_t pid, bool on) override {
    done.push_back("eco " + std::to_string(pid) + (on ? " on" : " off"));
    return refuse;
  }
  bool is_alive(uint32_t pid) override {
    ++alive_checks;
    return !dead.count(pid);
  }
  std::vector<std::string> running_names() override { return running; }
  std::vector<std::string> module_names(uint32_t) override { return modules; }
  std::optional<ProcessStamp> stamp(uint32_t pid) override {
    if (pid == 0 || dead.count(pid)) return std::nullopt;
    return ProcessStamp{pid, started.count(pid) ? started.at(pid) : 1};
  }
  korvex::Result<bool, std::string> holds_mapping(uint32_t pid, const std::string& mapping_name) override {
    asked_holds.push_back(pid);
    mapping_asked = mapping_name;
    if (cant_tell) return korvex::Err<std::string>{*cant_tell};
    return !strangers.count(pid);
  }
  bool descends_from(uint32_t pid, const ProcessStamp& ancestor) override {
    ancestors_asked.push_back(ancestor);
    return descendants.count(pid) && ancestor.pid == launcher;
  }

  std::vector<std::string> done;
  std::optional<std::string> refuse;
  std::set<uint32_t> dead;
  int alive_checks = 0;
  std::vector<std::string> running;
  std::vector<std::string> modules;
  // Whose process it is: by default every process holds the channel.
  std::map<uint32_t, uint64_t> started;  // a process's start; 1 when not given
  std::set<uint32_t> strangers;          // processes that don't hold it
  std::optional<std::string> cant_tell;  // holding can't be told, for this reason
  std::set<uint32_t> descendants;        // processes that descend from `launcher`
  uint32_t launcher = 0;
  std::vector<uint32_t> asked_holds;
  std::string mapping_asked;
  std::vector<ProcessStamp> ancestors_asked;
};

// The guest's side: a guest channel in this process (its process id is the test's own).
class TestGuest {
 public:
  static std::optional<TestGuest> connect(const std::string& game_id) {
    auto claimed = kp::Discovery::claim(discovery_name(), game_id);
    if (!claimed) return std::nullopt;
    auto channel = kp::GuestChannel::open(*claimed);
    if (!channel) return std::nullopt;
    return TestGuest(std::move(*channel));
  }

  kp::GuestChannel& channel() { return channel_; }
  void beat() { channel_.beat(); }
  void send(const kp::Message& message) { ASSERT_EQ(channel_.send(message), kp::ring::PushResult::Sent); }
  // Everything the host sent since the last call.
  std::vector<kp::Message> received() {
    std::vector<kp::Message> out;
    for (;;) {
      auto result = channel_.receive();
      if (!result || !*result) break;
      out.push_back(std::move(**result));
    }
    return out;
  }

 private:
  explicit TestGuest(kp::GuestChannel channel) : channel_(std::move(channel)) {}
  kp::GuestChannel channel_;
};

// A link waiting for its guest, and the way to connect one.
class LinkTest : public ::testing::Test {
 protected:
  static constexpr const char* GAME = "host.test";

  void SetUp() override {
    prepare_host();
    link.set_game_id(GAME);
    ASSERT_EQ(link.open(7, 0), std::nullopt);
    link.wait_for_guest();
  }
  void TearDown() override { link.close(); }

  // A guest claims the offer and beats; one frame sees it.
  void connect() {
    guest = TestGuest::connect(GAME);
    ASSERT_TRUE(guest.has_value());
    guest->beat();
    frame();
    ASSERT_EQ(link.state(), LinkState::connected);
  }
  void frame(const std::optional<kp::Camera>& camera = std::nullopt) { link.frame(camera, true); }
  std::string connected_status() const {
    return "Connected to host.test (pid " + std::to_string(korvex_base::system::current_process_id()) + ")";
  }

  FakeOwner owner;
  FakeProcesses processes;
  ManualClock clock;
  GuestLink link{owner, clock, processes};
  std::optional<TestGuest> guest;
};

}  // namespace korvex_host::testing
