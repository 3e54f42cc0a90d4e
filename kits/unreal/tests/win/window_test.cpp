// Windows: the link thread moves the game's window off-screen once more than
// 30 frames went to the host after the connection, and back when the host
// goes. The game's window is one of this test process; the frames are counted
// by hand, as the capture would count them, and handed to the passes.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "korvex/base/system.hpp"
#include "korvex/protocol/channel.hpp"
#include "korvex/protocol/discovery.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/windows/window.hpp"
#include "link.hpp"
#include "link_thread.hpp"
#include "log.hpp"

namespace korvex_unreal {
namespace {

namespace kp = korvex_protocol;
namespace kw = korvex_platform::window;

// Drives the link's passes by hand on one thread, with a real window and a real channel in the
// same process. This counter stands in for the capture: LinkPasses gets a function that reads it,
// so the test decides how many frames have gone out. The window, the log folder and the registered
// channel must be ready before the first pass. After that only the counter and the host's state
// change between passes, and the window's place and the log show what each change did.
std::atomic<std::uint64_t> frames_handed_here{0};
std::uint64_t frames_here() noexcept { return frames_handed_here.load(); }

TEST(KitWindow, OffScreenAfterThirtyOneFramesAndBackWhenTheHostGoes) {
  WNDCLASSW kind{};
  kind.lpfnWndProc = ::DefWindowProcW;
  kind.hInstance = ::GetModuleHandleW(nullptr);
  kind.lpszClassName = L"KorvexKitTestGame";
  ::RegisterClassW(&kind);
  HWND game = ::CreateWindowExW(0, L"KorvexKitTestGame", L"game", WS_OVERLAPPEDWINDOW, 50, 60, 400, 300, nullptr,
                                nullptr, ::GetModuleHandleW(nullptr), nullptr);
  if (!game) GTEST_SKIP() << "no window could be made here (no display?)";
  ::ShowWindow(game, SW_SHOWNOACTIVATE);
  const kw::Window window{reinterpret_cast<std::uintptr_t>(game)};
  // Taken before the first pass, as the place the window must return to and the one the log must
  // name.
  const auto before = kw::window_rect(window);
  ASSERT_TRUE(before);

  const auto folder = korvex_testing::scratch_folder("kit_window");
  // Set before open_log, so that the log lands in the scratch folder where the end of the test
  // reads it.
  set_kit_folder_for_tests(folder);
  open_log();
  // Names under `Local\` are shared by the whole Windows session; the process id keeps two runs at
  // once from meeting.
  const std::string pid = std::to_string(korvex_base::system::current_process_id());
  auto discovery = kp::Discovery::create("Local\\Korvex_KitWindow_disc_" + pid);
  ASSERT_TRUE(discovery);
  const std::string channel_name = "Local\\Korvex_KitWindow_ch_" + pid;
  auto channel = kp::Channel::create(channel_name, "kit.window");
  ASSERT_TRUE(channel);
  // State and heartbeat are in place before the entry is registered, so the link can't find a
  // channel that isn't ready.
  channel->set_host_state(1u);
  channel->beat();
  ASSERT_TRUE(discovery->register_entry("kit.window", 0, channel_name));

  KitLink link("kit.window");
  // Points the link at this test's own table, before any pass looks for a host.
  link.discovery_name = "Local\\Korvex_KitWindow_disc_" + pid;
  LinkPasses passes(link, &frames_here);
  // The same time serves every pass, so no change below can come from time going by.
  const auto now = kp::Clock::now();
  passes.pass(now);
  // The limit is "more than 30": at 30 the window stays, and the one frame added next makes 31 and
  // moves it.
  frames_handed_here += 30;
  passes.pass(now);
  EXPECT_FALSE(*kw::is_window_off_screen(window)) << "moved after only 30 frames";
  frames_handed_here += 1;
  passes.pass(now);
  EXPECT_TRUE(*kw::is_window_off_screen(window));
  // A further pass with the window already moved; the log search below shows that it wrote no
  // second move.
  passes.pass(now);  // once per connection

  channel->set_host_state(4u);
  passes.pass(now);
  const auto after = kw::window_rect(window);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->left, before->left);
  EXPECT_EQ(after->top, before->top);
  ::DestroyWindow(game);

  std::ifstream file(folder / "korvex_kit.log");
  std::stringstream text;
  text << file.rdbuf();
  const std::string log = text.str();
  // The position found here anchors the next two searches: one starts a character later so as not
  // to find the same line again, and the other requires the move back to come after it.
  const auto moved = log.find("moved the game's window off-screen (was at " + kw::rect_text(*before) + ")");
  EXPECT_NE(moved, std::string::npos) << log;
  EXPECT_EQ(log.find("moved the game's window off-screen", moved + 1), std::string::npos) << log;
  EXPECT_NE(log.find("moved the game's window back", moved), std::string::npos) << log;
}

}  // namespace
}  // namespace korvex_unreal
