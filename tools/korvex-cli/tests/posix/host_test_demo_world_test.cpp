// `host-test --spawn demo_world`: the SDK sample takes the words host-test
// gives the program it starts (--game-id ID --discovery NAME), connects
// through the run's own discovery table and sends its CPU pictures, which
// the run saves. Linux only, as the other spawned guests' runs.
#include <gtest/gtest.h>

#include "korvex/testing/scratch.hpp"
#include "host_test_support.hpp"
#include "support.hpp"

namespace korvex_cli {
namespace {

namespace fs = std::filesystem;
using test_support::run;
using test_support::unique;

TEST(HostTestDemoWorld, TheSdkSampleStartsWithTheWordsHostTestGivesIt) {
  fs::path folder = korvex_testing::scratch_folder("host-test demo-world");
  const std::string game = unique("cli.demo");
  test_support::Ran ran;
  // The sample's own lines reach this process's streams, which the run hands its guest.
  const test_support::Streams guest = test_support::process_streams([&] {
    ran = run({"host-test", "--spawn", KORVEX_DEMO_WORLD, "--game-id", game, "--discovery",
               "Local\\Korvex_Discovery_" + unique("cli"), "--seconds", "3", "--out", folder.string()});
  });
  ASSERT_EQ(ran.code, 0) << ran.out << ran.err << guest.out << guest.err;
  EXPECT_NE((guest.out + guest.err).find("[demo-world] connected"), std::string::npos) << guest.out << guest.err;
  EXPECT_NE(ran.out.find("host-test: guest is Alive (pid "), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("host-test: opened CPU layer 0, generation "), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("host-test: took "), std::string::npos) << ran.out;
  EXPECT_TRUE(fs::exists(folder / "color.png"));
  EXPECT_TRUE(fs::exists(folder / "depth.png"));
}

}  // namespace
}  // namespace korvex_cli
