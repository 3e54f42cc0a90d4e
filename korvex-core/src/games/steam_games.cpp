// The Steam games: the library list, each library's app manifests, and the
// sorted list of games that every detection of one operation shares.
#include "korvex/core/games/steam.hpp"

#include <algorithm>
#include <system_error>

#include "korvex/platform/files/text_file.hpp"
#include "korvex/core/games/key_values.hpp"
#include "games/name_order.hpp"
#include "korvex/platform/files/files.hpp"

namespace files = korvex_platform::files;

namespace korvex_core::games {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view MANIFEST_PREFIX = "appmanifest_";
constexpr std::string_view MANIFEST_SUFFIX = ".acf";

// The text of one of Steam's files, or none: only a regular file (links
// followed) is opened, so a FIFO or a device put in its place never blocks
// the reader, and the model's bound of 16 MB holds.
std::optional<std::string> read_steam_file(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  auto text = files::read_text_file_bare(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// One or more decimal digits after an optional "+", fitting in 32 bits.
std::optional<std::uint32_t> read_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// The form two library folders are compared in: the path's key without the
// separators at its end (D:\Steam\ is d:/steam).
std::string comparison_form(const fs::path& folder) {
  std::string key = korvex_platform::files::path_key(folder);
  while (key.ends_with('/')) key.pop_back();
  return key;
}

// The candidate library folders libraryfolders.vdf lists, in file order.
std::vector<std::string> listed_libraries(const fs::path& steam_folder) {
  const auto text = read_steam_file(steam_folder / "steamapps" / "libraryfolders.vdf");
  if (!text) return {};
  const auto root = parse_key_values(*text);
  if (!root) return {};
  const KeyValue* folders = find_key(*root, "libraryfolders");
  const KeyValueGroup* children = folders ? folders->value.group() : nullptr;
  if (children == nullptr) return {};
  std::vector<std::string> paths;
  for (const KeyValue& child : *children) {
    const KeyValueGroup* library = child.value.group();
    if (library == nullptr) continue;
    if (const std::string* path = find_text(*library, "path")) paths.push_back(*path);
  }
  return paths;
}

}  // namespace

std::vector<fs::path> steam_library_folders(const fs::path& steam_folder) {
  std::vector<fs::path> folders{steam_folder};
  std::vector<std::string> forms{comparison_form(steam_folder)};
  for (const std::string& text : listed_libraries(steam_folder)) {
    fs::path folder = korvex_platform::files::path_from_utf8(text);
    std::string form = comparison_form(folder);
    if (std::find(forms.begin(), forms.end(), form) != forms.end()) continue;
    folders.push_back(std::move(folder));
    forms.push_back(std::move(form));
  }
  return folders;
}

std::optional<SteamGame> read_app_manifest(std::string_view text, const fs::path& library) {
  const auto root = parse_key_values(text);
  if (!root) return std::nullopt;
  const KeyValue* state = find_key(*root, "AppState");
  const KeyValueGroup* app = state ? state->value.group() : nullptr;
  if (app == nullptr || app->empty()) return std::nullopt;
  const std::string* install_dir = find_text(*app, "installdir");
  if (install_dir == nullptr) return std::nullopt;
  const std::string* flags_text = find_text(*app, "StateFlags");
  const std::optional<std::uint32_t> flags = flags_text ? read_u32(*flags_text) : std::nullopt;
  const std::string* app_id_text = find_text(*app, "appid");
  const std::optional<std::uint32_t> app_id = app_id_text ? read_u32(*app_id_text) : std::nullopt;
  if (!app_id) return std::nullopt;
  const std::string* name = find_text(*app, "name");
  const std::string* build_id = find_text(*app, "buildid");
  return SteamGame{
      .name = name ? *name : *install_dir,
      .install_dir = library / "steamapps" / "common" / korvex_platform::files::path_from_utf8(*install_dir),
      .build_id = build_id ? *build_id : std::string(),
      .app_id = *app_id,
      .fully_installed = flags && (*flags & 4u) != 0,
  };
}

std::vector<SteamGame> steam_games(const fs::path& steam_folder) {
  std::vector<SteamGame> games;
  for (const fs::path& library : steam_library_folders(steam_folder)) {
    std::error_code error;
    fs::directory_iterator listing(library / "steamapps", error);
    for (; !error && listing != fs::directory_iterator(); listing.increment(error)) {
      const fs::path& path = listing->path();
      const std::string name = korvex_platform::files::path_text(path.filename());
      if (name.size() < MANIFEST_PREFIX.size() + MANIFEST_SUFFIX.size() || !name.starts_with(MANIFEST_PREFIX) ||
          !name.ends_with(MANIFEST_SUFFIX)) {
        continue;
      }
      const auto text = read_steam_file(path);
      if (!text) continue;
      if (auto game = read_app_manifest(*text, library)) games.push_back(std::move(*game));
    }
  }
  sort_by_lower_name(games, [](const SteamGame& game) -> const std::string& { return game.name; });
  return games;
}

std::vector<fs::path> collect_detected_game_folders(const std::vector<SteamGame>& games) {
  std::vector<fs::path> folders;
  for (const SteamGame& game : games) {
    if (game.fully_installed) folders.push_back(game.install_dir);
  }
  return folders;
}

}  // namespace korvex_core::games
