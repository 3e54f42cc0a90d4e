// Device templates: the header rules and the generated source, which must run
// in a sandboxed state with `Device` reading back every value.
#include "korvex/lua/devices.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "korvex/records/toml/parse.hpp"
#include "korvex/testing/scratch.hpp"
#include "runtime_harness.hpp"

namespace {

using namespace korvex_lua;

// A template text and the start of the problem it must give. Only the start is compared, so a case
// such as "bad setting `speed`: " leaves the detail after the colon open.
struct HeaderCase {
  const char* text;
  const char* problem;  // empty: parses
};

// The table pins where the header may bend: other `---` lines may come before the device line,
// `\r\n` endings are accepted, and a blank line ends the header, so the malformed `ignored = [`
// after it gives no problem. An area must name a number setting, so the text setting `label` is
// refused where `height` passes.
TEST(DeviceTemplates, HeaderTable) {
  const HeaderCase cases[] = {
      {"-- device: Door\n", "door.lua: the first line must be `--- device: <name>`"},
      {"--- device:\n", "door.lua: the first line must be `--- device: <name>`"},
      {"--- about: opens\n--- setting: speed = 5\n--- device: Door\n", ""},
      {"--- device: Door\n--- setting: speed = [1]\n",
       "door.lua: setting `speed` must be text, a number or true/false"},
      {"--- device: Door\n--- setting: speed\n", "door.lua: bad setting `speed`: "},
      {"--- device: Door\n--- setting: label = \"x\"\n--- area: label\n",
       "door.lua: `--- area: label` must name a number setting"},
      {"--- device: Door\n--- setting: height = 5\n--- area: height\n", ""},
      {"--- device: Door\r\n\n--- setting: ignored = [\n", ""},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_device_template("door", c.text);
    if (*c.problem == '\0') {
      EXPECT_TRUE(parsed) << c.text << (parsed ? "" : parsed.error());
    } else {
      // This must stop the test on a surprise success, since the next line reads the error.
      ASSERT_FALSE(parsed) << c.text;
      // Searching back from position 0 can match only at the very start, so this is a starts-with
      // check.
      EXPECT_EQ(parsed.error().rfind(c.problem, 0), 0u) << parsed.error();
    }
  }
}

TEST(DeviceTemplates, SettingKinds) {
  const auto parsed = parse_device_template(
      "door", "--- device: Door\n--- setting: speed = 5\n--- setting: label = \"x\"\n--- setting: on = true\nlog(1)\n");
  ASSERT_TRUE(parsed);
  // The size is asserted first because the checks below index the list, in header order.
  ASSERT_EQ(parsed->settings.size(), 3u);
  // The whole number 5 is kept as a floating-point value, the same kind as 1.5 would be.
  EXPECT_EQ(parsed->settings[0].default_value, DeviceValue(5.0));
  EXPECT_EQ(parsed->settings[1].default_value, DeviceValue(std::string("x")));
  EXPECT_EQ(parsed->settings[2].default_value, DeviceValue(true));
  // The code keeps the header lines as well as the body, so its size is that of the whole text.
  EXPECT_EQ(
      parsed->code.size(),
      std::string_view(
          "--- device: Door\n--- setting: speed = 5\n--- setting: label = \"x\"\n--- setting: on = true\nlog(1)\n")
          .size());
}

// Returns the table by value, so it outlives the parsed tree, which is local to this helper.
korvex_records::toml::Table settings_of(const std::string& text) {
  auto tree = korvex_records::toml::parse(text);
  EXPECT_TRUE(tree);
  return std::move(tree->root());
}

// Settings for one placed device, and either the first generated line or the error. Unlike the
// header cases, the whole text must match.
struct SourceCase {
  const char* settings;
  const char* first_line_or_problem;
};

// Given values replace the defaults, and the rest keep theirs in template order: `height = 2.5`
// still leaves `max speed` at 1.5. A key that isn't a Lua name goes in brackets, and NaN and
// infinity become expressions because Lua has no literals for them. A value of the wrong kind or
// an unknown setting is an error.
TEST(DeviceTemplates, SourceTable) {
  const auto device = parse_device_template(
      "lift",
      "--- device: Lift\n--- setting: height = 5\n--- setting: \"max speed\" = 1.5\n--- setting: label = \"a\"\n");
  ASSERT_TRUE(device);
  const SourceCase cases[] = {
      {"height = 2.5",
       "local Device = { id = \"d\\\"1\\\\\", type = \"lift\", pos = Vector(0.1, 2, -3), settings = { height = 2.5, "
       "[\"max speed\"] = 1.5, label = \"a\" } }"},
      {"height = 3.0",
       "local Device = { id = \"d\\\"1\\\\\", type = \"lift\", pos = Vector(0.1, 2, -3), settings = { "
       "height = 3, [\"max speed\"] = 1.5, label = \"a\" } }"},
      {"height = nan",
       "local Device = { id = \"d\\\"1\\\\\", type = \"lift\", pos = Vector(0.1, 2, -3), settings = { "
       "height = (0/0), [\"max speed\"] = 1.5, label = \"a\" } }"},
      {"height = -inf",
       "local Device = { id = \"d\\\"1\\\\\", type = \"lift\", pos = Vector(0.1, 2, -3), settings = { "
       "height = -math.huge, [\"max speed\"] = 1.5, label = \"a\" } }"},
      {"label = \"a\\u0001\\n2\"",
       "local Device = { id = \"d\\\"1\\\\\", type = \"lift\", pos = Vector(0.1, 2, -3), "
       "settings = { height = 5, [\"max speed\"] = 1.5, label = \"a\\001\\n2\" } }"},
      {"height = \"x\"", "Lift: `height` must be number"},
      {"depth = 1", "Lift has no setting `depth` (it has: height, max speed, label)"},
  };
  for (const auto& c : cases) {
    // The id holds a quote and a backslash, both of which need escaping inside the Lua string. The
    // float 0.1f must come out as 0.1, not with the extra digits it shows once widened to double.
    const auto source = device_source(*device, "d\"1\\", {0.1f, 2, -3}, settings_of(c.settings));
    // Only the generated line is compared. A raw newline let through from `label` would cut it
    // short here and fail the case.
    const std::string got = source ? source->substr(0, source->find('\n')) : source.error();
    EXPECT_EQ(got, c.first_line_or_problem) << c.settings;
  }
}

// Runs the generated line instead of comparing its text. `end` is a Lua keyword, so as a bare
// table key it would be a syntax error and the source wouldn't load.
TEST(DeviceTemplates, SourceRunsAndReadsBack) {
  const auto device = parse_device_template(
      "lift",
      "--- device: Lift\n--- setting: \"max speed\" = 1.5\n--- setting: end = 2\nlog(Device.id, Device.pos, "
      "Device.settings['max speed'], Device.settings['end'])\n");
  ASSERT_TRUE(device);
  const auto source = device_source(*device, "d\"1", {NAN, INFINITY, 0.5f}, settings_of("end = nan"));
  ASSERT_TRUE(source);
  AddonRuntime runtime("", korvex_lua_test::roomy_limits());
  runtime.set_sources({{"lift", *source}});
  // The template's own line comes before "loaded", since its code runs during the load.
  EXPECT_EQ(korvex_lua_test::texts(runtime.take_log()),
            (std::vector<std::string>{"d\"1\tvector(NaN, inf, 0.5)\t1.5\tNaN", "loaded"}));
}

TEST(DeviceTemplates, FolderSortedByName) {
  // The exact counts below need a folder free of files from the other tests that ask for the same
  // name.
  const auto dir = korvex_testing::scratch_folder("devices");
  const std::pair<const char*, const char*> files[] = {{"a.lua", "--- device: Zed\n"},
                                                       {"b.lua", "--- device: Alpha\n"},
                                                       {"c.LUA", "--- device: Upper\n"},
                                                       {"d.lua.txt", "--- device: Text\n"},
                                                       {"e.lua", "no header\n"}};
  // Each temporary stream closes at the end of its statement, so the files are complete before the
  // folder is read.
  for (const auto& [name, text] : files) std::ofstream(dir / name, std::ios::binary) << text;
  const auto loaded = load_device_templates(dir);
  // `c.LUA` and `d.lua.txt` are passed over without a problem, while `e.lua` has the right
  // extension and so is reported.
  ASSERT_EQ(loaded.templates.size(), 2u);
  EXPECT_EQ(loaded.templates[0].name, "Alpha");
  // The type comes from the file name and the name from the header: Zed sorts after Alpha though
  // `a.lua` comes before `b.lua`.
  EXPECT_EQ(loaded.templates[1].type, "a");
  EXPECT_EQ(loaded.problems, std::vector<std::string>{"e.lua: the first line must be `--- device: <name>`"});
  const auto missing = load_device_templates(dir / "none");
  EXPECT_EQ(missing.problems.size(), 1u);
  EXPECT_NE(missing.problems[0].find(": no devices folder"), std::string::npos);
}

// A template is read only up to its size cap: one past it is a problem, and
// one at the cap still loads.
TEST(DeviceTemplates, TooLargeIsRefused) {
  const auto dir = korvex_testing::scratch_folder("devices");
  const std::string header = "--- device: Big\n";
  // The 3 covers the two dashes and the final newline. With the 16-byte header and a cap of
  // 1048576, that makes 1048557 filler letters, all inside a Lua comment.
  const std::string at_cap = header + "--" + std::string(MAX_TEMPLATE_BYTES - header.size() - 3, 'x') + "\n";
  ASSERT_EQ(at_cap.size(), MAX_TEMPLATE_BYTES);
  std::ofstream(dir / "big.lua", std::ios::binary) << at_cap;
  std::ofstream(dir / "huge.lua", std::ios::binary) << at_cap << "x";
  const auto loaded = load_device_templates(dir);
  ASSERT_EQ(loaded.templates.size(), 1u);
  EXPECT_EQ(loaded.templates[0].type, "big");
  EXPECT_EQ(loaded.problems,
            std::vector<std::string>{"huge.lua: larger than 1048576 bytes, the most a device template may hold"});
}

// Each placed device made from the template of its type, named by its place
// in the list; what can't be made is a problem after the templates' own.
TEST(DeviceTemplates, PlacedDevicesBecomeSourcesOrProblems) {
  const auto dir = korvex_testing::scratch_folder("devices");
  std::ofstream(dir / "lamp.lua", std::ios::binary) << "--- device: Lamp\n--- setting: radius = 3\nlog(Device.id)\n";
  std::ofstream(dir / "zdoor.lua", std::ios::binary) << "--- device: Door\nlog(1)\n";
  std::ofstream(dir / "headless.lua", std::ios::binary) << "log(2)\n";
  auto placed = [](const char* type, const char* settings) {
    auto table = korvex_records::toml::parse(settings);
    EXPECT_TRUE(table);
    return std::optional<PlacedDevice>(PlacedDevice{type, {1, 2, 3}, std::move(table->root())});
  };
  std::vector<std::optional<PlacedDevice>> devices;
  devices.push_back(placed("fan", ""));
  // An empty entry still takes its place in the list, so the lamp after it is `device_3`.
  devices.push_back(std::nullopt);
  devices.push_back(placed("lamp", "radius = 5"));
  devices.push_back(placed("lamp", "colour = \"red\""));
  devices.push_back(placed("zdoor", ""));
  const PlacedSources made = placed_device_sources(load_device_templates(dir), devices);
  EXPECT_EQ(made.problems, (std::vector<std::string>{"headless.lua: the first line must be `--- device: <name>`",
                                                     "device_1: there's no `fan` device", "device 2 isn't a device",
                                                     "device_4: Lamp has no setting `colour` (it has: radius)"}));
  ASSERT_EQ(made.sources.size(), 2u);
  EXPECT_EQ(made.sources[0].name, "device_3");
  // The generated line goes before the whole template text. The header below still shows the
  // default 3, but the script reads the placed value 5.
  EXPECT_EQ(made.sources[0].source,
            "local Device = { id = \"device_3\", type = \"lamp\", pos = Vector(1, 2, 3), settings = { radius = 5 } }\n"
            "--- device: Lamp\n--- setting: radius = 3\nlog(Device.id)\n");
  EXPECT_EQ(made.sources[1].name, "device_5");
  EXPECT_TRUE(placed_device_sources({}, {}).sources.empty());
}

}  // namespace
