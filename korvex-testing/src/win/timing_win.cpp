// Windows: a user can't flush every volume, so the benchmarks' disk barrier
// is nothing there.
#include "korvex/testing/timing.hpp"

namespace korvex_testing {

void write_back_files() {}

}  // namespace korvex_testing
