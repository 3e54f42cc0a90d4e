/*
 * Loads a tree of router folders with `load_installed_routers` and checks what ends up in the
 * registry: router ids, block ids, and the folder each router came from. The search goes down
 * through subfolders and links. A bad manifest, a repeated id or a missing root folder fails the
 * load as a whole, with a message that starts with the path. Apart from the fixture tree, each
 * test writes its routers into a `Scratch` folder.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "korvex/core/registry/router_registry.hpp"
#include "korvex/testing/scratch.hpp"

namespace korvex_core::registry {
namespace {

namespace fs = std::filesystem;

const fs::path FIXTURES = KORVEX_CORE_FIXTURES;

// A folder of its own for one test, removed afterwards.
class Scratch {
 public:
  Scratch() : root_(korvex_testing::scratch_folder("korvex-registry")) {}
  // The overload with an error code reports a failed delete instead of throwing, which a
  // destructor must not do. `remove_all` deletes links without following them, so the looped tree
  // below can be removed as well.
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const fs::path& root() const { return root_; }
  void write(const fs::path& relative, const std::string& text) const {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << text;
  }

 private:
  fs::path root_;
};

std::string router_text(const std::string& id) {
  return "[router]\nid = \"" + id + "\"\nname = \"R\"\nversion = \"1\"\nunits = { length = \"m\", up_axis = \"y\" }\n" +
         "[[block]]\nid = \"" + id + ".w\"\nname = \"W\"\nkind = \"world\"\n";
}

TEST(LoadInstalledRouters, FixtureTree) {
  const fs::path routers = FIXTURES / "routers";
  auto registry = load_installed_routers(routers);
  ASSERT_TRUE(registry.has_value()) << registry.error();
  std::vector<std::string> ids;
  for (const auto& [id, info] : registry->routers) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"alpha", "beta", "korvex"}));
  std::vector<std::string> blocks;
  for (const auto& [id, block] : registry->blocks) blocks.push_back(id);
  EXPECT_EQ(blocks, (std::vector<std::string>{"alpha.hero", "alpha.world", "beta.npcs", "korvex.playground"}));
  EXPECT_EQ(router_folder_of(*registry, "alpha"), routers / "games" / "alpha");
  // `beta` lies inside Alpha's folder, and the manifest of `korvex` in the root itself, so finding
  // a router doesn't end the search below it.
  EXPECT_EQ(router_folder_of(*registry, "beta"), routers / "games" / "alpha" / "extra" / "beta");
  EXPECT_EQ(router_folder_of(*registry, "korvex"), routers);
  EXPECT_FALSE(router_folder_of(*registry, "gamma").has_value());
  EXPECT_EQ(find_router_of_block(*registry, "alpha.world")->name, "Alpha");
  EXPECT_EQ(registry->routers.at("korvex").link.protocol, manifest::Protocol::builtin);
  EXPECT_EQ(registry->blocks.at("alpha.world").cost.ram_gb, 6.0);
}

TEST(LoadInstalledRouters, EmptyAndMissingFolders) {
  Scratch scratch;
  auto empty = load_installed_routers(scratch.root());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->routers.empty());
  // An empty folder gives an empty registry, but a missing one is an error.
  auto missing = load_installed_routers(scratch.root() / "nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), (scratch.root() / "nope").string() + ": No such file or directory");
}

TEST(LoadInstalledRouters, TwoRoutersWithOneId) {
  Scratch scratch;
  scratch.write("a/router.toml", router_text("alpha"));
  scratch.write("b/router.toml", router_text("alpha"));
  auto registry = load_installed_routers(scratch.root());
  ASSERT_FALSE(registry.has_value());
  // Which one is met second follows the file system's order.
  const std::string& error = registry.error();
  bool a_second =
      error == (scratch.root() / "a" / "router.toml").string() + ": two installed routers have the id `alpha`";
  bool b_second =
      error == (scratch.root() / "b" / "router.toml").string() + ": two installed routers have the id `alpha`";
  EXPECT_TRUE(a_second || b_second) << error;
}

TEST(LoadInstalledRouters, OneInvalidRouterFailsTheLoad) {
  Scratch scratch;
  scratch.write("a/router.toml", router_text("alpha"));
  // The capital in `Bad` is refused, and the valid `alpha` beside it doesn't save the load.
  scratch.write("deep/er/router.toml", router_text("Bad"));
  auto registry = load_installed_routers(scratch.root());
  ASSERT_FALSE(registry.has_value());
  EXPECT_EQ(registry.error(), (scratch.root() / "deep" / "er" / "router.toml").string() +
                                  ":\nline 2: router id `Bad` must be lowercase letters, digits, `_` or `-`");
}

// Makes a directory link; false when the system has none to make (wine has
// no symbolic links), so that the test can say so and skip.
bool link_folder(const fs::path& target, const fs::path& link, std::string& problem) {
  // The caller does the skipping, because `GTEST_SKIP` returns from the function it stands in.
  std::error_code error;
  fs::create_directory_symlink(target, link, error);
  if (error) problem = "this system makes no directory links: " + error.message();
  return !error;
}

TEST(LoadInstalledRouters, LinksAreFollowedOnce) {
  Scratch scratch;
  scratch.write("games/a/router.toml", router_text("alpha"));
  std::string problem;
  // `loop` leads back to the root and `up` to `games`, so following links without keeping track
  // would go round, or meet `alpha` again and report a repeated id. `dangling` points at nothing
  // and must not fail the load.
  if (!link_folder(scratch.root(), scratch.root() / "games" / "loop", problem)) GTEST_SKIP() << problem;
  fs::create_directory_symlink(scratch.root() / "games", scratch.root() / "games" / "a" / "up");
  fs::create_directory_symlink(scratch.root() / "outside-nowhere", scratch.root() / "dangling");
  auto registry = load_installed_routers(scratch.root());
  ASSERT_TRUE(registry.has_value()) << registry.error();
  EXPECT_EQ(registry->routers.size(), 1u);
  // The folder is the direct path, not one that runs through a link.
  EXPECT_EQ(router_folder_of(*registry, "alpha"), scratch.root() / "games" / "a");
}

TEST(LoadInstalledRouters, LinkedRouterFolderIsFound) {
  Scratch scratch;
  // `store` lies outside the folder that is searched, so `alpha` can be found through the link
  // alone.
  scratch.write("store/alpha/router.toml", router_text("alpha"));
  scratch.write("routers/beta/router.toml", router_text("beta"));
  std::string problem;
  if (!link_folder(scratch.root() / "store" / "alpha", scratch.root() / "routers" / "alpha", problem))
    GTEST_SKIP() << problem;
  auto registry = load_installed_routers(scratch.root() / "routers");
  ASSERT_TRUE(registry.has_value()) << registry.error();
  EXPECT_EQ(registry->routers.size(), 2u);
}

}  // namespace
}  // namespace korvex_core::registry
