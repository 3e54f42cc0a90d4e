// Setting up an installed router's game: the router, its recipe and its game
// looked up in that order, and the count of the journal's changes; the
// game's folder taken by its real path, so that no link leads a setup or an
// undo into the user's home.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>

#include "korvex/core/setup/journal.hpp"
#include "korvex/core/setup/setup_router.hpp"
#include "korvex/core/setup/undo.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/folder_tree.hpp"
#include "korvex/testing/links.hpp"
#include "korvex/testing/scratch.hpp"

namespace korvex_core::setup {
namespace {

namespace fs = std::filesystem;
using korvex_testing::folder_tree;

TEST(SetupRouter, FindsTheRouterItsRecipeAndItsGameThenRuns) {
  const fs::path root = korvex_testing::scratch_folder("setup-router");
  fs::create_directories(root / "game");
  std::ofstream(root / "game" / "Game.exe") << "MZ";
  fs::create_directories(root / "routers" / "alpha");
  std::ofstream(root / "routers" / "alpha" / "kit.dll") << "kit";

  manifest::RouterInfo alpha;
  alpha.id = "alpha";
  alpha.name = "Alpha Game";
  alpha.detect = manifest::Detect{std::nullopt, {(root / "game" / "Game.exe").string()}};
  alpha.setup = Recipe{"{game}/kit.dll", {}, {Step{"{router}/kit.dll", std::nullopt, "{game}/kit.dll"}}};
  manifest::RouterInfo bare = alpha;
  bare.id = "bare";
  bare.name = "Bare Game";
  bare.setup.reset();
  manifest::RouterInfo lost = alpha;
  lost.id = "lost";
  lost.name = "Lost Game";
  lost.detect = manifest::Detect{std::nullopt, {(root / "nowhere.exe").string()}};
  registry::RouterRegistry registry;
  for (const auto* router : {&alpha, &bare, &lost}) registry.routers[router->id] = *router;
  registry.folders["alpha"] = root / "routers" / "alpha";
  const ProgramFolders program{root / "program", root / "tools"};
  const games::PathExpander expand = [&](std::string_view text) { return expand_program_folders(program, text); };

  struct Case {
    const char* id;
    std::string error;
  };
  const Case failures[] = {
      {"Alpha", "no router `Alpha`"},
      {"bare", "Bare Game has no setup recipe"},
      {"lost", "Lost Game isn't installed on this PC"},
  };
  for (const Case& c : failures) {
    auto count = setup_router(registry, c.id, {}, expand, program, root / "setup");
    ASSERT_FALSE(count) << c.id;
    EXPECT_EQ(count.error(), c.error);
  }
  auto count = setup_router(registry, "alpha", {}, expand, program, root / "setup");
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 1u);
  EXPECT_TRUE(fs::exists(root / "game" / "kit.dll"));
  EXPECT_TRUE(fs::exists(root / "setup" / "alpha" / "journal.toml"));
  // A second run adds nothing, and the count is the journal's.
  EXPECT_EQ(*setup_router(registry, "alpha", {}, expand, program, root / "setup"), 1u);

