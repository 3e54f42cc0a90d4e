// The guest SDK's examples (docs/guest-sdk.md), built and run the way its
// section on Linux tells a guest's author: the C example compiled against the
// built libkorvex_guest_c.so, the C# one with the SDK's file under mono, each
// started as a program of its own and met by `host-test`. The examples leave
// the game's own work to the reader (an event handled, the world stepped, a
// picture drawn, a frame timed); a small frame of C or C# around each gives
// it, and its drawing stops the program when it is handed a camera the host
// never sent. The C frame withholds the host's camera from the first frames
// (as before the host's first camera arrives) and is compiled with every
// local's bytes set to a pattern, so that drawing from a camera that was
// never read shows. An example passes when the host test takes its frames,
// they lag the host's camera by a few frames, it drew both a view of its own
// and from the host's camera (C), and it ends by itself when the host test ends.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "korvex/cli/host_test.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/processes/process.hpp"
#include "korvex/testing/doc_examples.hpp"
#include "korvex/testing/mono.hpp"
#include "korvex/testing/required.hpp"
#include "korvex/testing/scratch.hpp"
#include "support.hpp"

namespace korvex_cli {
namespace {

namespace fs = std::filesystem;
using korvex_platform::process::Child;
using korvex_testing::DocExample;
using namespace std::chrono_literals;

const fs::path SOURCE = KORVEX_SOURCE_DIR;
const fs::path GUEST_LIBRARY = KORVEX_GUEST_C_LIBRARY;

// The picture size the host test asks for; the frames check the camera by it.
constexpr std::uint32_t WIDTH = 160;
constexpr std::uint32_t HEIGHT = 90;
// Frames a run must take for its lag to judge the stamps: a guest that
// stamps nothing lags by at least half the frames taken on average.
constexpr std::uint64_t FEWEST_FRAMES = 20;
constexpr double MOST_LAG = 10.0;

// The document's one example in `language`.
std::optional<DocExample> example_in(const std::string& language) {
  auto examples = korvex_testing::doc_examples(SOURCE / "docs" / "guest-sdk.md");
  EXPECT_TRUE(examples) << examples.error();
  if (!examples) return std::nullopt;
  std::optional<DocExample> found;
  for (DocExample& example : *examples) {
    if (example.language != language) continue;
    EXPECT_FALSE(found) << where(example) << ": one " << language << " example is expected";
    found = std::move(example);
  }
  EXPECT_TRUE(found) << "docs/guest-sdk.md has no " << language << " example";
  return found;
}

// The game id the example connects with: the first text in quotes after `call`.
std::string game_id_of(const DocExample& example, const std::string& call) {
  const std::regex quoted(call + R"re(\("([^"]+)"\))re");
  std::smatch match;
  EXPECT_TRUE(std::regex_search(example.text, match, quoted)) << where(example) << " connects with no game id";
  return match.size() > 1 ? match[1].str() : std::string();
}

std::string line_directive(const DocExample& example) {
  return "#line " + std::to_string(example.line + 1) + " \"" + example.file.generic_string() + "\"\n";
}

// The C example inside its frame.
std::string c_program(const DocExample& example) {
  const std::string size_check =
      "camera->width != " + std::to_string(WIDTH) + "u || camera->height != " + std::to_string(HEIGHT) + "u";
  return R"c(#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include <korvex_guest.h>

static void handle(KorvexGuestHandle* guest, const KorvexGuestEvent* e);
static void step_world(void);
static void draw(const KorvexGuestCamera* camera, uint8_t* colour, float* depth, int32_t w, int32_t h);
static float seconds_this_frame_took(void);
)c" + line_directive(example) +
         example.text + R"c(
#line 1 "example_frame.c"
static unsigned own_views;
static unsigned korvex_views;

static void report(void) {
  fprintf(stderr, "example: %u frames drawn from a view of its own, %u from the host's camera\n", own_views,
          korvex_views);
  if (own_views == 0 || korvex_views == 0) _Exit(4);
}

/* The host's camera withheld from the first two frames. */
bool korvex_guest_camera(KorvexGuestHandle* guest, KorvexGuestCamera* out) {
  static unsigned calls;
  static bool (*real)(KorvexGuestHandle*, KorvexGuestCamera*);
  if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "korvex_guest_camera");
  if (++calls <= 2 || real == NULL) return false;
  return real(guest, out);
}

static void handle(KorvexGuestHandle* guest, const KorvexGuestEvent* e) {
  if (e->kind == KORVEX_GUEST_EVENT_QUERY) {
    korvex_guest_answer(guest, e->request_id, 0, "");
  } else if (e->kind <= KORVEX_GUEST_EVENT_TELEPORT) {
    korvex_guest_reply(guest, e->request_id, 0);
  }
}

static void step_world(void) {
  static int reporting;
  if (!reporting) reporting = atexit(report) == 0;
}

static void draw(const KorvexGuestCamera* camera, uint8_t* colour, float* depth, int32_t w, int32_t h) {
  if (camera == NULL) {
    ++own_views;
  } else if (camera->camera_id == 0 || )c" +
         size_check + R"c() {
    fprintf(stderr, "example: drew from a camera the host never sent (id %llu, %ux%u)\n",
            (unsigned long long)camera->camera_id, camera->width, camera->height);
    _Exit(3);
  } else {
    ++korvex_views;
  }
  colour[0] = 255;
  colour[3] = 255;
  depth[0] = 2.0f;
  (void)w;
  (void)h;
}

static float seconds_this_frame_took(void) { return 0.0f; }
)c";
}

