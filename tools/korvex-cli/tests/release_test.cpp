// `release build --skip-build` and `release sign` in a small fixture
// repository made by the test, with a stand-in engine (KORVEX_FAKE_ENGINE):
// the staged folder, the zip, the installer's trailer, the feed and its
// signature, a second run, the error texts, and the smoke test's verdicts.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <filesystem>
#include <sstream>

#include "korvex/cli/release/release.hpp"
#include "korvex/content/archive/zip.hpp"
#include "korvex/content/content/package.hpp"
#include "korvex/content/digest.hpp"
#include "korvex/content/publish/key_file.hpp"
#include "korvex/content/publish/releases.hpp"
#include "korvex/content/publish/signature.hpp"
#include "korvex/records/record/error.hpp"
#include "korvex/testing/child_process.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/links.hpp"
#include "korvex/testing/special_files.hpp"
#include "korvex/testing/scratch.hpp"
#include "publish_support.hpp"
#include "support.hpp"
#include "korvex/platform/files/files.hpp"

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
using korvex_cli::publish_test::router_toml;
using korvex_cli::test_support::file_text;
using korvex_cli::test_support::write_file;
namespace publish = korvex_content::publish;

namespace {

// Absolute now: the tests change the current folder (under wine, to another drive).
const fs::path ENGINE = fs::absolute(KORVEX_FAKE_ENGINE);

// What one run of the command leaves behind. The error stays empty when the run succeeds, so a
// test can print or compare it without looking at `ok` first.
struct Outcome {
  bool ok = false;
  std::string out;
  std::string error;
};

// Options that keep a build inside the test: nothing is ended after the smoke test, and the
// licence metadata is a fixed text, so no build tool has to be on PATH.
// BuildsWithTheBuildToolFoundThroughPath sets `metadata` back to null to get the real call.
korvex_cli::ReleaseOptions quiet_options() {
  korvex_cli::ReleaseOptions options;
  options.smoke.end_test_guests = [] {};
  // Of these two packages only zlib reaches the licence list. The entry whose source is null is
  // left out, which is why the staged list is expected to end at "zlib 1.2: Zlib".
  options.metadata = [] {
    return std::optional<std::string>(
        R"({"packages":[{"name":"zlib","version":"1.2","license":"Zlib","source":"registry"},)"
        R"({"name":"korvex-cli","version":"0.1.0","license":"MIT","source":null}]})");
  };
  return options;
}

// Runs the command with the repository as the current folder.
Outcome release(const fs::path& repo, std::vector<std::string> args,
                const korvex_cli::ReleaseOptions& options = quiet_options()) {
  // The command takes the current folder for the repository and refuses to build elsewhere, so the
  // folder is switched for the call and put back before the outcome is made.
  const fs::path before = fs::current_path();
  fs::current_path(repo);
  std::ostringstream out;
  auto result = korvex_cli::run_release_command(args, out, options);
  fs::current_path(before);
  // The error is read only from a failed result; a successful one has none to give.
  return Outcome{result.has_value(), out.str(), result ? std::string() : result.error()};
}

// Each test gets a fresh repository, with the output folder beside it and not in it, so a check
// that `out_` doesn't exist shows that the command wrote nothing there. The tree mixes files that
// must ship with files that must stay behind.
class Release : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = korvex_testing::scratch_folder("cli-release");
    repo_ = root_ / "repo";
    out_ = root_ / "out";
    const fs::path r = repo_;
    // Of the six files below godot/, three ship: project.godot, session.tscn and other/b.lua. The
    // engine's cache, the test scene and the endless loop demo stay behind, which gives the
    // "staged 3 project files" in the build's output.
    write_file(r / "godot/project.godot", "[application]\n");
    write_file(r / "godot/scenes/session.tscn", "scene");
    write_file(r / "godot/.godot/imported.txt", "cache");
    write_file(r / "godot/scenes/tests/t.tscn", "test scene");
    write_file(r / "godot/addons_dev/endless_loop_demo/a.lua", "loop");
    write_file(r / "godot/addons_dev/other/b.lua", "kept");
    // "x" isn't valid TOML, and a router.toml that doesn't read stops a build when its router is
    // to be packaged. These three folders therefore also show that the packaging step passes them
    // over.
    for (const char* id : {"korvex", "fake", "sdk-example"}) write_file(r / "routers" / id / "router.toml", "x");
    // A plain file and a folder without a router.toml stand among the routers; neither may stop a
    // build.
    write_file(r / "routers/notes.txt", "not a router");
    fs::create_directories(r / "routers/empty-folder");
    // Two of the four scenarios ship: own, whose block belongs to the korvex router, and
    // blockless, which needs no router. other uses a block of alpha and broken doesn't parse, so
    // both are left out without failing the build. own.png goes along with its scenario.
    write_file(r / "scenarios/own.toml", "[scenario]\nname = \"Own\"\n[[block]]\nuse = \"korvex.playground\"\n");
    write_file(r / "scenarios/own.png", "png");
    write_file(r / "scenarios/blockless.toml", "[scenario]\nname = \"Empty\"\n");
    write_file(r / "scenarios/other.toml", "[scenario]\nname = \"Other\"\n[[block]]\nuse = \"alpha.world\"\n");
    write_file(r / "scenarios/broken.toml", "[scenario\n");
    write_file(r / "kits/unreal/lua/main.lua", "-- kit");
    write_file(r / "agent/SKILL.md", "skill");
    write_file(r / "korvex-guest-c/include/korvex_guest.h", "/* header */");
    write_file(r / "sdks/csharp/KorvexGuest.cs", "// C#");
    write_file(r / "docs/making-routers.md", "# Making routers");
    write_file(r / "docs/types/router-api.lua", "-- types");
    write_file(r / "docs/schemas/router.schema.json", "{}\n");
    write_file(r / "THIRD-PARTY-NOTICES.md", "notices");
    // Each binary's content names the binary, so a staged copy shows which file it was made from.
    for (const char* binary : {"korvex_godot.dll", "korvex-cli.exe", "mock-guest.exe", "demo-world.exe",
                               "korvex_unreal.dll", "korvex_guest_c.dll", "korvex_guest_c.dll.lib"}) {
      write_file(r / "target/release" / binary, std::string("binary ") + binary);
    }
    // The installer is expected to begin with these bytes, as the launcher is what the zip gets
    // appended to.
    write_file(r / "target/release/Korvex.exe", "MZ launcher");
    // The key is made in the set-up, so no signature can be compared with a fixed text; the tests
    // verify against public_hex() instead.
    auto key = publish::new_key("official");
    ASSERT_TRUE(key);
    key_ = *key;
    ASSERT_TRUE(publish::write_key_file(key_, root_ / "test.key"));
  }

  // A full set of arguments that succeeds. Other tests edit it by position or by value: `--key`
  // and its path must stay at indexes 6 and 7, and `--skip-build` and the engine's path must each
  // stand as an argument of their own.
  std::vector<std::string> build_args(std::string version = "0.1.0") const {
    return {"build",   "--version",     version,   "--skip-build",
            "--godot", ENGINE.string(), "--key",   (root_ / "test.key").string(),
            "--out",   out_.string(),   "--notes", "first"};
  }
  // The public half in the form that verify_signature takes and that a package's signature
  // carries.
  std::string public_hex() const { return korvex_content::hex_text(key_.public_key); }

  fs::path root_, repo_, out_;
  publish::SigningKey key_;
};

