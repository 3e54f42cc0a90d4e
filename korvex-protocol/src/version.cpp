#include "korvex/version.hpp"

namespace korvex {

const char* product_version() noexcept { return kProductVersion.data(); }

}  // namespace korvex
