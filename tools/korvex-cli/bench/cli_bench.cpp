// korvex_cli's benchmark: `kb search` over a routers folder of 1,000 routers
// (notes.md, MODLOG.md and router.toml each), collecting and searching, beside
// reading the same files whole and finding the words with std::string::find
// over their bytes as they are.
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/cli/kb_search.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/testing/timing.hpp"
#include "korvex/win/files.hpp"

namespace fs = std::filesystem;

int main() {
  const fs::path routers = korvex_testing::scratch_folder("cli-bench-kb") / "routers";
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
      (void)korvex_win::files::write_whole(folder / name, text);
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
            auto text = korvex_win::files::read_whole(entry.path() / name);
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
  fs::remove_all(routers.parent_path(), ignored);
  return 0;
}
