// Carrying out an install's plan: the journal with every file's digest, the
// files in the way set aside, the folders that make way unmade and those the
// new files need made, each file written under its temporary name and moved
// into place, the record, the old copies deleted. Each change to a file is
// counted in the tally just after it is made (a temporary file just after it
// is made, before its bytes are written), so that settling takes a cut-off
// install back by what it did and touches no name it hadn't made yet or had
// let go of.
#include "content/install_items.hpp"

#include <optional>
#include <system_error>

#include "content/install_plan.hpp"
#include "content/journal.hpp"
#include "content/own_folders.hpp"
#include "content/rooted_folders.hpp"
#include "content/stamps.hpp"
#include "content/take_out.hpp"
#include "korvex/base/parallel.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/files/text_file.hpp"

namespace korvex_content::content {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
using korvex_platform::files::path_error;

namespace {

// Hashing is spread over the cores only for batches worth a thread each.
constexpr std::size_t DIGEST_BYTES_PER_WORKER = std::size_t{8} << 20;
// What the tally gains for each change counted.
constexpr std::string_view TALLY_MARK = "+";

// A failure at the temporary name told as one at the file's own, but for
// something found standing at a name, which is told where it stands.
files::ConfinedError at_own_name(files::ConfinedError error, const fs::path& path) {
  if (error.kind == files::ConfinedError::Kind::exists || error.kind == files::ConfinedError::Kind::link) return error;
  error.path = path;
  return error;
}

// What an install changed so far, so that a failure can take it back.
struct Done {
  std::vector<PendingAside> asides;
  std::vector<fs::path> unmade;       // innermost first
  std::vector<fs::path> folders;      // made, outermost first
  std::vector<fs::path> temporaries;  // made (those moved into place too)
  std::vector<fs::path> files;        // moved into place
};

// Takes back what an install did before it failed; the journal goes when
// everything is back as it was (else the next operation, or a reader that
// shows the packages, settles it). Only names the install holds are acted
// on: a temporary name it moved into place is let go of, and a file set
// aside comes back only where nothing stands.
void take_back(const fs::path& record, RootedFolders& folders, const Done& done) {
  bool whole = true;
  for (const fs::path& path : done.files) {
    auto holder = folders.holder_of(path);
    whole = whole && holder && holder->first->remove_file(holder->second);
  }
  // The files are moved into place in the order they were made.
  for (std::size_t i = done.files.size(); i < done.temporaries.size(); ++i) {
    auto holder = folders.holder_of(done.temporaries[i]);
    whole = whole && holder && holder->first->remove_file(holder->second);
  }
  folders.forget();
  for (auto folder = done.folders.rbegin(); folder != done.folders.rend(); ++folder) {
    auto holder = folders.holder_of(*folder);
    whole = whole && holder && holder->first->remove_folder(holder->second);
    folders.forget();
  }
  for (auto folder = done.unmade.rbegin(); folder != done.unmade.rend(); ++folder) {
    auto holder = folders.holder_of(*folder);
    whole = whole && holder && holder->first->make_folder(holder->second);
  }
  for (const PendingAside& aside : done.asides) whole = whole && folders.move_new(aside.aside, aside.path);
  folders.forget();
  if (whole) (void)finish(record);
}

// The install's changes, in the order the journal tells.
class InstallRun {
 public:
  InstallRun(const ContentDirs& dirs, RootedFolders& folders, InstallPlanned& planned,
             const std::vector<std::string>& digests, const BeforeChange& before_change)
      : dirs_(dirs),
        folders_(folders),
        planned_(planned),
        pending_(planned.pending),
        digests_(digests),
        before_change_(before_change) {}

