// `hub add` and `hub list`: a hub folder built package by package (the index,
// its signature and the stored files), everything `add` refuses before it
// writes (hostile versions and clashing file names included), a failed write
// that leaves the hub as it was, and a hub listed over HTTP and from its cache.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>

#include "korvex/cli/frame.hpp"
#include "korvex/cli/publish/hub_command.hpp"
#include "korvex/content/digest.hpp"
#include "korvex/content/hub/fetch.hpp"
#include "korvex/content/hub/index.hpp"
#include "korvex/content/publish/short_texts.hpp"
#include "korvex/testing/folder_tree.hpp"
#include "korvex/testing/links.hpp"
#include "korvex/testing/special_files.hpp"
#include "publish_support.hpp"
#include "support.hpp"

namespace korvex_cli {
namespace {

using namespace publish_test;
using test_support::run;
namespace hub = korvex_content::hub;

const publish::SigningKey ANN = korvex_content::testing::test_key(3, "Ann");
const publish::SigningKey BEA = korvex_content::testing::test_key(4, "Bea");

// A hub place: the official key in official.key.
class HubPlace : public Place {
 public:
  explicit HubPlace(const std::string& name) : Place(name) { write_key("official.key", official_test_key()); }
};

std::string add_line(std::string_view name, std::string_view version, std::string_view file, std::string_view author) {
  return "added " + std::string(name) + " " + std::string(version) + " (" + std::string(file) + ") by " +
         std::string(author) + " to hub\n";
}

// The line `hub add` ends with while the index names no address of its own.
const std::string UNLOCATED = std::string(INDEX_NAMES_NO_ADDRESS) + "\n";

hub::HubIndex index_of(const fs::path& folder) {
  auto index = hub::HubIndex::from_toml(read(folder / "index.toml"));
  EXPECT_TRUE(index);
  return index ? *index : hub::HubIndex{};
}

// The three files of the hub and every file beside them, by path.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().lexically_relative(folder).generic_string()] = read(entry.path());
  }
  return files;
}

TEST(PublishHub, FirstAddMakesTheHubAndTheSameFileAgainChangesNothing) {
  HubPlace place("hub-first");
  write_package_file("x.korvex", router_package_members("x", "1.0"), ANN);
  auto added = run({"hub", "add", "hub", "x.korvex", "--key", "official.key"});
  ASSERT_EQ(added.code, 0) << added.err;
  EXPECT_EQ(added.out, add_line("x package", "1.0", "packages/x-1.0.korvex", "Ann") + UNLOCATED);

  const std::string package = read("x.korvex");
  EXPECT_EQ(read("hub/packages/x-1.0.korvex"), package);
  const hub::HubIndex index = index_of("hub");
  EXPECT_EQ(index.name, "Korvex Hub");
  EXPECT_EQ(index.sequence, 1U);
  ASSERT_EQ(index.package.size(), 1U);
  const hub::HubPackage& entry = index.package[0];
  EXPECT_EQ(entry.id, "x");
  EXPECT_EQ(entry.author, "Ann");
  EXPECT_EQ(entry.key, publish::public_key_text(ANN));
  EXPECT_EQ(entry.sha256, korvex_content::sha256_hex(package));
  EXPECT_EQ(entry.size, package.size());
  EXPECT_EQ(entry.summary, "1 router");
  EXPECT_EQ(entry.added, publish::today_date_text());
  EXPECT_EQ(entry.routers, (std::vector<std::string>{"x"}));
  EXPECT_TRUE(entry.games.empty());
  EXPECT_TRUE(entry.steam_apps.empty());
  const std::string signature = read("hub/index.toml.sig");
  EXPECT_EQ(signature.size(), 128U);
  EXPECT_TRUE(
      publish::verify_signature(publish::public_key_text(official_test_key()), read("hub/index.toml"), signature));

  const auto before = snapshot("hub");
  auto again = run({"hub", "add", "hub", "x.korvex", "--key", "official.key"});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, added.out);
  EXPECT_EQ(snapshot("hub"), before);
}

TEST(PublishHub, IndexTextLayout) {
  hub::HubIndex index{.name = "Korvex Hub", .sequence = 2, .package = {}};
  index.package.push_back({.id = "x",
                           .name = "X \"quoted\"",
                           .version = "1.0",
                           .author = "Ann",
                           .key = "k",
                           .file = "packages/x-1.0.korvex",
                           .sha256 = "s",
                           .size = 12,
                           .summary = "1 router",
                           .description = "line one\nline two",
                           .added = "2026-12-14",
                           .routers = {"x"},
                           .games = {"game.exe"},
                           .steam_apps = {480}});
  index.package.push_back({.id = "y",
                           .name = "Y",
                           .version = "2",
                           .author = "",
                           .key = "k",
                           .file = "f",
                           .sha256 = "s",
                           .size = 0,
                           .summary = "",
                           .description = "",
                           .added = "",
                           .routers = {},
                           .games = {},
                           .steam_apps = {}});
  const std::string text = hub_index_text(index);
  auto back = hub::HubIndex::from_toml(text);
  ASSERT_TRUE(back) << back.error().render();
  EXPECT_EQ(*back, index);
  EXPECT_TRUE(text.starts_with("name = \"Korvex Hub\"\nsequence = 2\n")) << text;
  const std::string_view keys[] = {"id",   "name",    "version",     "author", "key",     "file",  "sha256",
                                   "size", "summary", "description", "added",  "routers", "games", "steam_apps"};
  std::size_t at = text.find("[[package]]");
  for (std::string_view key : keys) {
    const std::size_t next = text.find("\n" + std::string(key) + " = ", at);
    ASSERT_NE(next, std::string::npos) << key << "\n" << text;
    at = next;
  }
  const std::size_t second = text.find("[[package]]", text.find("[[package]]") + 1);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(text.find("routers = ", second), std::string::npos);  // empty lists are left out
  EXPECT_NE(text.find("\nauthor = \"\"", second), std::string::npos);
  EXPECT_NE(text.find("routers = [\"x\"]"), std::string::npos) << text;
}

