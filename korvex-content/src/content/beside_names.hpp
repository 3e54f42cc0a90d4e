// The names an install makes beside a member's file, and how settling knows
// them again: the temporary name a file is written under before it is moved
// into place, the name of an old copy set aside, and the name a file of the
// player's is kept under.
//
//   temporary_beside(".../hud/init.lua")   // ".../hud/init.lua.tmp-{pid}-{n}"
//   old_copy_beside(".../hud/init.lua")    // ".../hud/init.lua.old.tmp-{pid}-{n}"
//   yours_beside(".../hud/init.lua", 2)    // ".../hud/init.lua.yours-2"
#pragma once

#include <filesystem>

namespace korvex_content::content {

// The name beside `path` an install writes its file under first:
// "{name}.tmp-{pid}-{n}", from the first 64 bytes of a longer name.
std::filesystem::path temporary_beside(const std::filesystem::path& path);
// Whether `temporary` is named as an install names the temporary file of
// `path`.
bool temporary_of(const std::filesystem::path& path, const std::filesystem::path& temporary);

// The name beside `path` a file set aside before it is written over, or
// taken out by an update, goes under until the install is recorded:
// "{name}.old.tmp-{pid}-{n}".
std::filesystem::path old_copy_beside(const std::filesystem::path& path);
// Whether `aside` is named as an install names an old copy of `path`.
bool old_copy_of(const std::filesystem::path& path, const std::filesystem::path& aside);

// The name beside `path` a file of the player's standing where an install
// writes is kept under: "{name}.yours" (number 1), "{name}.yours-{number}",
// from the first 200 bytes of a longer name. No loader picks it up.
std::filesystem::path yours_beside(const std::filesystem::path& path, unsigned number);
// Whether `kept` is named as an install names a file of the player's it
// keeps beside `path` (yours_beside), whatever its number.
bool yours_of(const std::filesystem::path& path, const std::filesystem::path& kept);

}  // namespace korvex_content::content
