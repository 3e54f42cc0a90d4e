// Installing a package's items as one transaction, the lock held and what a
// cut-off operation left settled: the plan made (install_plan.hpp), then
// journaled and carried out, or everything it did taken back on a failure.
#pragma once

#include <string>
#include <string_view>

#include "korvex/content/content/install.hpp"

namespace korvex_content::content {

korvex::Result<void, std::string> install_items_locked(const Package& package, std::string_view from,
                                                       const ContentDirs& dirs, MessageLines& lines, bool pinned,
                                                       const BeforeChange& before_change);

}  // namespace korvex_content::content
