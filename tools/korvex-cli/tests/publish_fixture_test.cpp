// Hub folders made by the other system's build: fixtures/publish/linux_hub was
// made by `hub add` of the Linux build, windows_hub by the Windows build under
// wine (each from a package its own `package router` signed). Both builds
// list both hubs, checking the index signatures and the package signatures the
// other made; and signing an index's bytes here gives the very signature the
// other system wrote (Ed25519 is deterministic), so what either signs verifies
// on the other.
#include <gtest/gtest.h>

#include "publish_support.hpp"
#include "support.hpp"

namespace korvex_cli {
namespace {

using namespace publish_test;
using test_support::run;

const fs::path FIXTURES = fs::path(KORVEX_CLI_FIXTURES) / "publish";

TEST(PublishFixtures, HubsSignedOnEitherSystemCheckOnBoth) {
  Place place("publish-fixtures");
  const std::string ann_short = publish::public_key_text(korvex_content::testing::test_key(3, "Ann")).substr(0, 16);
  for (const auto& [hub, id] : {std::pair{"linux_hub", "fixed"}, std::pair{"windows_hub", "fixedwin"}}) {
    const fs::path folder = FIXTURES / hub;
    const std::string index = read(folder / "index.toml");
    EXPECT_EQ(publish::sign_bytes(official_test_key(), index), read(folder / "index.toml.sig")) << hub;

    FolderServer server(folder);
    auto listed = run({"hub", "list", server.address("/index.toml")});
    ASSERT_EQ(listed.code, 0) << listed.err;
    EXPECT_EQ(listed.out, "Korvex Hub (index 1): 1 packages\n  Fixed Game router 1.0.0 (" + std::string(id) +
                              "), Community: signed by key " + ann_short + " (unverified name: Ann)\n")
        << hub;
  }
}

}  // namespace
}  // namespace korvex_cli
