// Scenario files: loading with the path in front of every error, saving whole
// (and nothing when the writer refuses), file names from display names, and
// listing a folder in byte order with every file read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "korvex/core/scenario/scenario_files.hpp"
#include "korvex/testing/scratch.hpp"

namespace korvex_core::scenario {
namespace {

namespace fs = std::filesystem;

// The stream closes at the end of the statement, so the bytes are written out before a test reads
// them.
void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Binary, so that line ends aren't changed and the bytes can be compared with the writer's output.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ScenarioFileName, FromTheDisplayName) {
  // Runs of anything but ASCII letters and digits become one dash, dashes at the ends are dropped,
  // letters go to lower case, and a name with nothing left becomes `scenario`. In `Zombies vs.
  // Robots 2` the dot and the space after it make one dash. The literal before `ber Welt` is split
  // because `b` and `e` are hex digits and would join the escape.
  const std::pair<const char*, const char*> cases[] = {
      {"My Cool Scenario!", "my-cool-scenario.toml"},
      {"  Zombies vs. Robots 2  ", "zombies-vs-robots-2.toml"},
      {"a__b", "a-b.toml"},
      {"\xC3\x9C"
       "ber Welt",
       "ber-welt.toml"},
      {"--", "scenario.toml"},
      {"", "scenario.toml"},
      {"!!!", "scenario.toml"},
      {"\xC3\x84\xC3\x96\xC3\x9C", "scenario.toml"},
      {"Level 10", "level-10.toml"},
      {"a-\xF0\x9F\x8E\xAE-b", "a-b.toml"},
  };
  for (const auto& [name, file] : cases) EXPECT_EQ(scenario_file_name_of(name), file) << name;
}

TEST(LoadScenario, ErrorsStartWithThePath) {
  const fs::path folder = korvex_testing::scratch_folder("scenario-load");
  write_file(folder / "good.toml", "[scenario]\nname = \"Good\"\n");
  // A lone E9 byte is Latin-1 and not valid UTF-8.
  write_file(folder / "latin1.toml", "[scenario]\nname = \"caf\xE9\"\n");
  write_file(folder / "broken.toml", "[scenario]\nname = 5\n");
  // The 16 << 20 = 16777216 spaces sit in a TOML comment, so the text itself is well formed and
  // its size alone gets it refused.
  write_file(folder / "huge.toml", "[scenario]\nname = \"x\"\n#" + std::string(std::size_t{16} << 20, ' ') + "\n");

  auto good = load_scenario(folder / "good.toml");
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->scenario.name, "Good");

  auto latin1 = load_scenario(folder / "latin1.toml");
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error(), (folder / "latin1.toml").string() + ": stream did not contain valid UTF-8");

  auto broken = load_scenario(folder / "broken.toml");
  ASSERT_FALSE(broken);
  // The 5 is the eighth character of its line, which is where the caret points.
  EXPECT_EQ(broken.error(), (folder / "broken.toml").string() +
                                ":\nTOML parse error at line 2, column 8\n  |\n2 | name = 5\n  |        ^\n"
                                "invalid type: integer `5`, expected a string\n");

  auto huge = load_scenario(folder / "huge.toml");
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), (folder / "huge.toml").string() + ": the file is bigger than 16 MB");

  auto missing = load_scenario(folder / "missing.toml");
  ASSERT_FALSE(missing);
  // Just the start is compared, since the wording of a system error can differ.
  EXPECT_TRUE(missing.error().starts_with((folder / "missing.toml").string() + ": ")) << missing.error();
}

