// Windows: a lock file opened for one of its takers, by the files area's lock
// files and by a confined folder's. A holder removing the file keeps it from
// being opened for a moment: that is as good as held, and a taker that waits
// tries again for a while.
#pragma once

#include <functional>

#include "system/win/windows.hpp"

namespace korvex_platform::platform {

// What `open` gives (INVALID_HANDLE_VALUE with the last error set when it
// fails), tried again while `wait` and the file is being removed.
HANDLE open_lock_file(const std::function<HANDLE()>& open, bool wait);

}  // namespace korvex_platform::platform
