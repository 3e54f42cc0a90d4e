/*
 * Loads routers from a list of folders and checks which one wins when an id turns up twice, then
 * builds a registry by hand with `register_router`, `add_installed_router` and `remove_router`. A
 * registry keeps three tables in step: routers, their blocks, and the folders they came from. The
 * tests look at all three, because a router that loses or is removed must not leave blocks or a
 * folder behind.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "korvex/core/manifest/load.hpp"
#include "korvex/core/registry/load_routers_folders.hpp"
#include "korvex/testing/scratch.hpp"

namespace korvex_core::registry {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so the file is flushed and closed before the next statement loads it.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The `block` name tells two routers with one id apart; the kind stays `world` whatever the name.
std::string router_text(const std::string& id, const std::string& name, const std::string& block) {
  return "[router]\nid = \"" + id + "\"\nname = \"" + name +
         "\"\nversion = \"1\"\nunits = { length = \"m\", up_axis = \"y\" }\n[[block]]\nid = \"" + id + "." + block +
         "\"\nname = \"W\"\nkind = \"world\"\n";
}

std::vector<std::string> keys(const auto& map) {
  std::vector<std::string> out;
  for (const auto& [key, value] : map) out.push_back(key);
  return out;
}

TEST(LoadRoutersFolders, NoFoldersOrNoneThereGiveAnEmptyRegistry) {
  fs::path root = korvex_testing::scratch_folder("routers-folders-empty");
  // A plain file where a folder is expected counts as no folder, like a path that isn't there.
  write(root / "file", "not a folder");
  for (const std::vector<fs::path>& folders :
       {std::vector<fs::path>{}, std::vector<fs::path>{root / "nope", root / "file"}}) {
    auto registry = load_routers_folders(folders);
    ASSERT_TRUE(registry.has_value()) << registry.error();
    EXPECT_TRUE(registry->routers.empty());
    EXPECT_TRUE(registry->blocks.empty());
  }
}

TEST(LoadRoutersFolders, TheEarlierFolderWinsAnIdWithItsBlocksAndFolder) {
  fs::path root = korvex_testing::scratch_folder("routers-folders-order");
  write(root / "mine" / "town" / "router.toml", router_text("town", "Mine", "world"));
  // Same id but another block, so `town.npcs` would show up if the losing router left anything
  // behind.
  write(root / "installed" / "town" / "router.toml", router_text("town", "Installed", "npcs"));
  write(root / "installed" / "townx" / "router.toml", router_text("townx", "Other", "world"));
  // `mine` is listed twice: meeting the same router again is no error.
  std::vector<fs::path> folders{root / "mine", root / "installed", root / "mine"};
  auto registry = load_routers_folders(folders);
  ASSERT_TRUE(registry.has_value()) << registry.error();
  EXPECT_EQ(keys(registry->routers), (std::vector<std::string>{"town", "townx"}));
  EXPECT_EQ(registry->routers.at("town").name, "Mine");
  EXPECT_EQ(keys(registry->blocks), (std::vector<std::string>{"town.world", "townx.world"}));
  EXPECT_EQ(registry->folders.at("town"), root / "mine" / "town");
  EXPECT_EQ(registry->folders.at("townx"), root / "installed" / "townx");
}

TEST(LoadRoutersFolders, AnUnreadableRouterAnywhereFailsTheLoad) {
  fs::path root = korvex_testing::scratch_folder("routers-folders-bad");
  write(root / "a" / "good" / "router.toml", router_text("good", "G", "world"));
  // The header isn't closed, so parsing fails. Folder `a` is fine, yet the caller gets no part of
  // it.
  write(root / "b" / "bad" / "router.toml", "[router\n");
  std::vector<fs::path> folders{root / "a", root / "b"};
  auto registry = load_routers_folders(folders);
  ASSERT_FALSE(registry.has_value());
  EXPECT_NE(registry.error().find((root / "b" / "bad" / "router.toml").string()), std::string::npos)
      << registry.error();
}

TEST(LoadRoutersFolders, ARouterUnderTestReplacesTheInstalledOne) {
  RouterRegistry registry;
  for (const char* id : {"town", "townx"}) {
    ASSERT_TRUE(register_router(registry, manifest::parse_router_manifest(router_text(id, id, "world")).value(),
                                fs::path("installed") / id));
  }
  // Added without a folder, so `x` gets no entry among the folders.
  ASSERT_TRUE(add_installed_router(registry, manifest::parse_router_manifest(router_text("x", "x", "npcs")).value()));
  // A second router with an id that is there changes nothing.
  auto again =
      register_router(registry, manifest::parse_router_manifest(router_text("town", "T", "npcs")).value(), "work");
  EXPECT_EQ(again.error(), "two installed routers have the id `town`");
  EXPECT_EQ(registry.folders.at("town"), fs::path("installed") / "town");
  EXPECT_FALSE(registry.blocks.contains("town.npcs"));

  // Removal takes the router, its blocks and its folder but leaves `townx`, which merely starts
  // with the same letters. An unknown id is no error. Afterwards `town` is free to be registered
  // again.
  remove_router(registry, "town");
  remove_router(registry, "nothing");
  EXPECT_EQ(keys(registry.routers), (std::vector<std::string>{"townx", "x"}));
  EXPECT_EQ(keys(registry.blocks), (std::vector<std::string>{"townx.world", "x.npcs"}));
  EXPECT_EQ(keys(registry.folders), (std::vector<std::string>{"townx"}));
  ASSERT_TRUE(
      register_router(registry, manifest::parse_router_manifest(router_text("town", "T", "npcs")).value(), "work"));
  EXPECT_EQ(registry.folders.at("town"), fs::path("work"));
  EXPECT_EQ(registry.routers.at("town").name, "T");
}

}  // namespace
}  // namespace korvex_core::registry
