// Shared layer objects made by this process and opened again by name, and
// fence waits. Needs a Direct3D 12 device; skipped without one.
#include "korvex/base/system.hpp"
#include "korvex/win/d3d12_device.hpp"
#include "korvex/win/d3d12_shared.hpp"

#include <windows.h>
#include <d3d12.h>

#include <gtest/gtest.h>

namespace {

using namespace korvex_win;

// Gives an empty Interface when there is no adapter or no device can be made on it; the tests take
// that as the sign to skip.
d3d12::Interface device_or_nothing() {
  auto adapter = d3d12::high_performance_adapter();
  if (!adapter) return {};
  auto device = d3d12::create_d3d12_device(adapter->get());
  return device ? std::move(*device) : d3d12::Interface{};
}

// The process id keeps test processes running side by side from meeting each other's shared names.
// Within one process each test must pass a different word.
std::string unique_name(std::string_view what) {
  return "KorvexTest_" + std::to_string(korvex_base::system::current_process_id()) + "_" + std::string(what);
}

TEST(D3d12Shared, TexturesAndFencesOpenByTheirNames) {
  d3d12::Interface device = device_or_nothing();
  if (!device) GTEST_SKIP() << "no Direct3D 12 device here (no GPU)";
  const std::string base = unique_name("layer");
  // The results stay in locals to the end of the test, because a shared name can be opened only
  // while something still holds the object.
  auto colour = d3d12::create_shared_texture(device.get(), 64, 32, 28, {0, 0, 0, 0}, d3d12::layer_color_name(base, 0));
  ASSERT_TRUE(colour) << colour.error().text();
  EXPECT_TRUE(colour->handle);
  auto depth = d3d12::create_shared_texture(device.get(), 64, 32, 41, {0, 0, 0, 0}, d3d12::layer_depth_name(base, 0));
  ASSERT_TRUE(depth) << depth.error().text();
  auto fence = d3d12::create_shared_fence(device.get(), d3d12::layer_fence_name(base));
  ASSERT_TRUE(fence) << fence.error().text();

  EXPECT_TRUE(d3d12::open_shared_resource(device.get(), d3d12::layer_color_name(base, 0)));
  EXPECT_TRUE(d3d12::open_shared_resource(device.get(), d3d12::layer_depth_name(base, 0)));
  auto opened = d3d12::open_shared_fence(device.get(), d3d12::layer_fence_name(base));
  ASSERT_TRUE(opened) << opened.error().text();
  // The fence opened by name starts at zero, which nothing here has raised.
  EXPECT_EQ(d3d12::fence_completed_value(opened->get()), 0u);
  // The same name twice is refused.
  EXPECT_FALSE(d3d12::create_shared_fence(device.get(), d3d12::layer_fence_name(base)));
}

TEST(D3d12Shared, FenceWaitsAnswerReachedOrTimedOut) {
  d3d12::Interface device = device_or_nothing();
  if (!device) GTEST_SKIP() << "no Direct3D 12 device here (no GPU)";
  auto fence = d3d12::create_shared_fence(device.get(), unique_name("wait_f"));
  ASSERT_TRUE(fence) << fence.error().text();
  auto event = d3d12::create_fence_event();
  ASSERT_TRUE(event) << event.error().text();
  // A new fence already stands at 0, so even a limit of 0 finds the value reached.
  auto reached = d3d12::wait_for_fence(event->get(), fence->object.get(), 0, 0);
  ASSERT_TRUE(reached);
  EXPECT_TRUE(*reached);
  // Nothing signals 5, so the limit of 10 runs out. A timeout is an ordinary answer holding false,
  // not an error, which is why the result and its value are checked separately.
  auto timed_out = d3d12::wait_for_fence(event->get(), fence->object.get(), 5, 10);
  ASSERT_TRUE(timed_out);
  EXPECT_FALSE(*timed_out);
}

// An event armed by a wait that timed out fires later for that wait's value;
// a later wait for a higher value must not take that for its own.
TEST(D3d12Shared, AnEarlierWaitsLateSignalIsNotTheValueReached) {
  d3d12::Interface device = device_or_nothing();
  if (!device) GTEST_SKIP() << "no Direct3D 12 device here (no GPU)";
  auto fence = d3d12::create_shared_fence(device.get(), unique_name("late_f"));
  ASSERT_TRUE(fence) << fence.error().text();
  auto event = d3d12::create_fence_event();
  ASSERT_TRUE(event) << event.error().text();
  // The native interface lets the test signal the fence itself from the CPU, without a command
  // queue.
  auto* native = static_cast<ID3D12Fence*>(fence->object.get());
  // Leaves the event registered with the fence for the value 5.
  auto first = d3d12::wait_for_fence(event->get(), native, 5, 10);
  ASSERT_TRUE(first);
  EXPECT_FALSE(*first);
  ASSERT_TRUE(SUCCEEDED(native->Signal(5)));  // sets the event for the first wait
  // The event is already set here while the fence stands at 5. The wait must therefore look at the
  // fence's value and not trust the event alone.
  auto second = d3d12::wait_for_fence(event->get(), native, 7, 50);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second) << "a signal for 5 answered a wait for 7";
  ASSERT_TRUE(SUCCEEDED(native->Signal(7)));
  // The fence was raised to 7 before this call, so the same event and fence must now give true.
  // This shows that the earlier false answer left both usable.
  auto third = d3d12::wait_for_fence(event->get(), native, 7, 50);
  ASSERT_TRUE(third);
  EXPECT_TRUE(*third);
}

TEST(D3d12Shared, FenceEventsAndHandlesCloseWhenDropped) {
  auto event = d3d12::create_fence_event();
  ASSERT_TRUE(event) << event.error().text();
  // The plain handle value is kept so it can still be queried after its owner has moved and closed
  // it.
  HANDLE raw = event->get();
  DWORD flags = 0;
  // The query succeeds only for a handle that is open in this process, so it serves as a liveness
  // check.
  EXPECT_TRUE(::GetHandleInformation(raw, &flags));
  d3d12::OwnedHandle moved = std::move(*event);
  // The move must empty the source; otherwise two owners would close the same handle.
  EXPECT_FALSE(*event);
  EXPECT_EQ(moved.get(), raw);
  moved.reset();
  // Asked right after the reset, since Windows may give the same value to a handle opened later.
  EXPECT_FALSE(::GetHandleInformation(raw, &flags));
}

}  // namespace
