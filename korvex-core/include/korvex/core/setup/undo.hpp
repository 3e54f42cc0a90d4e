// Undoing a setup: the router's journal walked from its newest change to its
// oldest, each change put back; a change that can't be put back is a problem,
// and the undo goes on with the next. Without problems the router's setup
// folder (journal, backups) is removed; with problems it stays as it was, so
// that the undo can be run again.
//
//   auto problems = undo("alpha", *setup_dir());   // error: no journal, or it doesn't read
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/result.hpp"

namespace korvex_core::setup {

// The problems, each "{change in its debug form}: {why}", in the order they
// arose; empty when everything was undone. Error: "Korvex didn't set up `{}`
// (no journal), so there's nothing to undo" (a folder left without a journal
// by a run that ended before its first record is removed first), the router
// id that can't name a folder, or undo_journal's errors.
korvex::Result<std::vector<std::string>, std::string> undo(std::string_view router_id,
                                                           const std::filesystem::path& setup_root);

// "Korvex didn't set up `{}` (no journal), so there's nothing to undo".
std::string no_journal_text(std::string_view router_id);

// Undoes the journal of a router's setup folder. Errors: the journal's
// reading error, or that another run or undo holds the folder.
korvex::Result<std::vector<std::string>, std::string> undo_journal(const std::filesystem::path& setup_folder);

}  // namespace korvex_core::setup
