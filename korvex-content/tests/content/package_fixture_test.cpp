// Packages signed by one build verify in the other. fixtures/signed.korvex was
// written and signed by the Linux build with the fixed key below; both builds
// (Windows under wine) read and check it, and both sign the same package again
// and must get exactly its bytes, so what either build signs the other checks.
//
// After a deliberate change of what a package file holds, write the fixture
// again with KORVEX_REWRITE_FIXTURES=1 set for one run of the Linux build.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "korvex/content/content/package.hpp"
#include "korvex/content/content/package_write.hpp"
#include "korvex/content/digest.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"

namespace {

namespace content = korvex_content::content;
namespace publish = korvex_content::publish;

const std::filesystem::path FIXTURE = std::filesystem::path(KORVEX_CONTENT_FIXTURES) / "signed.korvex";

// The fixture's signer: a fixed seed, a name that isn't ASCII.
publish::SigningKey fixture_key() {
  std::array<std::uint8_t, 32> seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(7 * i + 1);
  return {
      .name = "Fixture signer \xC3\xA9", .public_key = korvex_content::ed25519_public_key(seed), .secret_key = seed};
}

// The package the fixture holds, unsigned, as both builds make it.
content::Package fixture_package() {
  std::map<std::string, std::string> members = {
      {"package.toml", "[package]\nid = \"farm\"\nname = \"Farm \xC3\xA9t\xC3\xA9\"\nversion = \"1.2\"\n"},
      {"thumbnail.png", std::string("\x89PNG\r\n\x1A\n\0\0", 10)},
      {"routers/farmgame/router.toml",
       "[router]\nid = \"farmgame\"\nname = \"Farm game\"\nversion = \"3\"\n"
       "units = { length = \"m\", up_axis = \"y\" }\n[[block]]\nid = \"farmgame.w\"\nname = \"W\"\nkind = \"world\"\n"},
      {"routers/farmgame/ui/panel.lua", "-- panel\r\nreturn {}\r\n"},
      {"scenarios/harvest.toml", "[scenario]\nname = \"Harvest\"\n"},
      {"devices/kr\xC3\xA4ne.lua", "--- device: Kr\xC3\xA4ne\n"},
  };
  auto package = content::parse_package(std::move(members));
  EXPECT_TRUE(package) << package.error();
  return std::move(*package);
}

// The file's bytes, none when it doesn't read.
std::string file_bytes(const std::filesystem::path& path) {
  return korvex_platform::files::read_whole(path).value_or(std::string());
}

TEST(PackageSignedElsewhere, TheFixtureReadsWithItsSignatureChecked) {
  auto package = content::read_package_files(FIXTURE);
  ASSERT_TRUE(package) << package.error();
  ASSERT_TRUE(package->signature);
  const publish::SigningKey key = fixture_key();
  EXPECT_EQ(package->signature->key, korvex_content::hex_text(key.public_key));
  EXPECT_EQ(package->signature->name, key.name);
  EXPECT_EQ(package->items.size(), 3u);
  EXPECT_NE(content::find_item(*package, content::ItemKind::device, "kr\xC3\xA4ne"), nullptr);
}

TEST(PackageSignedElsewhere, SigningTheSamePackageHereGivesTheFixturesBytes) {
  content::Package package = fixture_package();
  content::sign_package(package, fixture_key());
  const auto written = korvex_testing::scratch_folder("package-fixture") / "signed.korvex";
  ASSERT_TRUE(content::write_package(package, written));
  const std::string bytes = file_bytes(written);
  if (korvex_platform::files::environment("KORVEX_REWRITE_FIXTURES")) {
    ASSERT_TRUE(korvex_platform::files::write_whole(FIXTURE, bytes));
  }
  EXPECT_EQ(bytes, file_bytes(FIXTURE));
}

}  // namespace
