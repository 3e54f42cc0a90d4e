// The engine project's run, as scripts/run.sh runs it: the fetched engine
// under a virtual display with the Vulkan driver plays the staged project
// (godot/ with this build's extension) against the built mock_guest and
// demo_world, and the test looks at what the run leaves: the composed picture
// by its pixels (where the scene says the host's plank lies in front of the
// guest's cube, behind it and beside it), the dropped box's height above the
// ramp's bodies, the guest's depth beside its picture, what the run says of
// the entity registry, the collision hub, the addon, the bench's report and
// the guest's answer, the scenario's steps in their order with the
// background game's sleep (its process stopped, its picture frozen) and
// waking (alive at once), that nothing was compiled while a game waited for
// the host's frames, and that no game outlives the engine. The engine and its
// games meet in a /dev/shm of the test program's own, away from any other
// host's discovery table.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "korvex/testing/eventually.hpp"
#include "project_run.hpp"

namespace fs = std::filesystem;

namespace {

using project_run::TOOLS;
// Set by the build: the test's scratch folder.
constexpr const char* WORK = KORVEX_SHOWCASE_WORK;

// How far the box's centre may lie from where a box lying flat on the ramp has it.
constexpr double REST_TOLERANCE_M = 0.03;
// How far a composed pixel may differ per channel from the guest's own, and
// how far away (in pixels) that pixel may lie: the saved guest picture may be
// the one after the composed frame's, and the cube turns a few pixels a frame.
constexpr int GUEST_TOLERANCE = 40;
constexpr int GUEST_REACH = 4;

using project_run::process_gone;
using project_run::read;

struct Picture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  const std::uint8_t* at(int x, int y) const { return &rgba[(std::size_t(y) * width + std::size_t(x)) * 4]; }
  bool holds(int x, int y) const { return x >= 0 && y >= 0 && std::uint32_t(x) < width && std::uint32_t(y) < height; }
};

std::optional<Picture> read_png(const fs::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.string().c_str()) == 0) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  Picture picture{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr) == 0) return std::nullopt;
  return picture;
}

std::string colour_text(const std::uint8_t* p) {
  return "(" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " + std::to_string(p[2]) + ", " +
         std::to_string(p[3]) + ")";
}

// The plank's cyan, lit or in shade: green and blue alike, well above red
// (the cube's blue face has far more blue than green).
bool plank_coloured(const std::uint8_t* p) {
  return p[1] > p[0] + 60 && p[2] > p[0] + 60 && std::abs(int(p[1]) - int(p[2])) < 40;
}

bool near_colour(const std::uint8_t* a, const std::uint8_t* b) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(int(a[i]) - int(b[i])) > GUEST_TOLERANCE) return false;
  return true;
}

// Whether the composed pixel at x, y shows what the guest drew there or next to it.
bool shows_guest(const Picture& composed, const Picture& guest, int x, int y) {
  for (int dy = -GUEST_REACH; dy <= GUEST_REACH; ++dy)
    for (int dx = -GUEST_REACH; dx <= GUEST_REACH; ++dx)
      if (guest.holds(x + dx, y + dy) && guest.at(x + dx, y + dy)[3] == 255 &&
          near_colour(composed.at(x, y), guest.at(x + dx, y + dy)))
        return true;
  return false;
}

// Every match of `pattern` in `text`, its groups.
std::vector<std::smatch> all_matches(const std::string& text, const std::regex& pattern) {
  return {std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()};
}

class ShowcaseRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto missing = project_run::missing_engine_or_display()) KORVEX_SKIP_OUTSIDE_CI(*missing);
    out = fs::path(WORK) / "out";
    fs::remove_all(out);
    fs::create_directories(out);
  }

  // Runs the project for `seconds` of measuring, its output in files of the work folder.
  void run(double seconds) {
    project_run::Run run = project_run::run_engine(
        WORK, {"--disable-vsync", "--", "--seconds", std::to_string(seconds), "--out", out.string(), "--tools", TOOLS});
    ASSERT_TRUE(run.failure.empty()) << "the engine could not be started: " << run.failure;
    status = run.status;
    ended = run.status ? "" : project_run::ended_text(run);
    output = std::move(run.out);
    errors = std::move(run.err);
  }

  // The "[showcase] probe NAME X,Y" lines.
  std::map<std::string, std::pair<int, int>> probes() const {
    std::map<std::string, std::pair<int, int>> found;
    for (const auto& m : all_matches(output, std::regex(R"(\[showcase\] probe (\S+) (-?\d+),(-?\d+))")))
      found[m[1]] = {std::stoi(m[2]), std::stoi(m[3])};
    return found;
  }

  fs::path out;
  std::optional<int> status;
  std::string ended, output, errors;
};

