// The kit and its frame capture joined: the Lua functions arm the capture and
// report its state and statistics, the capture's lines land in the kit's log,
// its copies reach the kit's channel slot under the slot's lock (released
// however the work ends), and it asks debug.txt beside the kit for its
// switches. The capture runs on a platform of the test's own that says
// Direct3D 12 is loaded; the GPU refuses its shared textures, so a copy that
// gets as far as the GPU shows in the log.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <variant>
#include <vector>

#include "capture_port.hpp"
#include "korvex/base/system.hpp"
#include "korvex/protocol/channel.hpp"
#include "korvex/testing/eventually.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/unreal/capture/capture.hpp"
#include "korvex/unreal/capture/gpu.hpp"
#include "korvex/unreal/capture/kit_services.hpp"
#include "korvex/unreal/capture/testing.hpp"
#include "korvex/unreal/exports.h"
#include "link.hpp"
#include "log.hpp"
#include "ue4ss/cpp_user_mod_base.hpp"

// Drives the capture by hand: the tests report texture creations, barriers and submissions to it,
// then read the outcome from the kit's statistics and log file. Fakes stand in for the platform,
// the GPU and the Lua state, so the game's objects need be no more than distinct addresses. The
// capture's state, the kit folder, the platform and the link port belong to the process, so the
// fixture sets them up before each test and takes the pointers back afterwards. Order matters
// within a test: targets are expected first, then created, then drawn and submitted.
extern "C" RC::CppUserModBase* start_mod();
extern "C" void uninstall_mod(RC::CppUserModBase* mod);

namespace korvex_unreal {
namespace {

namespace kp = korvex_protocol;

// Direct3D 12 resource state bits, used as the state after each barrier in frame() and as the
// initial state of each created target.
constexpr std::uint32_t RT = 0x4, SRV = 0x80, DEPTH_WRITE = 0x10;
// One text for each refusal, so the channel test can look for it at the end of the capture's log
// line and know the fake's error was passed on whole.
constexpr const char* NO_SHARED = "no shared textures in this test";

// The Lua state as the kit's functions see it: number arguments taken from
// the bottom, results pushed in order.
class FakeLua final : public RC::LuaMadeSimple::Lua {
 public:
  using Value = std::variant<std::monostate, double, std::string>;

  // Runs a registered function with args as its whole stack and returns what it pushed, a nil as
  // std::monostate. An unknown name fails the test but returns an empty list, so the caller must
  // check the size before it indexes the result.
  std::vector<Value> call(const std::string& name, std::vector<double> args = {}) {
    args_ = std::move(args);
    // Results of the previous call have to go, or the count the function returns would be compared
    // with both calls' pushes.
    results_.clear();
    const auto found = functions_.find(name);
    EXPECT_NE(found, functions_.end()) << name << " isn't registered";
    if (found == functions_.end()) return {};
    const int count = found->second(*this);
    EXPECT_EQ(count, static_cast<int>(results_.size())) << name;
    return results_;
  }

  int get_stack_size() const override { return static_cast<int>(args_.size()); }
  // Indexes start at 1 and count what is still unread, because take() shrinks the stack. With
  // {64.9, 32}, is_number(2) is true at first; once both are read, is_number(1) is false, which is
  // how a left-out argument looks.
  bool is_number(int index) const override { return static_cast<int>(args_.size()) >= index; }
  bool is_string(int) const override { return false; }
  double get_number() const override { return take(); }
  bool get_bool() const override { return take() != 0; }
  std::string_view get_string() const override { return {}; }
  // A default-made Value holds its first alternative, std::monostate, so this pushes the nil.
  void set_nil() const override { results_.emplace_back(); }
  void set_number(double value) const override { results_.emplace_back(value); }
  void set_string(std::string_view value) const override { results_.emplace_back(std::string(value)); }
  void register_function(std::string_view name, RC::LuaMadeSimple::LuaFunction function) const override {
    functions_[std::string(name)] = function;
  }

