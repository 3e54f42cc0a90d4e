// The C# guest SDK (sdks/csharp/KorvexGuest.cs) against the C header it binds:
// mcs compiles it as a library with warnings as errors, and a small mono
// program (tests/csharp/layout.cs) prints each struct's size and field offsets
// as the .NET marshaller lays them out, and the entry point of every bound
// function; both are compared with korvex_guest.h as this compiler sees it.
// A guest under mono (tests/csharp/render_size.cs) meets a host in this
// process, so that what the binding hands the library in is seen to arrive.
// Without mcs and mono (Debian's mono-mcs) the tests are skipped, or fail
// under CI.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "korvex/base/system.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/files/text_file.hpp"
#include "korvex/platform/processes/process.hpp"
#include "korvex/protocol/channel.hpp"
#include "korvex/protocol/discovery.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/testing/mono.hpp"
#include "korvex/testing/required.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex_guest.h"

namespace {

namespace fs = std::filesystem;
namespace protocol = korvex_protocol;
using korvex_platform::process::Child;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

const fs::path SOURCE = KORVEX_SOURCE_DIR;

// "Name size: offset offset ...", as layout.cs prints it.
template <class T>
std::string layout_line(const char* name, std::vector<std::size_t> offsets) {
  std::string line = std::string(name) + " " + std::to_string(sizeof(T)) + ":";
  for (std::size_t offset : offsets) line += " " + std::to_string(offset);
  return line;
}

std::string expected_layouts() {
  const std::vector<std::string> lines = {
      layout_line<KorvexGuestEvent>(
          "KorvexGuestEvent",
          {offsetof(KorvexGuestEvent, kind), offsetof(KorvexGuestEvent, reserved),
           offsetof(KorvexGuestEvent, request_id), offsetof(KorvexGuestEvent, entity), offsetof(KorvexGuestEvent, args),
           offsetof(KorvexGuestEvent, position), offsetof(KorvexGuestEvent, yaw), offsetof(KorvexGuestEvent, text)}),
      layout_line<KorvexGuestCamera>(
          "KorvexGuestCamera",
          {offsetof(KorvexGuestCamera, camera_id), offsetof(KorvexGuestCamera, view),
           offsetof(KorvexGuestCamera, camera), offsetof(KorvexGuestCamera, fov), offsetof(KorvexGuestCamera, aspect),
           offsetof(KorvexGuestCamera, near_plane), offsetof(KorvexGuestCamera, far_plane),
           offsetof(KorvexGuestCamera, width), offsetof(KorvexGuestCamera, height)}),
      layout_line<KorvexGuestInput>("KorvexGuestInput",
                                    {offsetof(KorvexGuestInput, buttons), offsetof(KorvexGuestInput, move_x),
                                     offsetof(KorvexGuestInput, move_y), offsetof(KorvexGuestInput, reserved),
                                     offsetof(KorvexGuestInput, look_yaw), offsetof(KorvexGuestInput, look_pitch),
                                     offsetof(KorvexGuestInput, possessed), offsetof(KorvexGuestInput, flag1)}),
      layout_line<KorvexGuestEntity>(
          "KorvexGuestEntity",
          {offsetof(KorvexGuestEntity, id), offsetof(KorvexGuestEntity, kind), offsetof(KorvexGuestEntity, name),
           offsetof(KorvexGuestEntity, position), offsetof(KorvexGuestEntity, yaw), offsetof(KorvexGuestEntity, width),
           offsetof(KorvexGuestEntity, height), offsetof(KorvexGuestEntity, depth), offsetof(KorvexGuestEntity, health),
           offsetof(KorvexGuestEntity, max_health), offsetof(KorvexGuestEntity, team)}),
      layout_line<KorvexGuestD3D11Options>(
          "KorvexGuestD3D11Options",
          {offsetof(KorvexGuestD3D11Options, depth_kind), offsetof(KorvexGuestD3D11Options, reversed_depth),
           offsetof(KorvexGuestD3D11Options, near_plane), offsetof(KorvexGuestD3D11Options, far_plane),
           offsetof(KorvexGuestD3D11Options, linear_scale)}),
  };
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Every function the header declares, by name.
std::set<std::string> header_functions() {
  auto header = korvex_platform::files::read_text_file(SOURCE / "korvex-guest-c/include/korvex_guest.h");
  EXPECT_TRUE(header);
  std::set<std::string> names;
  if (!header) return names;
  const std::regex declaration(R"(KORVEX_GUEST_CALL\s+(korvex_guest_\w+)\s*\()");
  for (std::sregex_iterator it(header->begin(), header->end(), declaration), end; it != end; ++it) {
    names.insert((*it)[1].str());
  }
  return names;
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

TEST(CSharpSdk, CompilesAndMatchesTheCHeader) {
  if (!on_path("mcs") || !on_path("mono")) {
    KORVEX_SKIP_OUTSIDE_CI(
        korvex_testing::missing_line("no mcs and mono to compile and run the C# SDK", korvex_testing::MONO_PACKAGE));
  }
  const fs::path scratch = korvex_testing::scratch_folder("guest-c-csharp");
  const std::string library = (scratch / "KorvexGuest.dll").string();
  const std::string layout = (scratch / "layout.exe").string();

  const Ran compiled = run("mcs", {"-target:library", "-warnaserror+", "-warn:4", "-out:" + library,
                                   (SOURCE / "sdks/csharp/KorvexGuest.cs").string()});
  ASSERT_EQ(compiled.exit_code, 0u) << compiled.output;
  const Ran program = run("mcs", {"-warnaserror+", "-r:" + library, "-out:" + layout,
                                  (SOURCE / "korvex-guest-c/tests/csharp/layout.cs").string()});
  ASSERT_EQ(program.exit_code, 0u) << program.output;
  const Ran printed = run("mono", {layout});
  ASSERT_EQ(printed.exit_code, 0u) << printed.output;

  std::istringstream lines(printed.output);
  std::string layouts, line;
  std::set<std::string> bound;
  while (std::getline(lines, line)) {
    if (line.starts_with("function ")) {
      std::istringstream words(line.substr(9));
      std::string name, dll, convention;
      words >> name >> dll >> convention;
      EXPECT_EQ(dll, "korvex_guest_c") << name;
      EXPECT_EQ(convention, "Cdecl") << name;
      EXPECT_TRUE(bound.insert(name).second) << name << " is bound twice";
    } else {
      layouts += line + "\n";
    }
  }
  EXPECT_EQ(layouts, expected_layouts());
  const std::set<std::string> declared = header_functions();
  EXPECT_EQ(declared.size(), 30u);
  EXPECT_EQ(bound, declared);
}

// RenderSize reads the caller's sizes in and writes the answer back, as
// korvex_guest_render_size does: without the host's camera the answer is the
// caller's own size, with it the camera's; a closed connection leaves them.
TEST(CSharpSdk, RenderSizeHandsTheCallersSizesToTheLibrary) {
  if (!on_path("mcs") || !on_path("mono")) {
    KORVEX_SKIP_OUTSIDE_CI(
        korvex_testing::missing_line("no mcs and mono to compile and run the C# SDK", korvex_testing::MONO_PACKAGE));
  }
  const fs::path scratch = korvex_testing::scratch_folder("guest-c-csharp-render-size");
  const std::string program = (scratch / "render_size.exe").string();
  const Ran compiled = run("mcs", {"-warnaserror+", "-out:" + program, (SOURCE / "sdks/csharp/KorvexGuest.cs").string(),
                                   (SOURCE / "korvex-guest-c/tests/csharp/render_size.cs").string()});
  ASSERT_EQ(compiled.exit_code, 0u) << compiled.output;

  // The host: the real discovery table (the guest looks there; another test
  // may hold it for a while), a channel with no camera yet, an offer.
  const std::string game = "csharp-size-" + std::to_string(korvex_base::system::current_process_id());
  std::optional<protocol::Discovery> discovery;
  const auto taken_by = Steady::now() + 120s;
  while (!discovery) {
    auto table = protocol::Discovery::create(protocol::names::DISCOVERY_NAME);
    if (table) {
      discovery.emplace(std::move(*table));
      break;
    }
    ASSERT_TRUE(table.error().is<protocol::protocol_error::AlreadyExists>()) << table.error().text();
    ASSERT_LT(Steady::now(), taken_by) << "the discovery table stayed taken";
    std::this_thread::sleep_for(20ms);
  }
  auto channel = protocol::Channel::create("Local\\KvxCs_" + game, game);
  ASSERT_TRUE(channel) << channel.error().text();
  channel->set_host_state(protocol::HostState::Ready);
  channel->beat();
  ASSERT_TRUE(discovery->register_entry(game, 0, channel->name()));

  // Mono finds the library through the library path.
  const korvex_testing::MonoLibraries libraries(fs::path(KORVEX_GUEST_C_LIBRARY).parent_path(),
                                                KORVEX_SANITIZER_RUNTIME);
  auto started = Child::start("mono", std::vector<std::string>{program, game});
  ASSERT_TRUE(started) << started.error().text();
  Child guest = std::move(*started);

  // What the guest told, by name; the camera is written once it has asked without one.
  std::map<std::string, std::string> told;
  const auto take_messages = [&] {
    for (;;) {
      auto read = channel->receive();
      if (!read) continue;
      if (!*read) break;
      if (const auto* custom = (*read)->get_if<protocol::Custom>()) {
        told[protocol::names::read_fixed(custom->name)] = protocol::names::read_fixed(custom->data);
      }
    }
  };
  bool camera_written = false;
  const auto deadline = Steady::now() + 60s;
  while (!guest.exit_code() && Steady::now() < deadline) {
    channel->beat();
    take_messages();
    if (!camera_written && told.contains("before")) {
      protocol::Camera camera{};
      camera.camera_id = 1;
      camera.width = 1600;
      camera.height = 900;
      channel->write_camera(camera);
      camera_written = true;
    }
    std::this_thread::sleep_for(2ms);
  }
  if (!guest.exit_code()) (void)guest.terminate();
  auto code = guest.wait();
  ASSERT_TRUE(code);
  take_messages();
  EXPECT_EQ(*code, 0u) << "2: no camera came; 3: a closed connection changed the caller's sizes";
  EXPECT_EQ(told["before"], "640x360");
  EXPECT_EQ(told["after"], "1600x900");
}

}  // namespace
