// `release build` end to end, as a maintainer runs it from the repository:
// the built tool in the repository's root, the Windows deliverables
// cross-built by korvex-build (found through PATH) in the test build's own
// Windows build (KORVEX_WINDOWS_BUILD, which scripts/test.sh sets once that
// build is made), the staged project imported by the fetched engine
// (KORVEX_IMPORT_ENGINE: no Windows build of the engine runs here, so the
// smoke test is skipped), and every output read back: the release folder,
// `unzip -t` of the zip, the installer's trailer, the hub package and the
// feed's signature under the test's key.
//
// The release writes target/ into the root it runs in, so it runs in a root
// made of links to the repository's own folders, with target/ of its own.
// Where the repository lacks a piece that a release ships (the engine
// project) a small stand-in of fixtures/release_stand_ins takes its place,
// and the test says which; the
// launcher Korvex.exe, which isn't this repository's code, is one too. The
// repository has no game router of its own, so a stand-in one shows the hub
// packaging.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "korvex/cli/release/release.hpp"
#include "korvex/content/content/package.hpp"
#include "korvex/content/digest.hpp"
#include "korvex/content/publish/key_file.hpp"
#include "korvex/content/publish/releases.hpp"
#include "korvex/content/publish/signature.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/required.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/processes/process.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
namespace publish = korvex_content::publish;
using korvex_cli::test_support::file_text;
using korvex_cli::test_support::write_file;

const fs::path SOURCE = KORVEX_SOURCE_DIR;
const fs::path STAND_INS = fs::path(KORVEX_CLI_FIXTURES) / "release_stand_ins";
constexpr std::string_view VERSION = "0.9.0";
constexpr std::string_view LAUNCHER = "MZ stand-in launcher: Korvex.exe isn't this repository's code\n";

// The six binaries a release ships in bin/.
const std::vector<std::string> BINARIES = {"korvex_godot.dll", "korvex-cli.exe",    "mock-guest.exe",
                                           "demo-world.exe",   "korvex_unreal.dll", "korvex_guest_c.dll"};

// A root for the release: links to the repository's folders, stand-ins where
// the repository has none yet.
class ReleaseRoot {
 public:
  explicit ReleaseRoot(const fs::path& root) : root_(root) {}

  // Links `relative` to the repository's, which must exist.
  void own(const fs::path& relative) { link(SOURCE / relative, relative); }
  // Links `relative` to the repository's when `marker` (below it) exists
  // there, else to the stand-in's.
  void own_or_stand_in(const fs::path& relative, const fs::path& marker) {
    std::error_code error;
    if (fs::exists(SOURCE / relative / marker, error)) {
      link(SOURCE / relative, relative);
    } else {
      link(STAND_INS / relative, relative);
      stand_ins_.push_back(relative.generic_string());
    }
  }
  void stand_in(const fs::path& relative) { link(STAND_INS / relative, relative); }

  const std::vector<std::string>& stand_ins() const { return stand_ins_; }

 private:
  void link(const fs::path& target, const fs::path& relative) {
    fs::create_directories((root_ / relative).parent_path());
    fs::create_directory_symlink(target, root_ / relative);
  }

  fs::path root_;
  std::vector<std::string> stand_ins_;
};

struct ToolRun {
  std::uint32_t exit_code = 0;
  std::string out, err;
  double seconds = 0;
};

// Runs the built tool with `args` in `folder`.
ToolRun run_tool(const fs::path& folder, const std::vector<std::string>& args) {
  const fs::path before = fs::current_path();
  fs::current_path(folder);
  const auto start = std::chrono::steady_clock::now();
  auto ran = korvex_platform::process::Child::run_captured(KORVEX_CLI_PROGRAM, args);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fs::current_path(before);
  EXPECT_TRUE(ran) << (ran ? "" : ran.error().text());
  if (!ran) return ToolRun{1, "", "", seconds};
  return ToolRun{ran->exit_code, std::move(ran->out.bytes), std::move(ran->err.bytes), seconds};
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// The files below `folder`, as paths relative to it with "/".
std::set<std::string> files_below(const fs::path& folder) {
  std::set<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) found.insert(fs::relative(entry.path(), folder).generic_string());
  }
  return found;
}

