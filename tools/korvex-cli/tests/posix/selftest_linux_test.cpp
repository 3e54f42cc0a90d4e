// `selftest` on Linux: the same steps over the Linux platform layer. The test
// guest has no window here and no GPU memory figures; priority, EcoQoS,
// memory, suspend and resume run against it. Character Map isn't there, and
// PowerShell neither, so the sound check fails after the tone file is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "korvex/cli/selftest.hpp"
#include "korvex/testing/scratch.hpp"
#include "support.hpp"

namespace korvex_cli {
namespace {

namespace fs = std::filesystem;
using test_support::run;

bool has_line(const std::string& out, const std::string& start) {
  return out.find("\n" + start) != std::string::npos || out.starts_with(start);
}

TEST(SelftestLinux, MissingProgramsAreSkippedAndTheToneIsWritten) {
  fs::path out = korvex_testing::scratch_folder("selftest none");
  const std::string missing = (out / "mock-guest").string();
  auto ran = run({"selftest", "--mock-guest", missing, "--out", out.string()});
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.err, "error: some checks failed\n");
  EXPECT_TRUE(ran.out.starts_with(check_line("skip", "mock-guest", "all checks", missing + " not built") + "\n" +
                                  check_line("skip", "Character Map", "all checks", "charmap.exe not found") + "\n" +
                                  "FAIL  audio          plays a test tone                  "))
      << ran.out;
  EXPECT_TRUE(ran.out.ends_with("0 passed, 1 failed\n")) << ran.out;
  EXPECT_EQ(fs::file_size(out / "selftest_tone.wav"), 44u + 120000u * 4);
}

// --out names a folder that isn't there yet: it is made, as every command's
// --out folder is, and the tone is written into it.
TEST(SelftestLinux, TheOutFolderIsMade) {
  fs::path out = korvex_testing::scratch_folder("selftest out") / "not yet" / "made";
  auto ran = run({"selftest", "--mock-guest", (out / "mock-guest").string(), "--out", out.string()});
  EXPECT_EQ(ran.out.find("writes a test tone"), std::string::npos) << ran.out;
  ASSERT_TRUE(fs::exists(out / "selftest_tone.wav")) << ran.out;
  EXPECT_EQ(fs::file_size(out / "selftest_tone.wav"), 44u + 120000u * 4);
}

// The test guest drawing 240 frames a second rather than its usual 60. The
// steps read its processor time as the system counts it, in ticks of 10 ms,
// and "resume: runs again" asks for a tick more within 600 ms: a guest whose
// frames cost little on a quick machine may not use that much at 60.
fs::path busier_guest(const fs::path& folder) {
  const fs::path program = folder / "mock-guest";
  std::ofstream(program) << "#!/bin/sh\nexec '" << KORVEX_MOCK_GUEST << "' \"$@\" --fps 240\n";
  fs::permissions(program, fs::perms::owner_all);
  return program;
}

TEST(SelftestLinux, ProcessStepsAgainstTheTestGuest) {
  fs::path out = korvex_testing::scratch_folder("selftest mock");
  auto ran = run({"selftest", "--mock-guest", busier_guest(out).string(), "--out", out.string()});
  EXPECT_EQ(ran.code, 1);
  const std::string& o = ran.out;
  EXPECT_TRUE(has_line(o, check_line("FAIL", "mock-guest", "finds its main window", "no window within 10 s"))) << o;
  EXPECT_EQ(o.find("moves off-screen"), std::string::npos) << o;
  EXPECT_TRUE(has_line(o, check_line("PASS", "mock-guest", "sets CPU priority", "below normal, then back"))) << o;
  EXPECT_TRUE(has_line(o, check_line("PASS", "mock-guest", "turns EcoQoS on and off", ""))) << o;
  EXPECT_TRUE(has_line(o, "PASS  mock-guest     reads RAM use                      working set ")) << o;
  // Linux keeps no GPU memory figures: 0 dedicated bytes fail the test guest.
  EXPECT_TRUE(has_line(o, "FAIL  mock-guest     reads GPU memory                   dedicated 0.0 MB")) << o;
  EXPECT_TRUE(has_line(o, "PASS  mock-guest     suspend: uses no CPU               CPU time ")) << o;
  EXPECT_TRUE(has_line(o, "PASS  mock-guest     resume: runs again                 CPU time ")) << o;
}

}  // namespace
}  // namespace korvex_cli
