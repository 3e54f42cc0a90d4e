// Runs the crash fixture's setup under `root` and breaks it off at the N-th
// change it is about to make: `--die-at N` kills the process there (as a
// power cut or a crash would end it), `--fail-at N` makes every write from
// there on fail as on a full disk. Exit code 0 when the run succeeded, 1
// with the run's error on stderr.
//
//   korvex_setup_crash_helper ROOT --die-at 3

#include <cstdio>
#include <cstdlib>
#include <string>

#include "korvex/core/setup/run.hpp"
#include "korvex/testing/faults.hpp"
#include "setup/helper/crash_fixture.hpp"

int main(int argc, char** argv) {
  using namespace korvex_core::setup;
  if (argc != 4) {
    std::fprintf(stderr, "usage: korvex_setup_crash_helper ROOT --die-at|--fail-at N\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const std::string mode = argv[2];
  const long at = std::strtol(argv[3], nullptr, 10);
  korvex_testing::FaultAtChange fault(mode == "--die-at", at);
  const BeforeChange before = [&] { fault(); };
  auto journal = run_recipe("crash", testing::crash_recipe(), testing::crash_placeholders(root), process_variable,
                            testing::crash_setup_folder(root), before);
  if (!journal) {
    std::fprintf(stderr, "%s\n", journal.error().c_str());
    return 1;
  }
  return 0;
}
