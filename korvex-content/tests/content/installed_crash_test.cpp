// installed.toml survives a process killed while rewriting it: another
// process rewrites the record over and over, alternating between two lists,
// and is killed at a different moment each round; what is left reads as one
// of the two lists, never as a cut or empty one.
#include <gtest/gtest.h>

#include <chrono>

#include "helper/installed_sample.hpp"
#include "korvex/content/content/installed_packages.hpp"
#include "korvex/testing/child_process.hpp"
#include "korvex/testing/eventually.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"

namespace {

namespace content = korvex_content::content;
namespace fs = std::filesystem;
using korvex_content::testing::sample_entries;

TEST(InstalledTomlCrash, AKilledRewriteLeavesTheOldRecordOrTheNew) {
  const fs::path root = korvex_testing::scratch_folder("installed-crash");
  const fs::path record = root / "packages" / "installed.toml";
  constexpr int COUNT = 4;
  const auto shorter = sample_entries(COUNT);
  const auto longer = sample_entries(COUNT + 1);
  const std::string child = korvex_testing::sibling_program("installed_child");
  for (int round = 0; round < 5; ++round) {
    auto writer = korvex_testing::ChildProcess::start(
        child, {korvex_platform::files::utf8_from_path(record), std::to_string(COUNT)});
    ASSERT_TRUE(writer) << writer.error();
    // Both lists have been written before the kill; the kill then falls
    // wherever the writer happens to be.
    const auto holds = [&](std::size_t size) {
      return [&, size] { return content::read_installed(record).size() == size; };
    };
    ASSERT_TRUE(korvex_testing::eventually(holds(COUNT + 1), std::chrono::seconds(60)));
    ASSERT_TRUE(korvex_testing::eventually(holds(COUNT), std::chrono::seconds(60)));
    for (int spin = 0; spin < round; ++spin) (void)content::read_installed(record);
    writer->kill();
    ASSERT_TRUE(writer->wait_for(std::chrono::seconds(30)));

    auto entries = content::read_installed_to_change(record);
    ASSERT_TRUE(entries) << entries.error();
    EXPECT_TRUE(*entries == shorter || *entries == longer) << "round " << round << ": " << entries->size();
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace
