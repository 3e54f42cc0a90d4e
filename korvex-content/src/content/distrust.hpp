// Why a journal left by a cut-off operation can't be trusted, judged against
// the item folders and the record as it stands, before settling changes
// anything: settling trusts nothing in the journal but what it can check
// against what it knows itself.
//
// The folders it acts in are the item folders of the caller's ContentDirs,
// never the journal's `roots` (which may only narrow them); every path must
// lie below one of them by whole names, each part a name the checked join
// gives (no "." or "..", no stream, no name Windows reads as another). What
// it deletes or puts back must be the named package's: never a file an
// installed package records (an install not yet recorded names a package
// listed as installed only when it replaces that very version, and then
// puts back only what it set aside of that version's files), an install's
// temporary names and copies set aside beside the files they belong to, for
// a removal only the files and item folders installed.toml records for the
// package, and the record it writes only installed.toml without that
// package (its items passed to those that need them).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "content/journal.hpp"
#include "korvex/content/content/installed_packages.hpp"

namespace korvex_content::content {

// The record as the journal finds it: its digest ("" when there is none) and
// its entries.
struct RecordNow {
  std::string digest;
  std::vector<Installed> entries;
};
// Errors: "{path}: {why}" (the system's, or a record that doesn't read).
korvex::Result<RecordNow, std::string> record_now(const std::filesystem::path& record);

// Why the journal can't be trusted, as the player reads it between
// parentheses; none when every path and the record it would write check.
// `recorded`: the record changed since the journal's `before`.
std::optional<std::string> distrust(const ContentDirs& dirs, const Pending& pending, const RecordNow& now,
                                    bool recorded);

}  // namespace korvex_content::content
