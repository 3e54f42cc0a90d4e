// Rolling back and pinning: the newest kept version older than the installed
// one, kept copies that aren't packages passed over, the feed turning off the
// version a rollback would put back, and pinning.
#include <gtest/gtest.h>

#include "install_fixture.hpp"
#include "korvex/content/content/rollback.hpp"
#include "korvex/platform/files/files.hpp"

namespace {

namespace content = korvex_content::content;
namespace publish = korvex_content::publish;
namespace fs = std::filesystem;
using korvex_content::testing::make_package;
using korvex_content::testing::package_file;
using korvex_content::testing::Pc;
using korvex_content::testing::read_file;
using korvex_content::testing::router_toml;
using korvex_content::testing::write_file;

// Installs versions of "pack" from files, the last one given staying installed.
void install_versions(const Pc& pc, const std::vector<std::string>& versions) {
  for (const std::string& version : versions) {
    const auto package = make_package(
        {{"addons/hud/init.lua", "-- " + version}, {"routers/farm/router.toml", router_toml("farm", version, "Farm")}},
        "pack", version);
    const fs::path file = package_file(pc, package, "pack-" + version + ".korvex");
    auto installed = content::install(file, pc.dirs, {}, {});
    ASSERT_TRUE(installed) << installed.error();
  }
}

TEST(Rollback, PutsBackTheNewestOlderVersionAndPinsIt) {
  Pc pc("rollback-choice");
  install_versions(pc, {"1.2", "1.0", "2.0"});
  // Not packages, or not exactly ".korvex": passed over.
  write_file(content::archive_dir(pc.dirs) / "pack" / "junk.korvex", "not a zip");
  write_file(content::archive_dir(pc.dirs) / "pack" / "1.5.KORVEX",
             *read_file(content::archive_dir(pc.dirs) / "pack" / "1.2.korvex"));
  const auto kept = content::archived_versions("pack", pc.dirs);
  std::vector<std::string> versions;
  for (const auto& copy : kept) versions.push_back(copy.version);
  EXPECT_EQ(versions, (std::vector<std::string>{"1.0", "1.2", "2.0"}));

  auto lines = content::rollback("pack", pc.dirs);
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(lines->back(), "rolled back from 2.0 to 1.2, and kept at 1.2");
  EXPECT_EQ(read_file(pc.dirs.addons / "hud" / "init.lua"), "-- 1.2");
  const auto entries = content::read_installed(pc.dirs.record);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].version, "1.2");
  EXPECT_TRUE(entries[0].pinned);
  EXPECT_EQ(entries[0].from, korvex_platform::files::path_text(content::archive_dir(pc.dirs) / "pack" / "1.2.korvex"));

  // 1.0 next, then nothing older.
  ASSERT_TRUE(content::rollback("pack", pc.dirs));
  auto none = content::rollback("pack", pc.dirs);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no version of `pack` older than 1.0 was kept on this PC");
  auto missing = content::rollback("other", pc.dirs);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no installed package `other`");
}

TEST(Rollback, AVersionTheFeedTurnedOffIsNotPutBack) {
  Pc pc("rollback-feed");
  install_versions(pc, {"1.0", "2.0"});
  const std::string before = *read_file(pc.dirs.record);
  const std::vector<publish::Block> cases[] = {
      {{.package = "pack", .versions = {"1.0"}, .reason = "it deletes saves"}},
      {{.router = "farm", .versions = {"1.0"}, .reason = "it crashes"}},
  };
  const std::string sentences[] = {"Korvex turned this package off: it deletes saves",
                                   "Korvex turned the router Farm 1.0 off: it crashes"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    pc.dirs.feed = publish::Feed{.block = cases[i]};
    auto refused = content::rollback("pack", pc.dirs);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), sentences[i]);
    EXPECT_EQ(read_file(pc.dirs.record), before);
    EXPECT_EQ(read_file(pc.dirs.addons / "hud" / "init.lua"), "-- 2.0");
  }
  pc.dirs.feed = publish::Feed{.block = {{.package = "pack", .versions = {"2.0"}, .reason = "newest only"}}};
  EXPECT_TRUE(content::rollback("pack", pc.dirs));
}

TEST(Pinning, SetsTheFlagOfAnInstalledPackageOnly) {
  Pc pc("pinning");
  install_versions(pc, {"1.0"});
  ASSERT_TRUE(content::set_pinned("pack", true, pc.dirs));
  EXPECT_TRUE(content::read_installed(pc.dirs.record).at(0).pinned);
  EXPECT_NE(read_file(pc.dirs.record)->find("pinned = true"), std::string::npos);
  ASSERT_TRUE(content::set_pinned("pack", false, pc.dirs));
  EXPECT_EQ(read_file(pc.dirs.record)->find("pinned"), std::string::npos);

  const std::string before = *read_file(pc.dirs.record);
  auto missing = content::set_pinned("other", true, pc.dirs);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no installed package `other`");
  EXPECT_EQ(read_file(pc.dirs.record), before);
}

}  // namespace