// The C# example inside its frame.
std::string csharp_program(const DocExample& example) {
  return R"cs(using System;
using Korvex;

static class Example
{
    static float secondsThisFrameTook = 0.0f;
    static uint ownViews;
    static uint korvexViews;

    static void Handle(KorvexGuestEvent e) { }

    static void Draw(KorvexGuestCamera? camera, IntPtr colour, IntPtr depth)
    {
        if (camera == null) { ++ownViews; return; }
        KorvexGuestCamera c = camera.Value;
        if (c.CameraId == 0 || c.Width != )cs" +
         std::to_string(WIDTH) + " || c.Height != " + std::to_string(HEIGHT) + R"cs()
        {
            Console.Error.WriteLine("example: drew from a camera the host never sent (id {0}, {1}x{2})", c.CameraId, c.Width, c.Height);
            Environment.Exit(3);
        }
        ++korvexViews;
    }

    static int Main()
    {
)cs" + line_directive(example) +
         example.text + R"cs(
#line default
        Console.Error.WriteLine("example: {0} frames drawn from a view of its own, {1} from the host's camera", ownViews, korvexViews);
        return korvexViews == 0 ? 4 : 0;
    }
}
)cs";
}

struct Ran {
  std::uint32_t exit_code = 1;
  std::string output;
};

Ran run(const std::string& program, const std::vector<std::string>& args) {
  auto ran = Child::run_captured(program, args);
  if (!ran) return Ran{1, program + ": " + ran.error().text()};
  return Ran{ran->exit_code, ran->out.bytes + ran->err.bytes};
}

bool on_path(const std::string& program) {
  auto ran = Child::run_captured(program, std::vector<std::string>{"--version"});
  return ran && ran->exit_code == 0;
}

struct Figures {
  std::uint64_t frames = 0;
  double lag = 0.0;
};

// "took N frames ..., average camera lag L frames" of the host test's output.
std::optional<Figures> figures_of(const std::string& output) {
  static const std::regex LINE(R"re(took (\d+) frames .*average camera lag ([0-9.]+) frames)re");
  std::smatch match;
  if (!std::regex_search(output, match, LINE)) return std::nullopt;
  return Figures{std::stoull(match[1].str()), std::stod(match[2].str())};
}

// The host test for `game` on Korvex's own discovery table, which the
// examples look for: a table another test's host holds is waited for.
std::string host_test_output(const std::string& game, const fs::path& out) {
  const std::vector<std::string> words = {"--game-id", game,
                                          "--seconds", "4",
                                          "--size",    std::to_string(WIDTH) + "x" + std::to_string(HEIGHT),
                                          "--out",     korvex_platform::files::path_text(out)};
  auto args = parse_host_test_args(words);
  EXPECT_TRUE(args) << args.error();
  if (!args) return "";
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  for (;;) {
    std::ostringstream printed;
    auto ran = run_host_test(*args, printed);
    if (ran) return printed.str();
    if (ran.error().find("already exists") == std::string::npos || std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << ran.error() << "\n" << printed.str();
      return printed.str();
    }
    std::this_thread::sleep_for(50ms);
  }
}