TEST(PublishHub, EntriesCarryGamesAndSteamAppsOfTheRouters) {
  HubPlace place("hub-games");
  auto members = router_package_members("x", "1.0", {}, Conformance::passing,
                                        "game_exe = \"Game.EXE\"\ndetect = { steam_app = 480 }\n");
  members["package.toml"] = package_toml("x", "1.0", "The Team");
  write_package_file("x.korvex", members, ANN);
  auto added = run({"hub", "add", "hub", "x.korvex", "--key", "official.key"});
  ASSERT_EQ(added.code, 0) << added.err;
  EXPECT_EQ(added.out, add_line("x package", "1.0", "packages/x-1.0.korvex", "The Team") + UNLOCATED);
  const hub::HubIndex index = index_of("hub");
  ASSERT_EQ(index.package.size(), 1U);
  EXPECT_EQ(index.package[0].games, (std::vector<std::string>{"game.exe"}));
  EXPECT_EQ(index.package[0].steam_apps, (std::vector<std::uint32_t>{480}));
}

TEST(PublishHub, RefusedPackagesWriteNothing) {
  HubPlace place("hub-refused");
  write_package_file("x.korvex", router_package_members("x", "1.0"), ANN);
  ASSERT_EQ(run({"hub", "add", "hub", "x.korvex", "--key", "official.key"}).code, 0);

  auto pak = router_package_members("p", "1", {{"data.pak", "anything"}});
  write_package_file("unsigned.korvex", router_package_members("u", "1"), std::nullopt);
  write_package_file("pak.korvex", pak, ANN);
  write_package_file("other.korvex", router_package_members("x", "1.0", {{"notes.md", "more"}}), ANN);
  write_package_file("bea.korvex", router_package_members("x", "2.0"), BEA);
  write_package_file("noreport.korvex", router_package_members("n", "1", {}, Conformance::none), ANN);
  write_package_file("failing.korvex", router_package_members("f", "1", {}, Conformance::failing), ANN);
  const std::string ann_short(publish::short_key_text(publish::public_key_text(ANN)));
  const std::pair<std::string, std::string> cases[] = {
      {"unsigned.korvex", "the package isn't signed; sign it first (korvex-cli package sign)"},
      {"pak.korvex",
       "routers/p/data.pak: a game data file (.pak): packages never carry a game's own files; the router reads the "
       "running game instead"},
      {"other.korvex", "x 1.0 is already on the hub with different contents; publish it as a new version"},
      {"bea.korvex", "`x` is already on the hub, signed by Ann (key " + ann_short +
                         "); only its author can publish new versions (send them a proposed change, or publish a "
                         "continuation with a new id)"},
      {"noreport.korvex",
       "router `n` has no conformance report: run `korvex-cli router conform routers/n` with the game running "
       "(Korvex closed), then package it again"},
      {"failing.korvex",
       "router `f` failed its conformance tests (2026-12-01): fix what they said, then run `korvex-cli router "
       "conform routers/f` with the game running (Korvex closed), then package it again"},
  };
  const auto before = snapshot("hub");
  for (const auto& [file, error] : cases) {
    auto refused = run({"hub", "add", "hub", file, "--key", "official.key"});
    EXPECT_EQ(refused.code, 1) << file;
    EXPECT_EQ(refused.err, "error: " + error + "\n") << file;
    EXPECT_EQ(snapshot("hub"), before) << file;
  }
  // A file no package can be, refused before it is read.
  write("big.korvex", "");
  fs::resize_file("big.korvex", std::uint64_t{700} << 20);
  std::vector<std::pair<std::string, std::string>> unreadable = {
      {"big.korvex", "big.korvex: it is bigger than 576 MB, more than a package file can be"}};
#ifndef _WIN32
  unreadable.emplace_back("/dev/zero", "/dev/zero: it isn't a plain file (a device, a pipe or a socket)");
#endif
  for (const auto& [file, error] : unreadable) {
    auto refused = run({"hub", "add", "hub", file, "--key", "official.key"});
    EXPECT_EQ(refused.err, "error: " + error + "\n") << file;
    EXPECT_EQ(snapshot("hub"), before) << file;
  }
}

TEST(PublishHub, HostileVersionsAndClashingNamesAreRefused) {
  HubPlace place("hub-hostile");
  fs::create_directories("deep/inside");
  const fs::path hub_folder = fs::path("deep") / "inside" / "hub";
  for (std::string_view version : {"../../x", "..\\..\\x", "a/b", "c:d"}) {
    write_package_file("v.korvex", router_package_members("v", version), ANN);
    auto refused = run({"hub", "add", hub_folder.string(), "v.korvex", "--key", "official.key"});
    EXPECT_EQ(refused.code, 1) << version;
    EXPECT_TRUE(refused.err.starts_with("error: v " + std::string(version) + " can't be stored on the hub: `"))
        << refused.err;
    EXPECT_EQ(snapshot("deep"), (std::map<std::string, std::string>{})) << version;
    EXPECT_FALSE(fs::exists("x.korvex"));
    EXPECT_FALSE(fs::exists("deep/x.korvex"));
  }

  write_package_file("ab.korvex", router_package_members("a-b", "1"), ANN);
  ASSERT_EQ(run({"hub", "add", "hub", "ab.korvex", "--key", "official.key"}).code, 0);
  const auto before = snapshot("hub");
  write_package_file("a.korvex", router_package_members("a", "b-1"), ANN);
  auto clash = run({"hub", "add", "hub", "a.korvex", "--key", "official.key"});
  EXPECT_EQ(clash.code, 1);
  EXPECT_EQ(clash.err,
            "error: a b-1 would be stored as packages/a-b-1.korvex, which the hub's a-b 1 already uses; publish it "
            "as another version\n");
  EXPECT_EQ(snapshot("hub"), before);
}

