// Games on this PC, each figure beside a reference measured in the same run:
//   - games::file_sha256 of a 512 MiB file held in the page cache, beside
//     the one-shot SHA-256 (libsodium's) of the same bytes in memory (aim:
//     the file digest at 0.8 of the in-memory speed or better);
//   - games::steam_games over 5 libraries of 1000 app manifests each, beside
//     reading the same 5000 files whole;
//   - setup::my_games over 100 routers whose tested_builds make it hash a
//     64 MiB executable each, beside the one-shot SHA-256 of those 100 times
//     64 MiB in memory.
//
//   build/release/korvex-core/games_bench
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "korvex/core/games/detect.hpp"
#include "korvex/core/setup/my_games.hpp"
#include "korvex/core/games/steam.hpp"
#include "korvex/records/digest.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/testing/timing.hpp"
#include "korvex/platform/files/files.hpp"

using namespace korvex_core;
namespace fs = std::filesystem;

namespace {

// Each timed body adds part of its result here. Writes to a volatile count as visible effects, so
// the compiler can't drop the hashing or reading as unused.
volatile std::size_t g_sink = 0;

using korvex_testing::best_seconds;

constexpr double MIB = 1024.0 * 1024.0;

// Fills the string by xorshift, keeping the low byte of each 64-bit state. The start value is
// fixed, so a given size gives the same bytes in every run. It must not be zero, since shifts and
// xors of zero stay zero and every byte would be 0.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  return bytes;
}

// Makes the parent folders first, so callers can name nested paths that don't exist yet. A failed
// write ends the program with code 1, so no figure is printed for a file that isn't there.
void write(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  if (!korvex_platform::files::write_whole(file, bytes)) {
    std::fprintf(stderr, "can't write %s\n", file.string().c_str());
    std::exit(1);
  }
}

double memory_sha256_seconds(const std::string& bytes, int runs) {
  return best_seconds(runs, [&] { g_sink = g_sink + korvex_records::sha256(bytes)[0]; });
}

// Both timings cover the same 512 MiB, so dividing the in-memory time by the file time gives the
// ratio of the speeds: 1.0 s in memory and 1.25 s from the file print 0.80.
void file_digest(const fs::path& folder) {
  const std::size_t size = std::size_t{512} << 20;
  const std::string bytes = pattern(size);
  const fs::path file = folder / "Game.exe";
  write(file, bytes);
  (void)games::file_sha256(file);  // into the page cache
  const double memory = memory_sha256_seconds(bytes, 3);
  const double from_file = best_seconds(3, [&] { g_sink = g_sink + games::file_sha256(file)->size(); });
  std::printf(
      "file_sha256, 512 MiB in the page cache: %7.1f MiB/s   in-memory SHA-256 (libsodium): %7.1f MiB/s   ratio %.2f "
      "(aim >= 0.8)\n",
      size / MIB / from_file, size / MIB / memory, memory / from_file);
}

