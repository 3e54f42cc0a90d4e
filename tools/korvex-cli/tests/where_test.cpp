// The install root of a release and of a source tree, the routers folders,
// same_folder and the `where` lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "korvex/cli/where.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/processes/module.hpp"

namespace korvex_cli {
namespace {

namespace fs = std::filesystem;

// A failed ASSERT leaves only this helper, not the test that called it: the test goes on without
// the file and its later checks fail too.
void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(korvex_platform::files::write_whole(file, ""));
}

// The search climbs from the program's folder, at most five folders up, for one that holds the
// file godot/project.godot, and falls back to the second argument. The trees put that file at
// different heights: one above the program in release, two in tree, four in built, five and six in
// deep.
TEST(InstallRoot, ReleaseSourceTreeOrCurrentFolder) {
  fs::path root = korvex_testing::scratch_folder("cli-root");
  touch(root / "release" / "godot" / "project.godot");
  fs::create_directories(root / "release" / "bin");
  touch(root / "tree" / "godot" / "project.godot");
  fs::create_directories(root / "tree" / "target" / "debug");
  fs::create_directories(root / "neither" / "a" / "b");
  fs::create_directories(root / "folder" / "godot" / "project.godot");  // a folder, not the file
  fs::create_directories(root / "folder" / "bin");
  // This build's layout: the program four folders below the top of the tree.
  touch(root / "built" / "godot" / "project.godot");
  fs::create_directories(root / "built" / "build" / "release" / "tools" / "korvex-cli");
  touch(root / "deep" / "godot" / "project.godot");
  fs::create_directories(root / "deep" / "a" / "b" / "c" / "d" / "e" / "f");
  // Never created: the fallback is handed back as given, so it needn't exist.
  const fs::path here = root / "here";
  EXPECT_EQ(find_install_root_from(root / "release" / "bin", here), root / "release");
  EXPECT_EQ(find_install_root_from(root / "tree" / "target" / "debug", here), root / "tree");
  EXPECT_EQ(find_install_root_from(root / "built" / "build" / "release" / "tools" / "korvex-cli", here),
            root / "built");
  // From e the climb is d, c, b, a, deep: the fifth folder is the last one looked at, so this is
  // the farthest a program can lie from its root.
  EXPECT_EQ(find_install_root_from(root / "deep" / "a" / "b" / "c" / "d" / "e", here), root / "deep");
  EXPECT_EQ(find_install_root_from(root / "deep" / "a" / "b" / "c" / "d" / "e" / "f", here), here);  // six above
  EXPECT_EQ(find_install_root_from(root / "neither" / "a" / "b", here), here);
  EXPECT_EQ(find_install_root_from(root / "folder" / "bin", here), here);
  EXPECT_EQ(find_install_root_from(fs::path(), here), here);

  // Setup takes only what lies beside the program, and says where it looked.
  EXPECT_EQ(install_root_beside(root / "release" / "bin"), root / "release");
  // Same climb as above, but with no fallback: finding nothing gives nullopt instead of the
  // current folder.
  EXPECT_EQ(install_root_beside(root / "neither" / "a" / "b"), std::nullopt);
  EXPECT_EQ(install_root_beside(fs::path()), std::nullopt);
  const std::string godot = korvex_platform::files::path_text(fs::path("godot") / "project.godot");
  const auto text = [](const fs::path& path) { return korvex_platform::files::path_text(path); };
  // The text lists the five folders in the order they are tried, nearest first, without the
  // program's own. From neither/a/b the last two lie above the scratch folder, so a
  // godot/project.godot up there would change what this test finds.
  EXPECT_EQ(install_root_sought(root / "neither" / "a" / "b"),
            "as a folder holding " + godot + " above this program, in " + text(root / "neither" / "a") + ", " +
                text(root / "neither") + ", " + text(root) + ", " + text(root.parent_path()) + " and " +
                text(root.parent_path().parent_path()));
  // The climb stops at the filesystem's root, so /bin has a single folder to name and the list
  // needs no "and".
  EXPECT_EQ(install_root_sought(fs::path("/bin")), "as a folder holding " + godot + " above this program, in /");
}

TEST(RoutersFolders, GivenOwnAndInstalled) {
  fs::path root = korvex_testing::scratch_folder("cli-routers");
  fs::path install = root / "install";
  fs::create_directories(install / "routers");
  fs::create_directories(root / "work" / "routers");
  fs::create_directories(root / "plain");
  // A folder that was given stands alone and is kept even though nothing here creates x.
  EXPECT_EQ(routers_folders_from(fs::path("x"), install, root / "work"), (std::vector<fs::path>{"x"}));
  // Order matters: the current folder's routers come before the installed ones.
  EXPECT_EQ(routers_folders_from(std::nullopt, install, root / "work"),
            (std::vector<fs::path>{root / "work" / "routers", install / "routers"}));
  // plain holds no routers folder, so it adds no entry.
  EXPECT_EQ(routers_folders_from(std::nullopt, install, root / "plain"), (std::vector<fs::path>{install / "routers"}));
  // Run from the install root: only its routers folder.
  EXPECT_EQ(routers_folders_from(std::nullopt, install, install), (std::vector<fs::path>{install / "routers"}));
  EXPECT_EQ(routers_folders_from(std::nullopt, install, fs::path()),
            (std::vector<fs::path>{"routers", install / "routers"}));
}

TEST(SameFolder, CanonicalOrAsWritten) {
  fs::path root = korvex_testing::scratch_folder("cli-same");
  fs::create_directories(root / "a" / "b");
  // b has to exist for this path to resolve back to a.
  EXPECT_TRUE(same_folder(root / "a", root / "a" / "b" / ".."));
  EXPECT_TRUE(same_folder(root / "a", fs::path((root / "a").string() + "/")));
  EXPECT_FALSE(same_folder(root / "a", root / "a" / "b"));
  // Neither path exists, so the texts are compared: both kinds of slash count as the same and a
  // trailing one is ignored, while upper and lower case still differ.
  EXPECT_TRUE(same_folder("x/missing/", "x\\missing"));
  EXPECT_FALSE(same_folder("x/missing", "x/Missing"));
}

TEST(RoutersFoldersText, JoinedWithAnd) {
  EXPECT_EQ(routers_folders_text(std::vector<fs::path>{"one"}), "one");
  EXPECT_EQ(routers_folders_text(std::vector<fs::path>{"one", "two"}), "one and two");
}

TEST(Where, LinesOfASourceTree) {
  fs::path root = korvex_testing::scratch_folder("cli-where");
  fs::path tree = root / "tree";
  touch(tree / "godot" / "project.godot");
  fs::create_directories(tree / "docs");
  fs::create_directories(tree / "routers");
  fs::create_directories(root / "work" / "routers");
  touch(tree / "korvex-guest-c" / "include" / "korvex_guest.h");
  fs::path program = tree / "target" / "debug";
  fs::create_directories(program);
  // Gives work/routers, then tree/routers; print_where tells them apart and puts the first under
  // "your routers", the second under "routers".
  std::vector<fs::path> routers = routers_folders_from(std::nullopt, tree, root / "work");
  std::ostringstream out;
  print_where(out, tree, program, routers, root / "data");
  const auto text = [](const fs::path& path) { return korvex_platform::files::path_text(path); };
  // Follows each path that doesn't exist. The expected lines depend on exactly what was created
  // above, so another touch or folder here means changing them too.
  const std::string missing = "  (missing)";
  std::string expected;
  expected += "korvex           " + text(tree) + "\n";
  expected += "programs         " + text(program) + "\n";
  expected += "docs             " + text(tree / "docs") + "\n";
  expected += "start here       " + text(tree / "docs/making-routers.md") + missing + "\n";
  expected += "agent pack       " + text(tree / "agent") + missing + "\n";
  expected += "routers          " + text(tree / "routers") + "\n";
  expected += "your routers     " + text(root / "work" / "routers") + "\n";
  expected += "kits             " + text(tree / "kits") + missing + "\n";
  expected += "C/C++ SDK        " + text(tree / "korvex-guest-c/include/korvex_guest.h") + "\n";
  expected += "C# SDK           " + text(tree / "sdks/csharp/KorvexGuest.cs") + missing + "\n";
  const std::string library = korvex_platform::module::library_file_name("korvex_guest_c");
  // With the library in neither place it is looked for, the line names the one beside the program.
  expected += "guest SDK DLL    " + text(program / library) + missing + "\n";
  expected += "your data        " + text(root / "data") + missing + "\n";
  EXPECT_EQ(out.str(), expected);

  // A release: the SDK files in sdk/, no "your routers" line when run from the root.
  touch(tree / "sdk" / "c" / "korvex_guest.h");
  std::ostringstream release;
  print_where(release, tree, program, routers_folders_from(std::nullopt, tree, tree), root / "data");
  EXPECT_EQ(release.str().find("your routers"), std::string::npos);
  EXPECT_NE(release.str().find("C/C++ SDK        " + text(tree / "sdk/c/korvex_guest.h") + "\n"), std::string::npos);

  // The guest library where a build of the tree puts it, else beside the program (a release's bin/).
  fs::path build = root / "build";
  // Two folders below build, so that build/korvex-guest-c is reached by climbing from the program
  // and not through the tree, which lies elsewhere.
  fs::path built_program = build / "tools" / "korvex-cli";
  fs::create_directories(built_program);
  touch(build / "korvex-guest-c" / library);
  std::ostringstream built;
  print_where(built, tree, built_program, routers, root / "data");
  EXPECT_NE(built.str().find("guest SDK DLL    " + text(build / "korvex-guest-c" / library) + "\n"), std::string::npos)
      << built.str();
  // The library now lies in both places, and the copy beside the program wins over the one in
  // korvex-guest-c.
  touch(built_program / library);
  std::ostringstream shipped;
  print_where(shipped, tree, built_program, routers, root / "data");
  EXPECT_NE(shipped.str().find("guest SDK DLL    " + text(built_program / library) + "\n"), std::string::npos)
      << shipped.str();
}

}  // namespace
}  // namespace korvex_cli