TEST(PublishHub, AnIndexThatDoesntReadIsNeverReplaced) {
  HubPlace place("hub-bad-index");
  write_package_file("x.korvex", router_package_members("x", "1.0"), ANN);
  const std::string index_path = files::path_text(fs::path("hub") / "index.toml");
  const std::pair<std::string, std::string> cases[] = {
      {"name = \"\xff\"\nsequence = 1\n", "error: " + index_path + ": stream did not contain valid UTF-8\n"},
      {"name = \"Hub\"\nsequence = \"one\"\n", "error: " + index_path + ": TOML parse error at line 2, column 12\n"},
      {"name = \"Hub\"\nsequence = 18446744073709551615\n",
       "error: the hub's index is at sequence 18446744073709551615, the largest there is, so no installation would "
       "take a newer one; start a new hub\n"},
  };
  for (const auto& [text, error] : cases) {
    // Signed with the hub's key, so that the index itself is what is judged.
    write("hub/index.toml", text);
    write("hub/index.toml.sig", publish::sign_bytes(official_test_key(), text));
    const auto before = snapshot("hub");
    auto refused = run({"hub", "add", "hub", "x.korvex", "--key", "official.key"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(refused.err.starts_with(error)) << refused.err;
    EXPECT_EQ(snapshot("hub"), before);
    EXPECT_EQ(before.size(), 2U);
  }
}

TEST(PublishHub, AFailedSignatureWriteTakesTheOtherWritesBack) {
  HubPlace place("hub-write-fails");
  // A new hub with a folder where the signature goes (no index to check
  // yet): the last of the three writes fails.
  fs::create_directories("hub/index.toml.sig/in-the-way");
  write_package_file("y.korvex", router_package_members("y", "1"), ANN);
  auto failed = run({"hub", "add", "hub", "y.korvex", "--key", "official.key"});
  EXPECT_EQ(failed.code, 1);
  EXPECT_FALSE(fs::exists("hub/index.toml"));
  EXPECT_FALSE(fs::exists("hub/packages/y-1.korvex"));
  EXPECT_TRUE(fs::is_directory("hub/index.toml.sig/in-the-way"));
}

// What another hand left in a hub folder (a shared repository is one commit
// away from a link): links at packages/, at the stored file and at the
// index's files, each refused before anything is read or written through it,
// so nothing outside changes, no secret is copied in and the hub stays as it
// was, even when a later write fails and the earlier ones are taken back.
TEST(PublishHub, AddFollowsNoLinkInTheHubFolder) {
  HubPlace place("hub-links");
  write_package_file("x.korvex", router_package_members("x", "1.0"), ANN);
  write_package_file("y.korvex", router_package_members("y", "1.0"), ANN);
  const fs::path outside = place.root() / "outside";
  const fs::path hub_folder("hub");
  const fs::path stored = hub_folder / "packages" / "x-1.0.korvex";
  const auto link_text = [](const fs::path& path) {
    return files::path_text(path) + ": it is a link or a junction, which Korvex never follows";
  };
  struct Case {
    std::string name;
    std::function<korvex::Result<void, std::string>()> plant;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"packages/ a link to a folder outside",
       [&] { return korvex_testing::folder_link(hub_folder / "packages", outside); },
       link_text(hub_folder / "packages")},
      {"the stored file a link to a device",
       [&] {
         fs::create_directories(hub_folder / "packages");
         return korvex_testing::file_link(stored, "/dev/zero");
       },
       link_text(stored)},
      {"the stored file a link to a secret, the signature's write failing",
       [&] {
         fs::create_directories(hub_folder / "index.toml.sig" / "in-the-way");
         fs::create_directories(hub_folder / "packages");
         return korvex_testing::file_link(stored, outside / "secret.txt");
       },
       link_text(stored)},
      {"index.toml a link to a signed index outside",
       [&] {
         write(hub_folder / "index.toml.sig", read(outside / "hub" / "index.toml.sig"));
         return korvex_testing::file_link(hub_folder / "index.toml", outside / "hub" / "index.toml");
       },
       link_text(hub_folder / "index.toml")},
      {"index.toml.sig a link to the signature outside",
       [&] {
         write(hub_folder / "index.toml", read(outside / "hub" / "index.toml"));
         return korvex_testing::file_link(hub_folder / "index.toml.sig", outside / "hub" / "index.toml.sig");
       },
       files::path_text(hub_folder / "index.toml") + " isn't signed (" + link_text(hub_folder / "index.toml.sig") +
           "): `hub add` signs only an index it can check, so nothing was written. To sign it as it stands, add "
           "--resign-index: it lists the entries the last index verified with this key didn't hold, then signs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(hub_folder);
    fs::remove_all(outside);
    write(outside / "secret.txt", "the secret");
    // A hub outside, signed with the same key, which a link may lead to.
    ASSERT_EQ(run({"hub", "add", (outside / "hub").string(), "y.korvex", "--key", "official.key"}).code, 0);
    fs::create_directories(hub_folder);
    if (auto planted = c.plant(); !planted) GTEST_SKIP() << planted.error();
    const auto hub_before = korvex_testing::folder_tree(hub_folder);
    const auto outside_before = korvex_testing::folder_tree(outside);
    auto refused = run({"hub", "add", "hub", "x.korvex", "--key", "official.key"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err, "error: " + c.error + "\n");
    EXPECT_EQ(korvex_testing::folder_tree(hub_folder), hub_before);
    EXPECT_EQ(korvex_testing::folder_tree(outside), outside_before);
  }
}

// A pipe, a device or a socket where the package file goes is refused at
// once, never written into, waited on or replaced.
TEST(PublishHub, AddWritesOverNoSpecialFile) {
  HubPlace place("hub-special");
  write_package_file("x.korvex", router_package_members("x", "1.0"), ANN);
  const fs::path stored = fs::path("hub") / "packages" / "x-1.0.korvex";
  for (korvex_testing::Special kind : korvex_testing::EVERY_SPECIAL) {
    SCOPED_TRACE(korvex_testing::special_name(kind));
    fs::remove_all("hub");
    fs::create_directories(stored.parent_path());
    auto planted = korvex_testing::plant(kind, stored);
    if (!planted) GTEST_SKIP() << planted.error();
    const auto before = korvex_testing::folder_tree("hub");
    test_support::Ran refused;
    EXPECT_TRUE(planted->returns_unaided([&] {
      refused = run({"hub", "add", "hub", "x.korvex", "--key", "official.key"});
    }));
    EXPECT_EQ(refused.err, "error: " + files::path_text(stored) +
                               ": it isn't a plain file (a device, a pipe or a socket), and Korvex never writes over "
                               "one\n");
    EXPECT_EQ(korvex_testing::folder_tree("hub"), before);
  }
}

TEST(PublishHub, WordsAndNotes) {
  HubPlace place("hub-words");
  write_key("other.key", BEA);
  write_package_file("x.korvex", router_package_members("x", "1.0"), ANN);
  auto note = run({"hub", "add", "hub", "x.korvex", "--key", "other.key"});
  ASSERT_EQ(note.code, 0) << note.err;
  EXPECT_EQ(note.out,
            "note: this key isn't one of Korvex's official keys, so players' Korvex won't trust this index\n" +
                add_line("x package", "1.0", "packages/x-1.0.korvex", "Ann") + UNLOCATED);
  EXPECT_TRUE(
      publish::verify_signature(publish::public_key_text(BEA), read("hub/index.toml"), read("hub/index.toml.sig")));

  const std::string usage = std::string(publish_usage_text()) + "\n";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"hub"}, "error: expected `hub add` or `hub list`\n" + usage},
      {{"hub", "Add", "hub", "x.korvex"}, "error: expected `hub add` or `hub list`\n" + usage},
      {{"hub", "add"}, "error: expected HUB_FOLDER\n"},
      {{"hub", "add", "hub"}, "error: expected a PACKAGE file\n"},
      {{"hub", "add", "hub", "x.korvex"}, "error: hub add needs --key OFFICIAL.key\n"},
      {{"hub", "add", "hub", "x.korvex", "--key"}, "error: --key needs a file\n"},
      {{"hub", "add", "--key", "official.key"}, "error: official.key: not a package file (it isn't a zip)\n"},
      {{"hub", "list"}, "error: expected HUB_INDEX_URL\n"},
  };
  for (const auto& [words, err] : cases) {
    auto ran = run(words);
    EXPECT_EQ(ran.code, 1);
    EXPECT_EQ(ran.err, err) << ::testing::PrintToString(words);
  }
}