  // An undo acts in the folder detection finds, and in no other.
  EXPECT_EQ(*detected_game_folder(registry, "alpha", {}, expand), root / "game");
  const Case unknown[] = {
      {"gone",
       "Korvex can't undo its setup of `gone` now: no installed router has that id, so Korvex can't tell which game "
       "folder to put back (the journal is kept; install the router again to undo)"},
      {"lost",
       "Korvex can't undo its setup of `lost` now: Lost Game isn't found on this PC, so Korvex can't tell which "
       "game folder to put back (the journal is kept)"},
  };
  for (const Case& c : unknown) {
    auto folder = detected_game_folder(registry, c.id, {}, expand);
    ASSERT_FALSE(folder) << c.id;
    EXPECT_EQ(folder.error(), c.error);
  }
  auto undone = undo("alpha", root / "setup", [&] { return detected_game_folder(registry, "alpha", {}, expand); });
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_TRUE(undone->empty());
  EXPECT_FALSE(fs::exists(root / "game" / "kit.dll"));
}

std::string shown(const fs::path& path) { return korvex_platform::files::path_text(path); }

void put(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// Whether "/proc/self/cwd" leads to the current folder, `folder`, as Linux's
// does (wine takes it for a folder of its server's).
bool current_folder_link_leads_to(const fs::path& folder) {
  std::error_code error;
  return fs::equivalent("/proc/self/cwd", folder, error) && !error;
}

// The user's home as the tests see it (HOME, and USERPROFILE, Windows's
// record of it, name a scratch folder: the real home is never touched),
// holding the player's own .bashrc, and a router `homey` whose game is found
// at `detect` and whose recipe adds a line to {game}/.bashrc and
// {game}/korvex.ini and copies its kit to {game}/Binaries/kit.
struct Homey {
  fs::path root = fs::canonical(korvex_testing::scratch_folder("setup-router-home"));
  fs::path home = root / "home";
  fs::path setup_root = root / "setup";
  korvex_testing::ScopedVariable home_variable{"HOME", shown(home)};
  korvex_testing::ScopedVariable profile_variable{"USERPROFILE", shown(home)};
  registry::RouterRegistry registry;
  ProgramFolders program{root / "program", root / "tools"};
  games::PathExpander expand = [this](std::string_view text) { return expand_program_folders(program, text); };

  Homey() {
    put(home / ".bashrc", "# the player's own\n");
    put(root / "routers" / "homey" / "kit", "kit");
  }
  void detect(const std::string& path) {
    manifest::RouterInfo homey;
    homey.id = "homey";
    homey.name = "Homey";
    homey.detect = manifest::Detect{std::nullopt, {path}};
    homey.setup = Recipe{
        "{game}/never",
        {},
        {Step{std::nullopt, "export KORVEX=1", "{game}/.bashrc"}, Step{std::nullopt, "korvex=1", "{game}/korvex.ini"},
         Step{"{router}/kit", std::nullopt, "{game}/Binaries/kit"}}};
    registry.routers["homey"] = homey;
    registry.folders["homey"] = root / "routers" / "homey";
  }
  korvex::Result<std::size_t, std::string> set_up() const {
    return setup_router(registry, "homey", {}, expand, program, setup_root);
  }
  korvex::Result<std::vector<std::string>, std::string> undo_it() const {
    return undo("homey", setup_root, [this] { return detected_game_folder(registry, "homey", {}, expand); });
  }
  std::string too_broad(const fs::path& folder) const {
    return fmt::format(GAME_FOLDER_TOO_BROAD, "homey", shown(folder));
  }
};

// A game's folder that leads to the user's home through a link is the home:
// the setup is refused with the sentence naming the home itself, and nothing
// there changes, nor is anything journaled. A case this system can't make
// (no /proc, no links under wine) is named and left out.
TEST(SetupRouter, AGameFolderThatLeadsToTheHomeIsRefused) {
  struct Case {
    const char* what;
    // Makes what the router finds and gives its detection path, with the
    // folder the setup runs from; an error leaves the case out.
    std::function<korvex::Result<std::string, std::string>(const Homey&)> make;
    bool home_named_through_link = false;  // HOME names a link to the home
  };
  const auto linked = [](const fs::path& link, const fs::path& target) {
    fs::create_directories(link.parent_path());
    return korvex_testing::folder_link(link, target);
  };
  const Case cases[] = {
      {"the current folder, run from the home",
       [](const Homey& h) -> korvex::Result<std::string, std::string> {
         korvex_testing::ScopedCurrentFolder here(h.home);
         if (!current_folder_link_leads_to(h.home)) {
           return korvex::Err{std::string("/proc/self/cwd isn't the current folder here")};
         }
         return std::string("/proc/self/cwd");
       }},
      {"a game folder that is a link to the home",
       [&](const Homey& h) -> korvex::Result<std::string, std::string> {
         if (auto made = linked(h.root / "games" / "Homey", h.home); !made) return korvex::Err{made.error()};
         return shown(h.root / "games" / "Homey");
       }},
      {"the game's executable in a folder that is a link to the home",
       [&](const Homey& h) -> korvex::Result<std::string, std::string> {
         put(h.home / "Game.exe", "MZ");
         if (auto made = linked(h.root / "games" / "Homey", h.home); !made) return korvex::Err{made.error()};
         return shown(h.root / "games" / "Homey" / "Game.exe");
       }},
      {"a folder that is a link to a folder holding the home",
       [&](const Homey& h) -> korvex::Result<std::string, std::string> {
         if (auto made = linked(h.root / "drive", h.root); !made) return korvex::Err{made.error()};
         return shown(h.root / "drive");
       }},
      {"the home, while HOME names a link to it",
       [&](const Homey& h) -> korvex::Result<std::string, std::string> {
         if (auto made = linked(h.root / "home-link", h.home); !made) return korvex::Err{made.error()};
         return shown(h.home);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Homey h;
    auto path = c.make(h);
    if (!path) {
      std::cout << "[ left out ] " << c.what << ": " << path.error() << "\n";
      continue;
    }
    h.detect(*path);
    std::optional<korvex_testing::ScopedVariable> home_link;
    std::optional<korvex_testing::ScopedVariable> profile_link;
    if (c.home_named_through_link) {
      home_link.emplace("HOME", shown(h.root / "home-link"));
      profile_link.emplace("USERPROFILE", shown(h.root / "home-link"));
    }
    const auto before = folder_tree(h.root);
    std::optional<korvex_testing::ScopedCurrentFolder> here;
    here.emplace(h.home);
    auto done = h.set_up();
    here.reset();
    const bool holds_home = std::string(c.what).find("holding") != std::string::npos;
    EXPECT_EQ(done ? std::string("it went through") : done.error(), h.too_broad(holds_home ? h.root : h.home));
    auto after = folder_tree(h.root);
    std::erase_if(after, [](const auto& entry) { return entry.first.starts_with("setup"); });
    EXPECT_EQ(after, before) << "nothing written in the home, nothing journaled";
    EXPECT_FALSE(fs::exists(h.setup_root / "homey" / "journal.toml"));
  }
}

// A game's folder reached through a link is journaled by its real path: the
// journal names the folder the files are in, and an undo through the same
// link puts it back.
TEST(SetupRouter, TheJournalRecordsTheRealFolderOfALinkedGame) {
  Homey h;
  const fs::path store = h.root / "store" / "Homey";
  put(store / "Game.exe", "MZ");
  fs::create_directories(h.root / "games");
  if (auto made = korvex_testing::folder_link(h.root / "games" / "Homey", store); !made) {
    GTEST_SKIP() << made.error();
  }
  h.detect(shown(h.root / "games" / "Homey"));
  auto done = h.set_up();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, 6u);
  auto journal = read_journal(h.setup_root / "homey" / JOURNAL_FILE);
  ASSERT_TRUE(journal) << journal.error();
  EXPECT_EQ(journal->game, store);
  for (const Change& change : journal->change) {
    const fs::path& path = std::visit([](const auto& c) -> const fs::path& { return c.path; }, change);
    EXPECT_TRUE(shown(path).starts_with(shown(store) + shown(fs::path("/").make_preferred()))) << debug_text(change);
  }
  EXPECT_EQ(*detected_game_folder(h.registry, "homey", {}, h.expand), store);
  auto undone = h.undo_it();
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_TRUE(undone->empty()) << undone->front();
  EXPECT_EQ(folder_tree(store), (std::map<std::string, std::string>{{"Game.exe", "MZ"}}));
}

// A setup made where a link led then (the current folder, a linked game
// folder) is undone only in that folder: once the link leads to the home an
// undo is refused as the setup would be, once it leads to another folder it
// is kept for the folder it records, and neither touches a file there;
// where the link leads back, the undo goes through.
TEST(SetupRouter, AnUndoNeverDeletesAFileOfTheHome) {
  struct Case {
    const char* what;
    // Makes the router find `folder` from now on (a first call sets the
    // router up); an error leaves the case out.
    std::function<korvex::Result<void, std::string>(Homey&, const fs::path& folder)> lead;
  };
  std::optional<korvex_testing::ScopedCurrentFolder> here;
  const Case cases[] = {
      {"the current folder",
       [&](Homey& h, const fs::path& folder) -> korvex::Result<void, std::string> {
         h.detect("/proc/self/cwd");
         here.reset();
         here.emplace(folder);
         if (!current_folder_link_leads_to(folder)) {
           here.reset();
           return korvex::Err{std::string("/proc/self/cwd isn't the current folder here")};
         }
         return korvex::ok();
       }},
      {"a linked game folder",
       [&](Homey& h, const fs::path& folder) -> korvex::Result<void, std::string> {
         const fs::path link = h.root / "games" / "Homey";
         fs::create_directories(link.parent_path());
         std::error_code ignored;
         fs::remove(link, ignored);
         h.detect(shown(link));
         return korvex_testing::folder_link(link, folder);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Homey h;
    const fs::path game = h.root / "game";
    const fs::path other = h.root / "other";
    put(game / "Game.exe", "MZ");
    put(other / ".bashrc", "# another game's\n");
    if (auto led = c.lead(h, game); !led) {
      std::cout << "[ left out ] " << c.what << ": " << led.error() << "\n";
      continue;
    }
    auto done = h.set_up();
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*korvex_platform::files::read_whole(game / ".bashrc"), "export KORVEX=1\r\n");
    const auto home_before = folder_tree(h.home);
    const auto game_set_up = folder_tree(game);
    const auto other_before = folder_tree(other);

    ASSERT_TRUE(c.lead(h, h.home));
    auto undone = h.undo_it();
    EXPECT_EQ(undone ? std::string("it went through") : undone.error(), h.too_broad(h.home));
    ASSERT_TRUE(c.lead(h, other));
    undone = h.undo_it();
    EXPECT_EQ(undone ? std::string("it went through") : undone.error(),
              fmt::format(UNDO_ELSEWHERE, "homey", shown(game), shown(other)));
    EXPECT_EQ(folder_tree(h.home), home_before) << "the player's .bashrc kept";
    EXPECT_EQ(folder_tree(other), other_before);
    EXPECT_EQ(folder_tree(game), game_set_up);

    ASSERT_TRUE(c.lead(h, game));
    undone = h.undo_it();
    ASSERT_TRUE(undone) << undone.error();
    EXPECT_TRUE(undone->empty()) << undone->front();
    EXPECT_EQ(folder_tree(game), (std::map<std::string, std::string>{{"Game.exe", "MZ"}}));
    EXPECT_EQ(folder_tree(h.home), home_before);
    here.reset();
  }
}

}  // namespace
}  // namespace korvex_core::setup
