// Running a setup recipe. A run first checks the requirements, takes the
// router's lock and reads (or begins) the journal; then it expands every
// step and checks where it writes and copies from, walking each copy source
// into a plan, before it changes anything; then it carries the steps out.
// Changes that follow one another without a replaced file between them (a
// fresh copy of a whole kit) are recorded together in one journal rewrite
// before the first of them is made; a journal may so hold changes that were
// never made, which undo skips.
#include "korvex/core/setup/run.hpp"

#include <fmt/format.h>

#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "korvex/core/files/text_file.hpp"
#include "korvex/core/setup/install_state.hpp"
#include "korvex/records/text_rules.hpp"
#include "setup/lines.hpp"
#include "setup/lock.hpp"
#include "korvex/win/files.hpp"

namespace korvex_core::setup {

namespace fs = std::filesystem;
namespace wfiles = korvex_win::files;

namespace {

constexpr std::string_view INSTALL_FIRST = "install {} first";
constexpr std::string_view SOURCE_MISSING = "{} is missing (is Korvex fully built?)";
constexpr std::string_view COPY_FAILED = "copying to {}: {} (is the game running?)";
constexpr std::string_view WRITES_OUTSIDE =
    "setup step {}: {} lies outside the game's folder {}, and a recipe may only write inside it";
constexpr std::string_view COPIES_FROM_OUTSIDE =
    "setup step {}: {} lies outside the folders a recipe may copy from ({})";
constexpr std::string_view LINK_OUTSIDE =
    "setup step {}: {} is a link that leads outside the folders a recipe may copy from ({})";
constexpr std::string_view SPECIAL_FILE = "setup step {}: {} is a device or a pipe, which a recipe may not copy";
constexpr std::string_view BACKUPS_FOLDER = "backups";

template <class... A>
korvex::Err<std::string> fail(fmt::format_string<A...> form, A&&... args) {
  return korvex::Err{fmt::format(form, std::forward<A>(args)...)};
}

std::string text_of(const fs::path& path) { return wfiles::path_text(path); }

bool path_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

std::string source_folders_text(const Confinement& confinement) {
  std::vector<std::string> texts;
  for (const fs::path& folder : confinement.sources) texts.push_back(text_of(folder));
  return korvex_records::text::join(texts, ", ");
}

// ---- where a run may write and copy from

korvex::Result<void, std::string> check_writes(const fs::path& path, const RunState& run) {
  if (lies_inside(text_of(path), text_of(run.confinement.game), run.confinement.rules)) return korvex::ok();
  return fail(WRITES_OUTSIDE, run.step, text_of(path), text_of(run.confinement.game));
}

bool inside_any(const fs::path& path, const std::vector<fs::path>& folders, PathRules rules) {
  for (const fs::path& folder : folders) {
    if (lies_inside(text_of(path), text_of(folder), rules)) return true;
  }
  return false;
}

// The folders a copy may read from, with every link in them followed.
std::vector<fs::path> real_source_folders(const Confinement& confinement) {
  std::vector<fs::path> folders;
  for (const fs::path& folder : confinement.sources) {
    std::error_code error;
    fs::path real = fs::weakly_canonical(folder, error);
    folders.push_back(error ? folder : real);
  }
  return folders;
}

// ---- the plan of a copy

struct CopyOp {
  enum class Kind { folder, file, list_error } kind;
  fs::path source;
  fs::path destination;
  std::string error;  // list_error: why the folder couldn't be listed
};

struct CopyPlanner {
  const RunState& run;
  std::vector<fs::path> real_sources;
  std::set<fs::path> seen_folders;  // real folders already planned (so cycles end)
  std::vector<CopyOp> ops;

  korvex::Result<void, std::string> refuse_special(const fs::path& path, fs::file_type type) const {
    if (type == fs::file_type::block || type == fs::file_type::character || type == fs::file_type::fifo ||
        type == fs::file_type::socket || type == fs::file_type::unknown) {
      return fail(SPECIAL_FILE, run.step, text_of(path));
    }
    return korvex::ok();
  }

  korvex::Result<void, std::string> check_real(const fs::path& path) const {
    std::error_code error;
    const fs::path real = fs::canonical(path, error);
    if (!error && !inside_any(real, real_sources, run.confinement.rules)) {
      return fail(LINK_OUTSIDE, run.step, text_of(path), source_folders_text(run.confinement));
    }
    return korvex::ok();
  }

