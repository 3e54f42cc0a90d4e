// Running a setup recipe. A run first checks the requirements, takes the
// router's lock and reads (or begins) the journal; then it expands every
// step and checks where it writes and copies from, walking each copy source
// into a plan, before it changes anything; then it carries the steps out.
// Every path is reached part by part from its folder (the game's for what a
// step writes, the router's, program's, tools' or game's for what it copies)
// without following links, so a link or a junction anywhere on the way stops
// the run, before anything changes when it was there from the start.
// Changes that follow one another without a replaced file between them (a
// fresh copy of a whole kit) are recorded together in one journal rewrite
// before the first of them is made; a journal may so hold changes that were
// never made, which undo skips. A file written over is first written whole
// beside it under a temporary name, which the journal records before the
// file exists, then moved into place.
#include "korvex/core/setup/run.hpp"

#include <fmt/format.h>

#include <functional>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>

#include "korvex/base/file_names.hpp"
#include "korvex/base/utf8.hpp"
#include "korvex/platform/files/text_file.hpp"
#include "korvex/core/setup/install_state.hpp"
#include "korvex/core/setup/undo.hpp"
#include "korvex/records/text_rules.hpp"
#include "korvex/platform/files/confined_folder.hpp"
#include "korvex/platform/files/files.hpp"
#include "setup/folder.hpp"
#include "setup/lines.hpp"
#include "setup/trust.hpp"
#include "setup/walk.hpp"

namespace files = korvex_platform::files;

