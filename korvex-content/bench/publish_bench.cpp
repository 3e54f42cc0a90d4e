// Speed of the publish check beside references measured in the same run:
// the game file index built over a generated tree of 100,000 files beside a
// bare recursive listing of the same tree (std::filesystem, each file's size
// asked); the check of a 500-file package against 20,000 game files all of
// the package files' size beside reading and hashing those bytes once; and
// the text scan beside a bare loop that classifies every byte of the same
// text. Aims: the build at most 1.3 times the listing, the scan at least 0.3
// of the byte loop's speed. Last, the reading of a content list in place from
// a 32 MiB JSON object beside the JSON reader alone on the same text.
//
//   build/rel/korvex-content/publish_bench [scratch folder]
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "korvex/content/digest.hpp"
#include "korvex/content/in_place/read_list.hpp"
#include "korvex/content/publish/scan.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/testing/timing.hpp"
#include "korvex/records/json/reader.hpp"
#include "korvex/platform/files/files.hpp"

namespace {

namespace fs = std::filesystem;
namespace publish = korvex_content::publish;

// The best times of a reference and of the measured work, taken in turns so
// that a busy spell of the shared machine weighs on both.
struct Times {
  double reference = 1e30;
  double measured = 1e30;
};
template <class R, class M>
Times in_turns(R&& reference, M&& measured) {
  Times times;
  for (int turn = 0; turn < 3; ++turn) {
    times.reference = std::min(times.reference, korvex_testing::best_seconds(1, reference));
    times.measured = std::min(times.measured, korvex_testing::best_seconds(1, measured));
  }
  return times;
}

// A tree of `count` files, 100 to a folder, two folder levels deep, each file
// 64 to 191 bytes.
void make_tree(const fs::path& root, int count) {
  for (int i = 0; i < count; ++i) {
    const fs::path folder = root / ("d" + std::to_string(i / 10000)) / ("e" + std::to_string(i / 100 % 100));
    if (i % 100 == 0) fs::create_directories(folder);
    std::ofstream(folder / ("f" + std::to_string(i) + ".dat"), std::ios::binary)
        << std::string(64 + i % 128, static_cast<char>('a' + i % 26));
  }
}

std::size_t bare_listing(const fs::path& root) {
  std::size_t files = 0;
  std::uint64_t bytes = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      ++files;
      bytes += entry.file_size();
    }
  }
  return files + static_cast<std::size_t>(bytes & 1);
}

void bench_build(const fs::path& scratch) {
  const fs::path root = scratch / "tree";
  make_tree(root, 100000);
  std::size_t listed = 0;
  std::size_t indexed = 0;
  const Times times = in_turns([&] { listed = bare_listing(root); },
                               [&] { indexed = publish::GameFileIndex::build({root}, {}).by_size().size(); });
  const double listing = times.reference;
  const double build = times.measured;
  std::printf(
      "index build, 100000 files:   %8.1f ms   bare listing %8.1f ms   ratio %.2f (aim <= 1.3)  [%zu files, %zu "
      "sizes]\n",
      build * 1e3, listing * 1e3, build / listing, listed, indexed);
}

void bench_check(const fs::path& scratch) {
  const fs::path root = scratch / "equal_sizes";
  constexpr int GAME_FILES = 20000;
  constexpr int PACKAGE_FILES = 500;
  constexpr std::size_t SIZE = 2048;
  std::vector<fs::path> game_paths;
  for (int i = 0; i < GAME_FILES; ++i) {
    const fs::path folder = root / ("g" + std::to_string(i / 500));
    if (i % 500 == 0) fs::create_directories(folder);
    std::string bytes(SIZE, '\xff');
    const std::string mark = std::to_string(i);
    bytes.replace(0, mark.size(), mark);
    game_paths.push_back(folder / ("f" + mark + ".bin"));
    std::ofstream(game_paths.back(), std::ios::binary) << bytes;
  }
  std::vector<std::string> names;
  std::vector<std::string> contents;
  for (int i = 0; i < PACKAGE_FILES; ++i) {
    names.push_back("addons/x/file" + std::to_string(i) + ".bin");
    std::string bytes(SIZE, '\xfe');
    bytes.replace(0, names.back().size(), names.back());
    contents.push_back(std::move(bytes));
  }
  std::vector<publish::FileEntry> files;
  for (int i = 0; i < PACKAGE_FILES; ++i) files.push_back({names[i], contents[i]});
  const auto index = publish::GameFileIndex::build({root}, {});

  std::size_t problems = 0;
  std::uint8_t sink = 0;
  const Times times = in_turns(
      [&] {
        for (const fs::path& path : game_paths) {
          auto bytes = korvex_platform::files::read_whole(path);
          if (bytes) sink ^= korvex_content::sha256(*bytes)[0];
        }
        for (const std::string& bytes : contents) sink ^= korvex_content::sha256(bytes)[0];
      },
      [&] { problems = publish::scan_package_files(files, index).size(); });
  const double once = times.reference;
  const double check = times.measured;
  std::printf("package check, 500 x 20000:  %8.1f ms   hashing once %8.1f ms   ratio %.2f  [%zu problems, %u]\n",
              check * 1e3, once * 1e3, check / once, problems, static_cast<unsigned>(sink));
}