// Runs three builds into one output folder. The first is checked piece by piece, from the stage to
// the zip, the installer and the feed; the other two show how the feed grows and that the zip can
// be repeated.
TEST_F(Release, BuildStagesZipsWrapsAndRecords) {
  korvex_testing::ScopedVariable mode("KORVEX_FAKE_ENGINE", "pass");
  Outcome run = release(repo_, build_args());
  ASSERT_TRUE(run.ok) << run.error << "\n" << run.out;
  const fs::path stage = out_ / "stage/0.1.0";
  EXPECT_NE(run.out.find("staged 3 project files, 2 scenarios ("), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("smoke test: PASS"), std::string::npos);
  // The sizes in whole MB (the stand-in engine's own size differs between the systems).
  const std::size_t line = run.out.find("release 0.1.0: Korvex-0.1.0.zip (");
  // Must stop the test here: taking the substring below from npos would throw.
  ASSERT_NE(line, std::string::npos) << run.out;
  // Cut to this one line, so that the check of its end can't be met by later output.
  const std::string summary = run.out.substr(line, run.out.find('\n', line) - line);
  EXPECT_NE(summary.find(" MB), Korvex-Setup-0.1.0.exe ("), std::string::npos) << summary;
  EXPECT_TRUE(summary.ends_with(" MB), releases.toml signed")) << summary;
  EXPECT_NE(run.out.find("upload the contents of " + files::path_text(out_) +
                         " to the download host; players' update address is <host>/releases.toml\n"),
            std::string::npos);

  EXPECT_EQ(file_text(stage / "version.txt"), "0.1.0");
  // The engine ships under a fixed name, whatever the program given with --godot is called.
  EXPECT_EQ(file_text(stage / "engine/godot.exe"), file_text(ENGINE));
  // The working copy's engine data stays behind; the release's own lists the extension for the import.
  EXPECT_FALSE(fs::exists(stage / "godot/.godot/imported.txt"));
  EXPECT_EQ(file_text(stage / "godot/.godot/extension_list.cfg"), "res://korvex.gdextension\n");
  EXPECT_FALSE(fs::exists(stage / "godot/scenes/tests"));
  EXPECT_FALSE(fs::exists(stage / "godot/addons_dev/endless_loop_demo"));
  EXPECT_TRUE(fs::exists(stage / "godot/addons_dev/other/b.lua"));
  EXPECT_NE(file_text(stage / "godot/korvex.gdextension").find("entry_symbol = \"korvex_godot_init\"\n"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(stage / "scenarios/own.toml"));
  EXPECT_TRUE(fs::exists(stage / "scenarios/own.png"));
  EXPECT_TRUE(fs::exists(stage / "scenarios/blockless.toml"));
  EXPECT_FALSE(fs::exists(stage / "scenarios/other.toml"));
  EXPECT_FALSE(fs::exists(stage / "scenarios/broken.toml"));
  EXPECT_EQ(file_text(stage / "sdk/c/korvex_guest_c.dll.lib"), "binary korvex_guest_c.dll.lib");
  // "Korvex 0.1.0" and its line break are 13 characters.
  EXPECT_EQ(file_text(stage / "README.txt").substr(0, 13), "Korvex 0.1.0\n");
  EXPECT_TRUE(file_text(stage / "THIRD-PARTY-LICENSES.txt").ends_with("(name version: license):\nzlib 1.2: Zlib\n"));
  // The log lies beside the version's folder, not in it, so it isn't part of what gets zipped.
  EXPECT_TRUE(fs::exists(out_ / "stage/smoke.log"));

  // The zip holds the stage; the installer ends with the zip, its length and the marker.
  const std::string zip = file_text(out_ / "Korvex-0.1.0.zip");
  korvex_content::archive::MemorySource source(zip);
  auto reader = korvex_content::archive::ZipReader::open(source);
  ASSERT_TRUE(reader) << reader.error();
  // Entry names are relative to the stage folder: no "0.1.0/" stands in front.
  EXPECT_EQ(reader->entries().front().name, "README.txt");
  const std::string setup = file_text(out_ / "Korvex-Setup-0.1.0.exe");
  // The trailer is 16 bytes, 8 for the length and 8 for the marker. With a shorter file the
  // unsigned subtractions below would wrap round, so this is an ASSERT.
  ASSERT_GT(setup.size(), 16 + zip.size());
  EXPECT_TRUE(setup.starts_with("MZ launcher"));
  EXPECT_EQ(setup.substr(setup.size() - 8), "KORVEXSZ");
  // The length is little-endian: byte i counts for 256 to the power i, so bytes 02 01 and six
  // zeros give 2 + 256 = 258. The cast to unsigned char keeps a byte above 0x7F from being
  // sign-extended into the higher bits.
  std::uint64_t length = 0;
  for (int i = 0; i < 8; ++i)
    length |= std::uint64_t(static_cast<unsigned char>(setup[setup.size() - 16 + i])) << (8 * i);
  EXPECT_EQ(length, zip.size());
  // The zip ends where the trailer starts, so it can be found from the file's end without knowing
  // the launcher's size.
  EXPECT_EQ(setup.substr(setup.size() - 16 - length, length), zip);

  // The feed and its signature over the exact bytes.
  const std::string feed_text = file_text(out_ / "releases.toml");
  auto feed = publish::parse_releases(feed_text);
  ASSERT_TRUE(feed);
  // With no feed in the output folder yet, counting starts at 1.
  EXPECT_EQ(feed->sequence, 1u);
  ASSERT_EQ(feed->release.size(), 1u);
  // Compares the whole record at once. The digest and size are worked out from the zip on disk, so
  // the feed has to describe the very file that lies beside it.
  EXPECT_EQ(feed->release[0], (publish::Release{"0.1.0", "Korvex-0.1.0.zip", korvex_content::sha256_hex(zip),
                                                zip.size(), "first", "Korvex-Setup-0.1.0.exe"}));
  const std::string signature = file_text(out_ / "releases.toml.sig");
  EXPECT_EQ(signature.size(), 128u);
  EXPECT_TRUE(publish::verify_signature(public_hex(), feed_text, signature));

  // A second version keeps the first; the same version again moves to the end.
  ASSERT_TRUE(release(repo_, build_args("0.2.0")).ok);
  Outcome again = release(repo_, build_args());
  ASSERT_TRUE(again.ok) << again.error;
  auto later = publish::parse_releases(file_text(out_ / "releases.toml"));
  ASSERT_TRUE(later);
  EXPECT_EQ(later->sequence, 3u);
  ASSERT_EQ(later->release.size(), 2u);
  EXPECT_EQ(later->release[0].version, "0.2.0");
  EXPECT_EQ(later->release[1].version, "0.1.0");
  // Needed for a repeated version: its digest in the feed stays the same only if the zip depends
  // on nothing that changes between runs, such as the time.
  EXPECT_EQ(file_text(out_ / "Korvex-0.1.0.zip"), zip);  // the same bytes on every run
}

// Each case must fail before the output folder is made. The folder is therefore checked once,
// after the loop, and the two runs that follow start from a repository that is still whole.
TEST_F(Release, ErrorsBeforeAnythingIsWritten) {
  korvex_testing::ScopedVariable mode("KORVEX_FAKE_ENGINE", "pass");
  const std::string key = (root_ / "test.key").string();
  const std::string engine = ENGINE.string();
  write_file(root_ / "bad.key", "not a key");
  struct Case {
    std::vector<std::string> args;
    std::string error;  // the whole text, or its start when it ends in "*"
  };
  // An option without its value gets the same text as an option left out. The version cases matter
  // because the version becomes part of folder and file names, where ".." or a slash would lead
  // elsewhere.
  const Case cases[] = {
      {{}, "expected `release build` or `release sign`\n  korvex-cli release build --version V*"},
      {{"publish"}, "expected `release build` or `release sign`\n*"},
      {{"build", "--skip-build"}, "release build needs --version V"},
      {{"build", "--skip-build", "--version"}, "release build needs --version V"},
      {{"build", "--version", "..", "--godot", engine}, "`..` can't be used as a file name"},
      {{"build", "--version", "../..", "--godot", engine}, "`../..` can't be used as a file name"},
      {{"build", "--version", "1/2", "--godot", engine}, "`1/2` can't be used as a file name"},
      {{"build", "--version", "1", "--out", ""}, "cannot make an empty path absolute"},
      {{"build", "--version", "1", "--godot", (root_ / "no-godot.exe").string()},
       "no Godot at " + files::path_text(root_ / "no-godot.exe") + " (pass --godot)"},
      {{"build", "--version", "1", "--godot", engine, "--key", (root_ / "bad.key").string()},
       files::path_text(root_ / "bad.key") + ": *"},
      {{"sign"}, "expected RELEASES.toml"},
      {{"sign", "feed.toml"}, "release sign needs --key"},
      {{"sign", "feed.toml", "--key"}, "release sign needs --key"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // The output folder goes first, so that an option standing last stays last.
    if (!args.empty() && args[0] == "build" && std::find(args.begin(), args.end(), "--out") == args.end()) {
      // Inserted right after "build": {"build", "--skip-build", "--version"} becomes build --out X
      // --skip-build --version, so `--version` is still last and still has no value.
      args.insert(args.begin() + 1, {"--out", out_.string()});
    }
    Outcome run = release(repo_, args);
    EXPECT_FALSE(run.ok) << c.error;
    if (c.error.ends_with("*"))
      EXPECT_TRUE(run.error.starts_with(c.error.substr(0, c.error.size() - 1))) << run.error;
    else
      EXPECT_EQ(run.error, c.error);
  }
  EXPECT_FALSE(fs::exists(out_));

  // Outside the repository; with an empty build output.
  Outcome outside = release(root_, build_args());
  EXPECT_EQ(outside.error, "run this from Korvex's repository folder");
  // With --skip-build nothing makes the binaries again, so the first one that is looked for and
  // missing is named.
  fs::remove_all(repo_ / "target/release");
  Outcome unbuilt = release(repo_, build_args());
  EXPECT_TRUE(unbuilt.error.starts_with("korvex_godot.dll: ")) << unbuilt.error;
  EXPECT_TRUE(unbuilt.error.ends_with(" (build first)"));
}

// The release's own engine imports the project; KORVEX_IMPORT_ENGINE names
// another program to run in its place, with the same arguments.
TEST_F(Release, TheImportRunsTheReleasesEngineOrTheOneNamed) {
  const std::string importer(korvex_cli::IMPORT_ENGINE_VARIABLE);
  {
    // Stays set for the whole block, so that the last run in it can be told apart: a program that
    // was never started can't give the import's failure text.
    korvex_testing::ScopedVariable mode("KORVEX_FAKE_ENGINE", "import-fails");
    // An empty variable counts as an unset one: both leave the import to the release's own engine,
    // and no "importing with" line is printed.
    for (const std::optional<std::string>& unset : {std::optional<std::string>(), std::optional<std::string>("")}) {
      korvex_testing::ScopedVariable variable(importer, unset);
      Outcome run = release(repo_, build_args());
      EXPECT_EQ(run.error, "importing the release's resources failed");
      EXPECT_EQ(run.out.find("importing with"), std::string::npos) << run.out;
      EXPECT_FALSE(fs::exists(out_ / "Korvex-0.1.0.zip"));
    }
    // Names a program that doesn't exist. An error other than the import's own shows that this
    // program was tried, and that the build didn't fall back to the release's engine.
    korvex_testing::ScopedVariable variable(importer, files::path_text(root_ / "no-engine"));
    Outcome run = release(repo_, build_args());
    EXPECT_FALSE(run.ok);
    EXPECT_NE(run.error, "importing the release's resources failed");
    EXPECT_FALSE(run.error.empty());
  }
  // The engine shipped needn't run here when another imports.
  korvex_testing::ScopedVariable mode("KORVEX_FAKE_ENGINE", "pass");
  // Plain text, not a program: if any step tried to run it, the build would fail.
  write_file(root_ / "shipped.exe", "an engine for another system");
  korvex_testing::ScopedVariable variable(importer, ENGINE.string());
  std::vector<std::string> args = build_args();
  *std::find(args.begin(), args.end(), ENGINE.string()) = (root_ / "shipped.exe").string();
  // The smoke test plays with the release's own engine, which can't run here, whatever program
  // does the import.
  args.push_back("--skip-smoke");
  Outcome run = release(repo_, args);
  ASSERT_TRUE(run.ok) << run.error << "\n" << run.out;
  EXPECT_NE(
      run.out.find("importing with " + ENGINE.string() + " in place of the release's engine (" + importer + ")\n"),
      std::string::npos)
      << run.out;
  // The engine that did the import must not end up in the release in place of the shipped one.
  EXPECT_EQ(file_text(out_ / "stage/0.1.0/engine/godot.exe"), "an engine for another system");
  EXPECT_TRUE(fs::exists(out_ / "Korvex-Setup-0.1.0.exe"));
}

// An existing feed that can't be carried on stops the build before staging, and its bytes stay as
// they were. Starting a new feed over it would lose the earlier releases and set the sequence
// back.
TEST_F(Release, AFeedThatDoesntReadIsNeverReplaced) {
  korvex_testing::ScopedVariable mode("KORVEX_FAKE_ENGINE", "pass");
  // In turn: a release with nothing but its version, the largest u64 as the sequence, after which
  // there is no next number, and bytes that aren't UTF-8.
  const std::string cases[] = {
      "sequence = 3\n[[release]]\nversion = \"0.0.1\"\n",
      "sequence = 18446744073709551615\n",
      "\xff\xfe",
  };
  for (const std::string& feed : cases) {
    write_file(out_ / "releases.toml", feed);
    Outcome run = release(repo_, build_args());
    EXPECT_FALSE(run.ok);
    EXPECT_TRUE(run.error.starts_with(files::path_text(out_ / "releases.toml") + ": ")) << run.error;
    EXPECT_EQ(file_text(out_ / "releases.toml"), feed);
    EXPECT_FALSE(fs::exists(out_ / "stage"));
  }
}

TEST_F(Release, GameRoutersBecomeHubPackages) {
  korvex_testing::ScopedVariable mode("KORVEX_FAKE_ENGINE", "pass");
  write_file(repo_ / "routers/alpha/router.toml", router_toml("alpha", "Alpha", "1.2.0"));
  write_file(repo_ / "routers/alpha/notes.md", "# Alpha");
  // This router.toml is valid, so the folder is passed over by choice and not because it fails to
  // read. The checks below expect alpha's package alone.
  write_file(repo_ / "routers/c-example/router.toml", router_toml("c_example", "C", "1.0.0"));

  // Signed with the key: the line, and a package that reads back whole and signed by it.
  Outcome signed_run = release(repo_, build_args());
  ASSERT_TRUE(signed_run.ok) << signed_run.error;
  const fs::path alpha = out_ / "hub-packages" / "alpha-1.2.0.korvex";
  EXPECT_NE(signed_run.out.find("router package " + files::path_text(alpha) + " (signed)\n"), std::string::npos)
      << signed_run.out;
  // Searches on from one character after the first hit; finding nothing means that exactly one
  // package line was printed.
  EXPECT_EQ(signed_run.out.find("router package", signed_run.out.find("router package") + 1), std::string::npos);
  auto package = korvex_content::content::read_package_files(alpha);
  ASSERT_TRUE(package) << package.error();
  EXPECT_EQ(package->toml.package.author, "Korvex");
  ASSERT_TRUE(package->signature);
  EXPECT_EQ(package->signature->key, public_hex());
  ASSERT_EQ(package->items.size(), 1u);
  EXPECT_EQ(package->items[0].files.at("notes.md"), "# Alpha");
  // Counts what is on disk too, so a package that was written without a line would show.
  EXPECT_EQ(std::distance(fs::directory_iterator(out_ / "hub-packages"), fs::directory_iterator()), 1);

  // Without a key the package is unsigned, and so is the line.
  std::vector<std::string> unsigned_args = build_args();
  // Drops indexes 6 and 7 of build_args(), `--key` and its path.
  unsigned_args.erase(unsigned_args.begin() + 6, unsigned_args.begin() + 8);
  Outcome unsigned_run = release(repo_, unsigned_args);
  ASSERT_TRUE(unsigned_run.ok) << unsigned_run.error;
  EXPECT_NE(
      unsigned_run.out.find("router package " + files::path_text(alpha) + " (unsigned: sign before publishing)\n"),
      std::string::npos);
  // The same path as before: the unsigned package has replaced the signed one from the first run.
  auto plain = korvex_content::content::read_package_files(alpha);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_FALSE(plain->signature);
}

// A router's version goes into its package's file name, so the name is checked as a whole,
// "alpha-" and ".korvex" included. "1/../../../escaped" would climb out of the output folder, and
// on Windows "1:stream" would name a stream of a file.
TEST_F(Release, ARouterVersionThatIsNoFileNameStopsBeforeAnythingIsWritten) {
  korvex_testing::ScopedVariable mode("KORVEX_FAKE_ENGINE", "pass");
  for (const std::string version : {"1/../../../escaped", "1:stream", "../.."}) {
    write_file(repo_ / "routers/alpha/router.toml", router_toml("alpha", "Alpha", version));
    Outcome run = release(repo_, build_args());
    EXPECT_EQ(run.error, "routers/alpha: `alpha-" + version + ".korvex` can't be used as a file name") << version;
    EXPECT_FALSE(fs::exists(out_)) << version;
  }
  // A router folder that doesn't package stops the build before staging too.
  write_file(repo_ / "routers/alpha/router.toml", "[router\n");
  Outcome broken = release(repo_, build_args());
  EXPECT_FALSE(broken.ok);
  EXPECT_FALSE(fs::exists(out_));
}

// The build tool found through PATH (a stand-in put first there): the build
// call and its arguments, the binaries it leaves, the licence list made from
// its metadata as captured, and its failures.
TEST_F(Release, BuildsWithTheBuildToolFoundThroughPath) {
  korvex_testing::ScopedVariable mode("KORVEX_FAKE_ENGINE", "pass");
  const fs::path tools = root_ / "tools";
  fs::create_directories(tools);
  fs::create_directories(root_ / "empty");
  // Copied under the name this system gives the program, so that a search of PATH for korvex-build
  // finds it.
  fs::copy_file(fs::absolute(KORVEX_FAKE_BUILD_TOOL), tools / korvex_testing::program_file_name("korvex-build"));
  write_file(root_ / "metadata.json",
             R"({"packages":[{"name":"libsodium","version":"1.0.18","license":"ISC","source":"debian+libsodium"},)"
             R"({"name":"korvex-cli","version":"0.1.0","license":null,"source":null}]})");
  korvex_testing::ScopedVariable log("KORVEX_FAKE_BUILD_LOG", files::path_text(root_ / "build.log"));
  korvex_testing::ScopedVariable metadata("KORVEX_FAKE_BUILD_METADATA", files::path_text(root_ / "metadata.json"));
  fs::remove_all(repo_ / "target/release");
  std::vector<std::string> args = build_args();
  args.erase(std::find(args.begin(), args.end(), "--skip-build"));
  korvex_cli::ReleaseOptions options = quiet_options();
  options.metadata = nullptr;
  const std::string licenses_end = "(name version: license):\n";
  {
    // The only folder on PATH, so a build tool installed on this PC can't be picked up.
    korvex_testing::ScopedVariable path("PATH", files::path_text(tools));
    Outcome run = release(repo_, args, options);
    ASSERT_TRUE(run.ok) << run.error << "\n" << run.out;
    EXPECT_TRUE(run.out.starts_with("building Korvex's binaries (release)...\nstaged ")) << run.out;
    // One argument a line, in the order given. The text is compared whole, so a package added to
    // or dropped from the build call has to be changed here as well.
    EXPECT_EQ(file_text(root_ / "build.log"),
              "build\n--release\n-p\nkorvex-godot\n-p\nkorvex-cli\n-p\nmock-guest\n-p\ndemo-world\n"
              "-p\nkorvex-unreal\n-p\nkorvex-launcher\n-p\nkorvex-guest-c\n");
    const fs::path stage = out_ / "stage/0.1.0";
    EXPECT_EQ(file_text(stage / "bin/korvex_godot.dll"), "built korvex_godot.dll");
    EXPECT_EQ(file_text(stage / "sdk/c/korvex_guest_c.dll.lib"), "built korvex_guest_c.dll.lib");
    EXPECT_TRUE(file_text(stage / "THIRD-PARTY-LICENSES.txt").ends_with(licenses_end + "libsodium 1.0.18: ISC\n"))
        << file_text(stage / "THIRD-PARTY-LICENSES.txt");

    korvex_testing::ScopedVariable failing("KORVEX_FAKE_BUILD", "fail");
    // Clears the first run's stage; otherwise its absence after the failed build would prove
    // nothing.
    fs::remove_all(out_);
    EXPECT_EQ(release(repo_, args, options).error, "korvex-build build --release failed");
    EXPECT_FALSE(fs::exists(out_ / "stage"));
  }
  // Without the tool: the build can't start; with --skip-build the list is the note.
  korvex_testing::ScopedVariable path("PATH", files::path_text(root_ / "empty"));
  Outcome missing = release(repo_, args, options);
  EXPECT_TRUE(missing.error.starts_with("korvex-build: ")) << missing.error;
  EXPECT_FALSE(fs::exists(out_ / "stage"));
  // Works on the binaries the first run left in target/release. The missing tool costs only the
  // licence list, which then holds a note, and doesn't fail the release.
  Outcome skipped = release(repo_, build_args(), options);
  ASSERT_TRUE(skipped.ok) << skipped.error;
  EXPECT_TRUE(file_text(out_ / "stage/0.1.0/THIRD-PARTY-LICENSES.txt")
                  .ends_with(licenses_end + "(korvex-build metadata didn't run)\n"));
}

TEST_F(Release, SignSignsAHandEditedFeed) {
  const fs::path feed = root_ / "feed.toml";
  // The comment at the end is there on purpose: the signature must cover the file as it stands,
  // not a feed parsed and written out again.
  const std::string text = "sequence = 9\nrelease = []\n# edited by hand\n";
  write_file(feed, text);
  Outcome run = release(repo_, {"sign", feed.string(), "--key", (root_ / "test.key").string()});
  ASSERT_TRUE(run.ok) << run.error;
  fs::path sig = feed;
  sig += ".sig";
  EXPECT_EQ(run.out, "signed " + files::path_text(feed) + " -> " + files::path_text(sig) + "\n");
  EXPECT_TRUE(publish::verify_signature(public_hex(), text, file_text(sig)));
  // A single added space is enough to make the signature invalid.
  EXPECT_FALSE(publish::verify_signature(public_hex(), text + " ", file_text(sig)));

  write_file(feed, "sequence = -1\n");
  // Removed first, so that finding no signature afterwards shows that none was written for the
  // feed that doesn't parse.
  ASSERT_TRUE(files::remove(sig));
  Outcome bad = release(repo_, {"sign", feed.string(), "--key", (root_ / "test.key").string()});
  EXPECT_TRUE(bad.error.starts_with(files::path_text(feed) + ": ")) << bad.error;
  EXPECT_NE(bad.error.find("invalid value: integer `-1`, expected u64"), std::string::npos);
  EXPECT_FALSE(fs::exists(sig));
}

// A release feed is read as a plain file of bounded size, by `sign` and by
// `build` alike: one past the cap (a sparse file, which costs no disk) is
// refused unread, and a device or a pipe is refused before anything waits on
// it; nothing is signed, staged or replaced.
TEST_F(Release, AFeedIsReadBoundedAndPlain) {
  korvex_testing::ScopedVariable mode("KORVEX_FAKE_ENGINE", "pass");
  const fs::path feed = root_ / "feed.toml";
  fs::path sig = feed;
  sig += ".sig";
  const fs::path out_feed = out_ / "releases.toml";
  struct Case {
    std::string name;
    // Puts the special file at the path and returns what has to stay alive while the command runs.
    // Nothing is returned when this system or account can't make such a file, and `skipped` then
    // says why.
    std::function<std::optional<korvex_testing::Planted>(const fs::path&)> plant;  // none: skipped
    std::string error;                                                             // after "{path}: " or "{path}"
  };
  std::string skipped;
  const auto sparse = [&](const fs::path& path) -> std::optional<korvex_testing::Planted> {
    write_file(path, "sequence = 1\nrelease = []\n");
    // The file begins with a valid feed, so its size is the only thing that can get it refused.
    fs::resize_file(path, publish::RELEASES_CAP + 1);
    return korvex_testing::Planted{};
  };
  // Makes a planting function for one kind of file. `kind` is captured by value because the
  // returned function outlives this call; `skipped` is a local of the test and may be captured by
  // reference.
  const auto planted = [&](korvex_testing::Special kind) {
    return [&skipped, kind](const fs::path& path) -> std::optional<korvex_testing::Planted> {
      auto made = korvex_testing::plant(kind, path);
      if (!made) {
        skipped = made.error();
        return std::nullopt;
      }
      return std::move(*made);
    };
  };
  const auto device_link = [&](const fs::path& path) -> std::optional<korvex_testing::Planted> {
    if (auto made = korvex_testing::file_link(path, "/dev/zero"); !made) {
      skipped = made.error();
      return std::nullopt;
    }
    // A link has nothing to hold open, so an empty Planted will do.
    return korvex_testing::Planted{};
  };
  const std::vector<Case> cases = {
      {"one byte past the cap", sparse, " is bigger than 4 MB"},
      {"a link to /dev/zero", device_link, ": it isn't a plain file"},
      {"a pipe held open", planted(korvex_testing::Special::pipe_held_open), ": it isn't a plain file"},
      {"a device", planted(korvex_testing::Special::device), ": it isn't a plain file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // `sign` reads the feed named in its arguments, while `build` reads the one already in the
    // output folder, so the file is planted at a different path for each.
    for (const bool signing : {true, false}) {
      const fs::path path = signing ? feed : out_feed;
      // Clears away what the last round planted. Both calls remove a link itself and not what it
      // points to, so /dev/zero isn't touched.
      fs::remove_all(out_);
      fs::remove(feed);
      fs::create_directories(out_);
      auto there = c.plant(path);
      // Leaves the whole test, not just this case: the cases after it don't run either, while
      // failures from earlier ones still count.
      if (!there) GTEST_SKIP() << skipped;
      Outcome run;
      // The outcome is stored in the outer `run`. If the command never ran, its error would still
      // be empty and the comparison below would fail.
      EXPECT_TRUE(there->returns_unaided([&] {
        run = signing ? release(repo_, {"sign", feed.string(), "--key", (root_ / "test.key").string()})
                      : release(repo_, build_args());
      }));
      EXPECT_FALSE(run.ok);
      EXPECT_EQ(run.error, files::path_text(path) + c.error);
      EXPECT_FALSE(fs::exists(sig));
      EXPECT_FALSE(fs::exists(out_ / "stage"));
      EXPECT_FALSE(fs::exists(out_ / "releases.toml.sig"));
    }
  }
}

// A pass needs all three signs together: exit code 0, the core library loaded and the game
// showing. exit1 and nocore each lack just one of them and still fail.
TEST_F(Release, SmokeTestVerdicts) {
  const fs::path stage = root_ / "stage" / "0.1.0";
  fs::create_directories(stage / "godot");
  const fs::path log = root_ / "stage" / "smoke.log";
  struct Case {
    const char* mode;
    std::string error;  // empty: passes
  };
  const std::string see = "); see " + files::path_text(log);
  const Case cases[] = {
      {"pass", ""},
      {"exit1", "smoke test failed (exit Some(1), core loaded true, game showed true" + see},
      {"nocore", "smoke test failed (exit Some(0), core loaded false, game showed true" + see},
      {"nolog", "smoke test failed (exit Some(0), core loaded false, game showed false" + see},
      {"hang", "smoke test failed (exit None, core loaded true, game showed false" + see},
  };
  for (const Case& c : cases) {
    // The old log already holds a line about the game showing. In the nolog case the verdict must
    // still be "game showed false", so text from an earlier run mustn't count.
    write_file(log, "[korvex] waiting for Fake Game: showing (an old log)");
    korvex_testing::ScopedVariable mode("KORVEX_FAKE_ENGINE", c.mode);
    int ended = 0;
    korvex_cli::SmokeOptions options;
    // Only the hanging engine uses up this limit, and its missing exit code is then reported as
    // None. Looking every 20 ms gives about 75 looks in 1500 ms.
    options.limit = std::chrono::milliseconds(1500);
    options.poll = std::chrono::milliseconds(20);
    options.end_test_guests = [&] { ++ended; };
    std::ostringstream out;
    auto result = korvex_cli::smoke_test(ENGINE, stage, out, options);
    // The guests are ended exactly once whatever the verdict, also when the engine had to be given
    // up on.
    EXPECT_EQ(ended, 1) << c.mode;
    if (c.error.empty()) {
      EXPECT_TRUE(result) << result.error();
      EXPECT_EQ(out.str(),
                "smoke test: playing cube-in-playground with the release's own engine...\n"
                "smoke test: PASS (the core library loaded from bin/ and mock-guest showed in the playground)\n");
    } else {
      ASSERT_FALSE(result) << c.mode;
      EXPECT_EQ(result.error(), c.error);
    }
  }
  // An engine that can't be started fails the test too, but no guests were started, so the hook
  // isn't called.
  int ended = 0;
  korvex_cli::SmokeOptions options;
  options.end_test_guests = [&] { ++ended; };
  std::ostringstream out;
  EXPECT_FALSE(korvex_cli::smoke_test(root_ / "no-engine.exe", stage, out, options));
  EXPECT_EQ(ended, 0);
}

TEST(ReleaseNotices, LicenceList) {
  struct Case {
    std::optional<std::string> metadata;
    std::string list;
  };
  // The last case turns seven entries into four lines. The two b 1.9.0 from different sources
  // become one line, a null licence becomes "see its files", and a name that isn't text becomes
  // "?". The null source and the bare 7 add no line. Lines are sorted as text: "?" before "Z"
  // before "b", and 1.10.0 before 1.9.0.
  const Case cases[] = {
      {std::nullopt, "(korvex-build metadata didn't run)\n"},
      {std::string("not json"), "(korvex-build metadata's output couldn't be read)\n"},
      {std::string(R"({"packages":{}})"), "\n"},
      {std::string(R"({"packages":[)"
                   R"({"name":"b","version":"1.9.0","license":"MIT","source":"r"},)"
                   R"({"name":"b","version":"1.10.0","license":"MIT","source":"r"},)"
                   R"({"name":"b","version":"1.9.0","license":"MIT","source":"git"},)"
                   R"({"name":"Zed","version":"1","license":null,"source":"r"},)"
                   R"({"name":"own","version":"1","license":"MIT","source":null},)"
                   R"(7,{"name":5,"source":"r"}]})"),
       "? ?: see its files\nZed 1: see its files\nb 1.10.0: MIT\nb 1.9.0: MIT\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(korvex_cli::license_list(c.metadata), c.list);
  EXPECT_TRUE(korvex_cli::licenses_header().starts_with("Third-party software in this release of Korvex\n\n"));
}

}  // namespace
