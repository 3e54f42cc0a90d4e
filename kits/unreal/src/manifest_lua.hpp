// A router manifest as Lua source for the router's scripts: a chunk that
// returns the whole TOML document as one table (keys in byte order) plus a
// top-level game_id, or, for a text that isn't an acceptable manifest, a chunk
// that returns nil and the error text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "korvex/result.hpp"

namespace korvex_unreal {

// The chunk "return {...}", or the error text.
korvex::Result<std::string, std::string> kit_lua_chunk(std::string_view text);

// "return nil, " and "router.toml: " + error as a quoted literal.
std::string error_chunk(std::string_view error);

// The chunk for a TOML text (korvex_kit_toml_to_lua).
std::string toml_to_lua_chunk(std::string_view text);

// The chunk for the mod folder's Scripts/router.toml, the parent of the kit
// folder (korvex_kit_router).
std::string router_chunk(const std::optional<std::filesystem::path>& kit_folder);

// Pieces of the chunk, for tests.
std::string lua_string(std::string_view text);
std::string lua_float(double value);
bool is_lua_name(std::string_view key);

}  // namespace korvex_unreal
