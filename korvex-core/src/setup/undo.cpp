// Undoing a setup from its journal. Files are put back whole (a backup copied
// beside the game's file piece by piece, a text file without the added line
// written beside it, each then moved into place), so an undo that is stopped
// half-way leaves each file old or new, and running it again finishes it:
// the temporary files a cut-off run or undo left are removed on the way.
// Paths are reached from the game's folder Korvex found itself without
// following links, so an undo never deletes or writes through a link planted
// since, and never outside that folder; the setup folder is opened once, and
// its journal, backups and removal are reached from the opened folder.
#include "korvex/core/setup/undo.hpp"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "korvex/base/utf8.hpp"
#include "korvex/platform/files/text_file.hpp"
#include "korvex/core/setup/confine.hpp"
#include "korvex/core/setup/install_state.hpp"
#include "korvex/core/setup/journal.hpp"
#include "korvex/platform/files/files.hpp"
#include "setup/folder.hpp"
#include "setup/lines.hpp"
#include "setup/trust.hpp"
#include "setup/walk.hpp"

namespace files = korvex_platform::files;

namespace korvex_core::setup {

namespace fs = std::filesystem;
namespace wfiles = korvex_platform::files;

namespace {

constexpr std::string_view THE_FILE = "the file";
constexpr std::string_view NO_JOURNAL = "Korvex didn't set up `{}` (no journal), so there's nothing to undo";
constexpr std::size_t COPY_PIECE = std::size_t{1} << 20;

// Where an undo acts: the game's folder, walked without following links, and
// the router's backups folder in its opened setup folder, opened when a
// backup is first copied back.
struct Places {
  RootWalk game;
  const wfiles::ConfinedFolder& setup_folder;
  std::optional<korvex::Result<wfiles::ConfinedFolder, std::string>> backups;
  std::vector<char> buffer;