TEST(SaveScenario, WritesTheWholeFileOrNothing) {
  const fs::path folder = korvex_testing::scratch_folder("scenario-save");
  const fs::path path = folder / "night-run.toml";
  Scenario scenario;
  scenario.scenario.name = "Night run";
  ASSERT_TRUE(save_scenario(path, scenario));
  // First the bytes against the writer's, then a full round trip through the loader.
  EXPECT_EQ(read_file(path), *scenario_to_toml(scenario));
  EXPECT_EQ(*load_scenario(path), scenario);

  // A writer error reaches the caller, and the user's file is not touched.
  Scenario unwritable = scenario;
  // C3 opens a two-byte sequence and 28 can't continue it, so the writer refuses the text.
  unwritable.block = {{.use = "a", .instance = std::string("\xC3\x28")}};
  auto saved = save_scenario(path, unwritable);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "`block.instance` holds text that isn't valid UTF-8, which a TOML file can't hold");
  EXPECT_EQ(*load_scenario(path), scenario);
  // One entry in the folder: the refused save left no extra file next to the scenario.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  // The target is an existing folder, so the save fails with that path in front.
  auto into_folder = save_scenario(folder, scenario);
  ASSERT_FALSE(into_folder);
  EXPECT_TRUE(into_folder.error().starts_with(folder.string() + ": ")) << into_folder.error();
}

TEST(ListScenarioFiles, OneLevelInByteOrderWithEveryFileRead) {
  const fs::path folder = korvex_testing::scratch_folder("scenario-list");
  // Byte order puts "C" before "a"; names that differ only in case would be one
  // file on Windows, so none do.
  for (const char* name : {"b.toml", "C.toml", "a.toml"}) {
    write_file(folder / name, std::string("[scenario]\nname = \"") + name + "\"\n");
  }
  write_file(folder / "notes.txt", "not a scenario");
  // The extension is matched by case, so `.TOML` is passed over. `.toml` is a bare name with
  // nothing before the dot, and the folder `x.toml` is neither listed nor entered.
  write_file(folder / "old.TOML", "[scenario]\nname = \"old\"\n");
  write_file(folder / ".toml", "[scenario]\nname = \"hidden\"\n");
  fs::create_directories(folder / "x.toml");
  write_file(folder / "x.toml" / "inner.toml", "[scenario]\nname = \"inner\"\n");

  auto listed = list_scenario_files(folder);
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> names;
  for (const ScenarioFile& file : *listed) {
    names.push_back(file.path.filename().string());
    ASSERT_TRUE(file.scenario) << file.scenario.error();
    EXPECT_EQ(file.scenario->scenario.name, file.path.filename().string());
    EXPECT_EQ(file.path, folder / file.path.filename());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"C.toml", "a.toml", "b.toml"}));
}

// Each file carries its own result: the one without a `name` keeps its place and its error, and
// the listing still succeeds. A missing folder, in contrast, fails the listing as a whole.
TEST(ListScenarioFiles, ABrokenFileDoesNotStopTheListing) {
  const fs::path folder = korvex_testing::scratch_folder("scenario-list-broken");
  write_file(folder / "1-good.toml", "[scenario]\nname = \"good\"\n");
  write_file(folder / "2-broken.toml", "[scenario]\n");
  auto listed = list_scenario_files(folder);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_TRUE((*listed)[0].scenario);
  ASSERT_FALSE((*listed)[1].scenario);
  EXPECT_TRUE((*listed)[1].scenario.error().starts_with((folder / "2-broken.toml").string() +
                                                        ":\nTOML parse error at line 1, column 1\n"))
      << (*listed)[1].scenario.error();
  EXPECT_TRUE((*listed)[1].scenario.error().ends_with("missing field `name`\n"));

  auto missing = list_scenario_files(folder / "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with((folder / "nope").string() + ": ")) << missing.error();
}

TEST(LoadEach, KeepsTheOrderOfTheList) {
  const fs::path folder = korvex_testing::scratch_folder("scenario-each");
  write_file(folder / "b.toml", "[scenario]\nname = \"b\"\n");
  write_file(folder / "a.toml", "[scenario]\nname = \"a\"\n");
  // Neither sorted nor filtered, unlike the folder listing: the missing file leaves an entry with
  // an error at index 1, so results can be matched to paths by index.
  auto loaded = load_each({folder / "b.toml", folder / "missing.toml", folder / "a.toml"});
  ASSERT_EQ(loaded.size(), 3u);
  EXPECT_EQ(loaded[0].scenario->scenario.name, "b");
  EXPECT_FALSE(loaded[1].scenario);
  EXPECT_EQ(loaded[2].scenario->scenario.name, "a");
}

}  // namespace
}  // namespace korvex_core::scenario
