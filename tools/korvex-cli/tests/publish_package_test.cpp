// `package info`, `check`, `sign` and `router` on small packages made in the
// test: the lines each prints, the publish check's findings (a private key in
// notes.md, a .PAK, a community-signed kit.DLL, decompiled code), and package
// files that a failed command leaves exactly as they were.
#include <gtest/gtest.h>

#include "korvex/cli/frame.hpp"
#include "korvex/cli/publish/package_command.hpp"
#include "korvex/content/content/package.hpp"
#include "korvex/content/content/package_write.hpp"
#include "korvex/content/publish/short_texts.hpp"
#include "korvex/core/manifest/records.hpp"
#include "korvex/testing/faults.hpp"
#include "korvex/tooling/conformance/report.hpp"
#include "publish_support.hpp"
#include "support.hpp"

namespace korvex_cli {
namespace {

using namespace publish_test;
using test_support::run;
namespace content = korvex_content::content;

constexpr std::string_view TWO_BLOCKS = R"(
[[block]]
id = "mygame.world"
name = "World"
kind = "world"

[[block]]
id = "mygame.player"
name = "Player"
kind = "character"
)";

// The router folder of the examples: notes, change log, a document, a script
// and a license; `blocks` replaces its two blocks.
void write_router_folder(const fs::path& folder, std::string_view blocks = TWO_BLOCKS, bool notes_and_license = true) {
  write(folder / "router.toml",
        router_toml("mygame", "My Game", "1.0.0", notes_and_license ? "license = \"MIT\"\n" : "", blocks));
  write(folder / "router.lua", "return {}\n");
  write(folder / "docs" / "setup.md", "Install the game.\n");
  if (notes_and_license) {
    write(folder / "notes.md", "What I learned.\n");
    write(folder / "MODLOG.md", "- 1.0.0: first\n");
  }
}

std::map<std::string, std::string> router_members(std::string_view id) {
  return {{"package.toml", package_toml(id, "1.0")},
          {"routers/" + std::string(id) + "/router.toml", router_toml(id, "X", "1.0")}};
}

// "compared with ..." as the comparison line begins.
bool has_comparison_line(const std::string& out) { return out.find("compared with ") != std::string::npos; }

std::string with_usage(std::string_view text) {
  return "error: " + std::string(text) + "\n" + std::string(publish_usage_text()) + "\n";
}

// The line a command that makes the user's own key prints, once.
std::string made_key_line(const Place& place) {
  return "made your signing key " + files::path_text(place.data() / "keys" / "me.key") +
         ": keep it private and back it up (only this key can sign new versions of what you publish with it)\n";
}

// The warning of `package router` for a router without a passing, current
// conformance report.
std::string conformance_warning(std::string_view problem) {
  return "warning: " + std::string(problem) + "; until then `korvex-cli hub add` refuses the package\n";
}
const std::string NO_REPORT = conformance_warning(
    "router `mygame` has no conformance report: run `korvex-cli router conform mygame` with the game running "
    "(Korvex closed), then package it again");

TEST(PublishPackage, RouterFolderBecomesASignedPackage) {
  Place place("package-router");
  write_router_folder("mygame");
  auto made = run({"package", "router", "mygame", "--out", "out/mygame.korvex"});
  ASSERT_EQ(made.code, 0) << made.err;
  EXPECT_TRUE(made.out.starts_with(made_key_line(place) + NO_REPORT + "compared with ")) << made.out;  // no notes
  EXPECT_NE(made.out.find(" game folders ("), std::string::npos);
  EXPECT_TRUE(made.out.ends_with("\nwrote out/mygame.korvex (1 router), signed by Ada\n")) << made.out;

  auto package = content::read_package_files("out/mygame.korvex");
  ASSERT_TRUE(package) << package.error();
  const content::PackageInfo& info = package->toml.package;
  EXPECT_EQ(info.id, "mygame");
  EXPECT_EQ(info.name, "My Game router");
  EXPECT_EQ(info.version, "1.0.0");
  EXPECT_EQ(info.author, "Ada");
  EXPECT_EQ(info.description, "Korvex's router for My Game: World, Player.");
  ASSERT_TRUE(package->signature);
  EXPECT_EQ(package->signature->name, "Ada");
  std::vector<std::string> names;
  for (const auto& entry : content::digest_entries(*package)) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"package.toml", "routers/mygame/MODLOG.md", "routers/mygame/docs/setup.md",
                                             "routers/mygame/notes.md", "routers/mygame/router.lua",
                                             "routers/mygame/router.toml"}));
}

