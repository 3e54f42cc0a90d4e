// Windows: the process heap keeps what is freed by itself; nothing to set.
#include "korvex/testing/memory.hpp"

namespace korvex_testing {

bool keep_freed_memory() { return false; }

}  // namespace korvex_testing
