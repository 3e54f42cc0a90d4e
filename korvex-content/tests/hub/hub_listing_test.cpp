// Version order, the newest entry per package, community routers and where
// the files an index names lie.
#include <gtest/gtest.h>

#include "korvex/content/hub/fetch.hpp"
#include "korvex/content/hub/listing.hpp"

namespace {

namespace hub = korvex_content::hub;
using hub::HubPackage;

TEST(HubVersions, OrderOfVersionTexts) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  };
  // The texts are split into parts, and each part into a leading number and the text after it.
  // "1.10" beats "1.9" since 10 > 9 as numbers, but "1.0rc2" beats "1.0rc10" since the numbers are
  // both 0 and "rc2" is above "rc10" at the byte '2' against '1'. When the shared parts are equal,
  // the version with more parts is newer, so "1.0.0-beta" counts as newer than "1.0.0".
  const Case cases[] = {
      {"1.10", "1.9", true},
      {"1.9", "1.10", false},
      {"2.0.1", "2.0", true},
      {"1.2", "1.2", false},
      {"1.2.0", "1.2", true},
      {"1.0rc2", "1.0rc10", true},  // texts compare byte for byte
      {"1.0rc10", "1.0rc2", false},
      {"1.0.0-beta", "1.0.0", true},  // one part more
      {"beta2", "1", false},          // no leading digits: number 0
      {"1", "beta2", true},
      {"1+build", "1-build", false},         // all three split alike
      {"1.0a", "1.0", true},                 // a text after the digits is the greater
      {"99999999999999999999", "1", false},  // past 64 bits the number is 0
      {"18446744073709551615", "18446744073709551614", true},
      {"", "", false},
      {"1.", "1", true},  // an empty part counts
  };
  for (const Case& c : cases) EXPECT_EQ(korvex_content::version_is_newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

// Sets just the fields that version choice and game matching are tested on; name, key, file and
// digest stay empty.
HubPackage entry(std::string id, std::string version, std::vector<std::string> routers = {},
                 std::vector<std::string> games = {}, std::vector<std::uint32_t> apps = {}) {
  HubPackage p;
  p.id = std::move(id);
  p.version = std::move(version);
  p.routers = std::move(routers);
  p.games = std::move(games);
  p.steam_apps = std::move(apps);
  return p;
}

std::vector<std::string> shown(const std::vector<const HubPackage*>& entries) {
  std::vector<std::string> out;
  for (const HubPackage* p : entries) out.push_back(p->id + "@" + p->version);
  return out;
}

// Id "a" comes as 1.0, 1.10 and 1.9: 1.10 takes over the slot of 1.0, and 1.9 can't displace it
// because 9 < 10. "B" is kept apart from "b", so ids are compared with their case.
TEST(HubVersions, NewestEntryPerIdKeepsTheFirstSlot) {
  hub::HubIndex index;
  index.package = {entry("a", "1.0"), entry("b", "2.0"), entry("a", "1.10"), entry("c", "1"),
                   entry("a", "1.9"), entry("b", "2.0"), entry("B", "9")};
  EXPECT_EQ(shown(hub::newest_per_id(index)), (std::vector<std::string>{"a@1.10", "b@2.0", "c@1", "B@9"}));
  // On equal versions the earlier entry stays.
  EXPECT_EQ(hub::newest_per_id(index)[1], &index.package[1]);
  // The results point into the index passed in, which must outlive them. A temporary will do here
  // because nothing but emptiness is read.
  EXPECT_TRUE(hub::newest_per_id({}).empty());
}

TEST(HubVersions, CommunityRoutersForAGame) {
  hub::HubIndex index;
  index.package = {
      entry("no-routers", "1", {}, {"game.exe"}, {10}),
      entry("by-app", "1", {"r.one"}, {}, {10}),
      entry("by-exe", "1", {"r.two"}, {"game.exe"}, {}),
      entry("capital-exe", "1", {"r.three"}, {"Game.exe"}, {}),
      entry("own-only", "1", {"mine"}, {"game.exe"}, {10}),
      entry("own-and-more", "1", {"mine", "r.four"}, {}, {10}),
      entry("other-game", "1", {"r.five"}, {"other.exe"}, {11}),
      entry("by-app", "2", {"r.one"}, {}, {12}),  // its newest version serves another game
  };
  struct Case {
    const char* what;
    std::optional<std::uint32_t> app;
    const char* exe;
    std::vector<std::string> ids;
  };
  // An app id or an exe name is enough for a match. The asked name matches whatever its case, but
  // "capital-exe" is left out even for "Game.exe", the very name it lists, so an index has to list
  // names in lower case. "by-app" is missing for app 10 because its version 2 lists 12 instead,
  // and an empty exe name matches no entry.
  const Case cases[] = {
      {"by app and name", 10, "GAME.EXE", {"by-exe", "own-and-more"}},
      {"by name only", std::nullopt, "Game.exe", {"by-exe"}},
      {"by app only", 10, "", {"own-and-more"}},
      {"the newest version decides", 12, "", {"by-app"}},
      {"neither", std::nullopt, "", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> ids;
    // "mine" stands for a router the user already has. An entry offering nothing else is dropped,
    // while "own-and-more" stays for its "r.four".
    for (const HubPackage* p : hub::community_routers(index, c.app, c.exe, "mine")) ids.push_back(p->id);
    EXPECT_EQ(ids, c.ids) << c.what;
  }
}

TEST(HubLocations, FilesBesideTheIndex) {
  struct Case {
    const char* location;
    const char* name;
    const char* resolved;
  };
  const Case cases[] = {
      {"D:\\hubs\\main\\index.toml", "a.zip", "D:\\hubs\\main/a.zip"},
      {"https://korvex.example/korvex/hub/index.toml", "packages/a.korvex",
       "https://korvex.example/korvex/hub/packages/a.korvex"},
      {"https://korvex.example/korvex/hub/index.toml", "feed.toml", "https://korvex.example/korvex/hub/feed.toml"},
      {"index.toml", "a.zip", "a.zip"},
      {"https://a/index.toml", "https://mirror/a.zip", "https://mirror/a.zip"},
      {"https://a/index.toml", "file:///x/a.zip", "file:///x/a.zip"},
      {"https://a/index.toml", "C:\\pk\\a.zip", "C:\\pk\\a.zip"},
      {"https://a/index.toml", "C:/pk/a.zip", "C:/pk/a.zip"},
      {"https://a/index.toml", "\\\\server\\share\\a.zip", "\\\\server\\share\\a.zip"},
      {"https://a/index.toml", "C:a.zip", "https://a/C:a.zip"},  // a drive without a root is relative
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hub::resolve_location(c.location, c.name), c.resolved) << c.location << " + " << c.name;
  }
}

}  // namespace
