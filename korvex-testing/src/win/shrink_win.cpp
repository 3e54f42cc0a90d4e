// shrink_shared_memory on Windows: a section cannot shrink.
#include "korvex/testing/shrink.hpp"

namespace korvex_testing {

korvex::Result<void, std::string> shrink_shared_memory(const std::string& posix_name, std::uint64_t) {
  return korvex::Err<std::string>{posix_name + ": Windows sections cannot shrink"};
}

}  // namespace korvex_testing
