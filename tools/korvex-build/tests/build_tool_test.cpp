// korvex-build: the licence a Debian copyright file states, the version a
// fetched source package was compiled in, the list of outside libraries, the
// metadata of this repository, and the calls it refuses before building.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "korvex/build/build_tool.hpp"
#include "korvex/records/json/reader.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/scratch.hpp"

namespace {

namespace json = korvex_records::json;

TEST(BuildTool, DebianLicence) {
  struct Case {
    std::string copyright;
    std::optional<std::string> license;
  };
  const std::string format = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n";
  // In the third text the licence stands in a paragraph of its own after the blank line, so the
  // "Files: *" paragraph states none. In the fourth the field's own line is empty, and the text
  // continued below it doesn't count as a name.
  const Case cases[] = {
      {format + "\nFiles: *\nCopyright: someone\nLicense: ISC\n\nFiles: debian/*\nLicense: GPL-2+\n", "ISC"},
      // The "Files: *" paragraph counts wherever it stands; another's licence never does.
      {format + "\nFiles: src/*\nLicense: BSD-2-clause\n\nFiles: *\nLicense: Expat with embedded exception\n Text.\n",
       "Expat with embedded exception"},
      {format + "\nFiles: *\nCopyright: someone\n\nLicense: Zlib\n", std::nullopt},
      {format + "\nFiles: *\nLicense:\n text\n", std::nullopt},
      // Not in the machine-readable format.
      {"This is the Debian GNU/Linux prepackaged version of GCC.\nLicense: GPL\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(korvex_build::debian_license(c.copyright), c.license) << c.copyright;
}

TEST(BuildTool, SourceStampVersion) {
  struct Case {
    std::string stamp, version;
  };
  // The version after "(source " wins over the one after the package's name, so the first stamp
  // gives deb12u5 and not deb12u6. Without it the second word counts, and a stamp of one word
  // comes back whole; a closing newline is never part of the version.
  const Case cases[] = {
      {"libpng1.6 1.6.39-2+deb12u6 (source 1.6.39-2+deb12u5)\n", "1.6.39-2+deb12u5"},
      {"libsodium 1.0.18-1+deb12u1\n", "1.0.18-1+deb12u1"},
      {"alone", "alone"},
  };
  for (const Case& c : cases) EXPECT_EQ(korvex_build::source_stamp_version(c.stamp), c.version);
}

TEST(BuildTool, ThirdPartyList) {
  // The comment and the empty line yield no entry, which leaves two. The second field becomes the
  // name, the third decides `installed`, and the fourth becomes `where`.
  auto list =
      korvex_build::parse_third_party_list("# comment\n\nfmt|fmtlib|installed|libfmt-dev\nLua|lua5.4|source|lua\n");
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].name, "fmtlib");
  EXPECT_TRUE((*list)[0].installed);
  EXPECT_EQ((*list)[1].where, "lua");
  EXPECT_FALSE((*list)[1].installed);
  // In turn: a field too few, a third field that is neither "installed" nor "source", an empty
  // name, and a field too many.
  for (const char* bad : {"a|b|c\n", "a|b|fetched|d\n", "a||installed|d\n", "a|b|installed|d|e\n"}) {
    // The comment put in front makes the bad line the second one, so the error's number has to
    // count skipped lines too.
    auto refused = korvex_build::parse_third_party_list(std::string("# x\n") + bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_TRUE(refused.error().starts_with("line 2: ")) << refused.error();
  }
}

TEST(BuildTool, MetadataOfThisRepository) {
  auto text = korvex_build::metadata_json(KORVEX_REPOSITORY);
  ASSERT_TRUE(text) << text.error();
  auto value = json::parse(*text);
  ASSERT_TRUE(value) << *text;
  const json::Value* packages = value->find("packages");
  ASSERT_TRUE(packages && packages->is_array());
  std::size_t own = 0, outside = 0;
  for (const json::Value& package : packages->items) {
    const json::Value* source = package.find("source");
    ASSERT_TRUE(source);
    ASSERT_TRUE(package.find("name") && package.find("name")->is_string());
    // A null source marks a package of this repository; one with a source is counted as outside.
    if (source->is_null()) {
      ++own;
      EXPECT_EQ(package.find("version")->text, KORVEX_VERSION_TEXT);
    } else {
      ++outside;
    }
  }
  EXPECT_EQ(own, 6u);  // the deliverables but the launcher
  // Both counts are exact, so a package added to or dropped from the metadata has to change them
  // here as well.
  EXPECT_EQ(outside, 10u);
}

TEST(BuildTool, CallsRefusedBeforeAnythingRuns) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Only the start of each error is compared, so more text may follow it. In the last case a known
  // package comes before the unknown one: a single wrong name refuses the whole call.
  const Case cases[] = {
      {{}, "usage: korvex-build build --release [-p PACKAGE]...\n"},
      {{"test"}, "usage: korvex-build build --release [-p PACKAGE]...\n"},
      {{"build", "-p", "korvex-cli"}, "korvex-build: only release builds are made here: pass --release\n"},
      {{"build", "--release", "-p"}, "korvex-build: -p needs a package\n"},
      {{"build", "--release", "-p", "korvex-cli", "-p", "serde"},
       "korvex-build: package `serde` isn't in this repository\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(korvex_build::run(c.args, out, err), 101);
    EXPECT_TRUE(err.str().starts_with(c.error)) << err.str();
    // Refusals go to the error stream alone; a caller reading the standard output gets nothing.
    EXPECT_EQ(out.str(), "");
  }
}

// A cross build named by KORVEX_CROSS_BUILD_DIR is built in as it is
// configured, never configured anew: one that isn't is refused.
TEST(BuildTool, ANamedCrossBuildMustBeConfigured) {
  const std::filesystem::path folder = korvex_testing::scratch_folder("build-tool-unconfigured");
  // Set before run() is called and kept until the test ends, as the folder is named to run() by
  // this variable only.
  korvex_testing::ScopedVariable named("KORVEX_CROSS_BUILD_DIR", folder.string());
  std::ostringstream out, err;
  const std::vector<std::string> args = {"build", "--release", "-p", "korvex-cli"};
  EXPECT_EQ(korvex_build::run(args, out, err), 101);
  EXPECT_EQ(err.str(), "korvex-build: " + folder.string() +
                           " (KORVEX_CROSS_BUILD_DIR) isn't a configured build folder: it has no CMakeCache.txt\n");
  // Configuring the folder would have left this file behind, so its absence shows that the refusal
  // came first.
  EXPECT_FALSE(std::filesystem::exists(folder / "CMakeCache.txt"));
}

}  // namespace
