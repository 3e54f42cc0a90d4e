// The second process of the feed folder tests:
//   feed_child write <folder> <first sequence> <stop file>
//     stores feeds of rising sequence, signed by the tests' maker, until the
//     stop file exists (or a million feeds), pausing after each store as long
//     as it took; exit code 0, or 2 on a failure;
//   feed_child churn <folder> <first sequence>
//     stores feeds of rising sequence without a pause until it is killed;
//     exit code 2 on a failure;
//   feed_child read <folder> <least> <most> <seconds>
//     reads the held feed `most` times, or fewer once `seconds` have passed
//     and it has read `least` times, and says on standard output how many
//     reads it made and the sequences they found; exit code 0 when every
//     read gave a feed, 1 when one gave none.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "korvex/content/publish/feed_store.hpp"
#include "test_signer.hpp"

namespace {

namespace publish = korvex_content::publish;

std::string feed_text(std::uint64_t sequence) {
  return "sequence = " + std::to_string(sequence) + "\nissued = \"2026-01-01\"\n\n[[verified]]\nkey = \"" +
         std::string(64, 'a') + "\"\nname = \"Ann\"\n";
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const korvex_content::testing::TestSigner maker(7, "Korvex");
    const std::string_view maker_key = maker.key();
    const std::string_view keys[] = {maker_key};
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "write" && argc == 5) {
      const std::filesystem::path folder(argv[2]);
      const std::filesystem::path stop(argv[4]);
      for (std::uint64_t sequence = std::stoull(argv[3]), n = 0; n < 1000000; ++sequence, ++n) {
        if (std::filesystem::exists(stop)) return 0;
        const std::string text = feed_text(sequence);
        const auto started = std::chrono::steady_clock::now();
        auto stored = publish::store_feed(folder, text, maker.sign(text) + "\n", keys);
        if (!stored || !stored->changed) {
          std::fprintf(stderr, "store %llu failed: %s\n", static_cast<unsigned long long>(sequence),
                       stored ? "not changed" : stored.error().c_str());
          return 2;
        }
        // Writing half of the time leaves the readers room to run between stores.
        std::this_thread::sleep_for(std::chrono::steady_clock::now() - started);
      }
      return 0;
    }
    if (mode == "churn" && argc == 4) {
      const std::filesystem::path folder(argv[2]);
      for (std::uint64_t sequence = std::stoull(argv[3]);; ++sequence) {
        const std::string text = feed_text(sequence);
        auto stored = publish::store_feed(folder, text, maker.sign(text) + "\n", keys);
        if (!stored || !stored->changed) {
          std::fprintf(stderr, "store %llu failed: %s\n", static_cast<unsigned long long>(sequence),
                       stored ? "not changed" : stored.error().c_str());
          return 2;
        }
      }
    }
    if (mode == "read" && argc == 6) {
      const std::filesystem::path folder(argv[2]);
      const long least = std::stol(argv[3]);
      const long most = std::stol(argv[4]);
      const auto started = std::chrono::steady_clock::now();
      const auto until = started + std::chrono::duration<double>(std::stod(argv[5]));
      std::uint64_t first = 0, last = 0;
      long reads = 0;
      // A busy machine makes fewer reads in the time, never a failed one.
      while (reads < most && (reads < least || std::chrono::steady_clock::now() < until)) {
        auto feed = publish::read_feed(folder, keys);
        if (!feed) {
          std::fprintf(stderr, "read %ld gave no feed\n", reads);
          return 1;
        }
        if (reads++ == 0) first = feed->sequence;
        last = feed->sequence;
      }
      const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      std::printf("feed_child: %ld reads in %.1f s found feeds %llu to %llu\n", reads, took,
                  static_cast<unsigned long long>(first), static_cast<unsigned long long>(last));
      return 0;
    }
    std::fprintf(
        stderr,
        "usage: feed_child write <folder> <first> <stop> | churn <folder> <first> | read <folder> <least> <most> "
        "<seconds>\n");
    return 3;
  } catch (...) {
    return 4;
  }
}