TEST(ReleaseFromRepository, BuildsImportsZipsWrapsPackagesAndSigns) {
  const std::string engine = KORVEX_ENGINE_LAUNCHER;
  if (engine.empty() || !fs::exists(engine)) {
    KORVEX_SKIP_OUTSIDE_CI(korvex_testing::missing_line("no fetched engine to import the release's project",
                                                        "scripts/fetch-engine.sh fetches it"));
  }
  const auto windows_build = korvex_testing::read_variable("KORVEX_WINDOWS_BUILD");
  if (!windows_build || windows_build->empty() || !fs::exists(fs::path(*windows_build) / "CMakeCache.txt")) {
    KORVEX_SKIP_OUTSIDE_CI(korvex_testing::missing_line(
        "KORVEX_WINDOWS_BUILD names no configured Windows build for korvex-build to build the deliverables in",
        "scripts/test.sh sets it to build/win once that build is made"));
  }

  const fs::path scratch = korvex_testing::scratch_folder("cli-release-from-repository");
  const fs::path root = scratch / "repository", out = scratch / "out", tools = scratch / "tools";
  ReleaseRoot release_root(root);
  for (const char* own : {"scenarios", "agent", "docs", "korvex-guest-c", "sdks", "kits/unreal/lua", "cmake", "build",
                          "THIRD-PARTY-NOTICES.md"}) {
    release_root.own(own);
  }
  for (const auto& router : fs::directory_iterator(SOURCE / "routers")) {
    release_root.own(fs::path("routers") / router.path().filename());
  }
  release_root.stand_in("routers/sample-game");
  release_root.own_or_stand_in("godot", "project.godot");
  if (fs::exists(SOURCE / "kits/fabric")) release_root.own("kits/fabric");
  write_file(root / "target/release/Korvex.exe", std::string(LAUNCHER));
  for (const std::string& piece : release_root.stand_ins()) {
    std::cout << "the repository has no " << piece << " yet: a stand-in takes its place\n";
  }

  // The build tool through PATH, the engine's own folders in the scratch folder.
  fs::create_directories(tools);
  fs::create_symlink(KORVEX_BUILD_TOOL, tools / "korvex-build");
  korvex_testing::ScopedVariable path(
      "PATH", files::path_text(tools) + ":" + korvex_testing::read_variable("PATH").value_or("/usr/bin:/bin"));
  korvex_testing::ScopedVariable cross_build("KORVEX_CROSS_BUILD_DIR", *windows_build);
  korvex_testing::ScopedVariable importer(std::string(korvex_cli::IMPORT_ENGINE_VARIABLE), engine);
  korvex_testing::ScopedVariable engine_home("KORVEX_ENGINE_HOME", files::path_text(scratch / "engine-home"));
  korvex_testing::ScopedVariable data("LOCALAPPDATA", files::path_text(scratch / "data"));
  auto key = publish::new_key("Korvex release test");
  ASSERT_TRUE(key);
  ASSERT_TRUE(publish::write_key_file(*key, scratch / "release.key"));
  const std::string public_key = publish::public_key_text(*key);

  const ToolRun run = run_tool(root, {"release", "build", "--version", std::string(VERSION), "--skip-smoke", "--godot",
                                      engine, "--key", files::path_text(scratch / "release.key"), "--out",
                                      files::path_text(out), "--notes", "From the repository"});
  std::cout << "release build took " << run.seconds << " s\n";
  ASSERT_EQ(run.exit_code, 0u) << run.out << run.err;

  // What it printed, in its order.
  const fs::path stage = out / "stage" / std::string(VERSION);
  const std::vector<std::string> lines = lines_of(run.out);
  std::vector<std::string> expected_starts = {
      "building Korvex's binaries (release)...",
      "staged ",
      "importing with " + engine + " in place of the release's engine (KORVEX_IMPORT_ENGINE)",
      "router package " + files::path_text(out / "hub-packages/sample-game-1.2.0.korvex") + " (signed)",
      "release 0.9.0: Korvex-0.9.0.zip (",
      "upload the contents of " + files::path_text(out) + " to the download host",
  };
  std::size_t next = 0;
  for (const std::string& line : lines) {
    if (next < expected_starts.size() && line.starts_with(expected_starts[next])) ++next;
  }
  EXPECT_EQ(next, expected_starts.size())
      << "missing: " << expected_starts[std::min(next, expected_starts.size() - 1)] << "\nin:\n"
      << run.out;
  EXPECT_NE(run.out.find(" MB), releases.toml signed\n"), std::string::npos) << run.out;

  // The release folder: the project with its configuration and the engine's
  // import (the copy leaves the working copy's .godot out), the binaries
  // as korvex-build cross-built them, the own routers and the shipped pieces.
  EXPECT_EQ(file_text(stage / "version.txt"), VERSION);
  EXPECT_EQ(file_text(stage / "engine/godot.exe"), file_text(engine));
  EXPECT_TRUE(fs::exists(stage / "godot/project.godot"));
  EXPECT_NE(file_text(stage / "godot/korvex.gdextension").find("\"res://../bin/korvex_godot.dll\""), std::string::npos);
  {
    // The release lists its extension in .godot before the import; the engine adds its own data beside it.
    bool engine_wrote = false;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(stage / "godot/.godot", error))
      engine_wrote = engine_wrote || entry.path().filename() != "extension_list.cfg";
    EXPECT_TRUE(engine_wrote) << "the engine's import left nothing";
  }
  if (!fs::exists(SOURCE / "godot/project.godot")) {
    EXPECT_TRUE(fs::exists(stage / "godot/icon.svg.import"));
    EXPECT_FALSE(fs::is_empty(stage / "godot/.godot/imported"));
  }
  for (const std::string& binary : BINARIES) {
    const std::string bytes = file_text(stage / "bin" / binary);
    EXPECT_TRUE(bytes.starts_with("MZ")) << binary << " isn't a Windows program";
    EXPECT_EQ(bytes, file_text(root / "target/release" / binary)) << binary;
  }
  EXPECT_EQ(file_text(stage / "bin/mock-guest.exe"), file_text(fs::path(*windows_build) / "bin/mock-guest.exe"));
  EXPECT_TRUE(file_text(stage / "sdk/c/korvex_guest_c.dll.lib").starts_with("!<arch>\n"));
  EXPECT_EQ(file_text(stage / "sdk/c/korvex_guest.h"), file_text(SOURCE / "korvex-guest-c/include/korvex_guest.h"));
  EXPECT_EQ(file_text(stage / "sdk/csharp/KorvexGuest.cs"), file_text(SOURCE / "sdks/csharp/KorvexGuest.cs"));
  EXPECT_EQ(files_below(stage / "kits/unreal/lua"),
            (std::set<std::string>{"main.lua", "queries.lua", "router_api.lua"}));
  for (const char* script : {"main.lua", "queries.lua", "router_api.lua"}) {
    EXPECT_EQ(file_text(stage / "kits/unreal/lua" / script), file_text(SOURCE / "kits/unreal/lua" / script)) << script;
  }
  for (const char* id : {"korvex", "fake", "sdk-example"}) {
    EXPECT_EQ(file_text(stage / "routers" / id / "router.toml"), file_text(SOURCE / "routers" / id / "router.toml"));
  }
  EXPECT_FALSE(fs::exists(stage / "routers/sample-game"));
  EXPECT_TRUE(fs::exists(stage / "scenarios/cube-in-playground.toml"));
  EXPECT_EQ(files_below(stage / "agent"), files_below(SOURCE / "agent"));
  for (const char* document :
       {"making-routers.md", "protocol.md", "types/router-api.lua", "schemas/router.schema.json"}) {
    EXPECT_EQ(file_text(stage / "docs" / document), file_text(SOURCE / "docs" / document)) << document;
  }
  EXPECT_EQ(file_text(stage / "THIRD-PARTY-NOTICES.md"), file_text(SOURCE / "THIRD-PARTY-NOTICES.md"));
  const std::string licenses = file_text(stage / "THIRD-PARTY-LICENSES.txt");
  EXPECT_TRUE(licenses.starts_with(korvex_cli::licenses_header())) << licenses;
  EXPECT_NE(licenses.find("\nlibsodium "), std::string::npos) << licenses;
  EXPECT_TRUE(file_text(stage / "README.txt").starts_with("Korvex 0.9.0\n"));

  // The zip: sound by unzip's own test, and holding exactly the release folder.
  const fs::path zip_path = out / "Korvex-0.9.0.zip";
  const std::vector<std::string> test_args = {"-t", files::path_text(zip_path)};
  auto tested = korvex_platform::process::Child::run_captured("unzip", test_args);
  ASSERT_TRUE(tested) << tested.error().text();
  EXPECT_EQ(tested->exit_code, 0u) << tested->out.bytes << tested->err.bytes;
  EXPECT_NE(tested->out.bytes.find("No errors detected in compressed data of "), std::string::npos)
      << tested->out.bytes;
  const std::vector<std::string> list_args = {"-Z1", files::path_text(zip_path)};
  auto listed = korvex_platform::process::Child::run_captured("unzip", list_args);
  ASSERT_TRUE(listed) << listed.error().text();
  const std::vector<std::string> members = lines_of(listed->out.bytes);
  EXPECT_EQ(std::set<std::string>(members.begin(), members.end()), files_below(stage));

  // The installer: the launcher, the zip, its length and the marker.
  const std::string zip = file_text(zip_path);
  const std::string setup = file_text(out / "Korvex-Setup-0.9.0.exe");
  ASSERT_EQ(setup.size(), LAUNCHER.size() + zip.size() + 16);
  EXPECT_TRUE(setup.starts_with(LAUNCHER));
  EXPECT_EQ(setup.substr(LAUNCHER.size(), zip.size()), zip);
  std::uint64_t length = 0;
  for (int i = 0; i < 8; ++i) {
    length |= std::uint64_t(static_cast<unsigned char>(setup[setup.size() - 16 + i])) << (8 * i);
  }
  EXPECT_EQ(length, zip.size());
  EXPECT_EQ(setup.substr(setup.size() - 8), korvex_cli::INSTALLER_MARKER);

  // The hub package of the game router: it reads, and its signature checks
  // out under the release's key.
  auto package = korvex_content::content::read_package_files(out / "hub-packages/sample-game-1.2.0.korvex");
  ASSERT_TRUE(package) << package.error();
  EXPECT_EQ(package->toml.package.version, "1.2.0");
  ASSERT_TRUE(package->signature);
  EXPECT_EQ(package->signature->key, public_key);
  EXPECT_EQ(std::distance(fs::directory_iterator(out / "hub-packages"), fs::directory_iterator()), 1);

  // The feed: its entry describes the zip, and its signature verifies under the key.
  const std::string feed_text = file_text(out / "releases.toml");
  auto feed = publish::parse_releases(feed_text);
  ASSERT_TRUE(feed) << feed_text;
  EXPECT_EQ(feed->sequence, 1u);
  ASSERT_EQ(feed->release.size(), 1u);
  EXPECT_EQ(feed->release[0],
            (publish::Release{std::string(VERSION), "Korvex-0.9.0.zip", korvex_content::sha256_hex(zip), zip.size(),
                              "From the repository", "Korvex-Setup-0.9.0.exe"}));
  EXPECT_TRUE(publish::verify_signature(public_key, feed_text, file_text(out / "releases.toml.sig")));
  EXPECT_FALSE(publish::verify_signature(public_key, feed_text + " ", file_text(out / "releases.toml.sig")));
}

}  // namespace