 private:
  // Reading consumes the argument, so the order of the getters decides which value each receives.
  // An empty stack gives 0 instead of failing.
  double take() const {
    if (args_.empty()) return 0;
    const double value = args_.front();
    args_.erase(args_.begin());
    return value;
  }

  // The Lua interface declares its getters, setters and registration const, yet all of them change
  // this state, hence mutable.
  mutable std::vector<double> args_;
  mutable std::vector<Value> results_;
  mutable std::map<std::string, RC::LuaMadeSimple::LuaFunction> functions_;
};

class RefusingGpu12 final : public capture::Gpu12 {
 public:
  // The answer doesn't look at the pointer, which here is the address of an int in the fixture.
  capture::QueueKind queue_kind(void*) override { return capture::QueueKind::Direct; }
  korvex::Result<std::unique_ptr<capture::SharedSet12>, std::string> create_shared(void*, std::uint32_t, std::uint32_t,
                                                                                   std::uint32_t,
                                                                                   const std::string&) override {
    // Counted before either way out, so asked includes the call that throws as well as those that
    // are refused.
    asked.fetch_add(1);
    // The exchange clears the flag as it reads it: one call throws and the next is refused in the
    // ordinary way.
    if (throw_next.exchange(false)) throw std::runtime_error("out of luck");
    return korvex::Err{std::string(NO_SHARED)};
  }
  void release(void*) override {}

  std::atomic<int> asked{0};
  std::atomic<bool> throw_next{false};
};

// Fills the platform's Direct3D 11 side. Its fallible calls all answer with an error, so no
// texture, device or context ever comes from it.
class UnusedGpu11 final : public capture::Gpu11 {
 public:
  void add_ref(void*) override {}
  void release(void*) override {}
  korvex::Result<void*, std::string> device_of(void*) override { return korvex::Err{std::string(NO_SHARED)}; }
  capture::TextureInfo11 describe(void*) override { return {}; }
  korvex::Result<std::unique_ptr<capture::SharedSet11>, std::string> create_shared(void*, std::uint32_t, std::uint32_t,
                                                                                   const std::string&) override {
    return korvex::Err{std::string(NO_SHARED)};
  }
  korvex::Result<void*, std::string> immediate_context(void*) override { return korvex::Err{std::string(NO_SHARED)}; }
};

// A process with Direct3D 12 loaded, whose installs succeed.
class Direct3D12Here final : public capture::Platform {
 public:
  bool runtime_loaded(std::string_view library) override { return library == "d3d12.dll"; }
  korvex::Result<void, std::string> install_d3d12() override { return korvex::ok(); }
  korvex::Result<void, std::string> install_d3d11() override { return korvex::Err{std::string(NO_SHARED)}; }
  capture::Gpu12& gpu12() override { return gpu12_; }
  capture::Gpu11& gpu11() override { return gpu11_; }

  // Public so that a test can read asked and set throw_next while the capture works through the
  // same object.
  RefusingGpu12 gpu12_;
  UnusedGpu11 gpu11_;
};

// Takes the place of the game's own submission, which the capture is handed along with the lists;
// there is no GPU work to pass on.
struct GameSubmission final : capture::Submission {
  void submit() override {}
};

class KitCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    // One folder for every test of the program: the kit reads debug.txt once per process.
    folder_ = korvex_testing::scratch_folder("kit_capture");
    // Written in binary so the stray spaces and the mixed line ends reach the parser as they
    // stand; the last test relies on both names being found in spite of them.
    std::ofstream(folder_ / "debug.txt", std::ios::binary) << "  no_texture11 \r\nno_present11\n";
    set_kit_folder_for_tests(folder_);
    capture::reset_capture12_for_tests();
    capture11::reset_capture11_for_tests();
    capture::set_platform(&platform_);
    // Kept because a test may put its own port here, and that port is a local of the test body.
    previous_port_ = capture::link_port();
  }
  // By now the test body's locals are gone and platform_ is about to follow, so the process-wide
  // pointers must stop referring to them before the next test starts.
  void TearDown() override {
    capture::reset_capture12_for_tests();
    capture11::reset_capture11_for_tests();
    capture::set_platform(nullptr);
    capture::set_link_port(previous_port_);
  }