  const korvex::Result<wfiles::ConfinedFolder, std::string>& backups_folder() {
    if (!backups) backups.emplace(setup::backups_folder(setup_folder, false));
    return *backups;
  }
};

// Why a change couldn't be put back: the system's words, or the sentence of
// a link met on the way.
std::string why(const wfiles::ConfinedError& error) {
  if (error.kind == wfiles::ConfinedError::Kind::link) return wfiles::confined_error_text(error);
  return error.text;
}

// The folder holding `path` and its name there; none when a folder above it
// is gone (nothing below it is left to put back).
korvex::Result<std::optional<RootWalk::Holder>, std::string> holder_of(const fs::path& path, Places& places) {
  auto holder = places.game.holder(path);
  if (!holder) {
    if (holder.error().kind == wfiles::ConfinedError::Kind::missing) return std::optional<RootWalk::Holder>();
    return korvex::Err{why(holder.error())};
  }
  return std::optional<RootWalk::Holder>(*holder);
}

// Moves the temporary file `temporary` over `name`, removing it when that fails.
korvex::Result<void, std::string> move_into_place(const RootWalk::Holder& holder, const fs::path& temporary) {
  const auto& [folder, name] = holder;
  if (auto moved = folder->move_over(temporary, name, wfiles::Flush::no); !moved) {
    (void)folder->remove_file(temporary);
    return korvex::Err{why(moved.error())};
  }
  return korvex::ok();
}

// Writes `bytes` over the file `name` whole: a temporary file beside it
// (those an undo cut off before left behind go first), then moved over it.
korvex::Result<void, std::string> write_back(const RootWalk::Holder& holder, std::string_view bytes) {
  const auto& [folder, name] = holder;
  folder->remove_stale_temporaries(name);
  const fs::path temporary = wfiles::temporary_name(name);
  if (auto written = folder->write_new(temporary, bytes, wfiles::Flush::yes); !written) {
    return korvex::Err{why(written.error())};
  }
  return move_into_place(holder, temporary);
}

// Copies the backup `backup` of the backups folder over the file `name` the
// same way, piece by piece, so a game file of any size takes constant memory.
korvex::Result<void, std::string> copy_back(const RootWalk::Holder& holder, const fs::path& backup, Places& places) {
  const auto& backups = places.backups_folder();
  if (!backups) return korvex::Err{backups.error()};
  const auto& [folder, name] = holder;
  folder->remove_stale_temporaries(name);
  const fs::path temporary = wfiles::temporary_name(name);
  if (places.buffer.empty()) places.buffer.resize(COPY_PIECE);
  // Only a backup with no other name: Korvex's own have none, and another's
  // bytes (a secret linked in) never land in the game.
  if (auto copied =
          folder->copy_new(temporary, *backups, backup, places.buffer, wfiles::Flush::yes, wfiles::Names::one);
      !copied) {
    return korvex::Err{why(copied.error())};
  }
  return move_into_place(holder, temporary);
}

// Puts one change back; the error is why it couldn't be. A change whose
// step never finished (a file never written, a folder never made) puts
// nothing back.
korvex::Result<void, std::string> put_back(const Change& change, Places& places) {
  const fs::path& path = std::visit([](const auto& c) -> const fs::path& { return c.path; }, change);
  auto holder = holder_of(path, places);
  if (!holder) return korvex::Err{holder.error()};
  if (const auto* replaced = std::get_if<ReplacedFile>(&change)) {
    if (!*holder) return korvex::Err{wfiles::os_error_text(2)};  // the file's folder is gone
    // The journal was checked: its backup lies directly in the backups folder.
    const auto backup = backup_name(replaced->backup, places.setup_folder.path());
    if (!backup) return korvex::Err{wfiles::os_error_text(2)};
    return copy_back(**holder, *backup, places);
  }
  if (!*holder) return korvex::ok();
  const auto& [folder, name] = **holder;
  if (std::holds_alternative<CreatedFile>(change)) {
    if (auto removed = folder->remove_file(name); !removed) return korvex::Err{why(removed.error())};
    return korvex::ok();
  }
  if (const auto* added = std::get_if<AddedLine>(&change)) {
    // A file that isn't there holds no line (its run ended before writing it).
    auto text = folder->read(name, files::MAX_TEXT_FILE_BYTES);
    if (!text) {
      if (text.error().kind == wfiles::ConfinedError::Kind::missing) return korvex::ok();
      return korvex::Err{why(text.error())};
    }
    if (!*text) return korvex::Err{files::bigger_than_text(THE_FILE, files::MAX_TEXT_FILE_BYTES)};
    if (!korvex_base::utf8::is_valid(**text)) return korvex::Err{std::string(files::NOT_UTF8)};
    return write_back(**holder, without_line(**text, added->line));
  }
  // A folder made by the run: the temporary files a run or an undo cut off
  // left in it go first; it goes only when nothing else is in it.
  if (auto inner = folder->open(name)) (void)inner->remove_all_stale_temporaries();
  places.game.forget();
  auto again = holder_of(path, places);
  if (!again || !*again) return korvex::ok();
  auto removed = (*again)->first->remove_folder((*again)->second);
  places.game.forget();
  if (!removed) return korvex::Err{why(removed.error())};
  return korvex::ok();
}

korvex::Result<std::vector<std::string>, std::string> undo_locked(SetupFolder& setup, std::string_view router_id,
                                                                  const fs::path& game) {
  if (is_broad_folder(game)) return korvex::Err{fmt::format(GAME_FOLDER_TOO_BROAD, router_id, wfiles::path_text(game))};
  auto journal = trusted_journal(setup.folder(), router_id, game, JournalUse::undo);
  if (!journal) return korvex::Err{journal.error()};
  std::vector<std::string> problems;
  if (!journal->change.empty()) {
    auto walk = RootWalk::open(game, native_path_rules());
    if (!walk) return korvex::Err{wfiles::confined_error_text(walk.error())};
    Places places{std::move(*walk), setup.folder(), std::nullopt, {}};
    for (auto change = journal->change.rbegin(); change != journal->change.rend(); ++change) {
      if (auto back = put_back(*change, places); !back) problems.push_back(debug_text(*change) + ": " + back.error());
    }
  }
  if (problems.empty()) {
    // Everything is put back; what can't be removed of the setup folder
    // (a tree too deep to walk, a file the system won't let go) is said,
    // with where it is.
    problems = setup.remove_folder();
  }
  return problems;
}

}  // namespace

korvex::Result<std::vector<std::string>, std::string> undo_journal(const fs::path& setup_folder, const fs::path& game) {
  const std::string router_id = wfiles::path_text(setup_folder.filename());
  auto opened = SetupFolder::open(setup_folder, router_id, false);
  if (!opened) return korvex::Err{opened.error()};
  if (!*opened) {
    // The journal's own reading error names what is missing.
    auto journal = read_journal(setup_folder / JOURNAL_FILE);
    return korvex::Err{journal ? std::string() : journal.error()};
  }
  return undo_locked(**opened, router_id, game);
}

std::string no_journal_text(std::string_view router_id) { return fmt::format(NO_JOURNAL, router_id); }

korvex::Result<std::vector<std::string>, std::string> undo(std::string_view router_id, const fs::path& setup_root,
                                                           const GameFolderOf& game) {
  auto folder = router_setup_folder(setup_root, router_id);
  if (!folder) return korvex::Err{folder.error()};
  const auto no_journal = [&] { return korvex::Err{no_journal_text(router_id)}; };
  auto opened = SetupFolder::open(*folder, router_id, false);
  if (!opened) return korvex::Err{opened.error()};
  if (!*opened) return no_journal();
  SetupFolder& setup = **opened;
  auto journal = setup.folder().kind(fs::path(JOURNAL_FILE));
  if (!journal) return korvex::Err{wfiles::confined_error_text(journal.error())};
  if (*journal == wfiles::EntryKind::none) {
    // What a run left before its first record (a lock, a backup of a change
    // never recorded and so never made) undoes nothing.
    (void)setup.remove_folder();
    return no_journal();
  }
  auto found = game();
  if (!found) return korvex::Err{std::move(found).error()};
  return undo_locked(setup, router_id, *found);
}

}  // namespace korvex_core::setup
