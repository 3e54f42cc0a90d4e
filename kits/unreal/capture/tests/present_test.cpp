// The presentation hooks on functions of the sample library: the registry's
// two slots per method, the same function hooked twice, a third
// implementation refused, swap chains with and without IDXGISwapChain1 (fake
// COM objects), and a Present re-entered on one thread going straight to the
// runtime's own function without the kit's work.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "captured_lines.hpp"
#include "fake_gpu.hpp"
#include "korvex/unreal/capture/present.hpp"
#include "samples.hpp"

namespace korvex_unreal::present {
namespace {

using Lines = std::vector<std::string>;
using PresentFunction = std::int32_t (*)(void*, std::uint32_t, std::uint32_t);
using Present1Function = std::int32_t (*)(void*, std::uint32_t, std::uint32_t, const void*);

bool has_line_starting(const Lines& lines, std::string_view start) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(start); });
}

TEST(PresentHooks, TwoImplementationsPerMethodAndTheSameOneTwice) {
  korvex_unreal::testing::CapturedLines lines;
  ASSERT_TRUE(hook_method(Method::Present, reinterpret_cast<void*>(&samples::present_a), "D3D12").has_value());
  const Lines first = lines.take();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(first[0].starts_with("hooks: Present (D3D12) at 0x")) << first[0];
  EXPECT_TRUE(first[0].ends_with(", hooked in its code")) << first[0];

  EXPECT_TRUE(hook_method(Method::Present, reinterpret_cast<void*>(&samples::present_a), "D3D11").has_value());
  EXPECT_EQ(lines.take(), Lines{"hooks: Present (D3D11) is the one already hooked"});
  EXPECT_TRUE(hook_method(Method::Present, reinterpret_cast<void*>(&samples::present_b), "D3D11").has_value());
  const auto third = hook_method(Method::Present, reinterpret_cast<void*>(&samples::present_c), "D3D11");
  ASSERT_FALSE(third.has_value());
  EXPECT_EQ(third.error(), "a third Present to hook");

  // Both hooked functions still answer as themselves, through their own slot's trampoline.
  volatile PresentFunction a = &samples::present_a, b = &samples::present_b, c = &samples::present_c;
  int object = 0;
  EXPECT_EQ(a(&object, 1, 2), 1012);
  EXPECT_EQ(b(nullptr, 3, 4), 34);
  EXPECT_EQ(c(&object, 0, 1), 3001);
}

// A fake swap chain: a method table of 23 entries; QueryInterface answers
// IDXGISwapChain1 only when asked to.
struct FakeChain {
  void** table;
  bool answers_chain1;
  int references = 1;
};
std::int32_t query_interface(void* self, const void*, void** out) {
  auto* chain = static_cast<FakeChain*>(self);
  if (!chain->answers_chain1) {
    *out = nullptr;
    return static_cast<std::int32_t>(0x80004002);  // E_NOINTERFACE
  }
  ++chain->references;
  *out = self;
  return 0;
}
std::uint32_t release(void* self) { return static_cast<std::uint32_t>(--static_cast<FakeChain*>(self)->references); }

TEST(PresentHooks, SwapChainsWithAndWithoutPresent1) {
  korvex_unreal::testing::CapturedLines lines;
  void* table[23] = {};
  table[0] = reinterpret_cast<void*>(&query_interface);
  table[2] = reinterpret_cast<void*>(&release);
  table[PRESENT_SLOT] = reinterpret_cast<void*>(&samples::present_a);
  table[PRESENT1_SLOT] = reinterpret_cast<void*>(&samples::present1_a);

  FakeChain plain{table, false};
  ASSERT_TRUE(hook_presentation(&plain, "D3D11").has_value());
  EXPECT_FALSE(has_line_starting(lines.take(), "hooks: Present1"));

  FakeChain chain1{table, true};
  ASSERT_TRUE(hook_presentation(&chain1, "D3D12").has_value());
  const Lines seen = lines.take();
  EXPECT_TRUE(has_line_starting(seen, "hooks: Present1 (D3D12) at 0x"));
  EXPECT_EQ(chain1.references, 1) << "the IDXGISwapChain1 reference is given back";
  volatile Present1Function p1 = &samples::present1_a;
  int parameters = 0;
  EXPECT_EQ(p1(&chain1, 1, 0, &parameters), 4011);
}

struct PresentWithCapture : capture::testing::CaptureFixture {};

TEST_F(PresentWithCapture, PresentReenteredOnOneThreadSkipsTheKitsWork) {
  using namespace korvex_unreal::capture;
  expect_targets(64, 64, true);
  int color = 0;
  on_target_created({&color, 64, 64, 28, 1, true, 0x4, false});  // a target is known: Present counts

  ASSERT_TRUE(hook_method(Method::Present, reinterpret_cast<void*>(&samples::present_b), "D3D12").has_value());
  // present_b, given a pointer to a Present, calls it again from inside: the
  // inner call enters the hook on the same thread.
  PresentFunction again = &samples::present_b;
  volatile PresentFunction outer = &samples::present_b;
  EXPECT_EQ(outer(&again, 1, 0), 10 + 1);
  EXPECT_NE(stats_text().find("presents 1"), std::string::npos) << stats_text();

  // Another thread's Present is not skipped because this one was inside.
  std::thread([&] { EXPECT_EQ(outer(nullptr, 0, 0), 0); }).join();
  EXPECT_NE(stats_text().find("presents 2"), std::string::npos) << stats_text();
}

}  // namespace
}  // namespace korvex_unreal::present
