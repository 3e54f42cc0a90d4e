// Reading speed of the strict JSON reader, and of a record read on top of
// it, beside nlohmann-json's parser on the same text in the same run.
//
//   build/test/korvex-records/json_bench
#include <chrono>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "korvex/records/json/reader.hpp"
#include "korvex/records/json/writer.hpp"
#include "korvex/records/record/json.hpp"

namespace {

struct Item {
  std::string id, name;
  std::optional<std::string> icon;
};
struct Contents {
  std::string what;
  std::vector<Item> items;
  std::uint64_t cut = 0;
};

}  // namespace

namespace record = korvex_records::record;
// The specialisation tells the record layer which JSON key belongs to which member. It must come
// before the first to_json or from_json on the type, and therefore stands between the two unnamed
// namespaces.
template <>
struct record::Record<Item> {
  static constexpr std::string_view name = "Item";
  static constexpr auto fields = std::make_tuple(
      record::required("id", &Item::id), record::required("name", &Item::name), record::optional("icon", &Item::icon));
  static constexpr UnknownKeys unknown_keys = UnknownKeys::ignore;
};
template <>
struct record::Record<Contents> {
  static constexpr std::string_view name = "Contents";
  // The order here must match nothing in the struct, since each key names its member. The number
  // cut goes through a codec of its own.
  static constexpr auto fields =
      std::make_tuple(record::required("what", &Contents::what), record::required("items", &Contents::items),
                      record::required("cut", &Contents::cut).as<record::UsizeCodec>());
  static constexpr UnknownKeys unknown_keys = UnknownKeys::ignore;
};

namespace {

// Repeats the work for at least 700 ms and divides the bytes handled by the time really taken.
// With 2,000,000 bytes and 70 rounds in 0.7 s the result is 200, in megabytes of a million bytes.
// The loop tests its condition last, so there is always at least one round and the time is never
// zero.
template <class F>
double megabytes_per_second(std::size_t bytes, F&& run) {
  using clock = std::chrono::steady_clock;
  int rounds = 0;
  const auto start = clock::now();
  auto now = start;
  do {
    run();
    ++rounds;
    now = clock::now();
  } while (now - start < std::chrono::milliseconds(700));
  const double seconds = std::chrono::duration<double>(now - start).count();
  return static_cast<double>(bytes) * rounds / seconds / 1e6;
}

}  // namespace

int main() {
  Contents contents{"Mobs", {}, 0};
  for (int i = 0; i < 5000; ++i) {
    // The names hold quotes and a two-byte UTF-8 letter, so escapes and non-ASCII text are part of
    // what is measured. Every third item, from 0 on, has no icon, which exercises the optional
    // field both ways.
    contents.items.push_back({"mob_" + std::to_string(i), "Mob \"number\" " + std::to_string(i) + " \xc3\xa9",
                              i % 3 == 0 ? std::optional<std::string>() : "/cache/mobs/" + std::to_string(i) + ".png"});
  }
  const std::string text = record::to_json(contents).value();

  // Each run adds a size taken from its result, and the total decides the exit code, so the
  // compiler cannot drop the work as unused. The sizes themselves differ in meaning and are not
  // compared.
  std::size_t sink = 0;
  const double ours =
      megabytes_per_second(text.size(), [&] { sink += korvex_records::json::parse(text)->items.size(); });
  const double ours_record =
      megabytes_per_second(text.size(), [&] { sink += record::from_json<Contents>(text)->items.size(); });
  const double reference = megabytes_per_second(text.size(), [&] { sink += nlohmann::json::parse(text).size(); });
  const double write_ours = megabytes_per_second(text.size(), [&] { sink += record::to_json(contents)->size(); });
  // The tree is built once outside the timing, so the dump is measured alone, just as the record
  // writer starts from a finished struct.
  const nlohmann::json tree = nlohmann::json::parse(text);
  const double write_reference = megabytes_per_second(text.size(), [&] { sink += tree.dump().size(); });

  std::printf("JSON text of %zu bytes (a content list of 5000 items)\n", text.size());
  std::printf("  read, strict reader:            %8.1f MB/s\n", ours);
  std::printf("  read, strict reader + record:   %8.1f MB/s\n", ours_record);
  std::printf("  read, nlohmann-json (reference): %7.1f MB/s\n", reference);
  std::printf("  write, record writer:           %8.1f MB/s\n", write_ours);
  std::printf("  write, nlohmann dump (reference): %6.1f MB/s\n", write_reference);
  return sink == 0 ? 1 : 0;
}
