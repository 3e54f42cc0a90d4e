// The publishing commands as the program runs them: korvex-cli-testkey, the
// tool as the tests' build makes it (its official key the tests' key, fixed
// when it was built), started as a process against a hub this test serves on
// 127.0.0.1. `hub list` keeps the hub's index and packages in this PC's cache
// and lists from it once the hub is gone; `feed fetch` keeps a newer signed
// feed and refuses a foreign one.
#include <gtest/gtest.h>

#include <chrono>

#include "korvex/content/hub/fetch.hpp"
#include "korvex/content/hub/index.hpp"
#include "korvex/testing/child_process.hpp"
#include "publish_support.hpp"
#include "support.hpp"

namespace korvex_cli {
namespace {

using namespace publish_test;
namespace hub = korvex_content::hub;

int run_program(const std::vector<std::string>& args) {
  auto child = korvex_testing::ChildProcess::start(korvex_testing::sibling_program("korvex-cli-testkey"), args);
  EXPECT_TRUE(child.has_value()) << child.error();
  if (!child) return -1;
  return child->wait_for(std::chrono::seconds(120)).value_or(-1);
}

TEST(PublishProgram, TheTestBuildsOfficialKeyIsTheTestsKey) {
  EXPECT_EQ(publish::public_key_text(official_test_key()), KORVEX_TEST_OFFICIAL_KEY)
      << "KORVEX_TEST_OFFICIAL_KEY must be the public half of the tests' official key (seed 0x4b)";
}

TEST(PublishProgram, HubListAndFeedFetchAsAProcess) {
  Place place("publish-program");
  write_key("official.key", official_test_key());
  write_package_file("x.korvex", router_package_members("x", "1.0"), korvex_content::testing::test_key(3, "Ann"));
  ASSERT_EQ(run_program({"hub", "add", "hub", "x.korvex", "--key", "official.key"}), 0);
  ASSERT_TRUE(fs::is_regular_file("hub/packages/x-1.0.korvex"));
  const std::string feed = "sequence = 4\n";
  write("hub/feed.toml", feed);
  ASSERT_EQ(run_program({"feed", "sign", "hub/feed.toml", "--key", "official.key"}), 0);

  std::string location;
  const auto index = hub::HubIndex::from_toml(read("hub/index.toml"));
  ASSERT_TRUE(index);
  {
    FolderServer server(place.root() / "hub");
    location = server.address("/index.toml");
    EXPECT_EQ(run_program({"hub", "list", location}), 0);
    EXPECT_EQ(run_program({"feed", "fetch", location}), 0);
  }
  const fs::path cache = hub::cache_dir(location);
  EXPECT_EQ(read(cache / "index.toml"), read("hub/index.toml"));
  EXPECT_EQ(read(cache / "packages" / (index->package.at(0).sha256 + ".korvex")), read("x.korvex"));
  EXPECT_EQ(read(place.data() / "feed" / "feed.toml"), feed);

  // The hub is gone: the cached copy stands in; a hub never reached fails.
  EXPECT_EQ(run_program({"hub", "list", location}), 0);
  EXPECT_EQ(run_program({"hub", "list", "http://127.0.0.1:1/index.toml"}), 1);

  // A feed the official key didn't sign is refused and the kept one stays.
  write("other/feed.toml", "sequence = 9\n");
  write("other/feed.toml.sig", publish::sign_bytes(korvex_content::testing::test_key(7), "sequence = 9\n"));
  FolderServer other(place.root() / "other");
  EXPECT_EQ(run_program({"feed", "fetch", other.address("/index.toml")}), 1);
  EXPECT_EQ(read(place.data() / "feed" / "feed.toml"), feed);
}

}  // namespace
}  // namespace korvex_cli
