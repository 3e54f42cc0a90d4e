// What Korvex keeps beside installed.toml besides the record and its journal:
// the lock, the stamps folder and the archive folder. Each is reached from
// the record's folder (opened as the caller names it, links in its own path
// followed) one part at a time without following a link, so that a link
// planted where one of them belongs is refused, with OWN_PLACE_LINKED naming
// it, and nothing is made, written, read or removed through it.
//
//   auto packages = own_record_folder(dirs.record, true);
//   auto kept = own_folder(**packages, "archive/castle", true);
//   if (!kept) lines.push_back(own_place_error(kept.error()));   // "…/archive: it is a link or a junction, ..."
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "korvex/platform/files/confined_folder.hpp"
#include "korvex/result.hpp"

namespace korvex_content::content {

// The sentence for what was met where Korvex's own file or folder belongs:
// "{path}: it is a link or a junction, which Korvex never follows" for a
// link, the confined folder's sentence for anything else.
std::string own_place_error(const korvex_platform::files::ConfinedError& error);

// Errors are told with own_place_error.
using OwnFolder =
    korvex::Result<std::optional<korvex_platform::files::ConfinedFolder>, korvex_platform::files::ConfinedError>;

// The folder that holds the record ("." for a record named without one),
// made with its missing parents when `make` (so never none then); none when
// it isn't there.
OwnFolder own_record_folder(const std::filesystem::path& record, bool make);

// The folder `relative` (one part or more) below `in`, each part reached
// without following a link and made when it is missing and `make`; none
// when it is missing and not made. A link or something that isn't a folder
// on the way is refused.
OwnFolder own_folder(const korvex_platform::files::ConfinedFolder& in, const std::filesystem::path& relative,
                     bool make);

}  // namespace korvex_content::content
