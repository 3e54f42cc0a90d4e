// The staged engine project copied whole to another folder, as a project is
// moved or handed on: its files with the engine's extension list and none of
// the import data an earlier run left in its .godot/. The engine's editor,
// headless, opens the copy for the first time and quits cleanly, and the
// engine runs the copy with the library the copy holds, not the one the
// staging was made from.
//
// The extension list is what the first headless open needs: an extension
// that the editor's first scan finds instead (no .godot/ at all) makes the
// engine's help regenerate its pages on work it queues for a later frame,
// and an editor that quits at its first frame (--quit, --import) runs that
// work after the help is gone and crashes. That is the engine's own doing:
// an extension that registers a single empty class meets it as well.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "project_run.hpp"

namespace fs = std::filesystem;

namespace {

// Set by the build: the test's scratch folder.
constexpr const char* WORK = KORVEX_PROJECT_COPY_WORK;

// A script of the test's own in the copy: the classes the extension brought,
// and every file mapped into the engine's process whose name is the
// extension's library.
constexpr const char* LIBRARY_SCRIPT = R"(extends SceneTree

func _initialize() -> void:
	print("classes: %s" % ClassDB.class_exists("KorvexGuestView"))
	var maps := FileAccess.open("/proc/self/maps", FileAccess.READ)
	while maps != null and not maps.eof_reached():
		var line := maps.get_line()
		if line.ends_with("/libkorvex_godot.so"):
			print("mapped: " + line.substr(line.find("/")))
	quit(0)
)";

// The engine's error lines ("ERROR: ...", "SCRIPT ERROR: ...").
std::vector<std::string> error_lines(const std::string& errors) {
  std::vector<std::string> found;
  std::istringstream in(errors);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("ERROR: ", 0) == 0 || line.rfind("SCRIPT ERROR: ", 0) == 0) found.push_back(line);
  return found;
}

class ProjectCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto missing = project_run::missing_engine()) KORVEX_SKIP_OUTSIDE_CI(*missing);
    fs::remove_all(work);
    fs::create_directories(copy);
    // Everything but the engine's import data; of .godot/, the extension list.
    const fs::path staged = project_run::PROJECT;
    for (const auto& entry : fs::directory_iterator(staged)) {
      if (entry.path().filename() == ".godot") continue;
      fs::copy(entry.path(), copy / entry.path().filename(), fs::copy_options::recursive);
    }
    fs::create_directories(copy / ".godot");
    fs::copy_file(staged / ".godot" / "extension_list.cfg", copy / ".godot" / "extension_list.cfg");
  }

  const fs::path work = fs::path(WORK) / "moved";
  const fs::path copy = work / "project";
};

TEST_F(ProjectCopy, TheEditorOpensACopyForTheFirstTime) {
  ASSERT_FALSE(fs::exists(copy / ".godot" / "imported"));
  project_run::Run run = project_run::run_headless(work, copy, {"--editor", "--quit"});
  ASSERT_TRUE(run.failure.empty()) << "the engine could not be started: " << run.failure;
  ASSERT_TRUE(run.status.has_value()) << project_run::ended_text(run);
  EXPECT_EQ(*run.status, 0) << run.out << run.err;
  EXPECT_EQ(error_lines(run.err), std::vector<std::string>{}) << run.err;
  // The editor's first scan went through the copy.
  EXPECT_TRUE(fs::exists(copy / ".godot" / "uid_cache.bin")) << run.out;
}

TEST_F(ProjectCopy, TheEngineLoadsTheLibraryTheCopyHolds) {
  std::ofstream(copy / "library_check.gd") << LIBRARY_SCRIPT;
  project_run::Run run = project_run::run_headless(work, copy, {"--script", "res://library_check.gd"});
  ASSERT_TRUE(run.failure.empty()) << "the engine could not be started: " << run.failure;
  ASSERT_TRUE(run.status.has_value()) << project_run::ended_text(run);
  EXPECT_EQ(*run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("classes: true\n"), std::string::npos) << run.out << run.err;
  const std::string inside = fs::canonical(copy).string() + "/";
  const std::regex mapped_line("mapped: ([^\n]*)\n");
  std::vector<std::string> mapped;
  for (auto it = std::sregex_iterator(run.out.begin(), run.out.end(), mapped_line); it != std::sregex_iterator(); ++it)
    mapped.push_back((*it)[1].str());
  ASSERT_FALSE(mapped.empty()) << run.out;
  for (const std::string& file : mapped) EXPECT_EQ(file.rfind(inside, 0), 0u) << file << " lies outside " << inside;
}

}  // namespace
