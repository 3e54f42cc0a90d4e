// Game reconnaissance from a game's folder alone: which program starts the
// game (the Unreal project executable under Binaries/Win64, the Unity program
// named after its data folder, the first launchable program) and which engine
// version built it (a UE4SS log or the Unreal executable's own marker, the
// Unity player's data file). Everything only reads; every failure is "not
// found".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex_tooling::recon {

// A program that could start a game: lower-cased by Unicode's mapping (the
// same tables on every system) it ends in ".exe" and holds neither "crash"
// nor "unins", so crash reporters and uninstallers are never taken.
bool is_game_executable(std::string_view file_name);

// The names of a folder's entries in listing order, each as text (parts that
// aren't valid Unicode become U+FFFD); an entry the system can't describe is
// skipped, and a folder that can't be listed gives none.
std::vector<std::string> folder_entry_names(const std::filesystem::path& folder);

struct UnrealProjectExe {
  std::string project;  // the folder directly inside the game folder
  std::string exe;      // the executable's file name
  bool operator==(const UnrealProjectExe&) const = default;
};

// The executables in {entry}/Binaries/Win64 of the game folder's entries
// (not the engine's own "Engine" folder), those whose name holds "Shipping" or
// "Win64" first, listing order otherwise; the first one.
std::optional<UnrealProjectExe> unreal_project_exe(const std::filesystem::path& game_folder);

// The bounds of the executable scan.
inline constexpr std::uint64_t UNREAL_SCAN_PIECE = std::uint64_t{1} << 20;
inline constexpr std::uint64_t UNREAL_SCAN_LIMIT = std::uint64_t{512} << 20;

// The Unreal engine version: the "Using engine version: " line of a UE4SS log
// in the program folder (ue4ss/UE4SS.log, then UE4SS.log), else the text after
// the executable's "++UE" marker (ASCII, else UTF-16), read in 1 MiB pieces
// for at most 512 MiB, cut after its last "Release-".
std::optional<std::string> unreal_version(const std::filesystem::path& program_folder,
                                          const std::filesystem::path& executable);

// The marker scan alone, over the bytes of a file.
std::optional<std::string> unreal_version_in_file(const std::filesystem::path& executable);

// The Unity version in the first 4096 bytes of a player data file
// (globalgamemanagers, data.unity3d): a word like 2021.3.16f1.
std::optional<std::string> unity_version(const std::filesystem::path& file);

// {game folder}/{data folder name without its trailing "_Data"}.exe, when it is a file.
std::optional<std::filesystem::path> unity_exe(const std::filesystem::path& game_folder,
                                               const std::filesystem::path& data_folder);

// The first entry of the game folder, in listing order, that is a game executable.
std::optional<std::filesystem::path> first_launch_exe(const std::filesystem::path& game_folder);

}  // namespace korvex_tooling::recon
