// Setting a kit up and undoing it, beside a plain copy of the same files with
// one flush per file (the platform's whole-file write), measured in the same
// run on the same disk: kits of 20, 200 and 2000 files of 4 KiB, 20 to a
// folder. The setup records every change in its journal before making it
// and writes each file whole; the aim is at most 2 times the plain copy at
// 200 files.
//
//   build/release/korvex-core/setup_bench
#include <cstdio>
#include <filesystem>
#include <string>

#include "korvex/core/setup/run.hpp"
#include "korvex/core/setup/undo.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/testing/timing.hpp"
#include "korvex/platform/files/files.hpp"

using namespace korvex_core::setup;
namespace fs = std::filesystem;
namespace files = korvex_platform::files;

namespace {

constexpr int RUNS = 5;
constexpr int FILES_PER_FOLDER = 20;

void make_kit(const fs::path& kit, int count) {
  const std::string bytes(4096, 'k');
  for (int i = 0; i < count; ++i) {
    const fs::path folder = kit / ("part" + std::to_string(i / FILES_PER_FOLDER));
    fs::create_directories(folder);
    (void)files::write_whole(folder / ("file" + std::to_string(i) + ".dll"), bytes);
  }
}

// The reference: every file read and written whole into a fresh folder tree.
void plain_copy(const fs::path& from, const fs::path& to) {
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    const fs::path target = to / entry.path().lexically_relative(from);
    if (entry.is_directory()) {
      fs::create_directories(target);
    } else {
      (void)files::write_whole(target, *files::read_whole(entry.path()));
    }
  }
}

void measure(int count) {
  const fs::path root = korvex_testing::scratch_folder("setup-bench-" + std::to_string(count));
  make_kit(root / "router" / "kit", count);
  fs::create_directories(root / "game");
  const Placeholders placeholders{root / "game", root / "program", root / "tools", root / "router", {}};
  const Recipe recipe{"{game}/never", {}, {Step{"{router}/kit", std::nullopt, "{game}/Kit"}}};
  const auto no_variables = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };

  double setup = 1e30, undone = 1e30, copy = 1e30;
  for (int run = 0; run < RUNS; ++run) {
    bool ok = true;
    setup = std::min(setup, korvex_testing::best_seconds(1, [&] {
                       ok = bool(run_recipe("bench", recipe, placeholders, no_variables, root / "setup" / "bench"));
                     }));
    undone = std::min(undone, korvex_testing::best_seconds(1, [&] {
                        auto problems = undo("bench", root / "setup",
                                             [&] { return korvex::Result<fs::path, std::string>(root / "game"); });
                        ok = ok && problems && problems->empty();
                      }));
    copy = std::min(copy, korvex_testing::best_seconds(1, [&] { plain_copy(root / "router" / "kit", root / "copy"); }));
    fs::remove_all(root / "copy");
    if (!ok) {
      std::printf("kit of %d files: the setup or its undo failed\n", count);
      return;
    }
  }
  std::printf(
      "kit of %4d files: setup %8.2f ms (%.2fx)  undo %8.2f ms (%.2fx)  plain copy, a flush per file %8.2f ms\n", count,
      setup * 1e3, setup / copy, undone * 1e3, undone / copy, copy * 1e3);
  fs::remove_all(root);
}

}  // namespace

int main() {
  for (int count : {20, 200, 2000}) measure(count);
  return 0;
}
