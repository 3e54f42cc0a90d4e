// The test guest end to end: mock_guest, a real process, finds a
// KorvexGuestView of this program through the discovery table, and the view
// shows its pictures; the showcase saves them as PNG files, which are read
// back here. Queries go through the view; the guest ends when the host exits.
#include <gtest/gtest.h>

#include <png.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "korvex/testing/child_process.hpp"
#include "korvex/base/system.hpp"
#include "korvex/showcase/showcase.hpp"

namespace korvex_showcase {
namespace {

using korvex_testing::ChildProcess;
using namespace std::chrono_literals;

constexpr auto PATIENCE = 30s;

// The test guest's default scene: the camera at (0, 1.6, 2) looks at the
// cube's centre (0, 1, -4) with a vertical field of view of 75 degrees into a
// 1280 x 720 picture, so the cube's centre lands in the middle. Its edge is 1,
// so whichever way it has turned, everything within its inner sphere (radius
// 0.5) is cube and everything beyond its outer sphere (radius 0.87) is not.
constexpr std::uint32_t WIDTH = 1280, HEIGHT = 720;
constexpr std::uint32_t CX = WIDTH / 2, CY = HEIGHT / 2;
const float CUBE_DISTANCE = std::sqrt(0.6f * 0.6f + 6.0f * 6.0f);
const float PIXELS_PER_RADIAN = (HEIGHT / 2.0f) / std::tan(37.5f * 3.14159265f / 180.0f);
const float INNER_PIXELS = 0.5f / CUBE_DISTANCE * PIXELS_PER_RADIAN;
const float OUTER_PIXELS = 0.87f / (CUBE_DISTANCE - 0.87f) * PIXELS_PER_RADIAN;

struct Png {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

std::optional<Png> read_png(const std::filesystem::path& path, std::uint32_t format, std::uint32_t channels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  image.format = format;
  Png png{image.width, image.height, std::vector<std::uint8_t>(std::size_t{image.width} * image.height * channels)};
  if (!png_image_finish_read(&image, nullptr, png.pixels.data(), 0, nullptr)) return std::nullopt;
  return png;
}

std::filesystem::path fresh_folder(const std::string& name) {
  auto folder = std::filesystem::temp_directory_path() /
                ("korvex_" + name + "_" + std::to_string(korvex_base::system::current_process_id()));
  std::filesystem::remove_all(folder);
  return folder;
}

float from_centre(std::uint32_t x, std::uint32_t y) {
  return std::hypot(float(x) - float(CX) + 0.5f, float(y) - float(CY) + 0.5f);
}

TEST(MockGuestInTheView, TheSavedPictureShowsTheCubeWhereTheSceneHasIt) {
  ShowcaseOptions options;
  options.library = KORVEX_GODOT_LIBRARY;
  options.guest = MOCK_GUEST_PROGRAM;
  options.out = fresh_folder("showcase");
  options.addons = SHOWCASE_ADDONS;
  options.run_for = 500ms;
  std::ostringstream lines;
  auto report = run_showcase(options, lines);
  ASSERT_TRUE(report) << report.error() << "\n" << lines.str();
  EXPECT_EQ(report->width, WIDTH);
  EXPECT_EQ(report->height, HEIGHT);
  EXPECT_GT(report->frames_shown, 1);
  EXPECT_EQ(report->guest_exit, 0);
  EXPECT_TRUE(report->info.ok);
  EXPECT_EQ(report->info.text,
            R"({"kit":"mock-guest","game":"fake.cube","map":"","player":"FakeCube","player_path":"/Fake/Cube",)"
            R"("commands":["info","classes","objects","inspect","find"]})");

  // The registry beside the view: the host scene's prop and the guest's three walkers.
  ASSERT_EQ(report->entity_sources.size(), 2u);
  EXPECT_EQ(report->entity_sources[0].name, "fake.cube");
  EXPECT_EQ(report->entity_sources[0].entities, 3);
  EXPECT_EQ(report->entity_sources[1].name, "korvex");
  EXPECT_EQ(report->entity_sources[1].entities, 1);
  EXPECT_NE(lines.str().find("[showcase] entity source \"fake.cube\": 3 entities"), std::string::npos) << lines.str();

  // The collision hub beside the view: the ramp's two chunks, built as bodies near the camera.
  EXPECT_NE(report->collision_stats.find("\"fake.cube\": { \"chunks\": 2,"), std::string::npos)
      << report->collision_stats;
  EXPECT_NE(report->collision_stats.find("\"imported\": 2,"), std::string::npos) << report->collision_stats;
  EXPECT_NE(report->collision_stats.find("\"consumers\": [\"godot\"]"), std::string::npos) << report->collision_stats;
  EXPECT_NE(lines.str().find("[showcase] collision hub: {"), std::string::npos) << lines.str();

  // The showcase's addon greets each walker with a prop above it, and the
  // first with a toast; the scene's crate is no walker.
  const std::string printed = lines.str();
  std::size_t props = 0;
  for (std::size_t at = printed.find("[showcase] prop "); at != std::string::npos;
       at = printed.find("[showcase] prop ", at + 1))
    ++props;
  EXPECT_EQ(props, 3u) << printed;
  EXPECT_NE(printed.find("(sphere) requested at"), std::string::npos) << printed;
  EXPECT_NE(printed.find("[showcase] toast from walker_watch: a walker appeared\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("toast from", printed.find("toast from") + 1), std::string::npos) << printed;
  EXPECT_EQ(printed.find("(Crate) appeared"), std::string::npos) << printed;

  // The bench's report beside the pictures: frame times of the host, and the guest measured by name.
  std::ifstream csv_file(report->bench_csv, std::ios::binary);
  const std::string csv((std::istreambuf_iterator<char>(csv_file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(csv.rfind("t_s,subject,metric,value\n", 0), 0u);
  EXPECT_NE(csv.find(",korvex,frame_ms,"), std::string::npos);
  EXPECT_NE(csv.find(",mock_guest,fps,"), std::string::npos);
  EXPECT_NE(csv.find(",mock_guest,ram_gb,"), std::string::npos);
  std::ifstream summary_file(report->bench_summary, std::ios::binary);
  const std::string summary((std::istreambuf_iterator<char>(summary_file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(summary.rfind("Korvex showcase\n  Korvex: ", 0), 0u) << summary;
  EXPECT_NE(printed.find(summary), std::string::npos) << printed;

  auto colour = read_png(report->colour_png, PNG_FORMAT_RGBA, 4);
  ASSERT_TRUE(colour) << report->colour_png;
  ASSERT_EQ(colour->width, WIDTH);
  ASSERT_EQ(colour->height, HEIGHT);
  ASSERT_TRUE(report->depth_png);
  auto depth = read_png(*report->depth_png, PNG_FORMAT_GRAY, 1);
  ASSERT_TRUE(depth) << *report->depth_png;
  ASSERT_EQ(depth->width, WIDTH);
  ASSERT_EQ(depth->height, HEIGHT);

  // Every pixel: cube (opaque, lit, with depth) near the middle, nothing
  // (transparent, no depth) away from it.
  std::uint64_t cube = 0, empty = 0;
  for (std::uint32_t y = 0; y < HEIGHT; ++y)
    for (std::uint32_t x = 0; x < WIDTH; ++x) {
      const std::uint8_t* p = &colour->pixels[(std::size_t{y} * WIDTH + x) * 4];
      const std::uint8_t grey = depth->pixels[std::size_t{y} * WIDTH + x];
      const float r = from_centre(x, y);
      if (r < INNER_PIXELS - 1) {
        ASSERT_EQ(p[3], 255) << x << "," << y;
        ASSERT_GT(std::max({p[0], p[1], p[2]}), 40) << x << "," << y;
        ASSERT_GE(grey, 64) << x << "," << y;
        ++cube;
      } else if (r > OUTER_PIXELS + 2) {
        ASSERT_EQ(p[3], 0) << x << "," << y;
        ASSERT_EQ(grey, 0) << x << "," << y;
        ++empty;
      }
    }
  EXPECT_GT(cube, 3000u);
  EXPECT_GT(empty, 900000u);
  std::filesystem::remove_all(options.out);
}

// A view and the test guest, both live, for the questions and the ending.
class LiveGuest : public ::testing::Test {
 protected:
  void SetUp() override {
    project = fresh_folder("live_guest");
    auto opened = Stage::open({KORVEX_GODOT_LIBRARY, std::string(SHOWCASE_GAME), project});
    ASSERT_TRUE(opened) << opened.error();
    stage = std::move(*opened);
    auto child = ChildProcess::start(MOCK_GUEST_PROGRAM, {"--game-id", std::string(SHOWCASE_GAME), "--no-window",
                                                          "--npcs", "0,0,-6", "--ramp", "2,0.5,-5"});
    ASSERT_TRUE(child) << child.error();
    guest = std::move(*child);
    ASSERT_TRUE(stage->frames_until([&] { return stage->showing(); }, PATIENCE)) << stage->status();
  }
  void TearDown() override {
    stage.reset();
    std::filesystem::remove_all(project);
  }

  QueryReply ask(const std::string& text) {
    const std::int64_t id = stage->query(text);
    EXPECT_NE(id, 0);
    std::optional<QueryReply> reply;
    EXPECT_TRUE(stage->frames_until([&] { return (reply = stage->query_reply(id)).has_value(); }, PATIENCE)) << text;
    return reply.value_or(QueryReply{false, "no answer"});
  }

  std::filesystem::path project;
  std::unique_ptr<Stage> stage;
  ChildProcess guest;
};

TEST_F(LiveGuest, AnswersQuestionsAboutItsSceneThroughTheView) {
  struct Case {
    std::string query;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {"classes", true,
       R"({"classes":[{"class":"FakeWalker","count":3,"role":"character","parents":["Character","Pawn","Actor"],)"
       R"("player":false},{"class":"FakeCube","count":1,"role":"pawn","parents":["Pawn","Actor"],"player":true},)"
       R"({"class":"FakePlank","count":1,"role":"actor","parents":["Actor"],"player":false}],"total":3,"cut":false})"},
      {"objects FakePlank", true,
       R"({"class":"FakePlank","objects":[{"name":"Plank","path":"/Fake/Plank","class":"FakePlank",)"
       R"("at":[2,0.5,-5],"distance":2.236068,"player":false}],"total":1,"cut":false})"},
      {"inspect /Fake/Cube", true,
       R"({"name":"Cube","path":"/Fake/Cube","class":"FakeCube","role":"pawn","parents":["Pawn","Actor"],)"
       R"("at":[0,1,-4],"fields":[{"name":"Size","type":"Float","value":1,"owner":"FakeCube"}],"cut":false})"},
      {"inspect cube", false, "no live object cube"},
      {"INFO", false, R"(unknown command "INFO" (mock-guest knows: info, classes, objects, inspect, find))"},
      {"test", false, "mock-guest has no router data to test (it isn't on a kit)"},
  };
  for (const Case& c : cases) {
    QueryReply reply = ask(c.query);
    EXPECT_EQ(reply.ok, c.ok) << c.query;
    EXPECT_EQ(reply.text, c.text) << c.query;
  }
}

TEST_F(LiveGuest, EndsWithExitCodeZeroWhenTheHostExits) {
  EXPECT_FALSE(guest.wait_for(0ms).has_value());
  const std::int64_t pid = stage->guest_pid();
  EXPECT_EQ(pid, std::int64_t(guest.pid()));
  stage->leave();
  auto code = guest.wait_for(PATIENCE);
  ASSERT_TRUE(code.has_value()) << "mock_guest kept running after the host exited";
  EXPECT_EQ(*code, 0);
}

}  // namespace
}  // namespace korvex_showcase
