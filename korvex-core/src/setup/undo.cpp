// Undoing a setup from its journal. Files are put back whole (a backup copied
// over the game's file, a text file without the added line, each written
// beside it first and moved into place), so an undo that is stopped half-way
// leaves each file old or new, and running it again finishes it: the
// temporary files a cut-off run or undo left are removed on the way. Paths
// are reached from the game's folder without following links, so an undo
// never deletes or writes through a link planted since.
#include "korvex/core/setup/undo.hpp"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <system_error>

#include "korvex/base/utf8.hpp"
#include "korvex/platform/files/text_file.hpp"
#include "korvex/core/setup/confine.hpp"
#include "korvex/core/setup/install_state.hpp"
#include "korvex/core/setup/journal.hpp"
#include "korvex/platform/files/files.hpp"
#include "setup/lines.hpp"
#include "setup/lock.hpp"
#include "setup/walk.hpp"

namespace files = korvex_platform::files;

namespace korvex_core::setup {

namespace fs = std::filesystem;
namespace wfiles = korvex_platform::files;

namespace {

constexpr std::string_view THE_FILE = "the file";
constexpr std::string_view NO_JOURNAL = "Korvex didn't set up `{}` (no journal), so there's nothing to undo";

// Where undo reaches the paths of a journal: from the game's folder the
// journal names, walked without following links; for a journal without one
// (or a path outside it), from the path's own folder, its last part never
// followed.
class UndoWalks {
 public:
  explicit UndoWalks(const Journal& journal) {
    if (journal.game.empty()) return;
    auto game = RootWalk::open(journal.game, native_path_rules());
    if (game) game_.emplace(std::move(*game));
  }

  RootWalk* walk_of(const fs::path& path) {
    if (game_ && game_->parts(path) && !game_->parts(path)->empty()) return &*game_;
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    auto held = own_.find(folder);
    if (held == own_.end()) {
      auto opened = RootWalk::open(folder, native_path_rules());
      if (!opened) return nullptr;
      held = own_.emplace(folder, std::move(*opened)).first;
    }
    return &held->second;
  }

  void forget() {
    if (game_) game_->forget();
    own_.clear();
  }

 private:
  std::optional<RootWalk> game_;
  std::map<fs::path, RootWalk> own_;
};

// Why a change couldn't be put back: the system's words, or the sentence of
// a link met on the way.
std::string why(const wfiles::ConfinedError& error) {
  if (error.kind == wfiles::ConfinedError::Kind::link) return wfiles::confined_error_text(error);
  return error.text;
}

// The folder holding `path` and its name there; none when a folder above it
// is gone (nothing below it is left to put back).
korvex::Result<std::optional<RootWalk::Holder>, std::string> holder_of(const fs::path& path, UndoWalks& walks) {
  RootWalk* walk = walks.walk_of(path);
  if (walk == nullptr) return std::optional<RootWalk::Holder>();  // its folder is gone
  auto holder = walk->holder(path);
  if (!holder) {
    if (holder.error().kind == wfiles::ConfinedError::Kind::missing) return std::optional<RootWalk::Holder>();
    return korvex::Err{why(holder.error())};
  }
  return std::optional<RootWalk::Holder>(*holder);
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
  if (auto moved = folder->move_over(temporary, name, wfiles::Flush::no); !moved) {
    (void)folder->remove_file(temporary);
    return korvex::Err{why(moved.error())};
  }
  return korvex::ok();
}

// Puts one change back; the error is why it couldn't be. A change whose
// step never finished (a file never written, a folder never made) puts
// nothing back.
korvex::Result<void, std::string> put_back(const Change& change, UndoWalks& walks) {
  const fs::path& path = std::visit([](const auto& c) -> const fs::path& { return c.path; }, change);
  auto holder = holder_of(path, walks);
  if (!holder) return korvex::Err{holder.error()};
  if (const auto* replaced = std::get_if<ReplacedFile>(&change)) {
    auto bytes = wfiles::read_whole(replaced->backup);
    if (!bytes) return korvex::Err{bytes.error()};
    if (!*holder) return korvex::Err{wfiles::os_error_text(2)};  // the file's folder is gone
    return write_back(**holder, *bytes);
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
  if (auto inner = folder->open(name)) inner->remove_all_stale_temporaries();
  walks.forget();
  auto again = holder_of(path, walks);
  if (!again || !*again) return korvex::ok();
  auto removed = (*again)->first->remove_folder((*again)->second);
  walks.forget();
  if (!removed) return korvex::Err{why(removed.error())};
  return korvex::ok();
}

korvex::Result<std::vector<std::string>, std::string> undo_locked(const fs::path& setup_folder, SetupLock& lock) {
  auto journal = read_journal(setup_folder / JOURNAL_FILE);
  if (!journal) return korvex::Err{journal.error()};
  std::vector<std::string> problems;
  {
    UndoWalks walks(*journal);
    for (auto change = journal->change.rbegin(); change != journal->change.rend(); ++change) {
      if (auto back = put_back(*change, walks); !back) problems.push_back(debug_text(*change) + ": " + back.error());
    }
  }
  if (problems.empty()) {
    lock.remove_folder();
  }
  return problems;
}

}  // namespace

korvex::Result<std::vector<std::string>, std::string> undo_journal(const fs::path& setup_folder) {
  std::error_code error;
  if (!fs::is_directory(setup_folder, error)) {
    // The journal's own reading error names what is missing.
    auto journal = read_journal(setup_folder / JOURNAL_FILE);
    return korvex::Err{journal ? std::string() : journal.error()};
  }
  auto lock = lock_setup_folder(setup_folder, wfiles::path_text(setup_folder.filename()));
  if (!lock) return korvex::Err{lock.error()};
  return undo_locked(setup_folder, *lock);
}

std::string no_journal_text(std::string_view router_id) { return fmt::format(NO_JOURNAL, router_id); }

korvex::Result<std::vector<std::string>, std::string> undo(std::string_view router_id, const fs::path& setup_root) {
  auto folder = router_setup_folder(setup_root, router_id);
  if (!folder) return korvex::Err{folder.error()};
  const auto no_journal = [&] { return korvex::Err{no_journal_text(router_id)}; };
  std::error_code error;
  if (!fs::is_directory(*folder, error)) return no_journal();
  auto lock = lock_setup_folder(*folder, router_id);
  if (!lock) return korvex::Err{lock.error()};
  if (!fs::exists(*folder / JOURNAL_FILE, error)) {
    // What a run left before its first record (a lock, a backup of a change
    // never recorded and so never made) undoes nothing.
    lock->remove_folder();
    return no_journal();
  }
  return undo_locked(*folder, *lock);
}

}  // namespace korvex_core::setup
