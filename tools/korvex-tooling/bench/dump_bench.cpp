// Object dumps, each figure beside a reference measured in the same run:
//   - parse_object_dump of a synthetic dump of about a million lines, in MB/s,
//     beside splitting the same text into lines;
//   - diff_object_dumps of two such dumps, 20 000 classes of the old one
//     vanished and 20 000 appeared in the new one (half renamed with most of
//     their members, half replaced), beside parsing both (aim: the diff costs
//     no more than parsing both dumps).
//
//   build/release/tools/korvex-tooling/dump_bench
#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "korvex/tooling/dump/dump_diff.hpp"
#include "korvex/testing/timing.hpp"

namespace {

using korvex_testing::best_seconds;

volatile std::size_t g_sink = 0;

constexpr int CLASSES = 48000;
constexpr int CHANGED = 20000;  // vanished, and as many appeared
constexpr int FIELDS = 6;
constexpr int FUNCTIONS = 6;

// A word of letters for a number, as names in games have ("Kbaz").
std::string word_for(int number) {
  std::string word = "K";
  do {
    word += static_cast<char>('a' + number % 26);
    number /= 26;
  } while (number > 0);
  return word;
}

// One class's lines: its package `name`, its class `name`_C; `members` tells
// its members apart.
void add_class(std::string& out, int index, std::string_view name, std::string_view members) {
  const std::string path = fmt::format("/Game/Things/T{}/{}.{}_C", index % 97, name, name);
  fmt::format_to(std::back_inserter(out), "[{:016X}] Package /Game/Things/T{}/{}\n", 0x1000 + index, index % 97, name);
  fmt::format_to(std::back_inserter(out), "[{:016X}] BlueprintGeneratedClass {} [sc: /Script/Engine.Actor]\n",
                 0x2000 + index, path);
  fmt::format_to(std::back_inserter(out), "[{:016X}] StructProperty {}:UberGraphFrame\n", 0x3000 + index, path);
  for (int f = 0; f < FIELDS; ++f) {
    fmt::format_to(std::back_inserter(out), "[{:016X}] FloatProperty {}:{}Value{}\n", 0x4000 + index, path, members, f);
  }
  for (int f = 0; f < FUNCTIONS; ++f) {
    fmt::format_to(std::back_inserter(out), "[{:016X}] Function {}:{}Do{}\n", 0x5000 + index, path, members, f);
    fmt::format_to(std::back_inserter(out), "[{:016X}] IntProperty {}:{}Do{}:Amount\n", 0x6000 + index, path, members,
                   f);
  }
}

// The old dump (`renamed` false) or the new one: classes at or above
// CLASSES - CHANGED are renamed; the first half of them keep their members,
// the second half get new ones.
std::string make_dump(bool renamed, std::size_t& lines) {
  std::string out;
  out.reserve(static_cast<std::size_t>(CLASSES) * 2200);
  for (int i = 0; i < CLASSES; ++i) {
    const bool changed = renamed && i >= CLASSES - CHANGED;
    const std::string name = (changed ? "BP_Renamed" : "BP_") + word_for(i);
    std::string members = word_for(i);
    if (changed && i >= CLASSES - CHANGED / 2) members = "New" + members;
    add_class(out, i, name, members);
  }
  lines = 0;
  for (char c : out) lines += c == '\n';
  return out;
}

std::size_t split_lines(std::string_view text) {
  std::size_t count = 0, start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    count += line.size();
    start = end + 1;
  }
  return count;
}

}  // namespace

int main() {
  using namespace korvex_tooling::dump;
  std::size_t old_lines = 0, new_lines = 0;
  const std::string old_text = make_dump(false, old_lines);
  const std::string new_text = make_dump(true, new_lines);
  const double mb = static_cast<double>(old_text.size()) / 1e6;

  const double split = best_seconds(5, [&] { g_sink = g_sink + split_lines(old_text); });
  const double parse = best_seconds(3, [&] { g_sink = g_sink + parse_object_dump(old_text).classes.size(); });
  std::printf("parse_object_dump: %zu lines, %.1f MB\n", old_lines, mb);
  std::printf("  parse_object_dump  %8.1f MB/s  (%.3f s)\n", mb / parse, parse);
  std::printf("  split into lines   %8.1f MB/s  (%.3f s)\n", mb / split, split);

  const ObjectDump old_dump = parse_object_dump(old_text);
  const ObjectDump new_dump = parse_object_dump(new_text);
  const double parse_both = best_seconds(3, [&] {
    g_sink = g_sink + parse_object_dump(old_text).classes.size() + parse_object_dump(new_text).classes.size();
  });
  DumpDiff diff;
  const double compare = best_seconds(3, [&] { diff = diff_object_dumps(old_dump, new_dump); });
  std::printf("diff_object_dumps: %d vanished and %d appeared classes (%zu + %zu lines)\n", CHANGED, CHANGED, old_lines,
              new_lines);
  std::printf("  diff_object_dumps  %.3f s  (%zu renamed, %zu removed, %zu added, %zu assets moved)\n", compare,
              diff.classes_renamed.size(), diff.classes_removed.size(), diff.classes_added.size(),
              diff.assets_moved.size());
  std::printf("  parsing both       %.3f s  (diff / parsing: %.2f; aim <= 1)\n", parse_both, compare / parse_both);
  return 0;
}
