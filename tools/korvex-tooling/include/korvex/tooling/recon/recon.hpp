// Game reconnaissance: what a game's folder says before anybody writes a
// router for it (engine and version, the kit that fits, anti-cheat, mod
// loaders, the program and its digest, notes). Reads only.
//
//   auto found = recon::recon_folder(path);   // "{} isn't on this PC"
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/result.hpp"

namespace korvex_tooling::recon {

struct Recon {
  std::filesystem::path folder;  // the game's root folder
  std::string engine;
  std::string kit;  // one sentence of advice
  std::vector<std::string> anti_cheat;
  std::vector<std::string> loaders;
  std::vector<std::string> notes;
  std::optional<std::filesystem::path> exe;
  std::optional<std::string> exe_sha256;  // "sha256:" and 64 lower-case hex digits
};

// The game folder or program at `path`. Error: "{} isn't on this PC".
korvex::Result<Recon, std::string> recon_folder(const std::filesystem::path& path);

// Whether `name` exists directly inside any folder of the list.
bool any_folder_has(std::span<const std::filesystem::path> folders, std::string_view name);

bool exists_in(const std::filesystem::path& folder, std::string_view relative);

// The names of the folder's entries in listing order (invalid characters replaced).
std::vector<std::string> names_in(const std::filesystem::path& folder);

}  // namespace korvex_tooling::recon