  // Opens the file anew on each call, so it shows what has been written up to now. A missing file
  // gives an empty text, and the searches then fail with that text printed.
  std::string log() const {
    std::ifstream file(folder_ / "korvex_kit.log", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  // Color and depth are reported alike, both 64x32 as the tests expect; the format alone tells
  // them apart.
  void create(void* resource, std::uint32_t format) {
    capture::on_target_created({resource, 64, 32, format, 1, true, RT, false});
  }
  // Both targets drawn and made readable on one list, submitted on the queue.
  void frame() {
    // The recorded barriers name the targets by address. Each one goes to its drawing state first
    // and to readable after that, the depth target through DEPTH_WRITE instead of RT.
    const capture::ResourceBarrier barriers[] = {{0, 0, &color_, 0xFFFFFFFF, 0, RT},
                                                 {0, 0, &depth_, 0xFFFFFFFF, 0, DEPTH_WRITE},
                                                 {0, 0, &color_, 0xFFFFFFFF, 0, SRV},
                                                 {0, 0, &depth_, 0xFFFFFFFF, 0, SRV}};
    capture::on_resource_barrier(&list_, barriers);
    GameSubmission game;
    void* const lists[] = {&list_};
    // Must follow the barriers: the capture learns from them what the list did, and this call
    // submits that same list.
    capture::on_execute_command_lists(&queue_, lists, game);
  }
  std::string stats() {
    std::vector<std::uint8_t> buffer(4096);
    // The export returns how many bytes it wrote, and the text is cut to that length instead of
    // relying on a terminator.
    const auto length = korvex_kit_stats(buffer.data(), buffer.size());
    return std::string(reinterpret_cast<const char*>(buffer.data()), length);
  }

  std::filesystem::path folder_;
  Direct3D12Here platform_;
  capture::LinkPort* previous_port_ = nullptr;
  int color_ = 0, depth_ = 0, list_ = 0, queue_ = 0;  // the game's objects: their addresses
};

// Walks TargetsState through its values: 0 with nothing expected, 1 while a target is missing, 2
// with both found, and 0 again after the release.
TEST_F(KitCapture, LuaFunctionsArmTheCaptureAndReportItsState) {
  RC::CppUserModBase* mod = start_mod();
  ASSERT_NE(mod, nullptr);
  FakeLua lua;
  mod->on_lua_start(L"KorvexKit", lua);

  using Values = std::vector<FakeLua::Value>;
  EXPECT_EQ(lua.call("KorvexKit_TargetsState"), Values{0.0});
  auto text = lua.call("KorvexKit_Stats");
  ASSERT_EQ(text.size(), 1u);
  // rfind with position 0 matches at the start or not at all, so this checks the beginning of the
  // text and leaves the world's part open.
  EXPECT_EQ(std::get<std::string>(text[0]).rfind("capture: not started; world: ", 0), 0u)
      << std::get<std::string>(text[0]);

  // The size is cut to whole pixels, not rounded: 64.9 becomes the 64 seen in the statistics
  // below.
  EXPECT_TRUE(lua.call("KorvexKit_ExpectTargets", {64.9, 32}).empty());  // depth defaults to true
  EXPECT_EQ(lua.call("KorvexKit_TargetsState"), Values{1.0});
  text = lua.call("KorvexKit_Stats");
  ASSERT_EQ(text.size(), 1u);
  EXPECT_EQ(std::get<std::string>(text[0]).rfind("expect Some((64, 32)); color missing; depth missing; ", 0), 0u)
      << std::get<std::string>(text[0]);

  create(&color_, 28);
  // Still 1, as depth was asked for and color alone doesn't complete the pair.
  EXPECT_EQ(lua.call("KorvexKit_TargetsState"), Values{1.0});
  create(&depth_, 41);
  EXPECT_EQ(lua.call("KorvexKit_TargetsState"), Values{2.0});
  EXPECT_TRUE(lua.call("KorvexKit_FrameCaptured", {7}).empty());

  // A size of 0 by 0 is the way to stop expecting targets.
  EXPECT_TRUE(lua.call("KorvexKit_ExpectTargets", {0, 0}).empty());  // released
  EXPECT_EQ(lua.call("KorvexKit_TargetsState"), Values{0.0});
  uninstall_mod(mod);

  const std::string written = log();
  // Each text starts at the bracket that closes the time field, since the seconds differ from run
  // to run.
  for (const char* line : {"] capture: expecting 64x32 color + depth render targets\n",
                           "] capture: both targets found\n", "] capture: targets released\n"}) {
    EXPECT_NE(written.find(line), std::string::npos) << line << "\n" << written;
  }
}

TEST_F(KitCapture, CopiesUseTheLinksChannelSlotUnderItsLock) {
  korvex_kit_start();
  // A link of the test's own, with no thread behind it, so the test itself fills the slot and
  // raises the connection count.
  KitLink link("kit.capture");
  CapturePort port(link);
  capture::set_link_port(&port);

  korvex_kit_expect_targets(64, 32, 1);
  create(&color_, 28);
  create(&depth_, 41);
  frame();  // the slot holds no channel
  EXPECT_NE(stats().find("skipped: Korvex busy 0, GPU busy 0, no Korvex 1; "), std::string::npos) << stats();
  // Without a channel the frame is counted as skipped before the GPU is asked for anything.
  EXPECT_EQ(platform_.gpu12_.asked.load(), 0);

  // The process id keeps the name apart from that of another run on the same machine.
  const std::string name = "Local\\Korvex_KitCapture_ch_" + std::to_string(korvex_base::system::current_process_id());
  auto host = kp::Channel::create(name, "kit.capture");
  ASSERT_TRUE(host) << host.error().text();
  auto guest = kp::GuestChannel::open(name);
  ASSERT_TRUE(guest) << guest.error().text();
  // The guest end moves into the slot under the slot's lock, the same lock the copy has to take.
  link.channel.use([&](std::optional<kp::GuestChannel>& slot, bool) { slot = std::move(*guest); });
  link.connections.fetch_add(1);

  // A copy that throws inside the slot leaves it unlocked (and still used).
  platform_.gpu12_.throw_next = true;
  // The exception must not leave this call, as in a game it would go up into the game's own
  // submission.
  frame();
  EXPECT_EQ(platform_.gpu12_.asked.load(), 1);
  // Shared with the thread, which is detached and may still hold the flag after a failed wait has
  // ended the test.
  auto used = std::make_shared<std::atomic<bool>>(false);
  // A second thread tries the lock, so a slot left locked shows as a failed wait and doesn't hang
  // the test's own thread.
  std::thread([&link, used] {
    link.channel.use([&](std::optional<kp::GuestChannel>&, bool) { *used = true; });
  }).detach();
  ASSERT_TRUE(korvex_testing::eventually([&] { return used->load(); })) << "the channel slot stayed locked";

  frame();
  EXPECT_EQ(platform_.gpu12_.asked.load(), 2);
  // The count of frames without Korvex is still 1: both later frames found the channel and failed
  // at the textures instead.
  EXPECT_NE(stats().find("no Korvex 1; presents 0; FAILED (see log); "), std::string::npos) << stats();
  const std::string written = log();
  EXPECT_NE(written.find(std::string("] capture: can't create the shared layer textures: ") + NO_SHARED + "\n"),
            std::string::npos)
      << written;
}

// The names are found despite leading and trailing spaces and a carriage return, while the capital
// N shows that case counts.
TEST_F(KitCapture, SwitchesComeFromDebugTxtBesideTheKit) {
  korvex_kit_expect_targets(0, 0, 1);
  EXPECT_TRUE(capture::debug_switch("no_texture11"));
  EXPECT_TRUE(capture::debug_switch("no_present11"));
  EXPECT_FALSE(capture::debug_switch("no_d3d12"));
  EXPECT_FALSE(capture::debug_switch("No_present11"));
}

}  // namespace
}  // namespace korvex_unreal
