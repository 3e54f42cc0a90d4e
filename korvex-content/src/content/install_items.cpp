// Carrying out an install's plan: the journal, the folders, each file
// written under its temporary name, the files in the way set aside, each
// file moved into place, the record, the old copies deleted; each change
// counted in the tally just after it is made.
#include "content/install_items.hpp"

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
// What the tally gains for each temporary file made.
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
  std::vector<fs::path> folders;
  std::vector<PendingAside> asides;
  std::vector<fs::path> temporaries;  // written (those moved into place too)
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
  // The files are moved into place in the order they were written.
  for (std::size_t i = done.files.size(); i < done.temporaries.size(); ++i) {
    auto holder = folders.holder_of(done.temporaries[i]);
    whole = whole && holder && holder->first->remove_file(holder->second);
  }
  for (const PendingAside& aside : done.asides) {
    auto holder = folders.holder_of(aside.path);
    whole = whole && holder && holder->first->move_new(aside.aside.filename(), holder->second);
  }
  folders.forget();
  for (auto folder = done.folders.rbegin(); folder != done.folders.rend(); ++folder) {
    auto holder = folders.holder_of(*folder);
    whole = whole && holder && holder->first->remove_folder(holder->second);
    folders.forget();
  }
  if (whole) (void)finish(record);
}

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
  // package are worked out over the cores while this thread writes them.
  std::vector<std::string_view> contents;
  std::size_t total = 0;
  for (const PackageItem& item : package.items) {
    for (const auto& [file, bytes] : item.files) {
      contents.emplace_back(bytes);
      total += bytes.size();
    }
  }
  std::vector<std::string> digests(contents.size());
  // (With no thread to spare, they are worked out after the writes.)
  korvex_base::Aside hashing([&] {
    korvex_base::parallel_for(contents.size(), korvex_base::worker_count(total, DIGEST_BYTES_PER_WORKER),
                              [&](std::size_t index, std::size_t) { digests[index] = file_digest(contents[index]); });
  });

  RootedFolders folders(content_roots(dirs));
  auto planned =
      plan_install(InstallAsked{package, from, dirs, pinned}, *entries, std::move(*before_digest), folders, lines);
  if (!planned) return korvex::Err{std::move(planned).error()};
  Installed& entry = planned->entry;
  const std::vector<Write>& writes = planned->writes;
  Pending& pending = planned->pending;
  const PackageInfo& info = package.toml.package;

  // The install itself: journal, folders, files under their temporary names
  // (hashed meanwhile), the journal again with every file's digest, files set
  // aside, files moved into place, record, old copies deleted. Each change to
  // a file is counted in the tally just after it is made, so that settling
  // takes a cut-off install back by what it did and touches no name it hadn't
  // made yet or had let go of: it deletes only the temporary files it made
  // and hadn't moved, and a file it moved into place that holds what its
  // digest says, and puts back what it set aside.
  before(before_change);
  auto begun = begin_install(dirs.record, pending);
  if (!begun) return korvex::Err{std::move(begun).error()};
  std::optional<files::AppendedFile> tally(std::move(*begun));
  Done done;
  const auto fail = [&](std::string why) {
    hashing.finish();
    tally.reset();  // (Windows removes no file that is open)
    take_back(dirs.record, folders, done);
    return korvex::Err{std::move(why)};
  };
  const auto count = [&]() -> korvex::Result<void, std::string> {
    if (auto counted = tally->append(TALLY_MARK); !counted) return korvex::Err{own_place_error(counted.error())};
    return korvex::ok();
  };
  for (const fs::path& root : planned->missing_roots) {
    std::error_code error;
    fs::create_directories(root, error);
    if (error) return fail(path_error(root, error.message()));
  }
  for (const fs::path& folder : pending.folders) {
    before(before_change);
    auto holder = folders.holder_of(folder);
    if (!holder) return fail(files::confined_error_text(holder.error()));
    if (auto made = holder->first->make_folder(holder->second); !made) {
      return fail(files::confined_error_text(made.error()));
    }
    done.folders.push_back(folder);
  }
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const Write& write = writes[i];
    before(before_change);
    auto holder = folders.holder_of(write.path);
    if (!holder) return fail(files::confined_error_text(holder.error()));
    // Written without waiting for the disk: the journal names every file,
    // and the record, written durably after them all, is what makes them
    // count.
    auto written = holder->first->write_new(pending.file[i].temporary.filename(), write.bytes, files::Flush::no);
    if (!written) return fail(files::confined_error_text(at_own_name(written.error(), write.path)));
    done.temporaries.push_back(pending.file[i].temporary);
    if (auto counted = count(); !counted) return fail(counted.error());
  }
  hashing.finish();
  for (std::size_t i = 0; i < writes.size(); ++i) pending.file[i].digest = digests[writes[i].content];
  before(before_change);
  if (auto again = begin(dirs.record, pending); !again) return fail(again.error());
  for (const PendingAside& aside : pending.aside) {
    before(before_change);
    auto holder = folders.holder_of(aside.path);
    if (!holder) return fail(files::confined_error_text(holder.error()));
    if (auto moved = holder->first->move_new(holder->second, aside.aside.filename()); !moved) {
      return fail(files::confined_error_text(moved.error()));
    }
    done.asides.push_back(aside);
    if (auto counted = count(); !counted) return fail(counted.error());
  }
  std::vector<std::pair<std::string, StampedFile>> stamped;
  stamped.reserve(writes.size());
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const Write& write = writes[i];
    before(before_change);
    auto holder = folders.holder_of(write.path);
    if (!holder) return fail(files::confined_error_text(holder.error()));
    if (auto moved = holder->first->move_new(pending.file[i].temporary.filename(), holder->second); !moved) {
      return fail(files::confined_error_text(at_own_name(moved.error(), write.path)));
    }
    done.files.push_back(write.path);
    if (auto counted = count(); !counted) return fail(counted.error());
    // Its stamp as it stands in place (a move may change it).
    auto stamp = holder->first->stamp(holder->second);
    if (!stamp) return fail(files::confined_error_text(stamp.error()));
    stamped.emplace_back(files::path_text(write.path), StampedFile{digests[write.content], *stamp});
    entry.files.insert_or_assign(stamped.back().first, stamped.back().second.digest);
  }

  entries->push_back(std::move(entry));
  before(before_change);
  if (auto written = write_installed(*entries, dirs.record); !written) return fail(written.error());
  // Recorded: the old copies set aside go (the player's stay), and the
  // journal with them. Each one deleted is counted while the tally can be
  // added to (settling deletes those after the count).
  bool counting = true;
  for (const PendingAside& aside : pending.aside) {
    if (aside.keep) continue;
    before(before_change);
    auto holder = folders.holder_of(aside.aside);
    const bool removed = holder && holder->first->remove_file(holder->second);
    counting = counting && removed && count();
  }
  tally.reset();
  folders.forget();
  for (const fs::path& folder : planned->emptied) {
    auto split = folders.split(folder);
    if (!split || split->second.empty()) continue;
    auto parent = files::ConfinedFolder::open_root(split->first);
    if (!parent) continue;
    auto holder = parent->open(split->second.parent_path());
    if (!holder) continue;
    before(before_change);
    // An item folder that stays because folders lie deeper in it than a
    // removal walks is told, as a removal tells it.
    if (prune_empty_folders(*holder, split->second.filename())) {
      lines.push_back(files::confined_error_text(
          files::ConfinedError{files::ConfinedError::Kind::other, folder, std::string(files::TOO_DEEP)}));
    }
  }
  if (auto linked = write_stamps(dirs.record, info.id, stamped)) lines.push_back(std::move(*linked));
  before(before_change);
  if (auto finished = finish(dirs.record); !finished) return korvex::Err{finished.error()};
  return korvex::ok();
}

}  // namespace korvex_content::content
