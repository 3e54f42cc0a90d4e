// Running a router's setup recipe on the player's game folder, with every
// change recorded in the router's journal before it is made and every
// replaced file backed up first, so that undo can put the folder back.
//
//   auto journal = run_recipe("alpha", recipe, placeholders, process_variable, root / "alpha");
//
// Recipes come from routers anyone can publish, so a game's folder that no
// game's own can be (a drive's root, the user's home or a folder holding it)
// is refused with GAME_FOLDER_TOO_BROAD (undo.hpp), judged on the text of
// the folder given (setup_router gives the real path of the folder it
// finds, so that a link can't lead past the rule), and before the run
// changes anything every path a step writes must lie inside the game's
// folder and every copy source inside the router's, the program's, the
// tools' or the game's folder, each under names a Windows file can have.
// Those folders are walked part by part without following links: a link or a
// junction where a step writes, on the way there, or in a copy source stops
// the run with a sentence naming it, and a copy source holds no device or
// pipe. Every file a run creates, the temporary file a replaced file is first
// written to included, is in the journal before it
// exists. One run or undo of a router at a time: the router's setup folder
// holds a lock while one goes on. The setup folder is opened once, without
// following a link, and its lock, journal and backups are reached from the
// opened folder. A run adds to an existing journal only when undo could
// trust it (its paths in this game's folder, its backups plain files of the
// router's own backups folder with no other name); one that can't be trusted
// is set aside with its backups, and the run stops with the sentence that
// says so before it changes anything. A sound journal of an earlier setup in
// another game folder (a game moved since) is kept, and the run stops with
// RUN_ELSEWHERE (undo.hpp): one journal holds the changes of one folder. Once
// that folder is gone, nothing of the journal can be undone: it is set aside
// with its backups, GONE_SET_ASIDE's sentence is told in `notes`, and the run
// goes on with a new journal; so is one that doesn't read as a journal (not
// UTF-8, empty, not a journal's TOML), with JOURNAL_SET_ASIDE's sentence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/base/file_names.hpp"
#include "korvex/core/setup/confine.hpp"
#include "korvex/core/setup/env_vars.hpp"
#include "korvex/core/setup/journal.hpp"
#include "korvex/core/setup/placeholders.hpp"
#include "korvex/core/manifest/recipe.hpp"
#include "korvex/result.hpp"

namespace korvex_platform::files {
class ConfinedFolder;
}

namespace korvex_core::setup {

// Called before every change a run makes to a file or a folder, the journal's
// own rewrites included; tests stop the process there or make writes fail.
using BeforeChange = std::function<void()>;

// Where one run may write (the game's folder) and copy from.
struct Confinement {
  std::filesystem::path game;
  std::vector<std::filesystem::path> sources;  // router, program, tools and game folders; empty ones left out
  PathRules rules = native_path_rules();

  static Confinement of(const Placeholders& placeholders);
};

// The folders a run walks without following links (its own business).
struct Walks;

// What a run carries from change to change.
struct RunState {
  Journal journal;
  std::filesystem::path setup_folder;  // the router's: journal.toml and backups
  Confinement confinement;
  BeforeChange before_change;
  std::size_t step = 0;  // the recipe step being run, numbered from 1, for messages
  std::shared_ptr<Walks> walks;
  // The router's setup folder as the run opened it: the journal and the
  // backups are written through it, never by its path.
  const korvex_platform::files::ConfinedFolder* setup = nullptr;

  std::filesystem::path journal_path() const;
};

korvex::Result<Journal, std::string> run_recipe(std::string_view router_id, const Recipe& recipe,
                                                const Placeholders& placeholders, const VarLookup& lookup,
                                                const std::filesystem::path& setup_folder,
                                                const BeforeChange& before_change = {},
                                                std::vector<std::string>* notes = nullptr);

// A step's path that the path rule below refuses: the sentence a run stops
// with, and what kind of fault it is, for a check that says how to mend it.
struct StepPathProblem {
  enum class Kind : std::uint8_t {
    writes_outside,       // `to` lies outside the game's folder
    copies_from_outside,  // `copy` lies outside the folders a recipe may copy from
    name,                 // a name below them no Windows file can have (`name`, `fault`)
    unexpanded,           // the text doesn't expand (a network path, a `%` never closed)
  };
  Kind kind = Kind::unexpanded;
  std::string text;
  std::string name;  // the name refused, as the path spells it
  korvex_base::file_names::NameFault fault = korvex_base::file_names::NameFault::none;
  bool operator==(const StepPathProblem&) const = default;
};

// The path rule of a step, judged on the text of its expanded paths before
// anything is opened: what it writes (`to`) lies inside the game's folder, and
// every name below that folder, as the text spells it, is one a Windows file
// can have by the one name rule (korvex_base::file_names: no < > : " | ? * or
// control character, as in a "<Project>" left to fill in; no dot or blank at
// its end, which Windows drops; no device's name such as CON or aux.txt);
// what it copies lies inside one of the folders a recipe may copy from, under
// names of the same kind, and so does every name a copied folder holds. The
// problem a run stops with, naming the step by its number and the whole path
// ("setup step 2: C:\Games\X/CON has the name `CON`, which Windows can't
// give a file or a folder"); none when the step holds.
std::optional<StepPathProblem> write_path_problem(std::size_t step, const std::filesystem::path& to,
                                                  const Confinement& confinement);
std::optional<StepPathProblem> copy_source_problem(std::size_t step, const std::filesystem::path& source,
                                                   const Confinement& confinement);

// The same rule over a whole recipe without running it (`router check`): each
// step's paths expanded with `placeholders` and judged as a run judges them,
// with the texts a run stops with, in step order. An expansion a run refuses
// (a network path, a `%` never closed) is a problem too; a step whose text uses
// a variable that isn't set on this PC, or {korvex} while Korvex's folder
// wasn't found, is left to the run, which says so on the PC that runs it.
std::vector<StepPathProblem> recipe_path_problems(const Recipe& recipe, const Placeholders& placeholders,
                                                  const VarLookup& lookup);

// Creates the missing folders above `path`, outermost first, each recorded as
// CreatedDir before it is made.
korvex::Result<void, std::string> make_parent_dirs(const std::filesystem::path& path, RunState& run);

// Copies a file or a folder (with everything in it) to `destination`.
korvex::Result<void, std::string> copy_into(const std::filesystem::path& source,
                                            const std::filesystem::path& destination, RunState& run);

// Adds `line` to the text file `destination` unless a line equal to it
// (white space at both ends ignored) is there already.
korvex::Result<void, std::string> add_line(const std::filesystem::path& destination, std::string_view line,
                                           RunState& run);

}  // namespace korvex_core::setup
