// The names an install makes beside a member's file, and how settling knows
// them again: the temporary name a file is written under before it is moved
// into place, the name of an old copy set aside, and the name a file of the
// player's is kept under. Each is the start of the file's own name and an
// ending of its kind, by one rule: the start is cut (at a character's edge)
// so that the whole name holds no more than NAME_MOST bytes, which every
// file system takes in one name (Linux's hold 255 bytes, Windows's 255
// UTF-16 units, never more units than a name has bytes).
//
//   temporary_beside(".../hud/init.lua")   // ".../hud/init.lua.tmp-{pid}-{n}"
//   old_copy_beside(".../hud/init.lua")    // ".../hud/init.lua.old.tmp-{pid}-{n}"
//   spare_beside(".../hud/init.lua", ".../hud/init.lua.tmp-7-3")   // ".../hud/init.lua.old.tmp-7-3"
//   yours_beside(".../hud/init.lua", 2)    // ".../hud/init.lua.yours-2"
#pragma once

#include <cstddef>
#include <filesystem>

namespace korvex_content::content {

// The most bytes a name made beside a member holds.
inline constexpr std::size_t NAME_MOST = 255;

// The name beside `path` an install writes its file under first:
// "{name}.tmp-{pid}-{n}".
std::filesystem::path temporary_beside(const std::filesystem::path& path);
// Whether `temporary` is named as an install names the temporary file of
// `path` (wherever it lies).
bool temporary_of(const std::filesystem::path& path, const std::filesystem::path& temporary);

// The name beside `path` a file set aside before it is written over, or
// taken out by an update, goes under until the install is recorded:
// "{name}.old.tmp-{pid}-{n}".
std::filesystem::path old_copy_beside(const std::filesystem::path& path);
// Whether `aside` is named as an install names an old copy of `path`
// (wherever it lies).
bool old_copy_of(const std::filesystem::path& path, const std::filesystem::path& aside);

// The old copy's name beside `path` that goes with its temporary name
// `temporary` ("{name}.old.tmp-{pid}-{n}", with the temporary's own number):
// where settling moves what stands at `path` to judge it before it deletes
// or replaces it. Empty when `temporary` isn't named as temporary_beside
// names one.
std::filesystem::path spare_beside(const std::filesystem::path& path, const std::filesystem::path& temporary);

// The name beside `path` a file of the player's standing where an install
// writes is kept under: "{name}.yours" (number 1), "{name}.yours-{number}".
// No loader picks it up.
std::filesystem::path yours_beside(const std::filesystem::path& path, unsigned number);
// Whether `kept` is named as an install names a file of the player's it
// keeps beside `path` (yours_beside), whatever its number (wherever it
// lies).
bool yours_of(const std::filesystem::path& path, const std::filesystem::path& kept);

}  // namespace korvex_content::content