// `hub add` signs only what it checked: an index.toml that the key given
// didn't sign as it stands (edited, its signature gone, signed with another
// key) is refused, and nothing in the hub changes.
TEST(PublishHub, AddSignsOnlyAnIndexItVerified) {
  HubPlace place("hub-verified");
  write_key("bea.key", BEA);
  write_package_file("x.korvex", router_package_members("x", "1.0"), ANN);
  write_package_file("y.korvex", router_package_members("y", "1"), ANN);
  ASSERT_EQ(run({"hub", "add", "hub", "x.korvex", "--key", "official.key"}).code, 0);
  const auto signed_hub = snapshot("hub");
  const std::string index_text = signed_hub.at("index.toml");
  // An entry planted at the end of the index.
  const std::string planted =
      index_text +
      "\n[[package]]\nid = \"z\"\nname = \"z\"\nversion = \"1\"\nauthor = \"Z\"\nkey = \"k\"\n"
      "file = \"packages/z-1.korvex\"\nsha256 = \"s\"\nsize = 1\nsummary = \"\"\ndescription = \"\"\n"
      "added = \"2026-01-01\"\n";
  const std::string index_path = files::path_text(fs::path("hub") / "index.toml");
  const std::string official_short(publish::short_key_text(publish::public_key_text(official_test_key())));
  const std::string not_by_key = "error: " + index_path + " isn't signed by this key (key " + official_short +
                                 "): it was changed since, or another key signed it; `hub add` signs only an index "
                                 "it can check, so nothing was written. To sign it as it stands, add --resign-index: "
                                 "it lists the entries the last index verified with this key didn't hold, then "
                                 "signs\n";
  struct Case {
    const char* what;
    std::optional<std::string> index;      // none: as it stands
    std::optional<std::string> signature;  // none: no index.toml.sig
    std::string err;
  };
  const std::string unsigned_start = "error: " + index_path + " isn't signed (";
  const Case cases[] = {
      {"an entry planted", planted, signed_hub.at("index.toml.sig"), not_by_key},
      {"planted, its signature deleted", planted, std::nullopt, unsigned_start},
      {"planted and signed by another key", planted, publish::sign_bytes(BEA, planted), not_by_key},
      {"as it stands, signed by another key", std::nullopt, publish::sign_bytes(BEA, index_text), not_by_key},
      {"as it stands, its signature deleted", std::nullopt, std::nullopt, unsigned_start},
      {"a signature too large to be one", std::nullopt, std::string(5000, 'a'), not_by_key},
  };
  for (const Case& c : cases) {
    fs::remove_all("hub");
    for (const auto& [name, bytes] : signed_hub) write(fs::path("hub") / name, bytes);
    if (c.index) write("hub/index.toml", *c.index);
    fs::remove("hub/index.toml.sig");
    if (c.signature) write("hub/index.toml.sig", *c.signature);
    const auto before = snapshot("hub");
    auto refused = run({"hub", "add", "hub", "y.korvex", "--key", "official.key"});
    EXPECT_EQ(refused.code, 1) << c.what;
    EXPECT_TRUE(refused.err.starts_with(c.err)) << c.what << ": " << refused.err;
    EXPECT_TRUE(refused.err.ends_with(
        "`hub add` signs only an index it can check, so nothing was written. To sign it as it stands, add "
        "--resign-index: it lists the entries the last index verified with this key didn't hold, then signs\n"))
        << c.what << ": " << refused.err;
    EXPECT_EQ(snapshot("hub"), before) << c.what;
  }
  // The same hub as it was signed takes the package; another key is refused
  // over it too.
  fs::remove_all("hub");
  for (const auto& [name, bytes] : signed_hub) write(fs::path("hub") / name, bytes);
  EXPECT_EQ(run({"hub", "add", "hub", "y.korvex", "--key", "bea.key"}).code, 1);
  auto added = run({"hub", "add", "hub", "y.korvex", "--key", "official.key"});
  ASSERT_EQ(added.code, 0) << added.err;
  EXPECT_EQ(index_of("hub").package.size(), 2U);
}

