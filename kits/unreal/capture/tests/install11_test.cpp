// The Direct3D 11 install's order and its debug switches, over steps that
// record what they were asked to do.
#include <gtest/gtest.h>

#include <optional>

#include "captured_lines.hpp"
#include "install11.hpp"
#include "korvex/unreal/capture/kit_services.hpp"

namespace korvex_unreal::capture {
namespace {

using Lines = std::vector<std::string>;

// Runs run_install11 against steps that append their names to a list, so the order of an install
// can be compared as plain data. A test makes a step fail by giving it an error text, and reads
// the outcome from three places: the result, the list and the captured log lines. The debug
// switches reach the install through a process-wide query function, which the test must take out
// again.
struct RecordedSteps final : Install11Steps {
  Lines done;
  std::optional<std::string> dummy_error, present_error;
  korvex::Result<void, std::string> make_dummy() override {
    // Noted before the error is returned, so a step that failed still appears in the list as
    // tried.
    done.push_back("dummy");
    if (dummy_error) return korvex::Err{*dummy_error};
    return korvex::ok();
  }
  void patch_create_texture2d() override { done.push_back("CreateTexture2D"); }
  korvex::Result<void, std::string> hook_present() override {
    done.push_back("Present");
    if (present_error) return korvex::Err{*present_error};
    return korvex::ok();
  }
  void release_dummy() override { done.push_back("release"); }
};

// At namespace scope because the query is a plain function that can't capture; it holds one name,
// so at most one switch is on at a time.
std::string switched_on;
bool switch_query(std::string_view name) { return name == switched_on; }

TEST(Install11, TheStepsAndTheDebugSwitches) {
  struct Case {
    const char* switch_on;
    Lines steps;
  };
  const std::vector<Case> cases = {
      {"", {"dummy", "CreateTexture2D", "Present", "release"}},
      {"no_texture11", {"dummy", "Present", "release"}},          // no target is ever found
      {"no_present11", {"dummy", "CreateTexture2D", "release"}},  // targets found, nothing copied
  };
  // Set once for all cases: the query reads switched_on at each call, so assigning the name inside
  // the loop is enough.
  set_debug_switches(&switch_query);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.switch_on);
    korvex_unreal::testing::CapturedLines lines;
    switched_on = c.switch_on;
    RecordedSteps steps;
    EXPECT_TRUE(run_install11(steps).has_value());
    EXPECT_EQ(steps.done, c.steps);
    EXPECT_EQ(lines.take(), Lines{"hooks: D3D11 ready"});
  }
  set_debug_switches(nullptr);
}

TEST(Install11, AFailedPresentHookIsLoggedAndAFailedDummyEndsTheInstall) {
  korvex_unreal::testing::CapturedLines lines;
  RecordedSteps no_present;
  no_present.present_error = "a third Present to hook";
  // Without Present the install still succeeds, at the cost of a log line; only the failed dummy
  // below turns into an error result.
  EXPECT_TRUE(run_install11(no_present).has_value());
  EXPECT_EQ(lines.take(),
            (Lines{"hooks: no Present hook (a third Present to hook); the D3D11 picture won't reach Korvex",
                   "hooks: D3D11 ready"}));
  RecordedSteps no_window;
  no_window.dummy_error = "CreateWindowExW: Access is denied. (0x80070005)";
  const auto installed = run_install11(no_window);
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error(), "CreateWindowExW: Access is denied. (0x80070005)");
  // The release runs even though making the dummy failed, so release_dummy must cope with a dummy
  // that is missing or half made.
  EXPECT_EQ(no_window.done, (Lines{"dummy", "release"}));
  EXPECT_EQ(lines.take(), Lines{});
}

}  // namespace
}  // namespace korvex_unreal::capture
