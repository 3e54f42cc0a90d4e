// The second process of the installed.toml crash test:
//   installed_child <record path> <entries>
//     rewrites the record at that path for ever, alternating between a list
//     of `entries` packages and the same list with one more, until it is
//     killed.
#include <cstdio>
#include <filesystem>
#include <string>

#include "helper/installed_sample.hpp"

namespace content = korvex_content::content;
using korvex_content::testing::sample_entries;

int main(int argc, char** argv) {
  try {
    if (argc != 3) {
      std::fprintf(stderr, "usage: installed_child <record path> <entries>\n");
      return 3;
    }
    const std::filesystem::path record(argv[1]);
    const int count = std::stoi(argv[2]);
    const auto shorter = sample_entries(count);
    const auto longer = sample_entries(count + 1);
    // Windows refuses to replace a file while the test reads it: that write
    // leaves the old record, and the same list is written again.
    for (unsigned long n = 0;;) {
      if (content::write_installed(n % 2 ? longer : shorter, record)) ++n;
    }
  } catch (...) {
    return 4;
  }
}
