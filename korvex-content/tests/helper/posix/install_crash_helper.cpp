// Runs one of the crash test's operations on the PC under ROOT and breaks it
// off at the N-th change it is about to make: `--die-at N` kills the process
// there (as a power cut or a crash would end it), `--fail-at N` makes every
// write from there on fail as on a full disk; `--run 0` breaks nothing (the
// test kills it at a moment of its own). Exit code 0 when the operation
// succeeded, 1 with its error on stderr.
//
//   korvex_install_crash_helper ROOT rollback --die-at 3
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "helper/install_crash.hpp"
#include "korvex/testing/faults.hpp"

int main(int argc, char** argv) {
  using namespace korvex_content::testing;
  const auto operation = argc == 5 ? crash_operation_of(argv[2]) : std::nullopt;
  if (!operation) {
    std::fprintf(stderr,
                 "usage: korvex_install_crash_helper ROOT install|reinstall|remove|rollback|update-changed|"
                 "big-install|big-update|big-remove --die-at|--fail-at|--run N\n");
    return 2;
  }
  const std::string mode = argv[3];
  const long at = std::strtol(argv[4], nullptr, 10);
  korvex_testing::FaultAtChange fault(mode == "--die-at", mode == "--run" ? 0 : at);
  const auto before = [&] { fault(); };
  auto done = run_crash_operation(argv[1], *operation, before);
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    return 1;
  }
  return 0;
}