  korvex::Result<void, std::string> run(std::vector<Installed>& entries, MessageLines& lines) {
    before(before_change_);
    auto begun = begin_install(dirs_.record, pending_);
    if (!begun) return korvex::Err{std::move(begun).error()};
    tally_.emplace(std::move(*begun));
    for (auto step : {&InstallRun::set_aside, &InstallRun::unmake, &InstallRun::make_folders,
                      &InstallRun::write_temporaries, &InstallRun::move_into_place}) {
      if (auto done = (this->*step)(); !done) return fail(std::move(done).error());
    }
    entries.push_back(std::move(planned_.entry));
    before(before_change_);
    if (auto written = write_installed(entries, dirs_.record); !written) return fail(written.error());
    drop_old_copies();
    tally_.reset();
    prune_emptied(lines);
    if (auto linked = write_stamps(dirs_.record, entries.back().id, stamped_)) lines.push_back(std::move(*linked));
    before(before_change_);
    if (auto finished = finish(dirs_.record); !finished) return korvex::Err{finished.error()};
    return korvex::ok();
  }

 private:
  korvex::Err<std::string> fail(std::string why) {
    tally_.reset();  // (Windows removes no file that is open)
    take_back(dirs_.record, folders_, done_);
    return korvex::Err{std::move(why)};
  }

  korvex::Result<void, std::string> count() {
    if (auto counted = tally_->append(TALLY_MARK); !counted) return korvex::Err{own_place_error(counted.error())};
    return korvex::ok();
  }

  // Each file in the way set aside, counted.
  korvex::Result<void, std::string> set_aside() {
    for (const PendingAside& aside : pending_.aside) {
      before(before_change_);
      if (auto moved = folders_.move_new(aside.path, aside.aside); !moved) return confined_failure(moved.error());
      done_.asides.push_back(aside);
      if (auto counted = count(); !counted) return counted;
    }
    return korvex::ok();
  }

  // The folders of the replaced version where a new file goes, emptied by
  // the asides, removed innermost first (none of them held: Windows removes
  // no folder that is).
  korvex::Result<void, std::string> unmake() {
    folders_.forget();
    for (auto folder = pending_.unmade.rbegin(); folder != pending_.unmade.rend(); ++folder) {
      before(before_change_);
      auto holder = folders_.holder_of(*folder);
      if (!holder) return confined_failure(holder.error());
      auto removed = holder->first->remove_folder(holder->second);
      folders_.forget();
      if (!removed) return confined_failure(removed.error());
      done_.unmade.push_back(*folder);
    }
    return korvex::ok();
  }

  korvex::Result<void, std::string> make_folders() {
    for (const fs::path& root : planned_.missing_roots) {
      std::error_code error;
      fs::create_directories(root, error);
      if (error) return korvex::Err{path_error(root, error.message())};
    }
    for (const fs::path& folder : pending_.folders) {
      before(before_change_);
      auto holder = folders_.holder_of(folder);
      if (!holder) return confined_failure(holder.error());
      if (auto made = holder->first->make_folder(holder->second); !made) return confined_failure(made.error());
      done_.folders.push_back(folder);
    }
    return korvex::ok();
  }

  // Each file made under its temporary name and counted, then written
  // without waiting for the disk: the journal names every file, and the
  // record, written durably after them all, is what makes them count.
  korvex::Result<void, std::string> write_temporaries() {
    const std::vector<Write>& writes = planned_.writes;
    for (std::size_t i = 0; i < writes.size(); ++i) {
      const Write& write = writes[i];
      const fs::path& temporary = pending_.file[i].temporary;
      before(before_change_);
      auto holder = folders_.holder_of(write.path);
      if (!holder) return confined_failure(holder.error());
      auto made = holder->first->make_appended(temporary.filename());
      if (!made) return confined_failure(at_own_name(made.error(), write.path));
      done_.temporaries.push_back(temporary);
      if (auto counted = count(); !counted) return counted;
      if (auto written = made->append(write.bytes); !written)
        return confined_failure(at_own_name(written.error(), write.path));
    }
    return korvex::ok();
  }

