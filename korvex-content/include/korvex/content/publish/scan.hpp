// The publish check: what every file of a package passes before the package
// is signed and written, so that a shared package never carries a game's own
// files, reverse-engineered material or its author's secrets. Game data
// archives are refused by their extension, copies of game files through the
// game file index, and every file that is UTF-8 text is scanned for a
// decompiler's default names, raw addresses of a game build, private keys and
// access tokens. A dotenv file (".env", ".env.local", "app.env", ".envrc")
// that sets any variable is a secret whole, read as the tools that load it
// read it (a byte order mark, UTF-16, any line end, "export NAME=value",
// "NAME: value", quoted values). A secret is reported by its kind only, never
// by its text. A path with a part no Windows file can have by the one name
// rule (korvex_base::file_names: a device's name such as "aux.md" or "CON",
// a name ending in a dot or a blank, a reserved character) is refused by the
// installer, so it is a problem here too.
//
//   auto problems = scan_package_files(files, index);
//   if (!problems.empty()) refuse(problems);   // each shown as "{file}: {problem}"
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/content/publish/game_files.hpp"
#include "korvex/content/publish/signature.hpp"

namespace korvex_content::publish {

// One refused file: its path inside the package and why.
struct PublishProblem {
  std::string file;
  std::string problem;
  bool operator==(const PublishProblem&) const = default;
  // "{file}: {problem}".
  std::string text() const;
};

// The names decompilers give functions and data, case-sensitive, tried in
// this order; a word is one of them when the prefix is followed by at least
// six hexadecimal digits (and nothing else), one of them a decimal digit.
inline constexpr std::array<std::string_view, 17> DECOMPILER_PREFIXES = {
    "FUN_", "LAB_", "DAT_",  "PTR_",  "UNK_",   "SUB_",   "thunk_FUN_", "sub_",  "loc_",
    "unk_", "off_", "byte_", "word_", "dword_", "qword_", "nullsub_",   "j_sub_"};

// Extensions of game data archives, compared with a path's extension in lower case.
inline constexpr std::array<std::string_view, 22> GAME_DATA_EXTENSIONS = {
    "pak",  "bsa",  "ba2",  "esp",  "esm",   "esl",   "vpk",    "gcf",    "rpf",    "wad",     "ucas",
    "utoc", "uexp", "umap", "ress", "ubulk", "forge", "uasset", "assets", "bundle", "unity3d", "resource"};

// The kind of secret a dotenv file that sets a variable is.
inline constexpr std::string_view DOTENV_KIND = "settings of a .env file, where passwords and keys live";

// The problems of a text, at most three, in this order: decompiled code, a
// raw address, a secret.
std::vector<std::string> scan_text(std::string_view text);

// The problems of a package's files (the files its signature covers), in the
// order given: for each, the first part of its path no file can have; then a
// game data extension, else a copy of a game file, else a dotenv file that
// sets a variable, else the problems of its text when it is UTF-8. Each game
// file is read and hashed at most once per call.
std::vector<PublishProblem> scan_package_files(std::span<const FileEntry> files, const GameFileIndex& index);

// The sentences of the check.
std::string decompiled_name_problem(std::string_view word);
std::string raw_address_problem(std::string_view word);
std::string secret_problem(std::string_view kind);
std::string game_data_problem(std::string_view extension);
std::string game_copy_problem(std::string_view game_file);
// "`{part}` can't be used as a file name: {why, by the name rule}, so no
// player could install the package; rename it", for a part the rule refuses
// ("Windows opens it as a device" for "aux.md").
std::string file_name_problem(std::string_view part);
// The same for a part Windows opens as a device.
std::string device_name_problem(std::string_view part);

}  // namespace korvex_content::publish