namespace korvex_core::setup {

namespace fs = std::filesystem;
namespace wfiles = korvex_platform::files;
namespace file_names = korvex_base::file_names;
using file_names::NameFault;
using wfiles::EntryKind;

// The folders a run walks: the game's, and each folder a copy may read from.
struct Walks {
  std::optional<RootWalk> game;
  std::vector<std::pair<fs::path, std::optional<RootWalk>>> sources;  // opened when first read from
};

namespace {

constexpr std::string_view INSTALL_FIRST = "install {} first";
constexpr std::string_view SOURCE_MISSING = "{} is missing (is Korvex fully built?)";
constexpr std::string_view COPY_FAILED = "copying to {}: {} (is the game running?)";
constexpr std::string_view WRITES_OUTSIDE =
    "setup step {}: {} lies outside the game's folder {}, and a recipe may only write inside it";
constexpr std::string_view COPIES_FROM_OUTSIDE =
    "setup step {}: {} lies outside the folders a recipe may copy from ({})";
constexpr std::string_view NO_SUCH_NAME =
    "setup step {}: {} has the name `{}`, which Windows can't give a file or a folder";
constexpr std::string_view SPECIAL_FILE = "setup step {}: {} is a device or a pipe, which a recipe may not copy";
constexpr std::string_view STEP_FAILED = "setup step {}: {}";
constexpr std::string_view THE_FILE = "the file";

template <class... A>
korvex::Err<std::string> fail(fmt::format_string<A...> form, A&&... args) {
  return korvex::Err{fmt::format(form, std::forward<A>(args)...)};
}

std::string text_of(const fs::path& path) { return wfiles::path_text(path); }

std::string source_folders_text(const Confinement& confinement) {
  std::vector<std::string> texts;
  for (const fs::path& folder : confinement.sources) texts.push_back(text_of(folder));
  return korvex_records::text::join(texts, ", ");
}

// A step's path expanded as any recipe path is, but with a device's name in
// its text ("{game}/CON") left to the name rule, which refuses it before the
// run changes anything, naming the step and the whole path; so does a name
// that came in through a variable. Nothing is opened before that rule ran.
korvex::Result<std::string, std::string> expand_step_path(const Placeholders& placeholders, std::string_view text,
                                                          const VarLookup& lookup) {
  return expand_argument(placeholders, text, lookup);
}

// A walk that met a link, or a folder it couldn't walk, stops the step.
korvex::Err<std::string> walk_failed(const RunState& run, const wfiles::ConfinedError& error) {
  return fail(STEP_FAILED, run.step, wfiles::confined_error_text(error));
}

// ---- where a run may write and copy from

// The first name below a folder that no file can have, by the one name rule.
std::optional<StepPathProblem> name_problem(std::size_t step, const fs::path& path,
                                            const std::vector<std::string>& below) {
  for (const std::string& name : below) {
    const NameFault fault = file_names::name_fault(name);
    if (fault == NameFault::none) continue;
    return StepPathProblem{StepPathProblem::Kind::name, fmt::format(NO_SUCH_NAME, step, text_of(path), name), name,
                           fault};
  }
  return std::nullopt;
}

StepPathProblem writes_outside(std::size_t step, const fs::path& to, const Confinement& confinement) {
  return {StepPathProblem::Kind::writes_outside,
          fmt::format(WRITES_OUTSIDE, step, text_of(to), text_of(confinement.game)),
          {},
          NameFault::none};
}

korvex::Result<void, std::string> check_writes(const fs::path& path, const RunState& run) {
  if (lies_inside(text_of(path), text_of(run.confinement.game), run.confinement.rules)) return korvex::ok();
  return fail(WRITES_OUTSIDE, run.step, text_of(path), text_of(run.confinement.game));
}

RootWalk& game_walk(RunState& run) { return *run.walks->game; }

// What stands where a step writes, every folder on the way walked from the
// game's folder: a link there, or on the way, stops the step.
korvex::Result<EntryKind, std::string> destination_kind(const fs::path& path, RunState& run) {
  if (auto inside = check_writes(path, run); !inside) return korvex::Err{inside.error()};
  auto kind = game_walk(run).kind(path);
  if (!kind) return walk_failed(run, kind.error());
  if (*kind == EntryKind::link) {
    return walk_failed(run, wfiles::ConfinedError{wfiles::ConfinedError::Kind::link, path, {}});
  }
  return *kind;
}

// The walk of the deepest folder a copy may read from that holds `source`.
korvex::Result<RootWalk*, std::string> source_walk(const fs::path& source, RunState& run) {
  std::pair<fs::path, std::optional<RootWalk>>* best = nullptr;
  std::size_t best_depth = 0;
  for (auto& entry : run.walks->sources) {
    auto below = parts_below(text_of(source), text_of(entry.first), run.confinement.rules);
    if (!below) continue;
    const std::size_t depth = std::distance(entry.first.begin(), entry.first.end());
    if (best == nullptr || depth > best_depth) {
      best = &entry;
      best_depth = depth;
    }
  }
  if (best == nullptr) {
    return fail(COPIES_FROM_OUTSIDE, run.step, text_of(source), source_folders_text(run.confinement));
  }
  if (!best->second) {
    auto opened = RootWalk::open(best->first, run.confinement.rules);
    if (!opened) return walk_failed(run, opened.error());
    best->second.emplace(std::move(*opened));
  }
  return &*best->second;
}

// ---- the plan of a copy

struct CopyOp {
  enum class Kind { folder, file } kind;
  fs::path source;
  fs::path destination;
  RootWalk* from = nullptr;  // the walk the source is read through
};

struct CopyPlanner {
  RunState& run;
  RootWalk& from;
  std::vector<CopyOp> ops;

  korvex::Result<void, std::string> refuse(const fs::path& path, EntryKind kind) const {
    if (kind == EntryKind::link) {
      return walk_failed(run, wfiles::ConfinedError{wfiles::ConfinedError::Kind::link, path, {}});
    }
    if (kind == EntryKind::other) return fail(SPECIAL_FILE, run.step, text_of(path));
    return korvex::ok();
  }

