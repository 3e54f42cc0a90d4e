// The process of its own in which the memory tests run one reader, so that its
// peak resident memory is that reader's alone:
//   memory_child <report> idle
//     does nothing: the peak every run starts from;
//   memory_child <report> package <file>
//     reads the package file;
//   memory_child <report> index <address>
//     fetches the hub index there, signed by the tests' maker, keeping no copy;
//   memory_child <report> feed <hub index address> <feed folder>
//     fetches the feed beside that index into the folder.
// The report file gets two lines: the process's peak resident bytes, and
// "ok" or the reader's error text. Exit code 0, or 2 for wrong words.
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "korvex/content/content/package.hpp"
#include "korvex/content/hub/fetch.hpp"
#include "korvex/testing/memory.hpp"
#include "test_signer.hpp"

// Under AddressSanitizer freed blocks wait in a quarantine, resident, before
// they are reused: without it, the peak is what the reader held, as in a
// build without the sanitizer.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVEX_MEMORY_CHILD_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(KORVEX_MEMORY_CHILD_ASAN)
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=0"; }
#endif

namespace {

namespace hub = korvex_content::hub;

std::string outcome_text(const korvex::Result<void, std::string>& outcome) { return outcome ? "ok" : outcome.error(); }

template <class T>
korvex::Result<void, std::string> only_outcome(const korvex::Result<T, std::string>& result) {
  if (!result) return korvex::Err{result.error()};
  return korvex::ok();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string report = argv[1];
  const std::string_view mode = argv[2];
  const korvex_content::testing::TestSigner maker(7, "Korvex");
  korvex::Result<void, std::string> outcome = korvex::ok();
  if (mode == "idle" && argc == 3) {
  } else if (mode == "package" && argc == 4) {
    outcome = only_outcome(korvex_content::content::read_package_files(argv[3]));
  } else if (mode == "index" && argc == 4) {
    outcome = only_outcome(hub::fetch_index({argv[3], {}}, maker.as_official()));
  } else if (mode == "feed" && argc == 5) {
    const std::string_view keys[] = {maker.key()};
    outcome = only_outcome(hub::fetch_feed(hub::web_get(), argv[3], argv[4], keys));
  } else {
    std::fprintf(stderr, "memory_child: unexpected words\n");
    return 2;
  }
  std::ofstream(report, std::ios::binary) << korvex_testing::peak_resident_bytes().value_or(0) << "\n"
                                          << outcome_text(outcome) << "\n";
  return 0;
}
