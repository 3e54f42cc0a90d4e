// Speed of the content records beside the bare readers and writers they sit
// on, measured on the same texts in the same run: an installed.toml of 2,000
// packages with 100 files each (TOML), and a content cache of 5,000 items
// (JSON). The records should cost at most 1.3 times the bare reader or writer.
//
//   build/release/korvex-content/content_records_bench
#include <cstdio>
#include <string>

#include "korvex/content/content/installed.hpp"
#include "korvex/content/in_place/content_cache.hpp"
#include "korvex/records/json/reader.hpp"
#include "korvex/records/json/writer.hpp"
#include "korvex/records/toml/parse.hpp"
#include "korvex/records/toml/write.hpp"
#include "korvex/testing/memory.hpp"
#include "korvex/testing/timing.hpp"

namespace {

namespace content = korvex_content::content;
namespace in_place = korvex_content::in_place;
namespace json = korvex_records::json;
namespace toml = korvex_records::toml;

// Everything follows from the indexes, so each run measures the same text. The backslashes in the
// paths and the two-byte letter in the author keep the strings from being plain ASCII words.
content::Record installed_of(int packages, int files) {
  content::Record record;
  for (int p = 0; p < packages; ++p) {
    const std::string id = "package-" + std::to_string(p);
    content::Installed entry{.id = id,
                             .name = "Package number " + std::to_string(p),
                             .version = "1." + std::to_string(p % 7) + ".0",
                             .author = "Author \xC3\xA9",
                             .from = "C:\\Users\\player\\Downloads\\" + id + ".korvex",
                             .items = {"router:" + id, "scenario:" + id},
                             .needs = {"router:base", "addon:lights"},
                             .files = {},
                             .pinned = p % 5 == 0};
    for (int f = 0; f < files; ++f) {
      // The path holds both the package id and the file number, so no emplace meets a key already
      // there. The digest is one hex digit repeated 64 times: package 3, file 14 gives 17 % 16 =
      // 1, so 64 ones.
      entry.files.emplace("C:\\Games\\Some Game\\Mods\\" + id + "\\file_" + std::to_string(f) + ".lua",
                          "sha256:" + std::string(64, "0123456789abcdef"[(p + f) % 16]));
    }
    record.package.push_back(std::move(entry));
  }
  return record;
}

in_place::Cached cache_of(int items) {
  in_place::Cached cached;
  cached.list = {.what = "mobs",
                 .file = "{game}/data/mobs.json",
                 .inside = std::nullopt,
                 .keys = "mob.*",
                 .name = "name.*",
                 .icon = std::nullopt};
  cached.source = "C:\\Games\\Some Game\\data\\mobs.json";
  cached.signature = "1048576:1796083200";
  cached.read.what = "mobs";
  cached.read.cut = 17;
  for (int i = 0; i < items; ++i) {
    in_place::Item item;
    item.id = "mob_" + std::to_string(i);
    // The quotes must be escaped in JSON, so both reading and writing meet escapes in every name.
    item.name = "Mob \"number\" " + std::to_string(i) + " \xC3\xA9";
    // Items 0, 3, 6 and so on keep no icon, so the records hold both forms of the optional field.
    if (i % 3 != 0) item.icon = "/cache/mobs/" + std::to_string(i) + ".png";
    cached.read.items.push_back(std::move(item));
  }
  return cached;
}

// The last column divides times, not speeds, so above 1 means slower than the bare one. For
// example, 10,000,000 bytes in 0.05 s against a reference of 0.04 s print 200.0 MB/s and 1.25 x.
void line(const char* what, std::size_t bytes, double seconds, double reference) {
  std::printf("  %-34s %8.1f MB/s  %6.2f x the bare one\n", what, static_cast<double>(bytes) / seconds / 1e6,
              seconds / reference);
}

}  // namespace

int main() {
  // Both the records and the bare readers free and make big trees run after
  // run: freed memory is kept, so that page faults don't decide the figures.
  korvex_testing::keep_freed_memory();
  // Each timed piece adds a size here and the exit code depends on the sum, so the compiler can't
  // drop the work as unused.
  std::size_t sink = 0;

  const content::Record installed = installed_of(2000, 100);
  const std::string toml_text = installed.to_toml();
  // Parsed once outside the timing: it shows that the text is readable before the timed bare reads
  // dereference their results unchecked, and it gives the bare writer its tree.
  const auto tree = toml::parse(toml_text);
  if (!tree) return 1;
  // The two are run in turns so that a busy spell weighs on both; the times come back in the order
  // of the lambdas, bare first.
  const auto [toml_read, record_read] = korvex_testing::best_seconds_in_turns(
      9, [&] { sink += toml::parse(toml_text)->root().size(); },
      [&] { sink += content::Record::from_toml(toml_text)->package.size(); });
  // Both writers start from data already in memory, the parsed tree and the filled record, so no
  // reading is counted in the writing.
  const auto [toml_write, record_write] = korvex_testing::best_seconds_in_turns(
      9, [&] { sink += toml::write_compact(tree->root()).size(); }, [&] { sink += installed.to_toml().size(); });
  std::printf("installed.toml of 2000 packages with 100 files each: %zu bytes\n", toml_text.size());
  // The bare reader is its own reference, so its row shows 1.00; the record's row below is divided
  // by the same time.
  line("read, bare TOML reader", toml_text.size(), toml_read, toml_read);
  line("read, installed.toml record", toml_text.size(), record_read, toml_read);
  line("write, bare TOML writer", toml_text.size(), toml_write, toml_write);
  line("write, installed.toml record", toml_text.size(), record_write, toml_write);

  const in_place::Cached cached = cache_of(5000);
  const std::string json_text = cached.to_json().value();
  // As with the TOML tree, this value is the bare writer's input and is made before any timing
  // starts.
  const auto value = json::parse(json_text);
  if (!value) return 1;
  // This text is far smaller than the TOML one, so 200 runs are affordable where that had 9.
  const auto [json_read, cache_read] = korvex_testing::best_seconds_in_turns(
      200, [&] { sink += json::parse(json_text)->members.size(); },
      [&] { sink += in_place::Cached::from_json(json_text)->read.items.size(); });
  const auto [json_write, cache_write] = korvex_testing::best_seconds_in_turns(
      200, [&] { sink += json::to_string(*value).size(); }, [&] { sink += cached.to_json()->size(); });
  std::printf("content cache of 5000 items: %zu bytes\n", json_text.size());
  line("read, bare JSON reader", json_text.size(), json_read, json_read);
  line("read, content cache record", json_text.size(), cache_read, json_read);
  line("write, bare JSON writer", json_text.size(), json_write, json_write);
  line("write, content cache record", json_text.size(), cache_write, json_write);
  return sink == 0 ? 1 : 0;
}
