// Judging a router's setup folder before undo or a new run acts on it: the
// journal read as a plain file of a size, each path it names placed below the
// game's folder (or, all of them, below the one it records, which keeps the
// journal for later), each backup looked at in the backups folder without
// following links, and what fails set aside with one sentence.
#include "setup/trust.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "korvex/base/utf8.hpp"
#include "korvex/core/setup/confine.hpp"
#include "korvex/core/setup/undo.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/files/regular_file.hpp"
#include "korvex/platform/files/text_file.hpp"

namespace korvex_core::setup {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
using files::ConfinedError;
using files::ConfinedFolder;
using files::EntryKind;

namespace {

// Why a journal can't be trusted, as the player reads it between parentheses.
constexpr std::string_view OUTSIDE_GAME = "`{}` isn't below the game's folder {}";
constexpr std::string_view BACKUP_ELSEWHERE = "its backup `{}` isn't in its own backups folder {}";
constexpr std::string_view BACKUP_LINKED = "its backup `{}` is a link or a junction, which Korvex never follows";
constexpr std::string_view BACKUP_NOT_PLAIN = "its backup `{}` isn't a plain file";
constexpr std::string_view BACKUP_MORE_NAMES =
    "its backup `{}` has other names too (a hard link), which Korvex's own backups never have";
constexpr std::string_view BACKUPS_LINKED = "its backups folder {} is a link or a junction, which Korvex never follows";
constexpr std::string_view BACKUPS_NOT_FOLDER = "its backups folder {} isn't a folder";
constexpr std::string_view NOT_A_JOURNAL = "it doesn't read as a journal: {}";

std::string text_of(const fs::path& path) { return files::path_text(path); }

// Sets `name` of `folder` aside, with the backups folder beside it when
// `with_backups` and something stands there; gives where it went as the
// player reads it ("{path}", or SET_ASIDE_WITH_BACKUPS).
korvex::Result<std::string, std::string> move_aside(const ConfinedFolder& folder, const fs::path& name,
                                                    bool with_backups) {
  const std::string stamp = files::refused_stamp();
  auto moved = folder.move_refused(name, stamp);
  if (!moved) return korvex::Err{files::confined_error_text(moved.error())};
  std::string aside = text_of(folder.path() / *moved);
  if (with_backups) {
    auto there = folder.kind(fs::path(BACKUPS_FOLDER));
    if (there && *there != EntryKind::none) {
      auto backups = folder.move_refused(fs::path(BACKUPS_FOLDER), stamp);
      if (!backups) return korvex::Err{files::confined_error_text(backups.error())};
      aside = fmt::format(SET_ASIDE_WITH_BACKUPS, aside, text_of(folder.path() / *backups));
    }
  }
  return aside;
}

// The sentence for the player once `name` of `folder` was set aside for
// `why`, with the backups folder beside it when `with_backups`.
korvex::Result<std::string, std::string> set_aside(const ConfinedFolder& folder, const fs::path& name,
                                                   std::string_view router_id, std::string_view why,
                                                   bool with_backups) {
  auto aside = move_aside(folder, name, with_backups);
  if (!aside) return aside;
  return fmt::format(JOURNAL_SET_ASIDE, text_of(folder.path() / name), why, *aside,
                     fmt::format(UNDONE_NOTHING, router_id));
}

// Whether `recorded`, the game's folder a journal says it was made in, is
// one a router could have found a game in, so that the journal is kept for
// an undo there: never a broad folder (a root, the user's home or a folder
// holding it), nor a folder holding `found`, the game's folder the router
// finds now. A journal that names such a folder (planted, or left by
// a broken tool) is judged against the folder found now instead, so that no
// undo of it ever reaches beyond a game's own folder.
bool could_hold_game(const fs::path& recorded, const fs::path& found) {
  const std::string text = text_of(recorded);
  if (text.empty() || is_broad_folder(recorded)) return false;
  const auto below = parts_below(text_of(found), text, native_path_rules());
  return !below || below->empty();
}

// Whether nothing stands any more where the folder was (the game moved or
// was uninstalled). A folder that can't be looked at counts as there, and a
// network path is never looked at: the look would reach its server as the
// player.
bool is_gone(const fs::path& folder) {
  const std::string text = text_of(folder);
  const auto separator = [](char c) { return c == '/' || c == '\\'; };
  if (text.size() >= 2 && separator(text[0]) && separator(text[1])) return false;
  auto opened = ConfinedFolder::open_root(folder);
  return !opened && opened.error().kind == ConfinedError::Kind::missing;
}

const fs::path& path_of(const Change& change) {
  return std::visit([](const auto& c) -> const fs::path& { return c.path; }, change);
}

// Whether every path the journal names lies below `game`, by whole names.
bool all_below(const Journal& journal, const fs::path& game) {
  const std::string game_text = text_of(game);
  for (const Change& change : journal.change) {
    const auto below = parts_below(text_of(path_of(change)), game_text, native_path_rules());
    if (!below || below->empty()) return false;
  }
  return true;
}

// Why the journal can't be trusted against the game's folder and the backups
// folder as they stand; none when everything checks. The error is the
// system's, met while looking (the journal then stays for another try).
korvex::Result<std::optional<std::string>, std::string> distrust(const Journal& journal, const fs::path& game,
                                                                 const ConfinedFolder& folder) {
  using Why = std::optional<std::string>;
  const fs::path& setup_folder = folder.path();
  const fs::path backups = setup_folder / BACKUPS_FOLDER;
  auto kind = folder.kind(fs::path(BACKUPS_FOLDER));
  if (!kind) return korvex::Err{files::confined_error_text(kind.error())};
  if (*kind == EntryKind::link) return Why(fmt::format(BACKUPS_LINKED, text_of(backups)));
  if (*kind != EntryKind::none && *kind != EntryKind::folder) {
    return Why(fmt::format(BACKUPS_NOT_FOLDER, text_of(backups)));
  }
  std::optional<ConfinedFolder> kept;
  if (*kind == EntryKind::folder) {
    auto opened = folder.open(fs::path(BACKUPS_FOLDER));
    if (!opened) return korvex::Err{files::confined_error_text(opened.error())};
    kept.emplace(std::move(*opened));
  }
  const std::string game_text = text_of(game);
  for (const Change& change : journal.change) {
    const fs::path& path = path_of(change);
    const auto below = parts_below(text_of(path), game_text, native_path_rules());
    if (!below || below->empty()) return Why(fmt::format(OUTSIDE_GAME, text_of(path), game_text));
    const auto* replaced = std::get_if<ReplacedFile>(&change);
    if (replaced == nullptr) continue;
    const auto name = backup_name(replaced->backup, setup_folder);
    if (!name) return Why(fmt::format(BACKUP_ELSEWHERE, text_of(replaced->backup), text_of(backups)));
    if (!kept) continue;  // no backup there at all: each such change is a problem of its own
    auto there = kept->kind(*name);
    if (!there) return korvex::Err{files::confined_error_text(there.error())};
    if (*there == EntryKind::link) return Why(fmt::format(BACKUP_LINKED, text_of(replaced->backup)));
    if (*there != EntryKind::none && *there != EntryKind::file) {
      return Why(fmt::format(BACKUP_NOT_PLAIN, text_of(replaced->backup)));
    }
    if (*there == EntryKind::none) continue;
    auto names = kept->name_count(*name);
    if (!names) {
      if (names.error().kind == ConfinedError::Kind::link)
        return Why(fmt::format(BACKUP_LINKED, text_of(replaced->backup)));
      if (names.error().kind == ConfinedError::Kind::not_file) {
        return Why(fmt::format(BACKUP_NOT_PLAIN, text_of(replaced->backup)));
      }
      return korvex::Err{files::confined_error_text(names.error())};
    }
    if (*names > 1) return Why(fmt::format(BACKUP_MORE_NAMES, text_of(replaced->backup)));
  }
  return Why();
}

}  // namespace

bool is_broad_folder(const fs::path& folder) {
  const PathRules rules = native_path_rules();
  const std::string text = text_of(folder);
  if (is_root(text, rules)) return true;
  // The home as its records name it, and where that leads (a home reached
  // through a link is held by the real folders a game's is taken as).
  for (const fs::path& home : files::home_folders()) {
    if (lies_inside(text_of(home), text, rules)) return true;
    auto real = files::real_path(home);
    if (real && lies_inside(text_of(*real), text, rules)) return true;
  }
  return false;
}

std::optional<fs::path> backup_name(const fs::path& backup, const fs::path& setup_folder) {
  const auto below = parts_below(text_of(backup), text_of(setup_folder / BACKUPS_FOLDER), native_path_rules());
  if (!below || below->size() != 1 || !files::join_name(fs::path(), below->front())) return std::nullopt;
  return files::path_from_utf8(below->front());
}

korvex::Result<ConfinedFolder, std::string> backups_folder(const ConfinedFolder& setup_folder, bool make) {
  if (make) {
    auto made = setup_folder.make_folder(fs::path(BACKUPS_FOLDER));
    if (!made && made.error().kind != ConfinedError::Kind::exists) {
      return korvex::Err{files::confined_error_text(made.error())};
    }
  }
  auto backups = setup_folder.open(fs::path(BACKUPS_FOLDER));
  if (!backups) return korvex::Err{files::confined_error_text(backups.error())};
  return std::move(*backups);
}

korvex::Result<void, std::string> refuse_linked_setup_folder(const ConfinedFolder& setup_root, const fs::path& name,
                                                             std::string_view router_id) {
  // Looked at from the setup root as the system tells it there (a junction
  // is a link too).
  auto kind = setup_root.kind(name);
  if (!kind) return korvex::Err{files::confined_error_text(kind.error())};
  if (*kind != EntryKind::link) return korvex::ok();
  auto told = set_aside(setup_root, name, router_id, files::LINK_NOT_FOLLOWED, false);
  return korvex::Err{told ? std::move(*told) : std::move(told).error()};
}

korvex::Result<Journal, std::string> trusted_journal(const ConfinedFolder& folder, std::string_view router_id,
                                                     const fs::path& game, JournalUse use,
                                                     std::vector<std::string>* notes) {
  const fs::path name(JOURNAL_FILE);
  const fs::path path = folder.path() / name;
  std::optional<std::string> why;
  // Set when the journal doesn't read as one (not UTF-8, not TOML, not a
  // journal's keys, empty): the reader's own reason. An undo stops with the
  // reading error and leaves it; a run sets it aside and goes on with a new
  // journal.
  std::optional<std::string> unread;
  // The reading error an undo gives for it, as read_journal gives it.
  std::string reading_error;
  Journal journal;
  // Set when the journal's paths all lie in the game folder it records, one
  // a router could have found a game in, not in the one the router finds now.
  bool elsewhere = false;
  {
    // A plain file of a journal's size, read as no more than that.
    auto bytes = files::read_regular_file(folder, name, JOURNAL_CAP);
    if (!bytes) {
      switch (bytes.error().refusal) {
        case files::Refusal::failed: return korvex::Err{files::path_error(path, bytes.error().text)};
        case files::Refusal::too_big: why = files::bigger_than_text("it", JOURNAL_CAP); break;
        default: why = files::regular_file_failure_text(bytes.error(), JOURNAL_CAP); break;
      }
    } else if (!korvex_base::utf8::is_valid(*bytes)) {
      unread = std::string(files::NOT_UTF8);
      reading_error = files::path_error(path, files::NOT_UTF8);
    } else if (auto read = Journal::from_toml(*bytes); !read) {
      unread = read.error().message;
      reading_error = files::path_error(path, read.error().render());
    } else {
      journal = std::move(*read);
      elsewhere = !all_below(journal, game) && could_hold_game(journal.game, game) && all_below(journal, journal.game);
      auto distrusted = distrust(journal, elsewhere ? journal.game : game, folder);
      if (!distrusted) return korvex::Err{std::move(distrusted).error()};
      why = std::move(*distrusted);
    }
  }
  if (unread) {
    if (use == JournalUse::undo) return korvex::Err{std::move(reading_error)};
    auto told = set_aside(folder, name, router_id, fmt::format(NOT_A_JOURNAL, *unread), true);
    if (!told) return korvex::Err{std::move(told).error()};
    if (notes != nullptr) notes->push_back(std::move(*told));
    return Journal{std::string(router_id), {}, {}};
  }
  if (!why && !elsewhere) return journal;
  if (!why) {
    const std::string made_in = text_of(journal.game);
    if (is_gone(journal.game)) {
      // Sound, but made in a folder that is gone: nothing of it can be
      // undone anywhere, so it goes aside and a run begins a new journal.
      auto aside = move_aside(folder, name, true);
      if (!aside) return korvex::Err{std::move(aside).error()};
      std::string told = fmt::format(GONE_SET_ASIDE, text_of(path), router_id, made_in, *aside);
      if (use == JournalUse::undo) return korvex::Err{std::move(told)};
      if (notes != nullptr) notes->push_back(std::move(told));
      return Journal{std::string(router_id), {}, {}};
    }
    // Sound, made in the folder it records, which is still there: kept for
    // an undo there.
    const std::string found = text_of(game);
    if (use == JournalUse::run) return korvex::Err{fmt::format(RUN_ELSEWHERE, router_id, made_in, found)};
    return korvex::Err{fmt::format(UNDO_ELSEWHERE, router_id, made_in, found)};
  }
  auto told = set_aside(folder, name, router_id, *why, true);
  return korvex::Err{told ? std::move(*told) : std::move(told).error()};
}

}  // namespace korvex_core::setup
