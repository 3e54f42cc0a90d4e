// korvex_cli's benchmark, in one run: reconnaissance of a fixture tree of
// 50,000 entries on three levels; the Unreal marker scan of a 512 MiB file
// without a marker beside memmem over the same bytes in memory; `kb search`
// over a routers folder of 1,000 routers (notes.md, MODLOG.md and
// router.toml each) beside reading the same files whole and finding a word
// with std::string::find.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/cli/kb_search.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/testing/timing.hpp"
#include "korvex/tooling/recon/executables.hpp"
#include "korvex/tooling/recon/recon.hpp"
#include "korvex/platform/files/files.hpp"

namespace fs = std::filesystem;

namespace {

void recon_bench(const fs::path& scratch) {
  // 50,000 entries: 20 folders, each with 50 folders, each with 49 files.
  const fs::path game = scratch / "game";
  std::size_t entries = 0;
  for (int a = 0; a < 20; ++a) {
    for (int b = 0; b < 50; ++b) {
      fs::path folder = game / ("a" + std::to_string(a)) / ("b" + std::to_string(b));
      fs::create_directories(folder);
      entries += 1;
      for (int c = 0; c < 49; ++c) {
        std::ofstream(folder / ("file" + std::to_string(c) + ".dat")) << "x";
        entries += 1;
      }
    }
    entries += 1;
  }
  std::ofstream(game / "Game.exe") << "MZ";
  const double seconds = korvex_testing::best_seconds(3, [&] { (void)korvex_tooling::recon::recon_folder(game); });
  std::printf("recon_folder, %zu entries on three levels: %.1f ms (aim: under 200 ms)\n", entries, seconds * 1e3);
}

void scan_bench(const fs::path& scratch) {
  const std::size_t size = std::size_t{512} << 20;
  const fs::path exe = scratch / "Big.exe";
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; i += 4096) bytes[i] = static_cast<char>(i >> 12);  // no marker
  {
    std::ofstream out(exe, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  (void)korvex_tooling::recon::unreal_version_in_file(exe);  // into the page cache
  // memmem is a pure function: each result goes through `found` (printed
  // below), or the optimiser drops the calls and the reference measures nothing.
  std::size_t found = 0;
  const auto [memmem_seconds, scan_seconds] = korvex_testing::best_seconds_in_turns(
      3,
      [&] {
        found += ::memmem(bytes.data(), bytes.size(), "++UE", 4) != nullptr;
        found += ::memmem(bytes.data(), bytes.size(), "+\0+\0U\0E\0", 8) != nullptr;
        std::atomic_signal_fence(std::memory_order_seq_cst);  // nor are the turns merged
      },
      [&] { found += korvex_tooling::recon::unreal_version_in_file(exe).has_value(); });
  const double gb = static_cast<double>(size) / 1e9;
  std::printf(
      "Unreal marker scan of 512 MiB without a marker: %.2f GB/s (%.0f ms); memmem in memory, both markers: "
      "%.2f GB/s (%.0f ms)\n",
      gb / scan_seconds, scan_seconds * 1e3, gb / memmem_seconds, memmem_seconds * 1e3);
  if (found != 0) std::printf("(a marker was found where none was written)\n");
  std::error_code ignored;
  fs::remove(exe, ignored);
}

}  // namespace

int main() {
  const fs::path scratch = korvex_testing::scratch_folder("cli-bench");
  recon_bench(scratch);
  scan_bench(scratch);
  const fs::path routers = scratch / "routers";
  std::size_t bytes = 0;
  for (int i = 0; i < 1000; ++i) {
    fs::path folder = routers / ("router" + std::to_string(i));
    fs::create_directories(folder);
    std::string notes;
    for (int line = 0; line < 40; ++line) {
      notes += "- The game's level streaming loads sub-levels " + std::to_string(line) + " late; wait for it.\n";
    }
    std::string toml = "# Notes on Steam builds and Proton\n[router]\nid = \"router" + std::to_string(i) + "\"\n";
    for (const auto& [name, text] : {std::pair<std::string, std::string>{"notes.md", notes},
                                     {"MODLOG.md", "## 1.0\n- first version\n"},
                                     {"router.toml", toml}}) {
      (void)korvex_platform::files::write_whole(folder / name, text);
      bytes += text.size();
    }
  }
  const std::vector<std::string> words = {"streaming", "wait"};
  std::size_t found_reference = 0;
  std::size_t found_ours = 0;
  const auto [reference, ours] = korvex_testing::best_seconds_in_turns(
      5,
      [&] {
        found_reference = 0;
        for (const auto& entry : fs::directory_iterator(routers)) {
          for (const char* name : {"notes.md", "MODLOG.md", "router.toml"}) {
            auto text = korvex_platform::files::read_whole(entry.path() / name);
            if (text && text->find(words[0]) != std::string::npos) ++found_reference;
          }
        }
      },
      [&] {
        std::ostringstream out;
        auto documents = korvex_cli::kb_documents(routers, nullptr);
        korvex_cli::kb_print_matches(documents, words, false, out);
        found_ours = documents.size();
      });
  std::printf(
      "kb search, 1000 routers (%zu files, %.1f MB): %.1f ms; reading the files and std::string::find: %.1f ms\n",
      found_ours, static_cast<double>(bytes) / 1048576.0, ours * 1e3, reference * 1e3);
  (void)found_reference;
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return 0;
}
