// Speed of the hub's index check beside the TOML reader alone on the same
// text (a 10,000-entry index of about 5 MB), and of the newest entry per id
// plus community routers over 50,000 entries, in the same run. The check
// (signature, feed-key look, record) should cost at most 1.3 times the reading.
//
//   build/release/korvex-content/hub_bench
#include <cstdio>
#include <string>

#include "korvex/content/hub/fetch.hpp"
#include "korvex/content/hub/listing.hpp"
#include "korvex/records/toml/parse.hpp"
#include "korvex/testing/memory.hpp"
#include "korvex/testing/timing.hpp"
#include "test_signer.hpp"

namespace {

namespace hub = korvex_content::hub;

// The machine is shared: the best of many runs is the figure least disturbed.
constexpr int RUNS = 25;

std::string big_index(int entries) {
  std::string text = "name = \"Bench hub\"\nsequence = 42\n";
  const std::string description(120, 'd');
  for (int i = 0; i < entries; ++i) {
    const std::string n = std::to_string(i);
    text += "\n[[package]]\nid = \"pack." + std::to_string(i % (entries / 2 + 1)) + "\"\nname = \"Package " + n +
            "\"\nversion = \"1." + n + "\"\nauthor = \"Author\"\nkey = \"" + std::string(64, 'a') +
            "\"\nfile = \"packages/p" + n + ".korvex\"\nsha256 = \"" + std::string(64, 'b') + "\"\nsize = " + n +
            "\nsummary = \"Summary of " + n + "\"\ndescription = \"" + description +
            "\"\nadded = \"2026-01-01\"\nrouters = [\"router." + n + "\"]\ngames = [\"game" + std::to_string(i % 100) +
            ".exe\"]\nsteam_apps = [" + std::to_string(i % 100) + "]\n";
  }
  return text;
}

}  // namespace

int main() {
  const korvex_content::testing::TestSigner maker(7, "Korvex");
  const auto signers = maker.as_official();
  const std::string text = big_index(10000);
  const std::string signature = maker.sign(text);

  // The reading and the check make and free big trees run after run: freed
  // memory is kept, so that page faults don't decide the figures, and the
  // three are run in turns, so that a busy spell weighs on each alike.
  korvex_testing::keep_freed_memory();
  std::size_t sink = 0;
  const auto [parse_alone, record_alone, check] = korvex_testing::best_seconds_in_turns(
      RUNS,
      [&] {
        auto tree = korvex_records::toml::parse(text);
        sink += tree ? tree->root().entries().size() : 0;
      },
      [&] {
        auto index = hub::HubIndex::from_toml(text);
        sink += index ? index->package.size() : 0;
      },
      [&] {
        auto index = hub::check_index(text, signature, signers);
        sink += index ? index->package.size() : 0;
      });
  std::printf("check_index, %d entries (%.1f MB): %.1f ms\n", 10000, text.size() / 1e6, check * 1e3);
  std::printf("  TOML reader alone (parse): %.1f ms   ratio %.2f\n", parse_alone * 1e3, check / parse_alone);
  std::printf("  HubIndex::from_toml alone: %.1f ms   ratio %.2f\n", record_alone * 1e3, check / record_alone);

  hub::HubIndex many;
  for (int i = 0; i < 50000; ++i) {
    hub::HubPackage p;
    p.id = "pack." + std::to_string(i % 20000);
    p.version = "1." + std::to_string(i);
    p.routers = {"router." + std::to_string(i)};
    p.games = {"game" + std::to_string(i % 100) + ".exe"};
    p.steam_apps = {static_cast<std::uint32_t>(i % 100)};
    many.package.push_back(std::move(p));
  }
  const double newest = korvex_testing::best_seconds(RUNS, [&] { sink += hub::newest_per_id(many).size(); });
  const double routers = korvex_testing::best_seconds(
      RUNS, [&] { sink += hub::community_routers(many, 7u, "Game7.exe", "router.7").size(); });
  // The reference: one pass copying every entry's id, the least any listing does.
  const double walk = korvex_testing::best_seconds(RUNS, [&] {
    std::vector<std::string> ids;
    ids.reserve(many.package.size());
    for (const auto& p : many.package) ids.push_back(p.id);
    sink += ids.size();
  });
  std::printf("newest_per_id, 50000 entries: %.2f ms; community_routers: %.2f ms; copying the ids: %.2f ms\n",
              newest * 1e3, routers * 1e3, walk * 1e3);
  return sink == 0 ? 1 : 0;
}