// The conformance warning names the folder that was packaged, as typed, the
// folder `router conform` is to run in.
TEST(PublishPackage, TheConformanceWarningNamesTheFolderPackaged) {
  Place place("package-router-folder-named");
  write_router_folder("mygame");
  fs::create_directories("work");
  fs::rename("mygame", "work/my game");
  auto made = run({"package", "router", "work/my game", "--out", "p.korvex"});
  ASSERT_EQ(made.code, 0) << made.err;
  EXPECT_NE(made.out.find(conformance_warning(
                "router `mygame` has no conformance report: run `korvex-cli router conform work/my game` with the "
                "game running (Korvex closed), then package it again")),
            std::string::npos)
      << made.out;
  EXPECT_EQ(made.out.find("routers/mygame"), std::string::npos) << made.out;
}

TEST(PublishPackage, Descriptions) {
  auto manifest = korvex_core::manifest::RouterManifest::from_toml(router_toml("g", "My Game", "1", "", R"(
[[block]]
id = "g.world"
name = "World"
kind = "world"
description = "The cave."

[[block]]
id = "g.player"
name = "Player"
kind = "character"
)"));
  ASSERT_TRUE(manifest);
  EXPECT_EQ(router_package_description(*manifest),
            "Korvex's router for My Game: World, Player.\n\n- **World**: The cave.\n- **Player**: ");
  manifest->block.clear();
  EXPECT_EQ(router_package_description(*manifest), "Korvex's router for My Game: no blocks yet.");
}

TEST(PublishPackage, NotesWithoutNotesChangeLogAndLicense) {
  Place place("package-router-notes");
  write_router_folder("mygame", "", false);  // one block, World
  write("mygame/docs/notes.md", "not the top one\n");
  write("mygame/Notes.md", "wrong case\n");
  auto made = run({"package", "router", "mygame", "--out", "p.korvex", "--key", "k.key"});
  EXPECT_EQ(made.code, 1);  // no k.key yet
  write_key("k.key", korvex_content::testing::test_key(9, "Dev"));
  made = run({"package", "router", "mygame", "--out", "p.korvex", "--key", "k.key"});
  ASSERT_EQ(made.code, 0) << made.err;
  EXPECT_TRUE(made.out.starts_with(
      "note no notes.md: a published router carries its notes so the next developer starts from them\n"
      "note no MODLOG.md: a published router carries its notes so the next developer starts from them\n"
      "note no `license` in [router]: it's published as CC-BY-4.0 (others may improve it, with credit)\n" +
      NO_REPORT + "compared with "))
      << made.out;
  EXPECT_TRUE(made.out.ends_with("wrote p.korvex (1 router), signed by Dev\n"));
  auto package = content::read_package_files("p.korvex");
  ASSERT_TRUE(package) << package.error();
  EXPECT_EQ(package->toml.package.description, "Korvex's router for My Game: World.");
}

TEST(PublishPackage, RouterFolderFailuresWriteNothing) {
  Place place("package-router-failures");
  write_router_folder("mygame");
  const std::pair<std::vector<std::string>, std::string> words[] = {
      {{"package", "router"}, "error: expected a router FOLDER\n"},
      {{"package", "router", "mygame"}, "error: package router needs --out FILE\n"},
      {{"package", "router", "mygame", "--out"}, "error: --out needs a file\n"},
  };
  for (const auto& [args, err] : words) EXPECT_EQ(run(args).err, err) << ::testing::PrintToString(args);
  EXPECT_FALSE(fs::exists(place.data() / "keys" / "me.key"));  // no key is made before --out is there
  write("mygame/docs/how.md", "We call FUN_1400a2b3c when the level loads.\n");
  auto refused = run({"package", "router", "mygame", "--out", "out/p.korvex"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.out.find("\nFAIL routers/mygame/docs/how.md: `FUN_1400a2b3c` looks like decompiled code"),
            std::string::npos)
      << refused.out;
  EXPECT_EQ(refused.err, "error: it can't be shared as it is\n");
  EXPECT_FALSE(fs::exists("out"));

  write("upper/router.toml", router_toml("MyGame", "My Game", "1.0.0"));
  auto upper = run({"package", "router", "upper", "--out", "u.korvex"});
  EXPECT_EQ(upper.code, 1);
  EXPECT_TRUE(upper.err.starts_with("error: " + files::path_text(fs::path("upper") / "router.toml") + ":\n"))
      << upper.err;
  EXPECT_EQ(upper.out, "");
}

// A router folder can't smuggle what lies outside it, or what never ends, into
// a signed package: links of every kind, a device and a file over what a
// package holds each stop the command with the path, and nothing is written.
TEST(PublishPackage, RouterFolderTakesOnlyItsOwnPlainFiles) {
  struct Case {
    const char* what;
    const char* name;  // in mygame/docs
    fs::path target;   // relative to the scratch folder, or absolute; empty: a sparse file
    bool folder;
  };
  const Case cases[] = {
      {"a sparse file over 512 MB", "big.bin", "", false},
      {"a link to a file inside", "copy.md", "mygame/notes.md", false},
      {"a link to a credentials file outside", "credentials", "secrets/credentials", false},
      {"a link to a folder inside", "more", "mygame/docs", true},
      {"a link to a folder outside", "secrets", "secrets", true},
#ifndef _WIN32
      {"a link to a device that never ends", "zero.bin", "/dev/zero", false},
#endif
  };
  for (const Case& c : cases) {
    Place place("package-router-outside");
    write_router_folder("mygame");
    write("secrets/credentials", "password\n");
    const fs::path path = fs::path("mygame") / "docs" / c.name;
    std::error_code error;
    std::string expected;
    if (c.target.empty()) {
      write(path, "");
      fs::resize_file(path, std::uint64_t{600} << 20, error);
      ASSERT_FALSE(error) << error.message();
      expected = "error: " + files::path_text(path) + ": it unpacks to more than 512 MB\n";
    } else {
      const fs::path target = c.target.is_absolute() ? c.target : place.root() / c.target;
      c.folder ? fs::create_directory_symlink(target, path, error) : fs::create_symlink(target, path, error);
      if (error) GTEST_SKIP() << "this system makes no links: " << error.message();
      expected = "error: " + files::path_text(path) +
                 ": it's a link; only files inside the folder are packed, never what a link points to\n";
    }
    auto made = run({"package", "router", "mygame", "--out", "out/mygame.korvex"});
    EXPECT_EQ(made.code, 1) << c.what;
    EXPECT_EQ(made.err, expected) << c.what;
    EXPECT_FALSE(fs::exists("out")) << c.what;
  }
}

TEST(PublishPackage, ADotenvFileIsASecret) {
  Place place("package-router-dotenv");
  write_router_folder("mygame");
  write("mygame/.env", "# the database\nDB_PASSWORD=hunter2\n");
  auto refused = run({"package", "router", "mygame", "--out", "out/p.korvex"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.out.find("\nFAIL routers/mygame/.env: it contains settings of a .env file, where passwords and "
                             "keys live; remove it (anyone who gets the package could use it)\n"),
            std::string::npos)
      << refused.out;
  EXPECT_EQ(refused.err, "error: it can't be shared as it is\n");
  EXPECT_FALSE(fs::exists("out"));
}

// The name beside the key in signature.toml isn't signed: edited, the package
// still reads, and `info` shows it only as unverified.
TEST(PublishPackage, InfoShowsOnlyASignedNameAsTheSigner) {
  Place place("package-info-signer");
  const auto ann = korvex_content::testing::test_key(3, "Ann");
  const std::string key = publish::public_key_text(ann);
  auto package = content::parse_package(router_members("x"));
  ASSERT_TRUE(package) << package.error();
  content::sign_package(*package, ann);
  package->signature->name = "Korvex Official Team";
  ASSERT_TRUE(content::write_package(*package, "x.korvex"));
  auto info = run({"package", "info", "x.korvex"});
  ASSERT_EQ(info.code, 0) << info.err;
  EXPECT_NE(info.out.find("trust: Community: signed by key " + key.substr(0, 16) +
                          " (unverified name: Korvex Official Team)\n"
                          "signed by key " +
                          key + " (unverified name: Korvex Official Team)\n"),
            std::string::npos)
      << info.out;
  EXPECT_EQ(info.out.find("signed by Korvex Official Team"), std::string::npos) << info.out;

  // Signed by the key the tool takes as official, whatever the file calls it.
  auto official = content::parse_package(router_members("y"));
  ASSERT_TRUE(official);
  content::sign_package(*official, official_test_key());
  official->signature->name = "Mallory";
  ASSERT_TRUE(content::write_package(*official, "y.korvex"));
  auto shown = run({"package", "info", "y.korvex"});
  ASSERT_EQ(shown.code, 0) << shown.err;
  EXPECT_NE(shown.out.find("trust: Official (signed by Korvex)\nsigned by Korvex (key " +
                           publish::public_key_text(official_test_key()) + ")\n"),
            std::string::npos)
      << shown.out;
}

TEST(PublishPackage, InfoOfAnUnsignedPackage) {
  Place place("package-info");
  write_package_file("x.korvex", router_members("x"), std::nullopt);
  auto info = run({"package", "info", "x.korvex"});
  ASSERT_EQ(info.code, 0) << info.err;
  EXPECT_EQ(info.out,
            "x package 1.0 (x), 1 router\n"
            "trust: Unsigned: nobody vouches for it\n"
            "  package.toml\n"
            "  routers/x/router.toml\n");
}

TEST(PublishPackage, CheckFindings) {
  Place place("package-check");
  auto with = [](std::string_view path, std::string_view bytes) {
    auto members = router_members("x");
    members.emplace(path, bytes);
    return members;
  };
  write_package_file("key.korvex",
                     with("routers/x/notes.md", "-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n"),
                     korvex_content::testing::test_key(3, "Ann"));
  auto key = run({"package", "check", "key.korvex", "--no-games"});
  EXPECT_EQ(key.code, 1);
  EXPECT_EQ(
      key.out,
      "trust: Community: signed by key " +
          std::string(publish::short_key_text(publish::public_key_text(korvex_content::testing::test_key(3, "Ann")))) +
          " (unverified name: Ann)\n"
          "FAIL routers/x/notes.md: it contains a private key; remove it (anyone who gets the package could "
          "use it)\n");
  EXPECT_EQ(key.err, "error: it can't be shared as it is\n");

  write_package_file("pak.korvex", with("routers/x/data.PAK", "anything"), std::nullopt);
  auto pak = run({"package", "check", "pak.korvex"});
  EXPECT_EQ(pak.code, 1);
  EXPECT_TRUE(has_comparison_line(pak.out));
  EXPECT_NE(pak.out.find("FAIL routers/x/data.PAK: a game data file (.pak): packages never carry a game's own "
                         "files; the router reads the running game instead\n"),
            std::string::npos)
      << pak.out;

  write_package_file("clean.korvex", router_members("x"), std::nullopt);
  auto clean = run({"package", "check", "clean.korvex"});
  EXPECT_EQ(clean.code, 0) << clean.err;
  EXPECT_TRUE(clean.out.starts_with("trust: Unsigned: nobody vouches for it\ncompared with ")) << clean.out;
  EXPECT_TRUE(clean.out.ends_with(" left out)\nPASS: it can be shared\n")) << clean.out;
  auto no_games = run({"package", "check", "clean.korvex", "--no-games"});
  EXPECT_EQ(no_games.out, "trust: Unsigned: nobody vouches for it\nPASS: it can be shared\n");
}

TEST(PublishPackage, ProgramFilesNeedAVerifiedOrOfficialAuthor) {
  Place place("package-programs");
  const publish::SigningKey ann = korvex_content::testing::test_key(3, "Ann");
  auto members = router_members("x");
  members.emplace("routers/x/kit.DLL", "MZ not really a program");
  write_package_file("kit.korvex", members, ann);
  auto community = run({"package", "check", "kit.korvex", "--no-games"});
  EXPECT_EQ(community.code, 1);
  EXPECT_TRUE(community.out.ends_with("FAIL program files (routers/x/kit.DLL) need an official or verified author\n"))
      << community.out;
  auto info = run({"package", "info", "kit.korvex"});
  EXPECT_NE(info.out.find("\nprogram files: routers/x/kit.DLL\n"), std::string::npos) << info.out;

  // The feed this PC keeps, signed by the official key, lists Ann as verified.
  const std::string feed =
      "sequence = 1\n\n[[verified]]\nkey = \"" + publish::public_key_text(ann) + "\"\nname = \"Ann the Author\"\n";
  write(place.data() / "feed" / "feed.toml", feed);
  write(place.data() / "feed" / "feed.toml.sig", publish::sign_bytes(official_test_key(), feed));
  auto verified = run({"package", "check", "kit.korvex", "--no-games"});
  EXPECT_EQ(verified.code, 0) << verified.out << verified.err;
  EXPECT_EQ(verified.out, "trust: Verified author: Ann the Author\nPASS: it can be shared\n");

  write_package_file("official.korvex", members, official_test_key());
  auto official = run({"package", "check", "official.korvex", "--no-games"});
  EXPECT_EQ(official.code, 0) << official.out;
  EXPECT_TRUE(official.out.starts_with("trust: Official (signed by Korvex)\n"));
}

TEST(PublishPackage, SignReplacesTheSignature) {
  Place place("package-sign");
  write_package_file("x.korvex", router_members("x"), korvex_content::testing::test_key(3, "Ann"));
  write_key("me2.key", korvex_content::testing::test_key(4, "Bea"));
  const std::string bea = publish::public_key_text(korvex_content::testing::test_key(4, "Bea"));
  auto signed_ = run({"package", "sign", "x.korvex", "--key", "me2.key"});
  ASSERT_EQ(signed_.code, 0) << signed_.err;
  EXPECT_EQ(signed_.out, "signed x.korvex as Bea (key " + bea.substr(0, 16) + ")\n");
  auto info = run({"package", "info", "x.korvex"});
  EXPECT_NE(info.out.find("\nsigned by key " + bea + " (unverified name: Bea)\n"), std::string::npos) << info.out;

  // Signed with the user's own key, made now: said once, with where it lies.
  auto own = run({"package", "sign", "x.korvex"});
  ASSERT_EQ(own.code, 0) << own.err;
  EXPECT_TRUE(own.out.starts_with(made_key_line(place) + "signed x.korvex as Ada (key ")) << own.out;
  auto again = run({"package", "sign", "x.korvex"});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_TRUE(again.out.starts_with("signed x.korvex as Ada (key ")) << again.out;
}

// Signing vouches for what a package holds: what the publish check refuses
// is said, in the check's words, before the package is signed.
TEST(PublishPackage, SignWarnsOfWhatTheCheckRefuses) {
  Place place("package-sign-warns");
  write_key("bea.key", korvex_content::testing::test_key(4, "Bea"));
  const std::string bea(publish::short_key_text(publish::public_key_text(korvex_content::testing::test_key(4, "Bea"))));
  auto members = router_members("x");
  members.emplace("routers/x/notes.md", "-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n");
  members.emplace("routers/x/.env",
                  "\xEF\xBB\xBF"
                  "DB_PASSWORD=hunter2\r\n");
  write_package_file("x.korvex", members, std::nullopt);
  auto signed_ = run({"package", "sign", "x.korvex", "--key", "bea.key"});
  ASSERT_EQ(signed_.code, 0) << signed_.err;
  EXPECT_EQ(signed_.out,
            "warning: routers/x/.env: it contains settings of a .env file, where passwords and keys live; remove it "
            "(anyone who gets the package could use it)\n"
            "warning: routers/x/notes.md: it contains a private key; remove it (anyone who gets the package could "
            "use it)\n"
            "warning: it can't be shared as it is (`korvex-cli package check` and hubs refuse it); it is signed all "
            "the same\n"
            "signed x.korvex as Bea (key " +
                bea + ")\n");
  auto package = content::read_package_files("x.korvex");
  ASSERT_TRUE(package) << package.error();
  ASSERT_TRUE(package->signature);
}

// conformance.toml says publishing needs a passing report for the router's
// present files: `package router` says so when it has none, a failing one or
// one older than the router, and packages it all the same.
TEST(PublishPackage, RouterWarnsWithoutAPassingCurrentConformanceReport) {
  namespace conformance = korvex_tooling::conformance;
  struct Case {
    const char* what;
    std::optional<bool> report;  // none: no report; else whether it passes
    bool changed_after;          // router.lua changed after the tests ran
    std::string warning;
  };
  const Case cases[] = {
      {"no report", std::nullopt, false, NO_REPORT},
      {"a failing report", false, false,
       conformance_warning("router `mygame` failed its conformance tests (2026-12-01): fix what they said, then run "
                           "`korvex-cli router conform mygame` with the game running (Korvex closed), then "
                           "package it again")},
      {"a passing report older than the router", true, true,
       conformance_warning("router `mygame` changed since its conformance tests ran (2026-12-01): run `korvex-cli "
                           "router conform mygame` with the game running (Korvex closed), then package it "
                           "again")},
      {"a passing report of these files", true, false, ""},
  };
  for (const Case& c : cases) {
    Place place("package-router-conformance");
    write_key("k.key", korvex_content::testing::test_key(9, "Dev"));
    write_router_folder("mygame");
    if (c.report) {
      conformance::Report report{.pass = *c.report, .files = "", .date = "2026-12-01", .korvex = "0.1.0", .line = {}};
      ASSERT_TRUE(conformance::write_conformance_report("mygame", report)) << c.what;
    }
    if (c.changed_after) write("mygame/router.lua", "return { changed = true }\n");
    auto made = run({"package", "router", "mygame", "--out", "p.korvex", "--key", "k.key"});
    ASSERT_EQ(made.code, 0) << c.what << ": " << made.err;
    EXPECT_TRUE(made.out.starts_with(c.warning + "compared with ")) << c.what << ": " << made.out;
    EXPECT_EQ(made.out.find("warning:"), c.warning.empty() ? std::string::npos : 0U) << c.what;
    EXPECT_TRUE(fs::exists("p.korvex")) << c.what;
  }
}

TEST(PublishPackage, SignLeavesABadOrUnwritablePackageAsItWas) {
  Place place("package-sign-fails");
  write_package_file("x.korvex", router_members("x"), korvex_content::testing::test_key(3, "Ann"));
  const std::string bytes = read("x.korvex");
  // A package changed after it was signed is refused at reading.
  auto package = content::read_package_files("x.korvex");
  ASSERT_TRUE(package);
  package->items[0].files["router.toml"] += "# changed\n";
  ASSERT_TRUE(content::write_package(*package, "changed.korvex"));
  const std::string changed = read("changed.korvex");
  auto refused = run({"package", "sign", "changed.korvex"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("it was changed after it was signed"), std::string::npos) << refused.err;
  EXPECT_EQ(read("changed.korvex"), changed);

  // A write that fails half-way (a full disk) leaves the old file.
  write_key("w.key", korvex_content::testing::test_key(5, "Wes"));
  ASSERT_GT(bytes.size(), 300U);
  auto limit = korvex_testing::FileSizeLimit::start(200);
  if (!limit) GTEST_SKIP() << limit.error();
  auto failed = run({"package", "sign", "x.korvex", "--key", "w.key"});
  EXPECT_EQ(failed.code, 1) << failed.out;
  EXPECT_TRUE(failed.err.starts_with("error: x.korvex: ")) << failed.err;
  EXPECT_EQ(read("x.korvex"), bytes);
}

TEST(PublishPackage, WordErrors) {
  Place place("package-words");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"package"}, with_usage("expected a package command")},
      {{"package", "stats", "x.korvex"}, with_usage("expected a package command")},
      {{"package", "Info", "x.korvex"}, with_usage("expected a package command")},
      {{"package", "info"}, "error: expected a package FILE\n"},
      {{"package", "check"}, "error: expected a package FILE\n"},
      {{"package", "sign"}, "error: expected a package FILE\n"},
  };
  for (const auto& [words, err] : cases) {
    auto ran = run(words);
    EXPECT_EQ(ran.code, 1);
    EXPECT_EQ(ran.err, err) << ::testing::PrintToString(words);
  }
  write("junk.korvex", "not a zip at all");
  auto junk = run({"package", "info", "junk.korvex"});
  EXPECT_EQ(junk.err, "error: junk.korvex: not a package file (it isn't a zip)\n");
  EXPECT_EQ(junk.out, "");
}

}  // namespace
}  // namespace korvex_cli