// About `size` bytes of Lua-like text that holds nothing the scan reports.
std::string clean_text(std::size_t size) {
  static const char* const LINES[] = {
      "local function spawn_wave(world, count)\n",
      "  for i = 1, count do world:spawn(\"skeleton_archer\", { x = i * 2.5, y = 0 }) end\n",
      "  -- the archers stand in a line; see github for the kit's examples\n",
      "  local sky = world:get(\"sky\") or hf_default_sky\n",
      "  return AKIA and sk_value or 0x1400 + 0x7ff\n",
      "end\n",
  };
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i) text += LINES[i % 6];
  return text;
}

void bench_scan() {
  const std::string text = clean_text(32u << 20);
  static const auto WORD = [] {
    std::array<std::uint8_t, 256> word{};
    for (int c = 0; c < 256; ++c)
      word[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    return word;
  }();
  std::size_t found = 0;
  std::size_t words = 0;
  const Times times = in_turns(
      [&] {
        std::size_t count = 0;
        for (unsigned char c : text) count += WORD[c];
        words = count;
      },
      [&] { found = publish::scan_text(text).size(); });
  const double loop = times.reference;
  const double scan = times.measured;
  const double mib = static_cast<double>(text.size()) / (1 << 20);
  std::printf(
      "scan_text, %.0f MiB:           %8.1f MiB/s   byte loop %8.1f MiB/s   speed %.2f of the loop (aim >= 0.3)  [%zu, "
      "%zu]\n",
      mib, mib / scan, mib / loop, loop / scan, found, words);
}

// A JSON list just under the 32 MiB a list may hold: an object of items with
// their display names, a third of them named through a second key.
void bench_read_list(const fs::path& scratch) {
  const fs::path file = scratch / "items.json";
  std::string text = "{";
  for (int i = 0; text.size() < korvex_content::in_place::MAX_LIST_BYTES - 200; ++i) {
    const std::string id = std::to_string(i * 7919 % 1000003);
    if (i > 0) text += ",";
    text += "\"item." + id + "\":\"Item number " + id + "\"";
    if (i % 3 == 0) text += ",\"name." + id + "\":{\"en\":\"Named " + id + "\",\"count\":" + id + "}";
  }
  text += "}";
  std::ofstream(file, std::ios::binary) << text;
  const korvex_content::in_place::ContentList list{
      .what = "items", .file = "x", .inside = std::nullopt, .keys = "item.*", .name = "name.*", .icon = std::nullopt};
  std::size_t members = 0;
  std::size_t items = 0;
  const Times times = in_turns(
      [&] {
        auto parsed = korvex_records::json::parse(text);
        members = parsed ? parsed->members.size() : 0;
      },
      [&] {
        auto read = korvex_content::in_place::read_list(list, korvex_platform::files::path_text(file), {});
        items = read ? read->items.size() + read->cut : 0;
      });
  const double mib = static_cast<double>(text.size()) / (1 << 20);
  std::printf(
      "read_list, %.0f MiB JSON:      %8.1f ms   JSON reader alone %8.1f ms   ratio %.2f  [%zu members, %zu items]\n",
      mib, times.measured * 1e3, times.reference * 1e3, times.measured / times.reference, members, items);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path scratch = argc > 1 ? fs::path(argv[1]) : korvex_testing::scratch_folder("publish_bench");
  bench_scan();
  bench_check(scratch);
  bench_build(scratch);
  bench_read_list(scratch);
  std::error_code error;
  if (argc <= 1) fs::remove_all(scratch, error);
  return 0;
}