// The way on from an index the key no longer verifies is the maintainer's
// word: --resign-index lists each entry the last index verified with the key
// didn't hold, then signs the index as it stands, its sequence going on from
// the higher of the two, so no player keeps an older copy. Without the word
// the index is refused, naming it, and nothing changes.
TEST(PublishHub, ResignIndexSignsAsItStandsAfterListingWhatWasntVerified) {
  HubPlace place("hub-resign");
  write_key("bea.key", BEA);
  for (const std::string id : {"x", "y", "w"}) write_package_file(id + ".korvex", router_package_members(id, "1"), ANN);
  ASSERT_EQ(run({"hub", "add", "hub", "x.korvex", "--key", "official.key"}).code, 0);
  ASSERT_EQ(run({"hub", "add", "hub", "y.korvex", "--key", "official.key"}).code, 0);
  const auto signed_hub = snapshot("hub");
  const std::string index_text = signed_hub.at("index.toml");
  ASSERT_EQ(signed_hub.at(".korvex-signed/index.toml"), index_text);  // kept as signed
  const hub::HubIndex signed_index = index_of("hub");
  ASSERT_EQ(signed_index.sequence, 2U);

  const std::string index_path = files::path_text(fs::path("hub") / "index.toml");
  const std::string kept_path = files::path_text(fs::path("hub") / ".korvex-signed" / "index.toml");
  const std::string ann_key(publish::short_key_text(publish::public_key_text(ANN)));
  const auto entry_line = [&](const std::string& id) {
    return "  " + id + " 1 (packages/" + id + "-1.korvex) by Ann, key " + ann_key + "\n";
  };
  // A planted entry's texts are shown with their control characters replaced.
  const std::string z_line = "  z 1 (packages/z-1.korvex) by Z\xEF\xBF\xBD, key k\n";
  hub::HubPackage z = signed_index.package[0];
  z.id = "z";
  z.file = "packages/z-1.korvex";
  z.author = "Z\n";
  z.key = "k";
  const auto with = [](hub::HubIndex index, std::uint64_t sequence, std::optional<hub::HubPackage> extra) {
    index.sequence = sequence;
    if (extra) index.package.push_back(*extra);
    return hub_index_text(index);
  };
  const auto resigning = [&](std::uint64_t from) {
    return "note: signing " + index_path + " as it stands (--resign-index), its sequence going on from " +
           std::to_string(from) + "\n";
  };
  const std::string all_held =
      "note: each of its entries was in the last index verified with this key (" + kept_path + ", sequence 2)\n";
  const std::string not_held =
      "note: these entries weren't in the last index verified with this key (" + kept_path + ", sequence 2):\n";
  struct Case {
    const char* what;
    std::string index;
    std::optional<std::string> signature;  // none: no index.toml.sig
    bool keep_copy;                        // the kept copy of what was last signed stays
    std::string notes;
    std::uint64_t sequence;  // of the index signed
  };
  const Case cases[] = {
      {"an entry planted by hand", with(signed_index, 2, z), signed_hub.at("index.toml.sig"), true,
       resigning(2) + not_held + z_line, 3},
      {"the sequence lowered by hand", with(signed_index, 1, std::nullopt), signed_hub.at("index.toml.sig"), true,
       resigning(2) + all_held, 3},
      {"its signature deleted", index_text, std::nullopt, true, resigning(2) + all_held, 3},
      {"signed by another key, no verified copy", index_text, publish::sign_bytes(BEA, index_text), false,
       resigning(2) + "note: no index verified with this key was found (neither in " +
           files::path_text(fs::path("hub") / ".korvex-signed") +
           " nor fetched from the addresses it names or --url gives), so its sequence and these entries are signed "
           "unchecked:\n" +
           entry_line("x") + entry_line("y"),
       3},
  };
  for (const Case& c : cases) {
    fs::remove_all("hub");
    for (const auto& [name, bytes] : signed_hub) write(fs::path("hub") / name, bytes);
    write("hub/index.toml", c.index);
    fs::remove("hub/index.toml.sig");
    if (c.signature) write("hub/index.toml.sig", *c.signature);
    if (!c.keep_copy) fs::remove_all("hub/.korvex-signed");
    const auto before = snapshot("hub");
    auto refused = run({"hub", "add", "hub", "w.korvex", "--key", "official.key"});
    EXPECT_EQ(refused.code, 1) << c.what;
    EXPECT_NE(refused.err.find("add --resign-index"), std::string::npos) << c.what << ": " << refused.err;
    EXPECT_EQ(snapshot("hub"), before) << c.what;

    auto resigned = run({"hub", "add", "hub", "w.korvex", "--key", "official.key", "--resign-index"});
    ASSERT_EQ(resigned.code, 0) << c.what << ": " << resigned.err;
    EXPECT_EQ(resigned.out, c.notes + add_line("w package", "1", "packages/w-1.korvex", "Ann") + UNLOCATED) << c.what;
    const std::string text = read("hub/index.toml");
    EXPECT_TRUE(
        publish::verify_signature(publish::public_key_text(official_test_key()), text, read("hub/index.toml.sig")))
        << c.what;
    EXPECT_EQ(index_of("hub").sequence, c.sequence) << c.what;
    EXPECT_EQ(index_of("hub").package.back().id, "w") << c.what;
    EXPECT_EQ(read("hub/.korvex-signed/index.toml"), text) << c.what;
    // From here on the index verifies: no word is needed.
    EXPECT_EQ(run({"hub", "add", "hub", "w.korvex", "--key", "official.key"}).code, 0) << c.what;
  }

  // The package already on the hub: the index alone is signed anew, one higher.
  fs::remove_all("hub");
  for (const auto& [name, bytes] : signed_hub) write(fs::path("hub") / name, bytes);
  write("hub/index.toml", with(signed_index, 2, z));
  auto again = run({"hub", "add", "hub", "y.korvex", "--key", "official.key", "--resign-index"});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out,
            resigning(2) + not_held + z_line + add_line("y package", "1", "packages/y-1.korvex", "Ann") + UNLOCATED);
  EXPECT_EQ(index_of("hub").sequence, 3U);
  EXPECT_EQ(index_of("hub").package.size(), 3U);
  EXPECT_TRUE(publish::verify_signature(publish::public_key_text(official_test_key()), read("hub/index.toml"),
                                        read("hub/index.toml.sig")));
  // An index that doesn't read is never signed, the word or not.
  write("hub/index.toml", "name = \"Hub\"\nsequence = \"one\"\n");
  const auto unreadable = snapshot("hub");
  auto refused = run({"hub", "add", "hub", "w.korvex", "--key", "official.key", "--resign-index"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_TRUE(refused.err.starts_with("error: " + index_path + ": TOML parse error")) << refused.err;
  EXPECT_EQ(snapshot("hub"), unreadable);
}

// The copy players fetched counts as a verified index too: a hub listed from
// the address it names leaves that copy on this PC, and the word goes on from
// it when it is newer than the one kept in the folder.
TEST(PublishHub, ResignIndexGoesOnFromTheCopyPlayersFetched) {
  HubPlace place("hub-resign-fetched");
  for (const std::string id : {"x", "y", "w"}) write_package_file(id + ".korvex", router_package_members(id, "1"), ANN);
  FolderServer server(place.root() / "hub");
  const std::string address = server.address("/index.toml");
  ASSERT_EQ(run({"hub", "add", "hub", "x.korvex", "--key", "official.key", "--url", address}).code, 0);
  ASSERT_EQ(run({"hub", "add", "hub", "y.korvex", "--key", "official.key"}).code, 0);
  ASSERT_EQ(run({"hub", "list", address}).code, 0);  // this PC now holds sequence 2
  // The kept copy is older (a hub folder restored from a backup), and the
  // index was edited by hand down to sequence 1.
  hub::HubIndex index = index_of("hub");
  index.sequence = 1;
  write("hub/index.toml", hub_index_text(index));
  hub::HubIndex older = index;
  older.package.pop_back();
  const std::string older_text = hub_index_text(older);
  write("hub/.korvex-signed/index.toml", older_text);
  write("hub/.korvex-signed/index.toml.sig", publish::sign_bytes(official_test_key(), older_text));
  auto resigned = run({"hub", "add", "hub", "w.korvex", "--key", "official.key", "--resign-index"});
  ASSERT_EQ(resigned.code, 0) << resigned.err;
  EXPECT_TRUE(resigned.out.starts_with("note: signing " + files::path_text(fs::path("hub") / "index.toml") +
                                       " as it stands (--resign-index), its sequence going on from 2\n"
                                       "note: each of its entries was in the last index verified with this key "
                                       "(fetched from " +
                                       address + ", sequence 2)\n"))
      << resigned.out;
  EXPECT_EQ(index_of("hub").sequence, 3U);
}

// --resign-index goes on from the newest index verified with the key, never
// from a sequence only the unverified index says: one above it (a hand edit
// near the largest sequence, one past what a TOML integer holds, a write cut
// off before its signature) is refused with the sequence to set, and nothing
// is written; once set, the index is signed one above the verified one.
TEST(PublishHub, ResignIndexRefusesASequenceAboveTheLastVerified) {
  HubPlace place("hub-resign-above");
  for (const std::string id : {"x", "y", "w"}) write_package_file(id + ".korvex", router_package_members(id, "1"), ANN);
  ASSERT_EQ(run({"hub", "add", "hub", "x.korvex", "--key", "official.key"}).code, 0);
  ASSERT_EQ(run({"hub", "add", "hub", "y.korvex", "--key", "official.key"}).code, 0);
  const auto signed_hub = snapshot("hub");
  const std::string signed_text = signed_hub.at("index.toml");
  ASSERT_NE(signed_text.find("sequence = 2\n"), std::string::npos) << signed_text;
  const auto at_sequence = [&](std::string_view sequence) {
    std::string text = signed_text;
    text.replace(text.find("sequence = 2\n"), std::string_view("sequence = 2").size(),
                 "sequence = " + std::string(sequence));
    return text;
  };
  const std::string index_path = files::path_text(fs::path("hub") / "index.toml");
  const std::string kept_path = files::path_text(fs::path("hub") / ".korvex-signed" / "index.toml");
  // A write cut off before its signature: the next entry in, one higher.
  hub::HubIndex cut_off = index_of("hub");
  cut_off.sequence = 3;
  cut_off.package.push_back(cut_off.package.back());
  cut_off.package.back().id = "z";
  cut_off.package.back().file = "packages/z-1.korvex";
  struct Case {
    const char* what;
    std::string index;
    std::string sequence;
  };
  const Case cases[] = {
      {"a hand edit near the largest sequence", at_sequence("18446744073709551614"), "18446744073709551614"},
      {"the largest a TOML integer holds", at_sequence("9223372036854775807"), "9223372036854775807"},
      {"one above the last verified", at_sequence("3"), "3"},
      {"a write cut off before the signature", hub_index_text(cut_off), "3"},
  };
  for (const Case& c : cases) {
    fs::remove_all("hub");
    for (const auto& [name, bytes] : signed_hub) write(fs::path("hub") / name, bytes);
    write("hub/index.toml", c.index);
    const auto before = snapshot("hub");
    auto refused = run({"hub", "add", "hub", "w.korvex", "--key", "official.key", "--resign-index"});
    EXPECT_EQ(refused.code, 1) << c.what;
    EXPECT_EQ(refused.out, "") << c.what;
    EXPECT_EQ(refused.err, "error: " + index_path + " is at sequence " + c.sequence +
                               ", above the last index verified with this key (" + kept_path +
                               ", sequence 2): --resign-index signs no sequence it can't check, so nothing was "
                               "written. Set its sequence to 2 or lower and run it again\n")
        << c.what;
    EXPECT_EQ(snapshot("hub"), before) << c.what;
  }
  // The cut-off write with its sequence set back is signed one above the
  // last verified index, its planted entry listed.
  cut_off.sequence = 2;
  write("hub/index.toml", hub_index_text(cut_off));
  auto resigned = run({"hub", "add", "hub", "w.korvex", "--key", "official.key", "--resign-index"});
  ASSERT_EQ(resigned.code, 0) << resigned.err;
  EXPECT_NE(resigned.out.find("these entries weren't in the last index verified with this key (" + kept_path +
                              ", sequence 2):\n  z 1 (packages/z-1.korvex)"),
            std::string::npos)
      << resigned.out;
  EXPECT_EQ(index_of("hub").sequence, 3U);
  EXPECT_TRUE(publish::verify_signature(publish::public_key_text(official_test_key()), read("hub/index.toml"),
                                        read("hub/index.toml.sig")));
}

// No index is given a sequence past the largest integer a TOML document
// holds: an index signed one below it takes one more package and then none,
// with or without --resign-index; with no verified index to go on from, an
// unverified one at the largest is refused the same way.
TEST(PublishHub, NoSequencePastWhatTomlHolds) {
  HubPlace place("hub-largest");
  write_key("bea.key", BEA);
  write_package_file("x.korvex", router_package_members("x", "1"), ANN);
  write_package_file("y.korvex", router_package_members("y", "1"), ANN);
  const std::string below = "name = \"Korvex Hub\"\nsequence = 9223372036854775806\n";
  write("hub/index.toml", below);
  write("hub/index.toml.sig", publish::sign_bytes(official_test_key(), below));
  auto added = run({"hub", "add", "hub", "x.korvex", "--key", "official.key"});
  ASSERT_EQ(added.code, 0) << added.err;
  EXPECT_EQ(index_of("hub").sequence, 9223372036854775807U);
  EXPECT_TRUE(read("hub/index.toml").starts_with("name = \"Korvex Hub\"\nsequence = 9223372036854775807\n"))
      << read("hub/index.toml");

  const std::string at_end =
      "error: the hub's index is at sequence 9223372036854775807, the largest there is, so no installation would take "
      "a newer one; start a new hub\n";
  const auto before = snapshot("hub");
  auto refused = run({"hub", "add", "hub", "y.korvex", "--key", "official.key"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, at_end);
  EXPECT_EQ(snapshot("hub"), before);

  // Signed as it stands, it goes on from the kept copy at the largest.
  hub::HubIndex renamed = index_of("hub");
  renamed.name = "Renamed Hub";
  write("hub/index.toml", hub_index_text(renamed));
  const auto edited = snapshot("hub");
  auto resigned = run({"hub", "add", "hub", "y.korvex", "--key", "official.key", "--resign-index"});
  EXPECT_EQ(resigned.code, 1);
  EXPECT_EQ(resigned.err, at_end);
  EXPECT_EQ(snapshot("hub"), edited);

  // No verified copy (the hub moved to a new key): the unverified sequence
  // stands, and at the largest it goes no higher.
  auto moved = run({"hub", "add", "hub", "y.korvex", "--key", "bea.key", "--resign-index"});
  EXPECT_EQ(moved.code, 1);
  EXPECT_EQ(moved.err, at_end);
  EXPECT_EQ(snapshot("hub"), edited);
}

// The copy players hold is looked for at --url too, also when the unverified
// index has lost its own addresses: the index served there now, verified with
// the key, and, when it can't be taken, the copy this PC fetched from there.
TEST(PublishHub, ResignIndexGoesOnFromTheIndexAtUrl) {
  HubPlace place("hub-resign-url");
  for (const std::string id : {"x", "y", "w", "v"}) {
    write_package_file(id + ".korvex", router_package_members(id, "1"), ANN);
  }
  auto server = std::make_unique<FolderServer>(place.root() / "served");
  const std::string address = server->address("/index.toml");
  ASSERT_EQ(run({"hub", "add", "hub", "x.korvex", "--key", "official.key", "--url", address}).code, 0);
  const auto first = snapshot("hub");
  ASSERT_EQ(run({"hub", "add", "hub", "y.korvex", "--key", "official.key"}).code, 0);
  ASSERT_EQ(run({"hub", "add", "hub", "w.korvex", "--key", "official.key"}).code, 0);
  // Players fetched sequence 3 from the address.
  fs::copy("hub", "served", fs::copy_options::recursive);
  ASSERT_EQ(index_of("served").sequence, 3U);
  ASSERT_EQ(index_of("served").locations, std::vector<std::string>{address});
  // The hub folder as it was at sequence 1 (restored from a backup), its
  // index edited by hand and its addresses lost.
  fs::remove_all("hub");
  for (const auto& [name, bytes] : first) write(fs::path("hub") / name, bytes);
  hub::HubIndex edited = index_of("hub");
  edited.locations.clear();
  write("hub/index.toml", hub_index_text(edited));
  const auto restored = snapshot("hub");
  const auto restore = [&] {
    fs::remove_all("hub");
    for (const auto& [name, bytes] : restored) write(fs::path("hub") / name, bytes);
  };
  const std::string resigning = "note: signing " + files::path_text(fs::path("hub") / "index.toml") +
                                " as it stands (--resign-index), its sequence going on from ";
  const std::string held_by_served =
      "note: each of its entries was in the last index verified with this key (fetched from " + address +
      ", sequence 3)\n";
  const std::string not_taken = "note: couldn't take the index served at " + address + " (";

  auto resigned = run({"hub", "add", "hub", "v.korvex", "--key", "official.key", "--resign-index", "--url", address});
  ASSERT_EQ(resigned.code, 0) << resigned.err;
  EXPECT_TRUE(resigned.out.starts_with(resigning + "3\n" + held_by_served)) << resigned.out;
  EXPECT_EQ(index_of("hub").sequence, 4U);
  EXPECT_EQ(index_of("hub").locations, std::vector<std::string>{address});

  // What is served there but isn't signed with the key counts for nothing,
  // and says so.
  const std::string served_signature = read("served/index.toml.sig");
  write("served/index.toml.sig", publish::sign_bytes(BEA, read("served/index.toml")));
  restore();
  auto unsigned_served =
      run({"hub", "add", "hub", "v.korvex", "--key", "official.key", "--resign-index", "--url", address});
  ASSERT_EQ(unsigned_served.code, 0) << unsigned_served.err;
  EXPECT_TRUE(unsigned_served.out.starts_with(not_taken +
                                              "it isn't signed by this key), so its sequence isn't "
                                              "counted\n" +
                                              resigning + "1\n"))
      << unsigned_served.out;
  EXPECT_EQ(index_of("hub").sequence, 2U);

  // The address unreachable: the copy this PC fetched from it counts.
  write("served/index.toml.sig", served_signature);
  ASSERT_EQ(run({"hub", "list", address}).code, 0);
  server.reset();
  restore();
  auto cached = run({"hub", "add", "hub", "v.korvex", "--key", "official.key", "--resign-index", "--url", address});
  ASSERT_EQ(cached.code, 0) << cached.err;
  EXPECT_TRUE(cached.out.starts_with(not_taken)) << cached.out;
  EXPECT_NE(cached.out.find("), so its sequence isn't counted\n" + resigning + "3\n" + held_by_served),
            std::string::npos)
      << cached.out;
  EXPECT_EQ(index_of("hub").sequence, 4U);
}

// What is signed is what players read: an index past the cap of players'
// fetches, as it stands or once the package is added, is refused with the
// sentence the fetch gives.
TEST(PublishHub, AddRefusesAnIndexPlayersWouldntFetch) {
  HubPlace place("hub-cap");
  write_package_file("y.korvex", router_package_members("y", "1"), ANN);
  const std::string index_path = files::path_text(fs::path("hub") / "index.toml");
  const std::string refusal =
      "error: " + index_path + ": more than 32 MB; players' Korvex won't fetch an index that large\n";
  // An index whose one entry's description brings it to `size` bytes.
  const auto index_of_size = [](std::size_t size) {
    hub::HubIndex index{.name = "Korvex Hub", .sequence = 1, .locations = {}, .package = {}};
    index.package.push_back({.id = "x",
                             .name = "x",
                             .version = "1",
                             .author = "A",
                             .key = "k",
                             .file = "packages/x-1.korvex",
                             .sha256 = "s",
                             .size = 1,
                             .summary = "",
                             .description = "",
                             .added = "2026-01-01",
                             .routers = {},
                             .games = {},
                             .steam_apps = {}});
    const std::size_t bare = hub_index_text(index).size();
    index.package[0].description.assign(size - bare, 'd');
    return hub_index_text(index);
  };
  struct Case {
    const char* what;
    std::size_t size;
  };
  const Case cases[] = {
      {"one byte over the cap as it stands", hub::INDEX_CAP + 1},
      {"over the cap once the entry is added", hub::INDEX_CAP - 100},
  };
  for (const Case& c : cases) {
    fs::remove_all("hub");
    const std::string text = index_of_size(c.size);
    ASSERT_EQ(text.size(), c.size) << c.what;
    write("hub/index.toml", text);
    write("hub/index.toml.sig", publish::sign_bytes(official_test_key(), text));
    const auto before = snapshot("hub");
    auto refused = run({"hub", "add", "hub", "y.korvex", "--key", "official.key"});
    EXPECT_EQ(refused.code, 1) << c.what;
    EXPECT_EQ(refused.err, refusal) << c.what;
    EXPECT_EQ(snapshot("hub"), before) << c.what;
  }
  // Well under the cap, it is added.
  fs::remove_all("hub");
  const std::string small = index_of_size(4096);
  write("hub/index.toml", small);
  write("hub/index.toml.sig", publish::sign_bytes(official_test_key(), small));
  EXPECT_EQ(run({"hub", "add", "hub", "y.korvex", "--key", "official.key"}).code, 0);
}

// `hub list` says what happened: a hub that answered with an index that
// doesn't pass the check was reached, and its index refused.
TEST(PublishHub, ListSaysWhenTheIndexWasRefused) {
  HubPlace place("hub-list-refused");
  write_key("bea.key", BEA);
  write_package_file("x.korvex", router_package_members("x", "1.0"), ANN);
  ASSERT_EQ(run({"hub", "add", "hub", "x.korvex", "--key", "bea.key"}).code, 0);
  FolderServer server(place.root() / "hub");
  auto refused = run({"hub", "list", server.address("/index.toml")});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "error: the hub's index was refused: the hub's index isn't signed by Korvex\n");
}

// A hub signed with one's own key is refused as a whole, as players' Korvex
// refuses it: `hub list` of its folder says exactly what docs/packages.md
// shows a publisher, and lists nothing of it.
TEST(PublishHub, AHubOfOnesOwnKeyListsAsPlayersSeeIt) {
  HubPlace place("hub-own-key");
  write_key("bea.key", BEA);
  write_package_file("x.korvex", router_package_members("x", "1.0"), ANN);
  ASSERT_EQ(run({"hub", "add", "my-hub", "x.korvex", "--key", "bea.key"}).code, 0);
  auto listed = run({"hub", "list", "my-hub/index.toml"});
  EXPECT_EQ(listed.code, 1);
  EXPECT_EQ(listed.out, "");
  EXPECT_EQ(listed.err, "error: the hub's index was refused: the hub's index isn't signed by Korvex\n");
  const std::string document = read(fs::path(KORVEX_SOURCE_DIR) / "docs" / "packages.md");
  EXPECT_NE(document.find("    korvex-cli hub list my-hub/index.toml\n    " + listed.err), std::string::npos)
      << "docs/packages.md shows what `hub list` of a hub of one's own key prints";
}

// An index names the addresses it is published at (--url), under its
// signature: served anywhere else (another hub replaying it) it is refused
// before anything is kept.
TEST(PublishHub, AnIndexIsTakenOnlyFromTheAddressesItNames) {
  HubPlace place("hub-url");
  write_package_file("x.korvex", router_package_members("x", "1.0"), ANN);
  FolderServer home(place.root() / "hub");
  FolderServer elsewhere(place.root() / "hub");
  const std::string location = home.address("/index.toml");
  auto added = run({"hub", "add", "hub", "x.korvex", "--key", "official.key", "--url", location});
  ASSERT_EQ(added.code, 0) << added.err;
  EXPECT_EQ(index_of("hub").locations, std::vector<std::string>{location});
  EXPECT_NE(read("hub/index.toml").find("locations = [\"" + location + "\"]\n"), std::string::npos)
      << read("hub/index.toml");

  auto listed = run({"hub", "list", location});
  ASSERT_EQ(listed.code, 0) << listed.err;
  EXPECT_TRUE(listed.out.starts_with("Korvex Hub (index 1): 1 packages\n")) << listed.out;

  const std::string replayed = elsewhere.address("/index.toml");
  auto refused = run({"hub", "list", replayed});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "error: the hub's index was refused: the index was made for another hub: " + location + "\n");
  EXPECT_FALSE(fs::exists(hub::cache_dir(replayed)));

  // A later add without --url keeps the addresses, and says nothing of them;
  // "--url" needs one after it.
  EXPECT_EQ(added.out, add_line("x package", "1.0", "packages/x-1.0.korvex", "Ann"));
  write_package_file("y.korvex", router_package_members("y", "1"), BEA);
  auto kept = run({"hub", "add", "hub", "y.korvex", "--key", "official.key"});
  ASSERT_EQ(kept.code, 0) << kept.err;
  EXPECT_EQ(kept.out, add_line("y package", "1", "packages/y-1.korvex", "Bea"));
  EXPECT_EQ(index_of("hub").locations, std::vector<std::string>{location});
  EXPECT_EQ(run({"hub", "add", "hub", "y.korvex", "--key", "official.key", "--url"}).err,
            "error: --url needs an address\n");
}

