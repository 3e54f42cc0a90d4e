// Linux: the benchmarks' disk barrier is sync.
#include <unistd.h>

#include "korvex/testing/timing.hpp"

namespace korvex_testing {

void write_back_files() { ::sync(); }

}  // namespace korvex_testing
