// Replacing one entry of a COM method table in place. Every object of the
// same runtime class shares its table, so an entry replaced through an
// object the kit made itself is replaced for the game's objects too.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

namespace korvex_unreal::hooking {

// Entry `slot` of `table` (8-byte function pointers) becomes `replacement`;
// the entry it held is stored into `previous` first. An entry that already
// holds the replacement is left alone without a line ("a second install
// through another object of the same class"). A table whose page can't be
// made writable is logged ("hooks: could not unprotect {}") and left alone;
// otherwise "hooks: {} (vtable entry {})" is logged.
void patch_vtable_entry(void** table, std::size_t slot, void* replacement, std::atomic<void*>& previous,
                        std::string_view name);

}  // namespace korvex_unreal::hooking
