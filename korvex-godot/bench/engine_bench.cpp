// The extension's benchmarks inside the engine: starts the fetched engine on a
// small project of its own that loads the library of the extension's cases
// (korvex_godot_in_engine), and runs its benchmark suites, which the test
// runs leave out (bench/engine/): DISABLED_EngineBench headless, and
// DISABLED_EngineBenchWithDevice, which needs the engine's RenderingDevice,
// under a virtual display (xvfb-run) with the Vulkan driver, twice: with the
// engine's default texture upload (in regions of 64x64 pixels), and with the
// project's upload region at 2048 pixels (with staging blocks that hold
// one). Each prints its figures beside a reference measured in the same run.
//
//   engine_bench [CASE...]     CASE: a case's name (CollisionHub, EntityRegistry, ...);
//                              without one, every case runs
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const std::vector<std::string> cases(argv + 1, argv + argc);
  for (const std::string& name : cases) {
    // A name goes into the engine's command line: letters, digits, _ and GoogleTest's wildcards only.
    if (name.empty() || name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_*?") !=
                            std::string::npos) {
      std::fprintf(stderr, "usage: engine_bench [CASE...] (a case's name, such as CollisionHub)\n");
      return 2;
    }
  }
  // The GoogleTest filter of a suite's run: the cases named, or all of them.
  auto filter = [&](const std::string& suite) {
    if (cases.empty()) return suite + ".*";
    std::string out;
    for (const std::string& name : cases) out += (out.empty() ? "" : ":") + suite + "." + name;
    return out;
  };
  const fs::path project = fs::path(KORVEX_ENGINE_BENCH_WORK);
  fs::create_directories(project / ".godot");
  const std::string settings = "config_version=5\n\n[application]\nconfig/name=\"korvex-engine-bench\"\n";
  std::ofstream(project / "project.godot") << settings;
  std::ofstream(project / "korvex.gdextension")
      << "[configuration]\n\nentry_symbol = \"korvex_engine_tests_init\"\ncompatibility_minimum = \""
      << KORVEX_ENGINE_VERSION << "\"\nreloadable = false\n\n[libraries]\n\nlinux.x86_64 = \"" << KORVEX_ENGINE_LIBRARY
      << "\"\n";
  std::ofstream(project / ".godot" / "extension_list.cfg") << "res://korvex.gdextension\n";
  fs::copy_file(KORVEX_ENGINE_RUNNER_SCRIPT, project / "run_tests.gd", fs::copy_options::overwrite_existing);
  auto run = [&](const std::string& wrapper, const std::string& engine_arguments, const std::string& suite) {
    const std::string command = std::string("KORVEX_ENGINE_HOME='") + (project / "home").string() + "' " + wrapper +
                                " '" + KORVEX_ENGINE_LAUNCHER + "' " + engine_arguments +
                                " --audio-driver Dummy --path '" + project.string() +
                                "' --script res://run_tests.gd -- --gtest_also_run_disabled_tests "
                                "'--gtest_filter=" +
                                filter(suite) + "' --gtest_brief=1 2>/dev/null";
    return std::system(command.c_str()) == 0;
  };
  const bool headless = run("", "--headless", "DISABLED_EngineBench");
  std::printf("\n");
  std::fflush(stdout);
  auto with_device = [&] {
    return run("xvfb-run -a -s '-screen 0 640x480x24 -nolisten tcp'",
               "--rendering-driver vulkan --resolution 320x180 --disable-vsync", "DISABLED_EngineBenchWithDevice");
  };
  std::printf("The engine's default texture upload:\n");
  std::fflush(stdout);
  const bool device = with_device();
  std::ofstream(project / "project.godot")
      << settings
      << "\n[rendering]\n\nrendering_device/staging_buffer/texture_upload_region_size_px=2048\n"
         "rendering_device/staging_buffer/block_size_kb=16384\nrendering_device/staging_buffer/max_size_mb=256\n";
  std::printf("\nThe project's texture upload region at 2048 pixels (staging blocks of 16 MB):\n");
  std::fflush(stdout);
  const bool large = with_device();
  return headless && device && large ? 0 : 1;
}
