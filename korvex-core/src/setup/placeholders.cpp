// The folder placeholders of setup texts ({game}, {korvex}, {tools},
// {router}) replaced by the folders of this PC, then the variables expanded;
// network and device paths are refused.
#include "korvex/core/setup/placeholders.hpp"

#include <fmt/format.h>

#include "korvex/core/games/detect.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_core::setup {

namespace fs = std::filesystem;

namespace {

// Turns a recipe's text into a path or an argument in a fixed order: refuse what can't be used,
// expand the variables, then replace the placeholders one after another. `expand_placeholders`
// adds a device name test for paths and hands on to `expand_argument`. `expand_program_folders`
// serves callers that have only the program's folders, and answers a failure with none. In a
// Placeholders an empty folder means that it isn't known.
constexpr std::string_view GAME = "{game}";
constexpr std::string_view KORVEX = "{korvex}";
constexpr std::string_view TOOLS = "{tools}";
constexpr std::string_view ROUTER = "{router}";
constexpr std::string_view NETWORK_PATH =
    "`{}` starts with two separators, a network or device path, which a router may not name";
// Doubled braces are how fmt prints a single one, so the player reads `{korvex}`.
constexpr std::string_view KORVEX_NOT_FOUND =
    "`{}` uses {{korvex}}, Korvex's folder, but Korvex wasn't found: it was looked for {}";
constexpr std::string_view GAME_NOT_FOUND =
    "`{}` uses {{game}}, the game's folder, but Korvex didn't find the game on this PC (see [router.detect])";

// "\\server\share", "//server/share", "\\?\" and "\\.\": on Windows even a test
// whether such a path exists reaches out to that server as the player.
bool starts_network_or_device(std::string_view text) {
  const auto separator = [](char c) { return c == '/' || c == '\\'; };
  // The size is tested first, so an empty or one-character text is never indexed past its end.
  // Mixed separators count too.
  return text.size() >= 2 && separator(text[0]) && separator(text[1]);
}

// Every occurrence of `word`, from left to right and without overlap.
std::string replace_all(std::string_view text, std::string_view word, const fs::path& folder) {
  std::size_t at = text.find(word);
  if (at == std::string_view::npos) return std::string(text);
  const std::string replacement = korvex_platform::files::path_text(folder);
  std::string out;
  std::size_t from = 0;
  // The search goes on in the original text, so a folder whose own name holds the word isn't
  // replaced again. In `{game}/a/{game}` the word is found at 0 and 9, and `/a/` is copied between
  // the two folders.
  for (; at != std::string_view::npos; at = text.find(word, from)) {
    out += text.substr(from, at - from);
    out += replacement;
    from = at + word.size();
  }
  out += text.substr(from);
  return out;
}

}  // namespace

Placeholders Placeholders::make(const ProgramFolders& program, const registry::RouterRegistry& registry,
                                std::string_view router_id, std::string_view game_location) {
  Placeholders placeholders{{}, program.korvex, program.tools, {}, program.korvex_sought};
  if (!game_location.empty()) {
    placeholders.game = games::folder_of_location(korvex_platform::files::path_from_utf8(game_location));
  }
  if (auto folder = registry::router_folder_of(registry, router_id)) placeholders.router = *folder;
  return placeholders;
}

korvex::Result<std::string, std::string> expand_placeholders(const Placeholders& placeholders, std::string_view text,
                                                             const VarLookup& lookup) {
  // A text with two leading separators skips the device test, so that `expand_argument` refuses it
  // with the network path sentence.
  if (!starts_network_or_device(text)) {
    if (auto device = korvex_platform::files::device_part(text))
      return korvex::Err{korvex_platform::files::bad_name_text(*device)};
  }
  return expand_argument(placeholders, text, lookup);
}

korvex::Result<std::string, std::string> expand_argument(const Placeholders& placeholders, std::string_view text,
                                                         const VarLookup& lookup) {
  if (starts_network_or_device(text)) return korvex::Err{fmt::format(NETWORK_PATH, text)};
  // Only `{game}` is checked for a missing folder here. A caller that needs `{korvex}` asks
  // `korvex_not_found` first, for an empty folder is put in as empty text.
  if (placeholders.game.empty() && text.find(GAME) != std::string_view::npos) {
    return korvex::Err{fmt::format(GAME_NOT_FOUND, text)};
  }
  auto expanded = expand_vars_with(text, lookup);
  if (!expanded) return expanded;
  // Variables are already expanded, so a placeholder inside a variable's value is replaced too,
  // while a `%` in a folder's own name is left alone.
  std::string out = replace_all(*expanded, GAME, placeholders.game);
  out = replace_all(out, KORVEX, placeholders.korvex);
  out = replace_all(out, TOOLS, placeholders.tools);
  return replace_all(out, ROUTER, placeholders.router);
}

std::optional<std::string> korvex_not_found(const Placeholders& placeholders, std::string_view text) {
  if (!placeholders.korvex.empty() || text.find(KORVEX) == std::string_view::npos) return std::nullopt;
  return fmt::format(KORVEX_NOT_FOUND, text, placeholders.korvex_sought);
}

std::optional<std::string> expand_program_folders(const ProgramFolders& program, std::string_view text) {
  if (starts_network_or_device(text) || korvex_platform::files::device_part(text)) return std::nullopt;
  auto expanded = expand_env_vars(text);
  if (!expanded) return std::nullopt;
  // `{game}` and `{router}` stay in the text as written, since a ProgramFolders has no folder for
  // them.
  return replace_all(replace_all(*expanded, KORVEX, program.korvex), TOOLS, program.tools);
}

}  // namespace korvex_core::setup
