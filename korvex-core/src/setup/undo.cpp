// Undoing a setup from its journal. Files are put back whole (a backup copied
// over the game's file, a text file without the added line), so an undo that
// is stopped half-way leaves each file old or new, and running it again
// finishes it.
#include "korvex/core/setup/undo.hpp"

#include <fmt/format.h>

#include <system_error>

#include "korvex/core/files/text_file.hpp"
#include "korvex/core/setup/install_state.hpp"
#include "korvex/core/setup/journal.hpp"
#include "korvex/win/files.hpp"
#include "setup/lines.hpp"
#include "setup/lock.hpp"

namespace korvex_core::setup {

namespace fs = std::filesystem;
namespace wfiles = korvex_win::files;

namespace {

constexpr std::string_view NO_JOURNAL = "Korvex didn't set up `{}` (no journal), so there's nothing to undo";

// Puts one change back; the error is why it couldn't be.
korvex::Result<void, std::string> put_back(const Change& change) {
  if (const auto* created = std::get_if<CreatedFile>(&change)) return wfiles::remove(created->path);
  if (const auto* replaced = std::get_if<ReplacedFile>(&change)) {
    auto bytes = wfiles::read_whole(replaced->backup);
    if (!bytes) return korvex::Err{bytes.error()};
    return wfiles::write_whole(replaced->path, *bytes);
  }
  if (const auto* added = std::get_if<AddedLine>(&change)) {
    // A file that isn't there holds no line (its run ended before writing it).
    std::error_code missing;
    if (!fs::exists(fs::symlink_status(added->path, missing))) return korvex::ok();
    auto text = files::read_text_file_bare(added->path);
    if (!text) return korvex::Err{text.error()};
    return wfiles::write_whole(added->path, without_line(*text, added->line));
  }
  const fs::path& folder = std::get<CreatedDir>(change).path;
  std::error_code error;
  fs::remove(folder, error);
  std::error_code ignored;
  if (error && fs::exists(folder, ignored)) return korvex::Err{error.message()};
  return korvex::ok();
}

korvex::Result<std::vector<std::string>, std::string> undo_locked(const fs::path& setup_folder, SetupLock& lock) {
  auto journal = read_journal(setup_folder / JOURNAL_FILE);
  if (!journal) return korvex::Err{journal.error()};
  std::vector<std::string> problems;
  for (auto change = journal->change.rbegin(); change != journal->change.rend(); ++change) {
    if (auto back = put_back(*change); !back) problems.push_back(debug_text(*change) + ": " + back.error());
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
