// A stand-in for the repository's build tool, for the release tests, which
// put it first in PATH under the tool's name. It answers the two calls
// `release build` makes, from the folder it runs in:
//   build ...     appends its arguments (one a line) to the file
//                 KORVEX_FAKE_BUILD_LOG names, writes each of the release's
//                 binaries into target/release and exits 0; with
//                 KORVEX_FAKE_BUILD=fail it writes nothing and exits 3
//   metadata ...  prints the file KORVEX_FAKE_BUILD_METADATA names on
//                 standard output, and noise on standard error
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return 64;
  const char* mode = std::getenv("KORVEX_FAKE_BUILD");
  if (args[0] == "build") {
    if (const char* log = std::getenv("KORVEX_FAKE_BUILD_LOG")) {
      std::ofstream file(log, std::ios::binary | std::ios::app);
      for (const std::string& arg : args) file << arg << "\n";
    }
    if (mode != nullptr && std::string(mode) == "fail") return 3;
    std::filesystem::create_directories("target/release");
    for (const char* binary : {"korvex_godot.dll", "korvex-cli.exe", "mock-guest.exe", "demo-world.exe",
                               "korvex_unreal.dll", "korvex_guest_c.dll", "korvex_guest_c.dll.lib", "Korvex.exe"}) {
      std::ofstream(std::filesystem::path("target/release") / binary, std::ios::binary) << "built " << binary;
    }
    return 0;
  }
  if (args[0] == "metadata") {
    std::cerr << "warning: the stand-in build tool's noise on standard error\n";
    const char* metadata = std::getenv("KORVEX_FAKE_BUILD_METADATA");
    if (metadata == nullptr) return 2;
    std::ifstream file(metadata, std::ios::binary);
    std::cout << std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return 0;
  }
  return 64;
}
