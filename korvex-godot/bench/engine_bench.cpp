// The extension's benchmarks inside the engine: starts the fetched engine,
// headless, on a small project of its own that loads the library of the
// extension's cases (korvex_godot_in_engine), and runs its benchmark suites
// (DISABLED_EngineBench, which the test runs leave out: bench/engine/). Each
// prints its figures beside a reference measured in the same run.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

int main() {
  const fs::path project = fs::path(KORVEX_ENGINE_BENCH_WORK);
  fs::create_directories(project / ".godot");
  std::ofstream(project / "project.godot")
      << "config_version=5\n\n[application]\nconfig/name=\"korvex-engine-bench\"\n";
  std::ofstream(project / "korvex.gdextension")
      << "[configuration]\n\nentry_symbol = \"korvex_engine_tests_init\"\ncompatibility_minimum = \""
      << KORVEX_ENGINE_VERSION << "\"\nreloadable = false\n\n[libraries]\n\nlinux.x86_64 = \"" << KORVEX_ENGINE_LIBRARY
      << "\"\n";
  std::ofstream(project / ".godot" / "extension_list.cfg") << "res://korvex.gdextension\n";
  fs::copy_file(KORVEX_ENGINE_RUNNER_SCRIPT, project / "run_tests.gd", fs::copy_options::overwrite_existing);
  const std::string command = std::string("KORVEX_ENGINE_HOME='") + (project / "home").string() + "' '" +
                              KORVEX_ENGINE_LAUNCHER + "' --headless --audio-driver Dummy --path '" + project.string() +
                              "' --script res://run_tests.gd -- --gtest_also_run_disabled_tests "
                              "--gtest_filter=DISABLED_EngineBench.* --gtest_brief=1 2>/dev/null";
  const int status = std::system(command.c_str());
  return status == 0 ? 0 : 1;
}
