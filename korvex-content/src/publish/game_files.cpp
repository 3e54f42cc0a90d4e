// The game file index and what it is built from. The walk lists folders with
// the platform layer's listing, which never follows links, so a junction or
// symbolic link inside a game folder is neither walked nor indexed; a share
// folder that is itself a link is listed like any folder. Lookups read the
// candidate files of the same size only, never more bytes than that size.
#include "korvex/content/publish/game_files.hpp"

#include <algorithm>

#include "korvex/content/digest.hpp"
#include "korvex/content/in_place/cache_dir.hpp"
#include "korvex/core/setup/env_vars.hpp"
#include "korvex/core/setup/install_state.hpp"
#include "korvex/core/setup/journal.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/files/folder_listing.hpp"
#include "korvex/base/text.hpp"

namespace korvex_content::publish {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
using korvex_core::games::SteamGame;
using korvex_core::setup::MyGame;

namespace {

// The name of the kit's mod folder, never indexed.
constexpr std::string_view KIT_FOLDER = "KorvexKit";

// A path's parts with "\" and "/" both separators, empty and "." parts
// dropped: two ways of writing one folder give the same parts.
std::vector<std::string> path_parts(const fs::path& path) {
  const std::string text = files::path_text(path);
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("/\\", start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  // A rooted path keeps its root apart from a relative one of the same parts.
  if (!text.empty() && (text[0] == '/' || text[0] == '\\')) parts.insert(parts.begin(), "/");
  return parts;
}

bool names_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

bool names_regular_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// The folder a game's location stands for: the parent of an existing file.
std::optional<fs::path> game_folder(const fs::path& location) {
  if (!names_regular_file(location)) return location;
  if (!location.has_parent_path()) return std::nullopt;
  return location.parent_path();
}

}  // namespace

bool SetupMadePaths::holds(std::string_view normalized) const {
  if (exact.find(std::string(normalized)) != exact.end()) return true;
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](const std::string& prefix) { return normalized.starts_with(prefix); });
}

std::vector<fs::path> share_folders(const std::vector<MyGame>& games, const std::vector<SteamGame>& steam) {
  std::vector<fs::path> listed = korvex_core::games::collect_detected_game_folders(steam);
  std::vector<std::vector<std::string>> listed_parts;
  for (const fs::path& folder : listed) listed_parts.push_back(path_parts(folder));
  for (const MyGame& game : games) {
    if (!game.location) continue;
    auto folder = game_folder(*game.location);
    if (!folder) continue;
    auto parts = path_parts(*folder);
    if (std::find(listed_parts.begin(), listed_parts.end(), parts) != listed_parts.end()) continue;
    listed.push_back(std::move(*folder));
    listed_parts.push_back(std::move(parts));
  }
  if (auto cache = in_place::cache_dir()) listed.push_back(std::move(*cache));
  std::erase_if(listed, [](const fs::path& folder) { return !names_folder(folder); });
  return listed;
}

std::set<std::string> read_setup_journals(const fs::path& setup_root) {
  std::set<std::string> made;
  std::vector<fs::path> routers;
  auto listed = files::list_folder(setup_root, [&](const files::FolderEntry& entry) {
    if (entry.kind != files::EntryKind::file) routers.push_back(setup_root / entry.name);
  });
  if (!listed) return made;
  for (const fs::path& router : routers) {
    auto journal = korvex_core::setup::read_journal(router / korvex_core::setup::JOURNAL_FILE);
    if (!journal) continue;
    for (const korvex_core::setup::Change& change : journal->change) {
      if (const auto* created = std::get_if<korvex_core::setup::CreatedFile>(&change)) {
        made.insert(files::path_key(created->path));
      } else if (const auto* replaced = std::get_if<korvex_core::setup::ReplacedFile>(&change)) {
        made.insert(files::path_key(replaced->path));
      }
    }
  }
  return made;
}

SetupMadePaths setup_made_paths(const korvex_core::registry::RouterRegistry& registry, const std::vector<MyGame>& games,
                                const korvex_core::setup::ProgramFolders& folders) {
  auto root = korvex_core::setup::setup_dir();
  return setup_made_paths(registry, games, folders, root ? std::optional<fs::path>(*root) : std::nullopt);
}

