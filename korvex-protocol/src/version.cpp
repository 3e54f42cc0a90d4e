// The product's version text.
#include "korvex/version.hpp"

namespace korvex {

const char* product_version() noexcept { return PRODUCT_VERSION.data(); }

}  // namespace korvex