  // Each file moved into place, counted, and its stamp as it stands there (a
  // move may change it) kept for the record's entry.
  korvex::Result<void, std::string> move_into_place() {
    const std::vector<Write>& writes = planned_.writes;
    stamped_.reserve(writes.size());
    for (std::size_t i = 0; i < writes.size(); ++i) {
      const Write& write = writes[i];
      before(before_change_);
      auto holder = folders_.holder_of(write.path);
      if (!holder) return confined_failure(holder.error());
      if (auto moved = holder->first->move_new(pending_.file[i].temporary.filename(), holder->second); !moved) {
        return confined_failure(at_own_name(moved.error(), write.path));
      }
      done_.files.push_back(write.path);
      if (auto counted = count(); !counted) return counted;
      auto stamp = holder->first->stamp(holder->second);
      if (!stamp) return confined_failure(stamp.error());
      stamped_.emplace_back(files::path_text(write.path), StampedFile{digests_[write.content], *stamp});
      planned_.entry.files.insert_or_assign(stamped_.back().first, stamped_.back().second.digest);
    }
    return korvex::ok();
  }

  // Recorded: the old copies set aside go (the player's stay). Each one
  // deleted is counted while the tally can be added to (settling deletes
  // those after the count).
  void drop_old_copies() {
    bool counting = true;
    for (const PendingAside& aside : pending_.aside) {
      if (aside.keep) continue;
      before(before_change_);
      auto holder = folders_.holder_of(aside.aside);
      const bool removed = holder && holder->first->remove_file(holder->second);
      counting = counting && removed && count();
    }
  }

  // The replaced version's folders, emptied folders below them removed. An
  // item folder that stays because folders lie deeper in it than a removal
  // walks is told, as a removal tells it.
  void prune_emptied(MessageLines& lines) {
    folders_.forget();
    for (const fs::path& folder : planned_.emptied) {
      auto split = folders_.split(folder);
      if (!split || split->second.empty()) continue;
      auto parent = files::ConfinedFolder::open_root(split->first);
      if (!parent) continue;
      auto holder = parent->open(split->second.parent_path());
      if (!holder) continue;
      before(before_change_);
      if (prune_empty_folders(*holder, split->second.filename())) {
        lines.push_back(files::confined_error_text(
            files::ConfinedError{files::ConfinedError::Kind::other, folder, std::string(files::TOO_DEEP)}));
      }
    }
  }

  const ContentDirs& dirs_;
  RootedFolders& folders_;
  InstallPlanned& planned_;
  Pending& pending_;
  const std::vector<std::string>& digests_;
  const BeforeChange& before_change_;
  std::optional<files::AppendedFile> tally_;
  Done done_;
  std::vector<std::pair<std::string, StampedFile>> stamped_;
};

}  // namespace

korvex::Result<void, std::string> install_items_locked(const Package& package, std::string_view from,
                                                       const ContentDirs& dirs, MessageLines& lines, bool pinned,
                                                       const BeforeChange& before_change) {
  auto entries = read_installed_to_change(dirs.record);
  if (!entries) return korvex::Err{std::move(entries).error()};
  if (auto checked = check_destinations(package, dirs); !checked) return checked;
  auto before_digest = record_digest(dirs.record);
  if (!before_digest) return korvex::Err{std::move(before_digest).error()};

  // Hashing is most of an install's work: the digests of every file of the
  // package are worked out over the cores while this thread plans where they
  // go, and journaled before the first change.
  std::vector<std::string_view> contents;
  std::size_t total = 0;
  for (const PackageItem& item : package.items) {
    for (const auto& [file, bytes] : item.files) {
      contents.emplace_back(bytes);
      total += bytes.size();
    }
  }
  std::vector<std::string> digests(contents.size());
  // (With no thread to spare, they are worked out after the plan.)
  korvex_base::Aside hashing([&] {
    korvex_base::parallel_for(contents.size(), korvex_base::worker_count(total, DIGEST_BYTES_PER_WORKER),
                              [&](std::size_t index, std::size_t) { digests[index] = file_digest(contents[index]); });
  });

  RootedFolders folders(content_roots(dirs));
  auto planned =
      plan_install(InstallAsked{package, from, dirs, pinned}, *entries, std::move(*before_digest), folders, lines);
  if (!planned) return korvex::Err{std::move(planned).error()};
  hashing.finish();
  for (std::size_t i = 0; i < planned->writes.size(); ++i) {
    planned->pending.file[i].digest = digests[planned->writes[i].content];
  }
  return InstallRun(dirs, folders, *planned, digests, before_change).run(*entries, lines);
}

}  // namespace korvex_content::content