// Starts the built example, meets it with the host test and judges the run.
void play(const std::string& program, const std::vector<std::string>& args, const std::string& game,
          const fs::path& scratch) {
  auto started = Child::start(program, args);
  ASSERT_TRUE(started) << program << ": " << started.error().text();
  Child example = std::move(*started);
  const std::string printed = host_test_output(game, scratch);
  const std::optional<Figures> figures = figures_of(printed);
  ASSERT_TRUE(figures) << printed;
  EXPECT_GE(figures->frames, FEWEST_FRAMES) << printed;
  EXPECT_LT(figures->lag, MOST_LAG) << "the example's pictures lag the host's camera\n" << printed;
  // Told that Korvex exits, the example ends by itself.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!example.exit_code() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(example.exit_code()) << "the example didn't end when the host test ended";
  EXPECT_EQ(*example.exit_code(), 0u) << "(the example's lines are above)";
}

TEST(GuestSdkExamples, TheCExampleBuildsAgainstTheLibraryAndMeetsTheHostTest) {
  const std::optional<DocExample> example = example_in("c");
  ASSERT_TRUE(example);
  const fs::path scratch = korvex_testing::scratch_folder("guest-sdk-c-example");
  test_support::write_file(scratch / "example.c", c_program(*example));
  const std::string library_folder = korvex_platform::files::path_text(GUEST_LIBRARY.parent_path());
  std::vector<std::string> compile = {"-std=c11",
                                      "-Wall",
                                      "-Werror",
                                      "-ftrivial-auto-var-init=pattern",
                                      "-I",
                                      korvex_platform::files::path_text(SOURCE / "korvex-guest-c/include"),
                                      "-o",
                                      korvex_platform::files::path_text(scratch / "example"),
                                      korvex_platform::files::path_text(scratch / "example.c"),
                                      "-L",
                                      library_folder,
                                      "-lkorvex_guest_c",
                                      "-Wl,-rpath," + library_folder,
                                      "-ldl"};
  std::istringstream sanitizer_options(KORVEX_EXAMPLE_SANITIZER_OPTIONS);
  for (std::string option; sanitizer_options >> option;) compile.push_back(option);
  const Ran compiled = run(KORVEX_C_COMPILER, compile);
  ASSERT_EQ(compiled.exit_code, 0u) << compiled.output;
  play(korvex_platform::files::path_text(scratch / "example"), {}, game_id_of(*example, "korvex_guest_connect"),
       scratch);
}

TEST(GuestSdkExamples, TheCSharpExampleBuildsWithTheSdkAndMeetsTheHostTestUnderMono) {
  if (!on_path("mcs") || !on_path("mono")) {
    KORVEX_SKIP_OUTSIDE_CI(
        korvex_testing::missing_line("no mcs and mono to build and run the C# example", korvex_testing::MONO_PACKAGE));
  }
  const std::optional<DocExample> example = example_in("csharp");
  ASSERT_TRUE(example);
  const fs::path scratch = korvex_testing::scratch_folder("guest-sdk-csharp-example");
  test_support::write_file(scratch / "Example.cs", csharp_program(*example));
  const std::string program = korvex_platform::files::path_text(scratch / "example.exe");
  const Ran compiled =
      run("mcs", {"-warnaserror+", "-out:" + program, korvex_platform::files::path_text(scratch / "Example.cs"),
                  korvex_platform::files::path_text(SOURCE / "sdks/csharp/KorvexGuest.cs")});
  ASSERT_EQ(compiled.exit_code, 0u) << compiled.output;
  // Mono finds the library through the library path, as the document says.
  const korvex_testing::MonoLibraries libraries(GUEST_LIBRARY.parent_path(), KORVEX_EXAMPLE_SANITIZER_RUNTIME);
  play("mono", {program}, game_id_of(*example, "KorvexGuest.Connect"), scratch);
}

}  // namespace
}  // namespace korvex_cli
