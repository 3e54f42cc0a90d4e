// The game files a shared package must never carry: the share folders (the
// install folders of the games on this PC and the content-list cache), the
// paths Korvex's own setup put into them (left out, they are not the game's),
// and the index of every other file of 64 bytes or more by size, which tells
// whether some bytes are a copy of a game file and of which one.
//
//   auto made = setup_made_paths(registry, games, program);
//   auto index = GameFileIndex::build(share_folders(games, steam), made);
//   if (auto copy = index.contains(bytes)) refuse(*copy);
//
// Nothing here fails: folders, files and journals that can't be read are
// skipped. The index holds paths only; a lookup reads the game files of the
// same size as they are at that moment.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "korvex/core/setup/my_games.hpp"
#include "korvex/core/games/steam.hpp"
#include "korvex/core/registry/router_registry.hpp"
#include "korvex/core/setup/placeholders.hpp"

namespace korvex_content::publish {

// The files and folders setup put into game folders, as the keys paths are
// compared by (korvex_platform::files::path_key): setup-made paths and the
// paths tested against them compare without regard to letter case or
// separator.
struct SetupMadePaths {
  std::vector<std::string> prefixes;  // folders, each ending with exactly one "/"
  std::set<std::string> exact;        // files
  bool empty() const { return prefixes.empty() && exact.empty(); }
  // Whether a path key is one of them or lies under one of the folders.
  bool holds(std::string_view normalized) const;
};

// The folders whose files count as game files: the fully installed Steam
// games, the folder of each game of the list that was found (once per
// folder), the content-list cache; only those that exist as folders.
std::vector<std::filesystem::path> share_folders(const std::vector<korvex_core::setup::MyGame>& games,
                                                 const std::vector<korvex_core::games::SteamGame>& steam);

// The files that every journal under `setup_root` says setup created or
// replaced, as path keys.
std::set<std::string> read_setup_journals(const std::filesystem::path& setup_root);

// The journals' files under the setup root, and, for the first listed game of
// each installed router with a setup recipe, the `to` of each recipe step
// (a folder prefix when the step copies a folder).
SetupMadePaths setup_made_paths(const korvex_core::registry::RouterRegistry& registry,
                                const std::vector<korvex_core::setup::MyGame>& games,
                                const korvex_core::setup::ProgramFolders& folders);
// The same with the setup root given; none reads no journals.
SetupMadePaths setup_made_paths(const korvex_core::registry::RouterRegistry& registry,
                                const std::vector<korvex_core::setup::MyGame>& games,
                                const korvex_core::setup::ProgramFolders& folders,
                                const std::optional<std::filesystem::path>& setup_root);

// Files of fewer bytes than this are never indexed nor looked up.
inline constexpr std::uint64_t SMALLEST_GAME_FILE = 64;

class GameFileIndex {
 public:
  using Digest = std::array<std::uint8_t, 32>;
  // The digests of game files read during one run of lookups (one package
  // check), so that each game file is read and hashed at most once in it.
  // Keep one only as long as that run: files change between runs.
  class Digests {
   public:
    Digests() = default;

   private:
    friend class GameFileIndex;
    std::unordered_map<const std::filesystem::path*, std::optional<Digest>> known_;
  };

  // Walks each folder (links and junctions never followed, "KorvexKit"
  // folders in any case skipped) and indexes every file of 64 bytes or more
  // that `made` doesn't hold.
  static GameFileIndex build(std::vector<std::filesystem::path> folders, const SetupMadePaths& made);

  // The first indexed file, in walk order, whose current bytes are exactly
  // `bytes`; none for fewer than 64 bytes.
  std::optional<std::filesystem::path> contains(std::string_view bytes) const;
  std::optional<std::filesystem::path> contains(std::string_view bytes, Digests& digests) const;

  const std::vector<std::filesystem::path>& folders() const { return folders_; }
  const std::map<std::uint64_t, std::vector<std::filesystem::path>>& by_size() const { return by_size_; }
  // How many files the index holds, and how many it left out because setup made them.
  std::size_t file_count() const { return file_count_; }
  std::size_t left_out() const { return left_out_; }

 private:
  std::vector<std::filesystem::path> folders_;
  std::map<std::uint64_t, std::vector<std::filesystem::path>> by_size_;
  std::size_t file_count_ = 0;
  std::size_t left_out_ = 0;
};

}  // namespace korvex_content::publish