TEST(PublishHub, ListOverHttpThenFromTheCache) {
  HubPlace place("hub-list");
  write_package_file("x1.korvex", router_package_members("x", "1.0"), ANN);
  write_package_file("x2.korvex", router_package_members("x", "1.10"), ANN);
  write_package_file("y.korvex", router_package_members("y", "1"), BEA);
  for (std::string_view file : {"x2.korvex", "x1.korvex", "y.korvex"}) {
    auto added = run({"hub", "add", "hub", std::string(file), "--key", "official.key"});
    ASSERT_EQ(added.code, 0) << added.err;
  }
  // y's stored file no longer matches its entry (same size, other bytes).
  std::string y = read("hub/packages/y-1.korvex");
  y.back() = static_cast<char>(y.back() ^ 1);
  write("hub/packages/y-1.korvex", y);

  const std::string ann_short(publish::short_key_text(publish::public_key_text(ANN)));
  std::string location;
  {
    FolderServer server(place.root() / "hub");
    location = server.address("/index.toml");
    auto listed = run({"hub", "list", location});
    ASSERT_EQ(listed.code, 0) << listed.err;
    EXPECT_EQ(listed.out,
              "Korvex Hub (index 3): 2 packages\n"
              "  x package 1.10 (x), Community: signed by key " +
                  ann_short + " (unverified name: Ann)\n  FAIL " + server.address("/packages/y-1.korvex") +
                  ": y package 1: the download isn't the file the hub lists (size or sha256 differ)\n");
  }
  auto cached = run({"hub", "list", location});
  ASSERT_EQ(cached.code, 0) << cached.err;
  EXPECT_TRUE(cached.out.starts_with("note couldn't reach the hub (")) << cached.out;
  EXPECT_NE(cached.out.find("); showing what it had last time\nKorvex Hub (index 3): 2 packages\n  x package 1.10 (x)"),
            std::string::npos)
      << cached.out;

  auto never = run({"hub", "list", "http://127.0.0.1:1/index.toml"});
  EXPECT_EQ(never.code, 1);
  EXPECT_TRUE(never.err.starts_with("error: couldn't reach the hub: ")) << never.err;
}

}  // namespace
}  // namespace korvex_cli
