// `router check --live` and `router reload` against the test guest as a
// second process: mock_guest isn't on a kit, so it refuses the "test"
// question, and it knows no "reload" word. Linux only: mock_guest's shared
// textures are the platform layer's stand-in there.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "korvex/base/system.hpp"
#include "korvex/cli/router/router_check.hpp"
#include "korvex/cli/router/router_reload.hpp"
#include "korvex/testing/child_process.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_cli {
namespace {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;

// Starts a fresh mock guest for each test, runs one router command in this process against it and
// compares the refusal text. SetUp writes the router file before it launches the guest. The two
// sides meet through one discovery name, which the guest gets as an argument and the command gets
// in its surroundings. Each test ends by expecting the guest to exit with code 0 within 30
// seconds.
constexpr std::string_view ROUTER = R"([router]
id = "fake"
name = "Fake"
version = "1"
units = { length = "m", up_axis = "y" }
link = { protocol = "korvex", game_id = "fake.cube" }

[[block]]
id = "fake.world"
name = "World"
kind = "world"
)";

class MockGuestKit : public ::testing::Test {
 protected:
  // The process id keeps test programs that run at the same time from meeting each other's guests.
  std::string discovery =
      fmt::format("Local\\Korvex_Discovery_cli_router_live_{}", korvex_base::system::current_process_id());
  fs::path root = korvex_testing::scratch_folder("router-live-mock-guest");
  korvex_testing::ChildProcess guest;

  void SetUp() override {
    fs::create_directories(root / "routers");
    fs::create_directories(root / "work");
    ASSERT_TRUE(files::write_whole(root / "work" / "router.toml", ROUTER));
    auto started = korvex_testing::ChildProcess::start(
        MOCK_GUEST_PROGRAM, {"--game-id", "fake.cube", "--discovery", discovery, "--no-window"});
    ASSERT_TRUE(started.has_value()) << started.error();
    // The fixture takes ownership, so the guest outlives SetUp and the test body can wait for its
    // exit.
    guest = std::move(*started);
  }
};

TEST_F(MockGuestKit, CheckLiveIsRefused) {
  std::ostringstream out;
  const std::vector<std::string> args = {files::path_text(root / "work"),   "--live", "--wait", "30", "--routers",
                                         files::path_text(root / "routers")};
  auto result = run_router_check_command_with(args, CheckSurroundings{std::nullopt, discovery}, out);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "the router check failed");
  // Only the end of the output is fixed here; the summary counts two passed checks before the live
  // one.
  EXPECT_TRUE(
      out.str().ends_with("FAIL live: mock-guest has no router data to test (it isn't on a kit)\n"
                          "     fix: the kit can't test this router\n"
                          "FAIL (2 ok, 1 failed)\n"))
      << out.str();
  EXPECT_EQ(guest.wait_for(std::chrono::seconds(30)), 0);
}

TEST_F(MockGuestKit, ReloadIsRefused) {
  std::ostringstream out;
  const std::vector<std::string> args = {files::path_text(root / "work"), "--wait", "30"};
  // A refusal by the guest isn't an error of the command: the result holds a value and the guest's
  // answer goes to the output stream.
  auto result = run_router_reload_with(args, ReloadSurroundings{discovery, [] { return false; }}, out);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(
      out.str(),
      "the kit refused it: unknown command \"reload\" (mock-guest knows: info, classes, objects, inspect, find)\n");
  EXPECT_EQ(guest.wait_for(std::chrono::seconds(30)), 0);
}

}  // namespace
}  // namespace korvex_cli