  korvex::Result<void, std::string> plan(const fs::path& source, EntryKind kind, const fs::path& destination) {
    auto there = destination_kind(destination, run);
    if (!there) return korvex::Err{there.error()};
    if (auto refused = refuse(source, kind); !refused) return refused;
    if (kind != EntryKind::folder) {
      ops.push_back({CopyOp::Kind::file, source, destination, &from});
      return korvex::ok();
    }
    ops.push_back({CopyOp::Kind::folder, source, destination, &from});
    auto folder = from.folder(source);
    if (!folder) return walk_failed(run, folder.error());
    auto entries = folder->list();
    if (!entries) return korvex::Err{files::path_error(source, entries.error().text)};
    for (const wfiles::FolderEntry& entry : *entries) {
      // A name in the source that no file can have in the game is refused
      // with the step, before anything changes.
      if (auto problem = name_problem(run.step, destination / entry.name, {text_of(entry.name)})) {
        return korvex::Err{std::move(problem->text)};
      }
      // What the listing says is asked again of the entry itself: on Windows
      // only opening it shows where it leads.
      EntryKind entry_kind = entry.kind;
      if (entry_kind == EntryKind::file) {
        auto own = folder->kind(entry.name);
        if (!own) continue;  // an entry that can't be read is skipped
        entry_kind = *own;
      }
      if (auto planned = plan(source / entry.name, entry_kind, destination / entry.name); !planned) return planned;
    }
    return korvex::ok();
  }
};

// The plan of a copy: none when the source isn't there.
korvex::Result<std::optional<std::vector<CopyOp>>, std::string> plan_copy(const fs::path& source,
                                                                          const fs::path& destination, RunState& run) {
  auto from = source_walk(source, run);
  if (!from) return korvex::Err{from.error()};
  auto kind = (*from)->kind(source);
  if (!kind) return walk_failed(run, kind.error());
  if (*kind == EntryKind::none) return std::optional<std::vector<CopyOp>>();
  CopyPlanner planner{run, **from, {}};
  if (auto planned = planner.plan(source, *kind, destination); !planned) return korvex::Err{planned.error()};
  return std::optional<std::vector<CopyOp>>(std::move(planner.ops));
}

// ---- changes

void before_change(const RunState& run) {
  if (run.before_change) run.before_change();
}

korvex::Result<void, std::string> record(RunState& run, std::vector<Change> changes) {
  if (changes.empty()) return korvex::ok();
  before_change(run);
  return record_changes(*run.setup, run.journal, changes);
}

korvex::Result<RootWalk::Holder, std::string> game_holder(const fs::path& path, RunState& run) {
  auto holder = game_walk(run).holder(path);
  if (!holder) return walk_failed(run, holder.error());
  return *holder;
}

korvex::Result<void, std::string> create_folder(const fs::path& folder, RunState& run) {
  auto holder = game_holder(folder, run);
  if (!holder) return korvex::Err{holder.error()};
  before_change(run);
  if (auto made = holder->first->make_folder(holder->second); !made) {
    if (made.error().kind == wfiles::ConfinedError::Kind::link) return walk_failed(run, made.error());
    return korvex::Err{files::path_error(folder, made.error().text)};
  }
  return korvex::ok();
}

// The folders above `path` (and `path` itself when `with_itself`) that don't
// exist, outermost first, as texts of the path; a link on the way stops it.
korvex::Result<std::vector<fs::path>, std::string> missing_folders(const fs::path& path, bool with_itself,
                                                                   RunState& run) {
  std::vector<fs::path> missing;
  fs::path folder = with_itself ? path : path.parent_path();
  while (!folder.empty()) {
    if (!lies_inside(text_of(folder), text_of(run.confinement.game), run.confinement.rules)) break;
    auto kind = destination_kind(folder, run);
    if (!kind) return korvex::Err{kind.error()};
    if (*kind != EntryKind::none) break;
    missing.insert(missing.begin(), folder);
    if (!folder.has_parent_path() || folder.parent_path() == folder) break;
    folder = folder.parent_path();
  }
  return missing;
}

korvex::Result<void, std::string> make_folders(const std::vector<fs::path>& folders, RunState& run) {
  for (const fs::path& folder : folders) {
    if (auto inside = check_writes(folder, run); !inside) return inside;
  }
  std::vector<Change> changes;
  for (const fs::path& folder : folders) changes.emplace_back(CreatedDir{folder});
  if (auto recorded = record(run, std::move(changes)); !recorded) return recorded;
  for (const fs::path& folder : folders) {
    if (auto made = create_folder(folder, run); !made) return made;
  }
  return korvex::ok();
}

// A copy source's bytes, read through its walk.
korvex::Result<std::string, std::string> read_source(const CopyOp& op, RunState& run) {
  auto holder = op.from->holder(op.source);
  if (!holder) return walk_failed(run, holder.error());
  auto bytes = holder->first->read(holder->second, UINT64_MAX);
  if (!bytes) {
    if (bytes.error().kind == wfiles::ConfinedError::Kind::link) return walk_failed(run, bytes.error());
    return korvex::Err{files::path_error(op.source, bytes.error().text)};
  }
  return std::move(**bytes);
}

korvex::Err<std::string> write_failed(const fs::path& destination, const wfiles::ConfinedError& error,
                                      const RunState& run) {
  if (error.kind == wfiles::ConfinedError::Kind::link) return walk_failed(run, error);
  return fail(COPY_FAILED, text_of(destination), error.text);
}

// A file that didn't exist, written whole in place: the journal names it
// already, so a cut write is undone with it.
korvex::Result<void, std::string> write_copy(const CopyOp& op, RunState& run) {
  auto bytes = read_source(op, run);
  if (!bytes) return korvex::Err{bytes.error()};
  auto holder = game_holder(op.destination, run);
  if (!holder) return korvex::Err{holder.error()};
  before_change(run);
  auto written = holder->first->write_new(holder->second, *bytes, wfiles::Flush::yes);
  if (!written) return write_failed(op.destination, written.error(), run);
  return korvex::ok();
}

// A file that exists, replaced by `bytes`: they are written whole under a
// temporary name beside it (recorded, with `changes`, before it exists),
// then moved over it.
korvex::Result<void, std::string> write_over(const fs::path& destination, std::string_view bytes,
                                             std::vector<Change> changes, RunState& run,
                                             const std::function<void()>& unrecorded = {}) {
  auto holder = game_holder(destination, run);
  if (!holder) return korvex::Err{holder.error()};
  const auto& [folder, name] = *holder;
  folder->remove_stale_temporaries(name);
  const fs::path temporary = wfiles::temporary_name(name);
  changes.emplace_back(CreatedFile{destination.parent_path() / temporary});
  if (auto recorded = record(run, std::move(changes)); !recorded) {
    if (unrecorded) unrecorded();
    return recorded;
  }
  before_change(run);
  auto written = folder->write_new(temporary, bytes, wfiles::Flush::yes);
  if (!written) return write_failed(destination, written.error(), run);
  before_change(run);
  if (auto moved = folder->move_over(temporary, name, wfiles::Flush::no); !moved) {
    (void)folder->remove_file(temporary);
    return write_failed(destination, moved.error(), run);
  }
  return korvex::ok();
}

// The system's words for a failed write, or the sentence of a link met.
std::string why(const wfiles::ConfinedError& error) {
  if (error.kind == wfiles::ConfinedError::Kind::link) return wfiles::confined_error_text(error);
  return error.text;
}

// Writes a backup whole and durably: beside its name first (what a cut-off
// run left there goes), then moved over it.
korvex::Result<void, std::string> keep_backup(const wfiles::ConfinedFolder& backups, const fs::path& name,
                                              std::string_view bytes) {
  backups.remove_stale_temporaries(name);
  const fs::path temporary = wfiles::temporary_name(name);
  if (auto written = backups.write_new(temporary, bytes, wfiles::Flush::yes); !written)
    return korvex::Err{why(written.error())};
  if (auto moved = backups.move_over(temporary, name, wfiles::Flush::yes); !moved) {
    (void)backups.remove_file(temporary);
    return korvex::Err{why(moved.error())};
  }
  return korvex::ok();
}

// A file copied over one that exists: nothing when both hold the same bytes;
// otherwise the old content is kept as a backup, the replacement recorded,
// and the new content written whole.
korvex::Result<void, std::string> replace_file(const CopyOp& op, RunState& run) {
  auto new_bytes = read_source(op, run);
  if (!new_bytes) return korvex::Err{new_bytes.error()};
  auto holder = game_holder(op.destination, run);
  if (!holder) return korvex::Err{holder.error()};
  auto old_bytes = holder->first->read(holder->second, UINT64_MAX);
  if (!old_bytes) {
    if (old_bytes.error().kind == wfiles::ConfinedError::Kind::link) return walk_failed(run, old_bytes.error());
    return korvex::Err{files::path_error(op.destination, old_bytes.error().text)};
  }
  if (*new_bytes == **old_bytes) return korvex::ok();
  auto backup = wfiles::join_name(run.setup_folder / BACKUPS_FOLDER,
                                  fmt::format("{}-{}", run.journal.change.size(), text_of(op.destination.filename())));
  if (!backup) return korvex::Err{backup.error()};
  // The router's own backups folder, reached from its opened setup folder.
  before_change(run);
  auto backups = backups_folder(*run.setup, true);
  if (!backups) return korvex::Err{backups.error()};
  before_change(run);
  if (auto kept = keep_backup(*backups, backup->filename(), **old_bytes); !kept) {
    return korvex::Err{files::path_error(op.destination, kept.error())};
  }
  // A backup of a change that isn't recorded, and so isn't made, goes again.
  return write_over(op.destination, *new_bytes, {ReplacedFile{op.destination, *backup}}, run,
                    [&] { (void)backups->remove_file(backup->filename()); });
}

// Carries a copy plan out. A run of creations (folders and files whose
// destination doesn't exist yet) is recorded at once before any of them is
// made.
korvex::Result<void, std::string> carry_out(const std::vector<CopyOp>& ops, RunState& run) {
  std::size_t i = 0;
  while (i < ops.size()) {
    std::vector<Change> changes;
    std::vector<std::pair<const CopyOp*, fs::path>> creations;  // the op, or none for a folder above the copy
    std::size_t j = i;
    for (; j < ops.size(); ++j) {
      const CopyOp& op = ops[j];
      auto there = destination_kind(op.destination, run);
      if (!there) return korvex::Err{there.error()};
      if (*there != EntryKind::none) break;
      if (j == 0) {
        // The first destination's missing folders above it come first.
        auto above = missing_folders(op.destination, false, run);
        if (!above) return korvex::Err{above.error()};
        for (const fs::path& folder : *above) {
          if (auto inside = check_writes(folder, run); !inside) return inside;
          changes.emplace_back(CreatedDir{folder});
          creations.emplace_back(nullptr, folder);
        }
      }
      if (op.kind == CopyOp::Kind::folder) {
        changes.emplace_back(CreatedDir{op.destination});
      } else {
        changes.emplace_back(CreatedFile{op.destination});
      }
      creations.emplace_back(&op, op.destination);
    }
    if (!creations.empty()) {
      if (auto recorded = record(run, std::move(changes)); !recorded) return recorded;
      for (const auto& [op, path] : creations) {
        auto made = op == nullptr || op->kind == CopyOp::Kind::folder ? create_folder(path, run) : write_copy(*op, run);
        if (!made) return made;
      }
      i = j;
      continue;
    }
    const CopyOp& op = ops[i++];
    if (op.kind == CopyOp::Kind::file) {
      if (i == 1) {
        if (auto made = make_parent_dirs(op.destination, run); !made) return made;
      }
      if (auto replaced = replace_file(op, run); !replaced) return replaced;
    }
  }
  return korvex::ok();
}

// ---- steps

struct PreparedStep {
  std::optional<std::string> unexpanded;  // why `to` or the copy source didn't expand; the step says so
  fs::path to;
  std::optional<fs::path> source;  // the expanded copy source, when it expands
  std::optional<std::vector<CopyOp>> plan;
};

korvex::Result<PreparedStep, std::string> prepare(const Step& step, const Placeholders& placeholders,
                                                  const VarLookup& lookup, RunState& run) {
  PreparedStep prepared;
  for (const std::optional<std::string>& text : {std::optional<std::string>(step.to), step.copy}) {
    if (!text) continue;
    if (auto missing = korvex_not_found(placeholders, *text)) {
      prepared.unexpanded = std::move(*missing);
      return prepared;
    }
  }
  auto to = expand_step_path(placeholders, step.to, lookup);
  if (!to) {
    prepared.unexpanded = std::move(to.error());
    return prepared;
  }
  prepared.to = wfiles::path_from_utf8(*to);
  if (auto problem = write_path_problem(run.step, prepared.to, run.confinement)) {
    return korvex::Err{std::move(problem->text)};
  }
  if (auto there = destination_kind(prepared.to, run); !there) return korvex::Err{there.error()};
  if (auto above = missing_folders(prepared.to, false, run); !above) return korvex::Err{above.error()};
  if (!step.copy) return prepared;
  auto source = expand_step_path(placeholders, *step.copy, lookup);
  if (!source) {
    prepared.unexpanded = std::move(source.error());
    return prepared;
  }
  prepared.source = wfiles::path_from_utf8(*source);
  if (auto problem = copy_source_problem(run.step, *prepared.source, run.confinement)) {
    return korvex::Err{std::move(problem->text)};
  }
  auto plan = plan_copy(*prepared.source, prepared.to, run);
  if (!plan) return korvex::Err{plan.error()};
  prepared.plan = std::move(*plan);
  return prepared;
}

korvex::Result<void, std::string> carry_out(const Step& step, const PreparedStep& prepared, RunState& run) {
  if (prepared.unexpanded) return korvex::Err{*prepared.unexpanded};
  if (step.copy) {
    if (!prepared.plan) return fail(SOURCE_MISSING, text_of(*prepared.source));
    return carry_out(*prepared.plan, run);
  }
  if (step.add_line) return add_line(prepared.to, *step.add_line, run);
  return korvex::ok();
}

}  // namespace

Confinement Confinement::of(const Placeholders& placeholders) {
  Confinement confinement;
  confinement.game = placeholders.game;
  for (const fs::path* folder : {&placeholders.router, &placeholders.korvex, &placeholders.tools, &placeholders.game}) {
    if (!folder->empty()) confinement.sources.push_back(*folder);
  }
  return confinement;
}

fs::path RunState::journal_path() const { return setup_folder / JOURNAL_FILE; }

std::optional<StepPathProblem> write_path_problem(std::size_t step, const fs::path& to,
                                                  const Confinement& confinement) {
  const std::string game = text_of(confinement.game);
  const auto below = written_parts_below(text_of(to), game, confinement.rules);
  if (!below) return writes_outside(step, to, confinement);
  if (auto problem = name_problem(step, to, *below)) return problem;
  // Every name below holds, so the path's own reading agrees.
  if (!lies_inside(text_of(to), game, confinement.rules)) return writes_outside(step, to, confinement);
  return std::nullopt;
}

std::optional<StepPathProblem> copy_source_problem(std::size_t step, const fs::path& source,
                                                   const Confinement& confinement) {
  // Below the deepest folder that holds it, as the run reads it.
  std::optional<std::vector<std::string>> best;
  for (const fs::path& folder : confinement.sources) {
    auto below = written_parts_below(text_of(source), text_of(folder), confinement.rules);
    if (below && (!best || below->size() < best->size())) best = std::move(below);
  }
  if (best) {
    if (auto problem = name_problem(step, source, *best)) return problem;
    for (const fs::path& folder : confinement.sources) {
      if (lies_inside(text_of(source), text_of(folder), confinement.rules)) return std::nullopt;
    }
  }
  return StepPathProblem{StepPathProblem::Kind::copies_from_outside,
                         fmt::format(COPIES_FROM_OUTSIDE, step, text_of(source), source_folders_text(confinement)),
                         {},
                         NameFault::none};
}

std::vector<StepPathProblem> recipe_path_problems(const Recipe& recipe, const Placeholders& placeholders,
                                                  const VarLookup& lookup) {
  const Confinement confinement = Confinement::of(placeholders);
  std::vector<StepPathProblem> problems;
  std::size_t number = 0;
  for (const Step& step : recipe.step) {
    ++number;
    bool unset = false;
    const VarLookup noting = [&](std::string_view name) {
      auto value = lookup(name);
      unset = unset || !value;
      return value;
    };
    const auto expanded = [&](std::string_view text) -> std::optional<korvex::Result<std::string, std::string>> {
      if (korvex_not_found(placeholders, text)) return std::nullopt;
      auto path = expand_step_path(placeholders, text, noting);
      if (!path && unset) return std::nullopt;
      return path;
    };
    const auto unexpanded = [&](const std::string& why) {
      return StepPathProblem{
          StepPathProblem::Kind::unexpanded, fmt::format(STEP_FAILED, number, why), {}, NameFault::none};
    };
    auto to = expanded(step.to);
    if (!to) continue;
    if (!*to) {
      problems.push_back(unexpanded(to->error()));
      continue;
    }
    if (auto problem = write_path_problem(number, wfiles::path_from_utf8(**to), confinement)) {
      problems.push_back(std::move(*problem));
      continue;
    }
    if (!step.copy) continue;
    auto source = expanded(*step.copy);
    if (!source) continue;
    if (!*source) {
      problems.push_back(unexpanded(source->error()));
    } else if (auto problem = copy_source_problem(number, wfiles::path_from_utf8(**source), confinement)) {
      problems.push_back(std::move(*problem));
    }
  }
  return problems;
}

korvex::Result<void, std::string> make_parent_dirs(const fs::path& path, RunState& run) {
  auto missing = missing_folders(path, false, run);
  if (!missing) return korvex::Err{missing.error()};
  return make_folders(*missing, run);
}

korvex::Result<void, std::string> copy_into(const fs::path& source, const fs::path& destination, RunState& run) {
  auto plan = plan_copy(source, destination, run);
  if (!plan) return korvex::Err{plan.error()};
  if (!*plan) return fail(SOURCE_MISSING, text_of(source));
  return carry_out(**plan, run);
}

korvex::Result<void, std::string> add_line(const fs::path& destination, std::string_view line, RunState& run) {
  auto there = destination_kind(destination, run);
  if (!there) return korvex::Err{there.error()};
  if (auto made = make_parent_dirs(destination, run); !made) return made;
  const bool is_new = *there == EntryKind::none;
  std::string text;
  if (!is_new) {
    auto holder = game_holder(destination, run);
    if (!holder) return korvex::Err{holder.error()};
    auto old = holder->first->read(holder->second, files::MAX_TEXT_FILE_BYTES);
    if (!old) {
      if (old.error().kind == wfiles::ConfinedError::Kind::link) return walk_failed(run, old.error());
      return korvex::Err{files::path_error(destination, old.error().text)};
    }
    if (!*old) {
      return korvex::Err{files::path_error(destination, files::bigger_than_text(THE_FILE, files::MAX_TEXT_FILE_BYTES))};
    }
    if (!korvex_base::utf8::is_valid(**old)) return korvex::Err{files::path_error(destination, files::NOT_UTF8)};
    text = std::move(**old);
  }
  if (has_line(text, line)) return korvex::ok();
  if (!text.empty() && !text.ends_with('\n')) text += LINE_BREAK;
  text += line;
  text += LINE_BREAK;
  if (!is_new) return write_over(destination, text, {AddedLine{destination, std::string(line)}}, run);
  if (auto recorded = record(run, {CreatedFile{destination}, AddedLine{destination, std::string(line)}}); !recorded) {
    return recorded;
  }
  auto holder = game_holder(destination, run);
  if (!holder) return korvex::Err{holder.error()};
  before_change(run);
  if (auto written = holder->first->write_new(holder->second, text, wfiles::Flush::yes); !written) {
    if (written.error().kind == wfiles::ConfinedError::Kind::link) return walk_failed(run, written.error());
    return korvex::Err{files::path_error(destination, written.error().text)};
  }
  return korvex::ok();
}

korvex::Result<Journal, std::string> run_recipe(std::string_view router_id, const Recipe& recipe,
                                                const Placeholders& placeholders, const VarLookup& lookup,
                                                const fs::path& setup_folder, const BeforeChange& before_change,
                                                std::vector<std::string>* notes) {
  if (!placeholders.game.empty() && is_broad_folder(placeholders.game)) {
    return fail(GAME_FOLDER_TOO_BROAD, router_id, text_of(placeholders.game));
  }
  const InstallState state = check_installed(recipe, placeholders, lookup);
  if (state.kind == InstallKind::missing) {
    std::vector<std::string> names;
    for (const MissingRequirement& missing : state.missing) names.push_back(missing.name);
    return fail(INSTALL_FIRST, korvex_records::text::join(names, ", "));
  }
  auto opened = SetupFolder::open(setup_folder, router_id, true);
  if (!opened) return korvex::Err{opened.error()};
  SetupFolder& setup = **opened;
  const auto journal_there = [&] {
    auto kind = setup.folder().kind(fs::path(JOURNAL_FILE));
    return !kind || *kind != EntryKind::none;  // what can't be looked at isn't taken for nothing
  };

  RunState run{{std::string(router_id), {}, {}},
               setup_folder,
               Confinement::of(placeholders),
               before_change,
               0,
               nullptr,
               &setup.folder()};
  const bool had_journal = journal_there();
  auto outcome = [&]() -> korvex::Result<void, std::string> {
    if (had_journal) {
      // Changes are only ever added to a journal undo can trust: one that
      // can't be is set aside first, and this run stops with the sentence;
      // one made in another game folder is kept, and this run stops too,
      // unless that folder is gone: then it is set aside, and this run goes
      // on with a new journal, as it does past one that doesn't read as a
      // journal at all.
      auto journal = trusted_journal(setup.folder(), router_id, placeholders.game, JournalUse::run, notes);
      if (!journal) return korvex::Err{journal.error()};
      run.journal = std::move(*journal);
    }
    run.journal.game = placeholders.game;
    run.walks = std::make_shared<Walks>();
    if (!recipe.step.empty() && !placeholders.game.empty()) {
      auto game = RootWalk::open(placeholders.game, run.confinement.rules);
      if (!game) return korvex::Err{wfiles::confined_error_text(game.error())};
      run.walks->game.emplace(std::move(*game));
    }
    for (const fs::path& folder : run.confinement.sources) run.walks->sources.emplace_back(folder, std::nullopt);
    std::vector<PreparedStep> prepared;
    for (const Step& step : recipe.step) {
      ++run.step;
      auto one = prepare(step, placeholders, lookup, run);
      if (!one) return korvex::Err{one.error()};
      prepared.push_back(std::move(*one));
    }
    for (std::size_t i = 0; i < recipe.step.size(); ++i) {
      run.step = i + 1;
      if (auto done = carry_out(recipe.step[i], prepared[i], run); !done) return done;
    }
    return korvex::ok();
  }();
  run.walks.reset();
  if (!had_journal && !journal_there()) setup.forget_folder();
  if (!outcome) return korvex::Err{outcome.error()};
  return std::move(run.journal);
}

}  // namespace korvex_core::setup
