// What rollback asks of the install beyond its public calls: a kept copy
// installed again and pinned in the same transaction, so that a rollback cut
// off by a crash never leaves the older version installed but unpinned.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "korvex/content/content/install.hpp"
#include "korvex/platform/files/confined_folder.hpp"

namespace korvex_content::content {

// Called with the record's lock held and what a cut-off operation left
// settled (lock_and_settle).
korvex::Result<void, std::string> reinstall_pinned(const Package& package, std::string_view from,
                                                   const ContentDirs& dirs, MessageLines& lines,
                                                   const BeforeChange& before_change);

// Removes the temporary files that copies kept for rollback cut off by a kill
// left in the archive folder (their process gone), in every package's
// folder there. The error: a folder there couldn't be opened or listed (a
// link where one belongs is left alone, unswept).
korvex_platform::files::Confined<void> remove_stale_kept_copies(const ContentDirs& dirs);

// An operation's error after settling told something on its way (a journal
// set aside, say): one line, TOLD_THEN_FAILED.
std::string told_before(std::string_view told, std::string_view error);
// An operation's outcome after settling (lock_and_settle) told `told`: the
// sentence first among its lines, or before its error (told_before).
korvex::Result<MessageLines, std::string> told_first(std::optional<std::string> told,
                                                     korvex::Result<MessageLines, std::string> outcome);

}  // namespace korvex_content::content