TEST_F(ShowcaseRun, ComposesTheGuestRestsTheBoxSleepsTheBackgroundGameAndEndsBoth) {
  run(1.0);
  ASSERT_TRUE(status.has_value()) << ended;
  ASSERT_EQ(*status, 0) << output << errors;
  EXPECT_NE(output.find("Vulkan"), std::string::npos) << "not the Vulkan driver:\n" << output;
  // Neither the engine nor the project's scripts reported an error.
  EXPECT_FALSE(std::regex_search(errors, std::regex("(^|\n)(SCRIPT )?ERROR: "))) << errors;
  for (const char* file : {"korvex.png", "mock_guest.png", "mock_guest_depth.png", "scenario_mock.png",
                           "scenario_demo.png", "bench.csv", "summary.txt"}) {
    EXPECT_TRUE(fs::is_regular_file(out / file)) << file;
    EXPECT_NE(output.find("[showcase] wrote " + (out / file).string()), std::string::npos) << file << "\n" << output;
  }

  // The composed picture against the guest's own picture of the same frame.
  auto composed = read_png(out / "korvex.png");
  auto guest = read_png(out / "mock_guest.png");
  ASSERT_TRUE(composed && guest);
  ASSERT_EQ(composed->width, guest->width);
  ASSERT_EQ(composed->height, guest->height);
  auto where = probes();
  for (const char* probe : {"host-nearer", "guest-nearer", "host-alone", "guest-alone"}) {
    ASSERT_TRUE(where.count(probe)) << probe << "\n" << output;
    const auto [x, y] = where[probe];
    ASSERT_TRUE(composed->holds(x, y)) << probe << " at " << x << "," << y;
  }
  auto pixel = [&](const Picture& picture, const char* probe) {
    return picture.at(where[probe].first, where[probe].second);
  };
  // The plank in front of the cube hides it.
  EXPECT_EQ(pixel(*guest, "host-nearer")[3], 255) << "the guest drew no cube there";
  EXPECT_TRUE(plank_coloured(pixel(*composed, "host-nearer"))) << colour_text(pixel(*composed, "host-nearer"));
  // The cube in front of the plank hides it.
  EXPECT_EQ(pixel(*guest, "guest-nearer")[3], 255) << "the guest drew no cube there";
  EXPECT_FALSE(plank_coloured(pixel(*composed, "guest-nearer"))) << colour_text(pixel(*composed, "guest-nearer"));
  EXPECT_TRUE(shows_guest(*composed, *guest, where["guest-nearer"].first, where["guest-nearer"].second))
      << colour_text(pixel(*composed, "guest-nearer")) << " vs the guest's "
      << colour_text(pixel(*guest, "guest-nearer"));
  // Where the guest drew nothing the plank shows; the cube away from the plank shows as the guest drew it.
  EXPECT_EQ(pixel(*guest, "host-alone")[3], 0) << "the guest drew something there";
  EXPECT_TRUE(plank_coloured(pixel(*composed, "host-alone"))) << colour_text(pixel(*composed, "host-alone"));
  EXPECT_EQ(pixel(*guest, "guest-alone")[3], 255) << "the guest drew no cube there";
  EXPECT_TRUE(shows_guest(*composed, *guest, where["guest-alone"].first, where["guest-alone"].second))
      << colour_text(pixel(*composed, "guest-alone")) << " vs the guest's "
      << colour_text(pixel(*guest, "guest-alone"));

  // The box rests on a body the hub built from the guest's ramp, lying flat.
  std::smatch rest;
  ASSERT_TRUE(std::regex_search(
      output, rest,
      std::regex(R"(the dropped box rests on (Chunk_\S+), (-?[0-9.]+) m above the ramp \(([0-9.]+) m lying flat\))")))
      << output;
  EXPECT_NEAR(std::stod(rest[2]), std::stod(rest[3]), REST_TOLERANCE_M) << rest[0];

  // The guest's depth beside its picture: where it drew the cube there is
  // depth, where it drew nothing there is none.
  auto depth = read_png(out / "mock_guest_depth.png");
  ASSERT_TRUE(depth);
  ASSERT_EQ(depth->width, guest->width);
  ASSERT_EQ(depth->height, guest->height);
  EXPECT_GT(pixel(*depth, "guest-alone")[0], 0);
  EXPECT_GT(pixel(*depth, "guest-nearer")[0], 0);
  EXPECT_EQ(pixel(*depth, "host-alone")[0], 0);

  // The registry beside the view holds the guest's three walkers under its
  // game; the collision hub built the ramp's chunk as a body, the engine its
  // consumer.
  EXPECT_NE(output.find("[showcase] entity source \"fake.cube\": 3 entities ("), std::string::npos) << output;
  std::smatch hub;
  ASSERT_TRUE(std::regex_search(output, hub, std::regex(R"(\[showcase\] collision hub: (.*))"))) << output;
  EXPECT_NE(hub[1].str().find("\"fake.cube\": { \"chunks\": 1,"), std::string::npos) << hub[1];
  EXPECT_NE(hub[1].str().find("\"imported\": 1,"), std::string::npos) << hub[1];
  EXPECT_NE(hub[1].str().find("\"consumers\": [\"godot\"]"), std::string::npos) << hub[1];
  // The dropped box is then an entity of the scene's own: the addon, which
  // greets each walker with a prop above it and only the first with a toast,
  // leaves it alone.
  const std::size_t rested = output.find("[showcase] the dropped box rests on ");
  ASSERT_NE(rested, std::string::npos) << output;
  EXPECT_NE(output.find("[showcase] entity source \"korvex\": 1 entities (", rested), std::string::npos) << output;
  EXPECT_EQ(all_matches(output, std::regex(R"(\[showcase\] prop \d+ \(sphere\) requested at )")).size(), 3u) << output;
  EXPECT_EQ(all_matches(output, std::regex(R"(\[showcase\] toast from walker_watch: a walker appeared\n)")).size(), 1u)
      << output;
  // The bench's report: the host's frame times and the guest measured by
  // name; its summary is the one the run printed.
  const std::string csv = read(out / "bench.csv");
  EXPECT_EQ(csv.rfind("t_s,subject,metric,value\n", 0), 0u);
  for (const char* row : {",korvex,frame_ms,", ",mock_guest,fps,", ",mock_guest,ram_gb,"})
    EXPECT_NE(csv.find(row), std::string::npos) << row;
  const std::string summary = read(out / "summary.txt");
  EXPECT_EQ(summary.rfind("Korvex showcase\n  Korvex: ", 0), 0u) << summary;
  std::istringstream summary_lines(summary);
  for (std::string line; std::getline(summary_lines, line);)
    EXPECT_NE(output.find("[showcase] bench: " + line + "\n"), std::string::npos) << line;
  // The test guest answered the host's question through the view.
  EXPECT_NE(output.find(R"([showcase] asked "info", mock_guest answered {"kit":"mock-guest","game":"fake.cube",)"
                        R"("map":"","player":"FakeCube","player_path":"/Fake/Cube",)"
                        R"("commands":["info","classes","objects","inspect","find"]})"
                        "\n"),
            std::string::npos)
      << output;

  // The scenario: each of these begins a line, in this order (other lines may come between).
  std::vector<std::string> lines;
  std::istringstream output_lines(output);
  for (std::string line; std::getline(output_lines, line);) lines.push_back(line);
  const std::vector<std::string> expected = {
      "[showcase] game Demo World (demo): Ready",
      "[showcase] game Mock Guest (mock): Ready",
      "[showcase] plan \"Two Games\": playable, World mock.world",
      "[showcase] wiring: entity registry <- mock.world (as `mock.world`)",
      "[showcase] wiring: entity registry <- demo.yard (as `demo.yard`)",
      "[showcase] started mock with mock_guest",
      "[showcase] started demo with demo_world",
      "[showcase] free RAM now reads 1.0 GB",
      "[scheduler] demo asleep: free RAM 1.0 GB is low",
      "[showcase] game_slept(demo, ram guard)",
      "[showcase] demo is asleep: its process is stopped",
      "[showcase] free RAM now reads 5.0 GB",
      "[scheduler] demo awake",
      "[showcase] game_woke(demo)",
      "[showcase] demo is awake: its process runs",
      "[showcase] picture of mock: ",
      "[showcase] picture of demo: ",
      "[showcase] mock exited",
      "[showcase] demo exited",
  };
  std::size_t at = 0;
  for (const std::string& want : expected) {
    while (at < lines.size() && lines[at].rfind(want, 0) != 0) ++at;
    ASSERT_LT(at, lines.size()) << "no line \"" << want << "\" in its place:\n" << output;
    ++at;
  }
  // The scene compiled everything it shows before its first game started:
  // nothing was compiled while a game waited for the host's frames.
  EXPECT_NE(output.find("[showcase] compilations that held a frame up while the games ran: 0\n"), std::string::npos)
      << output;
  // The game the scheduler woke is alive: no "not responding" follows its waking.
  const std::size_t woke = output.find("[korvex] demo: demo woke up\n");
  ASSERT_NE(woke, std::string::npos) << output;
  EXPECT_EQ(output.find("[korvex] demo: demo is not responding", woke), std::string::npos) << output.substr(woke);
  // The plan has no problem, and both stages reached their games.
  EXPECT_EQ(output.find("[showcase] problem: "), std::string::npos) << output;
  for (const std::string stage : {"[scheduler] mock: frame cap none, resolution x1, normal priority",
                                  "[scheduler] demo: frame cap 30, resolution x1, low priority, EcoQoS"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), stage), lines.end()) << stage << "\n" << output;
  // Each game's picture as the run saved it, of the size it says.
  for (const auto& m : all_matches(output, std::regex(R"(\[showcase\] picture of (\w+): (\S+) \((\d+)x(\d+)\))"))) {
    auto saved = read_png(m[2].str());
    ASSERT_TRUE(saved) << m[2];
    EXPECT_EQ(saved->width, std::stoul(m[3])) << m[1];
    EXPECT_EQ(saved->height, std::stoul(m[4])) << m[1];
  }

  // The background game slept: its process stopped, its picture and count stood still; then it woke.
  EXPECT_TRUE(std::regex_search(output, std::regex(R"(demo is asleep: its process is stopped \(state T\), its )"
                                                   R"(pictures stand at \d+ \(picture [0-9a-f]{16} both times\))")))
      << output;
  EXPECT_TRUE(std::regex_search(output, std::regex(R"(demo is awake: its process runs \(state [^T]\))"))) << output;

  // Every game the run started is gone now that the engine has ended.
  std::vector<long> pids;
  for (const auto& m : all_matches(output, std::regex(R"(mock_guest started \(pid (\d+)\))")))
    pids.push_back(std::stol(m[1]));
  for (const auto& m : all_matches(output, std::regex(R"((mock|demo) shows its pictures \(pid (\d+)\))")))
    pids.push_back(std::stol(m[2]));
  EXPECT_EQ(pids.size(), 3u) << output;
  for (long pid : pids)
    EXPECT_TRUE(korvex_testing::eventually([&] { return process_gone(pid); }))
        << "pid " << pid << " outlived the engine";
  EXPECT_NE(output.find("[showcase] mock_guest ended with exit code 0"), std::string::npos) << output;
  EXPECT_NE(output.find("[showcase] mock exited"), std::string::npos) << output;
  EXPECT_NE(output.find("[showcase] demo exited"), std::string::npos) << output;
}

}  // namespace
