// The content services' hub index and feed fetches, against a loopback HTTP server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "korvex/content/hub/fetch.hpp"
#include "korvex/host/content/packages.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/network/http.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/loopback_server.hpp"
#include "korvex/testing/scratch.hpp"
#include "test_signer.hpp"

namespace {

namespace fs = std::filesystem;
using korvex_content::testing::TestSigner;
using korvex_testing::Connection;
using korvex_testing::HttpRequest;
using korvex_testing::LoopbackServer;
using korvex_testing::response;

// Loads hub indexes and fetches feeds over real HTTP from a loopback server, and checks the value,
// the cached copy or the error text that comes back. LOCALAPPDATA points into a scratch folder, so
// cached copies land there and go away with it. Where content is signed, the test signs the exact
// bytes it serves with maker_ and then names that signer or key as the accepted one.
const std::string INDEX = "name = \"Main\"\nsequence = 12\n";

class HubFetchNode : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = korvex_testing::scratch_folder("korvex-host-hub");
    // The hub cache is placed under this variable, so it has to be set before any load; otherwise
    // the tests would write into the real user's data.
    local_.emplace("LOCALAPPDATA", root_.string());
  }
  void TearDown() override {
    // The error_code overload keeps a file that can't be deleted from throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path root_;
  std::optional<korvex_testing::ScopedVariable> local_;
  TestSigner maker_{3, "Korvex"};
};

TEST_F(HubFetchNode, LoadsAHubAndKeepsItsCopy) {
  const std::string signature = maker_.sign(INDEX);
  // The handler holds `signature` by reference, so the string is declared before the server and
  // outlives it.
  LoopbackServer server([&](const HttpRequest& request, Connection& connection) {
    if (request.path == "/hub/index.toml")
      connection.send(response(200, INDEX));
    else if (request.path == "/hub/index.toml.sig")
      connection.send(response(200, signature));
    else
      connection.send(response(404, ""));
  });
  const std::string location = server.address("/hub/index.toml");
  auto index = korvex_host::content::load_hub_index(location, {maker_.as_official()});
  ASSERT_TRUE(index);
  EXPECT_EQ(index->name, "Main");
  EXPECT_EQ(index->sequence, 12u);
  const fs::path kept = korvex_content::hub::cache_dir(location) / "index.toml";
  // Each hub has a folder of its own under hubs, so two steps up from its index.toml is the shared
  // hubs folder.
  EXPECT_EQ(kept.parent_path().parent_path(), root_ / "Korvex" / "cache" / "hubs");
  EXPECT_EQ(korvex_platform::files::read_whole(kept).value_or(""), INDEX);

  // A hub that isn't there, with nothing kept for it: nothing.
  EXPECT_FALSE(korvex_host::content::load_hub_index(server.address("/other/index.toml"), {maker_.as_official()}));
  // By default only the maker's own key counts, for the hub and the kept copy.
  EXPECT_FALSE(korvex_host::content::load_hub_index(location));
}

TEST_F(HubFetchNode, UnreachableHubGivesNothingAndPrintsNothing) {
  std::string location;
  {
    // The server lives only for this block: its address is kept, but nobody listens there once the
    // loop runs.
    LoopbackServer closed([](const HttpRequest&, Connection& connection) { connection.send(response(404, "")); });
    location = closed.address("/index.toml");
  }
  for (const std::string& hub : {location, (root_ / "no-hub" / "index.toml").string(), std::string("")}) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto index = korvex_host::content::load_hub_index(hub, {maker_.as_official()});
    // Both captures end before the first EXPECT, so a failure message goes to the real output and
    // not into the captured text.
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(index) << hub;
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
  }
}

TEST_F(HubFetchNode, FeedFetchGivesTheBodyOrTheGetFailure) {
  const std::string signature = maker_.sign("sequence = 1\n");
  // Three sets of paths: /feed.toml has no signature, /good has a valid one, and /big serves a
  // good feed whose signature is one byte over SIGNATURE_CAP.
  LoopbackServer server([&](const HttpRequest& request, Connection& connection) {
    if (request.path == "/feed.toml" || request.path == "/good/feed.toml" || request.path == "/big/feed.toml")
      connection.send(response(200, "sequence = 1\n"));
    else if (request.path == "/good/feed.toml.sig")
      connection.send(response(200, signature));
    else if (request.path == "/big/feed.toml.sig")
      connection.send(response(200, std::string(korvex_content::hub::SIGNATURE_CAP + 1, '0')));
    else
      connection.send(response(404, "gone"));
  });
  auto body = korvex_host::content::fetch_feed_body(server.address("/feed.toml"), korvex_platform::http::BODY_CAP);
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(*body, "sequence = 1\n");

  const std::string missing = server.address("/feed.toml.sig");
  auto failure = korvex_host::content::fetch_feed_body(missing, korvex_content::hub::SIGNATURE_CAP);
  ASSERT_FALSE(failure);
  EXPECT_EQ(failure.error(), korvex_platform::http::server_answered_text(missing, 404));
  // Pins the wording itself, since the comparison above would still pass if the shared helper's
  // text changed.
  EXPECT_EQ(failure.error(), missing + ": the server answered 404");

  // A signature is taken up to 4 KiB, as the hub code takes it.
  auto good =
      korvex_host::content::fetch_feed_body(server.address("/good/feed.toml.sig"), korvex_content::hub::SIGNATURE_CAP);
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(*good, signature);
  const std::string big = server.address("/big/feed.toml.sig");
  auto refused = korvex_host::content::fetch_feed_body(big, korvex_content::hub::SIGNATURE_CAP);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), korvex_content::hub::signature_too_large_text(big));
  EXPECT_EQ(refused.error(), big + ": more than 4 KiB, too much for a signature");

  // It is the GET the feed refresh hands to the hub code.
  const std::string_view key = maker_.key();
  const fs::path folder = root_ / "feed";
  // Only the index address is given, and the server has no route for it, so success shows that
  // feed.toml and feed.toml.sig are sought beside the index.
  auto stored = korvex_content::hub::fetch_feed(korvex_host::content::fetch_feed_body,
                                                server.address("/good/index.toml"), folder, {&key, 1});
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_TRUE(stored->changed);
  EXPECT_EQ(stored->feed.sequence, 1u);
  // The body at /big is the same valid feed, so the refusal can come only from its oversized
  // signature.
  auto too_large = korvex_content::hub::fetch_feed(korvex_host::content::fetch_feed_body,
                                                   server.address("/big/index.toml"), root_ / "other", {&key, 1});
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), korvex_content::hub::signature_too_large_text(big));
}

}  // namespace