  korvex::Result<void, std::string> plan(const fs::path& source, const fs::path& destination) {
    if (auto inside = check_writes(destination, run); !inside) return inside;
    std::error_code error;
    const fs::file_status status = fs::status(source, error);
    if (error) return korvex::ok();  // an entry that can't be read is skipped
    if (auto special = refuse_special(source, status.type()); !special) return special;
    if (status.type() != fs::file_type::directory) {
      ops.push_back({CopyOp::Kind::file, source, destination, {}});
      return korvex::ok();
    }
    const fs::path real = fs::canonical(source, error);
    if (!error && !seen_folders.insert(real).second) return korvex::ok();
    ops.push_back({CopyOp::Kind::folder, source, destination, {}});
    fs::directory_iterator entries(source, error);
    if (error) {
      ops.push_back({CopyOp::Kind::list_error, source, destination, error.message()});
      return korvex::ok();
    }
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
      if (error) break;
      const fs::directory_entry& entry = *entries;
      std::error_code entry_error;
      const fs::file_status own = entry.symlink_status(entry_error);
      if (entry_error) continue;
      if (fs::is_symlink(own)) {
        if (auto leads = check_real(entry.path()); !leads) return leads;
      }
      if (auto planned = plan(entry.path(), destination / entry.path().filename()); !planned) return planned;
    }
    return korvex::ok();
  }
};

korvex::Result<std::vector<CopyOp>, std::string> plan_copy(const fs::path& source, const fs::path& destination,
                                                           const RunState& run) {
  if (!inside_any(source, run.confinement.sources, run.confinement.rules)) {
    return fail(COPIES_FROM_OUTSIDE, run.step, text_of(source), source_folders_text(run.confinement));
  }
  CopyPlanner planner{run, real_source_folders(run.confinement), {}, {}};
  if (auto leads = planner.check_real(source); !leads) return korvex::Err{leads.error()};
  if (auto planned = planner.plan(source, destination); !planned) return korvex::Err{planned.error()};
  return std::move(planner.ops);
}

// ---- changes

void before_change(const RunState& run) {
  if (run.before_change) run.before_change();
}

korvex::Result<void, std::string> record(RunState& run, std::vector<Change> changes) {
  if (changes.empty()) return korvex::ok();
  before_change(run);
  return record_changes(run.journal_path(), run.journal, changes);
}

korvex::Result<void, std::string> create_folder(const fs::path& folder, const RunState& run) {
  before_change(run);
  std::error_code error;
  fs::create_directory(folder, error);
  if (error) return korvex::Err{files::path_error(folder, error.message())};
  return korvex::ok();
}

// The folders above `path` (and `path` itself when `with_itself`) that don't
// exist, outermost first.
std::vector<fs::path> missing_folders(const fs::path& path, bool with_itself) {
  std::vector<fs::path> missing;
  fs::path folder = with_itself ? path : path.parent_path();
  while (!folder.empty() && !path_exists(folder)) {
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

korvex::Result<std::string, std::string> read_bytes(const fs::path& path) {
  auto bytes = wfiles::read_whole(path);
  if (!bytes) return korvex::Err{files::path_error(path, bytes.error())};
  return bytes;
}

korvex::Result<void, std::string> write_copy(const fs::path& source, const fs::path& destination, RunState& run) {
  auto bytes = read_bytes(source);
  if (!bytes) return korvex::Err{bytes.error()};
  before_change(run);
  auto written = wfiles::write_whole(destination, *bytes);
  if (!written) return fail(COPY_FAILED, text_of(destination), written.error());
  return korvex::ok();
}

// A file copied over one that exists: nothing when both hold the same bytes;
// otherwise the old content is kept as a backup, the replacement recorded,
// and the new content written whole.
korvex::Result<void, std::string> replace_file(const fs::path& source, const fs::path& destination, RunState& run) {
  auto new_bytes = read_bytes(source);
  if (!new_bytes) return korvex::Err{new_bytes.error()};
  auto old_bytes = read_bytes(destination);
  if (!old_bytes) return korvex::Err{old_bytes.error()};
  if (*new_bytes == *old_bytes) return korvex::ok();
  const fs::path backups = run.setup_folder / BACKUPS_FOLDER;
  auto backup =
      wfiles::join_name(backups, fmt::format("{}-{}", run.journal.change.size(), text_of(destination.filename())));
  if (!backup) return korvex::Err{backup.error()};
  std::error_code error;
  before_change(run);
  fs::create_directories(backups, error);
  if (error) return korvex::Err{error.message()};
  before_change(run);
  if (auto kept = wfiles::write_whole_durable(*backup, *old_bytes); !kept) {
    return korvex::Err{files::path_error(destination, kept.error())};
  }
  if (auto recorded = record(run, {ReplacedFile{destination, *backup}}); !recorded) {
    (void)wfiles::remove(*backup);  // a backup of a change that isn't recorded, and so isn't made
    return recorded;
  }
  before_change(run);
  auto written = wfiles::write_whole(destination, *new_bytes);
  if (!written) return fail(COPY_FAILED, text_of(destination), written.error());
  return korvex::ok();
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
      if (op.kind == CopyOp::Kind::list_error || path_exists(op.destination)) break;
      if (j == 0) {
        // The first destination's missing folders above it come first.
        for (const fs::path& folder : missing_folders(op.destination, false)) {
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
        auto made = op == nullptr || op->kind == CopyOp::Kind::folder ? create_folder(path, run)
                                                                      : write_copy(op->source, path, run);
        if (!made) return made;
      }
      i = j;
      continue;
    }
    const CopyOp& op = ops[i++];
    if (op.kind == CopyOp::Kind::list_error) return korvex::Err{files::path_error(op.source, op.error)};
    if (op.kind == CopyOp::Kind::file) {
      if (i == 1) {
        if (auto made = make_parent_dirs(op.destination, run); !made) return made;
      }
      if (auto replaced = replace_file(op.source, op.destination, run); !replaced) return replaced;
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
  auto to = expand_placeholders(placeholders, step.to, lookup);
  if (!to) {
    prepared.unexpanded = std::move(to.error());
    return prepared;
  }
  prepared.to = wfiles::path_from_utf8(*to);
  if (auto inside = check_writes(prepared.to, run); !inside) return korvex::Err{inside.error()};
  for (const fs::path& folder : missing_folders(prepared.to, false)) {
    if (auto inside = check_writes(folder, run); !inside) return korvex::Err{inside.error()};
  }
  if (!step.copy) return prepared;
  auto source = expand_placeholders(placeholders, *step.copy, lookup);
  if (!source) {
    prepared.unexpanded = std::move(source.error());
    return prepared;
  }
  prepared.source = wfiles::path_from_utf8(*source);
  if (!path_exists(*prepared.source)) return prepared;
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

korvex::Result<void, std::string> make_parent_dirs(const fs::path& path, RunState& run) {
  return make_folders(missing_folders(path, false), run);
}

korvex::Result<void, std::string> copy_into(const fs::path& source, const fs::path& destination, RunState& run) {
  auto plan = plan_copy(source, destination, run);
  if (!plan) return korvex::Err{plan.error()};
  return carry_out(*plan, run);
}

korvex::Result<void, std::string> add_line(const fs::path& destination, std::string_view line, RunState& run) {
  if (auto inside = check_writes(destination, run); !inside) return inside;
  if (auto made = make_parent_dirs(destination, run); !made) return made;
  const bool is_new = !path_exists(destination);
  std::string text;
  if (!is_new) {
    auto old = files::read_text_file(destination);
    if (!old) return korvex::Err{old.error()};
    text = std::move(*old);
  }
  if (has_line(text, line)) return korvex::ok();
  std::vector<Change> changes;
  if (is_new) changes.emplace_back(CreatedFile{destination});
  changes.emplace_back(AddedLine{destination, std::string(line)});
  if (auto recorded = record(run, std::move(changes)); !recorded) return recorded;
  if (!text.empty() && !text.ends_with('\n')) text += LINE_BREAK;
  text += line;
  text += LINE_BREAK;
  before_change(run);
  if (auto written = wfiles::write_whole(destination, text); !written) {
    return korvex::Err{files::path_error(destination, written.error())};
  }
  return korvex::ok();
}

korvex::Result<Journal, std::string> run_recipe(std::string_view router_id, const Recipe& recipe,
                                                const Placeholders& placeholders, const VarLookup& lookup,
                                                const fs::path& setup_folder, const BeforeChange& before_change) {
  const InstallState state = check_installed(recipe, placeholders, lookup);
  if (state.kind == InstallKind::missing) {
    std::vector<std::string> names;
    for (const MissingRequirement& missing : state.missing) names.push_back(missing.name);
    return fail(INSTALL_FIRST, korvex_records::text::join(names, ", "));
  }
  auto lock = lock_setup_folder(setup_folder, router_id);
  if (!lock) return korvex::Err{lock.error()};

  RunState run{{std::string(router_id), {}}, setup_folder, Confinement::of(placeholders), before_change, 0};
  const bool had_journal = path_exists(run.journal_path());
  auto outcome = [&]() -> korvex::Result<void, std::string> {
    if (had_journal) {
      auto journal = read_journal(run.journal_path());
      if (!journal) return korvex::Err{journal.error()};
      run.journal = std::move(*journal);
    }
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
  if (!had_journal && !path_exists(run.journal_path())) lock->forget_folder();
  if (!outcome) return korvex::Err{outcome.error()};
  return std::move(run.journal);
}

}  // namespace korvex_core::setup
