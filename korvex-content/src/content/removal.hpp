// Removing an installed package, the lock held and what a cut-off operation
// left settled: its unchanged files deleted, its emptied folders removed and
// the record written without it, its items another package needs passed to
// that package.
#pragma once

#include <string>
#include <string_view>

#include "korvex/content/content/install.hpp"

namespace korvex_content::content {

korvex::Result<MessageLines, std::string> uninstall_locked(std::string_view package_id, const ContentDirs& dirs,
                                                           const BeforeChange& before_change);

}  // namespace korvex_content::content
