// Windows: files have no permission bits; a file takes its folder's access list.
#include "korvex/testing/file_mode.hpp"

namespace korvex_testing {

std::optional<unsigned> file_mode(const std::filesystem::path&) { return std::nullopt; }

}  // namespace korvex_testing