SetupMadePaths setup_made_paths(const korvex_core::registry::RouterRegistry& registry, const std::vector<MyGame>& games,
                                const korvex_core::setup::ProgramFolders& folders,
                                const std::optional<fs::path>& setup_root) {
  SetupMadePaths made;
  if (setup_root) made.exact = read_setup_journals(*setup_root);
  if (games.empty()) return made;
  const korvex_core::setup::VarLookup lookup = korvex_core::setup::process_variable;
  for (const auto& entry : registry.routers) {
    const std::string& id = entry.first;
    const korvex_core::manifest::RouterInfo& router = entry.second;
    auto game = std::find_if(games.begin(), games.end(), [&](const MyGame& one) { return one.router == id; });
    if (game == games.end() || !game->location || !router.setup) continue;
    const auto holders =
        korvex_core::setup::Placeholders::make(folders, registry, id, files::path_text(*game->location));
    for (const korvex_core::setup::Step& step : router.setup->step) {
      auto to = korvex_core::setup::expand_placeholders(holders, step.to, lookup);
      if (!to) continue;
      std::string target = files::path_key(files::path_from_utf8(*to));
      bool copies_folder = false;
      if (step.copy) {
        auto copy = korvex_core::setup::expand_placeholders(holders, *step.copy, lookup);
        copies_folder = copy && names_folder(files::path_from_utf8(*copy));
      }
      if (copies_folder) {
        while (target.ends_with('/')) target.pop_back();
        made.prefixes.push_back(target + "/");
      } else {
        made.exact.insert(std::move(target));
      }
    }
  }
  return made;
}

GameFileIndex GameFileIndex::build(std::vector<fs::path> folders, const SetupMadePaths& made) {
  GameFileIndex index;
  index.folders_ = std::move(folders);
  const bool filter = !made.empty();
  std::vector<fs::path> stack;
  for (const fs::path& root : index.folders_) {
    stack.push_back(root);
    while (!stack.empty()) {
      const fs::path folder = std::move(stack.back());
      stack.pop_back();
      // A folder that can't be listed adds nothing; its error is of no use here.
      (void)files::list_folder(folder, [&](const files::FolderEntry& entry) {
        switch (entry.kind) {
          case files::EntryKind::folder:
            if (!korvex_base::text::ascii_iequal(files::path_text(entry.name), KIT_FOLDER))
              stack.push_back(folder / entry.name);
            return;
          case files::EntryKind::file: {
            if (entry.size < SMALLEST_GAME_FILE) return;
            fs::path path = folder / entry.name;
            if (filter && made.holds(files::path_key(path))) {
              ++index.left_out_;
              return;
            }
            index.by_size_[entry.size].push_back(std::move(path));
            ++index.file_count_;
            return;
          }
          case files::EntryKind::link:   // never followed nor indexed
          case files::EntryKind::other:  // devices and pipes hold no game data and may never end
          case files::EntryKind::none: return;
        }
      });
    }
  }
  return index;
}

std::optional<fs::path> GameFileIndex::contains(std::string_view bytes) const {
  Digests digests;
  return contains(bytes, digests);
}

std::optional<fs::path> GameFileIndex::contains(std::string_view bytes, Digests& digests) const {
  if (bytes.size() < SMALLEST_GAME_FILE || by_size_.empty()) return std::nullopt;
  const auto same_size = by_size_.find(bytes.size());
  if (same_size == by_size_.end()) return std::nullopt;
  const Digest wanted = sha256(bytes);
  for (const fs::path& candidate : same_size->second) {
    auto [known, fresh] = digests.known_.try_emplace(&candidate);
    if (fresh) {
      // The file as it is now; one that grew past this size can't be equal.
      auto read = files::read_at_most(candidate, bytes.size());
      if (read && *read) known->second = sha256(**read);
    }
    if (known->second == wanted) return candidate;
  }
  return std::nullopt;
}

}  // namespace korvex_content::publish