// The Steam folder is itself the first library and gets no entry in the vdf, so the numbered
// entries run from 1 to 4 while `libraries` holds five folders.
void steam_list(const fs::path& folder) {
  const fs::path steam = folder / "Steam";
  std::vector<fs::path> libraries{steam};
  std::string vdf = "\"libraryfolders\"\n{\n";
  for (int i = 1; i < 5; ++i) {
    libraries.push_back(folder / ("Library" + std::to_string(i)));
    vdf += "\t\"" + std::to_string(i) + "\"\n\t{\n\t\t\"path\"\t\t\"" +
           korvex_platform::files::path_text(libraries.back()) + "\"\n\t}\n";
  }
  vdf += "}\n";
  write(steam / "steamapps" / "libraryfolders.vdf", vdf);
  std::vector<fs::path> manifests;
  for (std::size_t l = 0; l < libraries.size(); ++l) {
    for (int i = 0; i < 1000; ++i) {
      // Ids don't repeat across libraries: library 2 with i = 7 gives 102007, and the last one is
      // 104999. `steam_games` therefore meets 5000 different apps.
      const std::string id = std::to_string(100000 + l * 1000 + i);
      const std::string text =
          "\"AppState\"\n{\n\t\"appid\"\t\t\"" + id + "\"\n\t\"Universe\"\t\t\"1\"\n\t\"name\"\t\t\"Game " + id +
          "\"\n\t\"StateFlags\"\t\t\"4\"\n\t\"installdir\"\t\t\"Game " + id +
          "\"\n\t\"LastUpdated\"\t\t\"1700000000\"\n\t\"SizeOnDisk\"\t\t\"123456789\"\n\t\"buildid\"\t\t\"" + id +
          "\"\n\t\"InstalledDepots\"\n\t{\n\t\t\"" + id +
          "1\"\n\t\t{\n\t\t\t\"manifest\"\t\t\"1234567890123456789\"\n\t\t\t\"size\"\t\t\"123456789\"\n\t\t}\n\t}\n}\n";
      manifests.push_back(libraries[l] / "steamapps" / ("appmanifest_" + id + ".acf"));
      write(manifests.back(), text);
    }
  }
  const double reading = best_seconds(5, [&] {
    for (const fs::path& manifest : manifests) g_sink = g_sink + korvex_platform::files::read_whole(manifest)->size();
  });
  std::size_t count = 0;
  // `count` is assigned, not added to, so it holds the games of one listing however many runs are
  // made.
  const double listing = best_seconds(5, [&] { count = games::steam_games(steam).size(); });
  std::printf(
      "steam_games, 5 libraries x 1000 manifests (%zu games): %7.1f ms   reading the 5000 files whole: %7.1f ms\n",
      count, listing * 1e3, reading * 1e3);
}

// All 100 routers share one executable on disk and carry its digest as their tested build. The
// file lies in `bin`, a level below the folder the detect rule names, while `game_exe` holds the
// bare file name.
void games_list(const fs::path& folder) {
  const std::size_t size = std::size_t{64} << 20;
  const std::string bytes = pattern(size);
  write(folder / "Game" / "bin" / "Game.exe", bytes);
  const std::string digest = *games::file_sha256(folder / "Game" / "bin" / "Game.exe");
  registry::RouterRegistry registry;
  for (int i = 0; i < 100; ++i) {
    const std::string id = "router" + std::to_string(i);
    manifest::RouterInfo& router = registry.routers[id];
    router.id = id;
    router.name = "Router " + std::to_string(i);
    router.game_exe = "Game.exe";
    router.tested_builds = {digest};
    router.detect = manifest::Detect{std::nullopt, {"{korvex}/Game"}};
  }
  const setup::ProgramFolders program{folder, folder / "tools", {}};
  const auto expand = [&](std::string_view text) { return setup::expand_program_folders(program, text); };
  // A single run already hashes 100 x 64 MiB = 6,400 MiB.
  const double memory = best_seconds(1, [&] {
    for (int i = 0; i < 100; ++i) {
      g_sink = g_sink + korvex_records::sha256(bytes)[0];
    }
  });
  std::size_t ready = 0;
  const double listing = best_seconds(1, [&] {
    // Reset inside the timed body, so the printed number stays that of one listing if the run
    // count is raised.
    ready = 0;
    for (const auto& line : setup::my_games(registry, {}, program, expand)) {
      ready += line.status.kind == setup::GameStatusKind::Ready;
    }
  });
  std::printf(
      "my_games, 100 routers hashing a 64 MiB executable each (%zu ready): %7.2f s   in-memory SHA-256 of 100 x 64 "
      "MiB: %7.2f s\n",
      ready, listing, memory);
}

}  // namespace

int main() {
  const fs::path folder = korvex_testing::scratch_folder("games_bench");
  file_digest(folder);
  steam_list(folder);
  games_list(folder);
  fs::remove_all(folder);
  // The mask makes the exit code 0 whatever the sink holds, while still reading it.
  return static_cast<int>(g_sink & 0);
}
