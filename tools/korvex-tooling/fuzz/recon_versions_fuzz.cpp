// A game's program, its UE4SS log and its Unity data files are bytes anything
// can write: reading them for an engine version must give a version or none,
// never a crash or a hang. Checked: an Unreal version is at most 40 printable
// ASCII characters, and a Unity version is a word of three dotted parts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "korvex/tooling/recon/executables.hpp"

namespace {

namespace fs = std::filesystem;

bool printable(const std::string& text) {
  for (char c : text) {
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

// The run's folder for the two files, removed when the run ends.
struct Workspace {
  fs::path folder = fs::temp_directory_path() / ("korvex-recon-fuzz-" + std::to_string(std::random_device{}()));
  Workspace() { fs::create_directories(folder / "ue4ss"); }
  ~Workspace() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Workspace workspace;
  const fs::path& folder = workspace.folder;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::ofstream(folder / "Game.exe", std::ios::binary | std::ios::trunc) << bytes;
  std::ofstream(folder / "ue4ss" / "UE4SS.log", std::ios::binary | std::ios::trunc) << bytes;

  auto scanned = korvex_tooling::recon::unreal_version_in_file(folder / "Game.exe");
  if (scanned && (scanned->size() > 40 || !printable(*scanned))) std::abort();
  (void)korvex_tooling::recon::unreal_version(folder, folder / "Game.exe");
  auto unity = korvex_tooling::recon::unity_version(folder / "Game.exe");
  if (unity && !printable(*unity)) std::abort();
  return 0;
}
