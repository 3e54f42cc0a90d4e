// Carrying out an install's plan: the journal with every file's digest and
// the digest of the record it writes, the files in the way set aside, the
// folders that make way unmade and those the new files need made, each file
// written under its temporary name and moved into place, the volume flushed,
// the record, then the rest settled on to the version recorded (the old
// copies deleted, the emptied folders pruned). Each change to a file is
// counted in the tally just after it is made (a temporary file just after it
// is made, before its bytes are written). A failure before the record takes
// everything back as settling would, by what stands at each name.
#include "content/install_items.hpp"

#include <optional>
#include <set>
#include <system_error>

#include "content/install_internal.hpp"
#include "content/install_plan.hpp"
#include "content/installed_text.hpp"
#include "content/journal.hpp"
#include "content/moved_aside.hpp"
#include "content/own_folders.hpp"
#include "content/rooted_folders.hpp"
#include "content/settle_install.hpp"
#include "content/stamps.hpp"
#include "content/take_out.hpp"
#include "korvex/base/parallel.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/files/text_file.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/records/text_rules.hpp"

namespace korvex_content::content {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
using korvex_platform::files::path_error;
using korvex_records::format;

namespace {

// Hashing is spread over the cores only for batches worth a thread each.
constexpr std::size_t DIGEST_BYTES_PER_WORKER = std::size_t{8} << 20;
// What the tally gains for each change counted.
constexpr std::string_view TALLY_MARK = "+";

// The install's changes, in the order the journal tells.
class InstallRun {
 public:
  InstallRun(const ContentDirs& dirs, RootedFolders& folders, InstallPlanned& planned, std::string record_text,
             const std::vector<std::string>& digests, const BeforeChange& before_change)
      : dirs_(dirs),
        folders_(folders),
        planned_(planned),
        pending_(planned.pending),
        record_text_(std::move(record_text)),
        digests_(digests),
        before_change_(before_change) {}

  korvex::Result<void, std::string> run(const std::vector<Installed>& entries, MessageLines& lines) {
    before(before_change_);
    auto begun = begin_install(dirs_.record, pending_);
    if (!begun) return korvex::Err{std::move(begun).error()};
    tally_.emplace(std::move(*begun));
    for (auto step :
         {&InstallRun::set_aside, &InstallRun::unmake, &InstallRun::make_folders, &InstallRun::write_temporaries,
          &InstallRun::tally_on_disk, &InstallRun::move_into_place, &InstallRun::flush}) {
      if (auto done = (this->*step)(); !done) return fail(entries, std::move(done).error());
    }
    before(before_change_);
    if (auto written = write_installed_text(record_text_, dirs_.record); !written) {
      return fail(entries, written.error());
    }
    tally_.reset();
    folders_.forget();
    const bool whole = settle_on(entries, lines);
    if (auto linked = write_stamps(dirs_.record, pending_.package, stamped_)) lines.push_back(std::move(*linked));
    // What it couldn't finish is left to the next settling, journal and all.
    if (!whole) return korvex::ok();
    before(before_change_);
    if (auto finished = finish(dirs_.record); !finished) lines.push_back(format(TIDYING_LEFT, finished.error()));
    return korvex::ok();
  }

 private:
  // Takes back what it did, as settling would; the journal goes when
  // everything is back as it was (else the next operation, or a reader that
  // shows the packages, settles it).
  // What it leaves to the next settling is said on the error's line.
  korvex::Err<std::string> fail(const std::vector<Installed>& entries, std::string why) {
    tally_.reset();  // (Windows removes no file that is open)
    folders_.forget();
    // (A write of the record that failed after its move leaves the record
    // written: the next settling goes on from there.)
    auto now = record_digest(dirs_.record);
    if (!now) return korvex::Err{format(FAILED_LEFT_TO_SETTLE, why, now.error())};
    if (*now != pending_.before) return korvex::Err{format(FAILED_ONCE_RECORDED, why)};
    std::vector<Installed> before_entries = entries;
    before_entries.pop_back();  // the record as it stands: without the entry it was to write
    const Settlement settled = settle_install(dirs_, pending_, Toward::before, counted_, before_entries);
    std::string told = std::move(why);
    if (settled.refused) {
      told = format(FAILED_LEFT_TO_SETTLE, told, *settled.refused);
    } else if (auto finished = finish(dirs_.record); !finished) {
      told = format(FAILED_LEFT_TO_SETTLE, told, finished.error());
    }
    // The player's files it kept taking it back, and the folders that stay,
    // are said after the error, on its line.
    std::vector<std::string> after = settled.kept;
    after.insert(after.end(), settled.folders_left.begin(), settled.folders_left.end());
    if (after.empty()) return korvex::Err{std::move(told)};
    if (settled.refused) return korvex::Err{told + "; " + korvex_records::text::join(after, "; ")};
    return korvex::Err{format(FAILED_TAKEN_BACK_KEEPING_YOURS, told, korvex_records::text::join(after, "; "))};
  }

  korvex::Result<void, std::string> count() {
    if (auto counted = tally_->append(TALLY_MARK); !counted) return korvex::Err{own_place_error(counted.error())};
    return korvex::ok();
  }

  // Each file in the way set aside, counted.
  korvex::Result<void, std::string> set_aside() {
    for (const PendingAside& aside : pending_.aside) {
      before(before_change_);
      // (A move the system refuses is told at the file the player knows.)
      if (auto moved = folders_.move_new(aside.path, aside.aside); !moved) {
        return confined_failure(at_own_name(moved.error(), aside.path));
      }
      ++counted_.set_aside;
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
    }
    return korvex::ok();
  }

  // Each file made under its temporary name and counted, then written
  // without waiting for the disk (on Windows flushed as it is closed): the
  // journal names every file, and the volume is flushed once they all
  // stand in place, before the record that makes them count.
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
      ++counted_.made;
      if (auto counted = count(); !counted) return counted;
      auto written = made->append(write.bytes);
      if (written) written = made->flush_with_volume();
      if (!written) return confined_failure(at_own_name(written.error(), write.path));
    }
    return korvex::ok();
  }

  // The tally put on disk before the first file is moved into place: a file
  // standing where the install moved it is then counted as made, even after
  // a power cut (which may empty the file itself), so that settling knows an
  // empty file there for the install's.
  korvex::Result<void, std::string> tally_on_disk() {
    before(before_change_);
    if (auto flushed = tally_->flush(); !flushed) return korvex::Err{own_place_error(flushed.error())};
    return korvex::ok();
  }

  // Each file moved into place, counted, and its stamp as it stands there (a
  // move may change it) kept for the stamps: only while it is the stamp the
  // file had as written but for the move. Once at its name the file is the
  // player's to write to, and a file written to since isn't known by its
  // stamp (the next operation reads it).
  korvex::Result<void, std::string> move_into_place() {
    const std::vector<Write>& writes = planned_.writes;
    stamped_.reserve(writes.size());
    for (std::size_t i = 0; i < writes.size(); ++i) {
      const Write& write = writes[i];
      before(before_change_);
      auto holder = folders_.holder_of(write.path);
      if (!holder) return confined_failure(holder.error());
      const fs::path temporary = pending_.file[i].temporary.filename();
      auto written = holder->first->stamp(temporary);
      if (!written) return confined_failure(at_own_name(written.error(), write.path));
      if (auto moved = holder->first->move_new(temporary, holder->second); !moved) {
        return confined_failure(at_own_name(moved.error(), write.path));
      }
      ++counted_.placed;
      if (auto counted = count(); !counted) return counted;
      auto stamp = holder->first->stamp(holder->second);
      if (!stamp) return confined_failure(stamp.error());
      if (same_but_moved(*stamp, *written)) {
        stamped_.emplace_back(files::path_text(write.path), StampedFile{digests_[write.content], *stamp});
      }
    }
    return korvex::ok();
  }

  // Every file on disk before the record: each volume the files went to
  // flushed once.
  korvex::Result<void, std::string> flush() {
    std::set<fs::path> roots;
    for (const Write& write : planned_.writes) roots.insert(write.root);
    for (const fs::path& root : roots) {
      before(before_change_);
      auto folder = files::ConfinedFolder::open_root(root);
      if (!folder) return confined_failure(folder.error());
      if (auto flushed = folder->flush_volume(); !flushed) return confined_failure(flushed.error());
    }
    return korvex::ok();
  }

  // Recorded: the rest settled on to the version recorded. An old copy the
  // player wrote to while the install ran is kept for them, and a line says
  // so; what the system refused is said in a line, and left with the
  // journal to the next settling. Whether all of it is done.
  bool settle_on(const std::vector<Installed>& entries, MessageLines& lines) {
    before(before_change_);
    const Settlement settled = settle_install(dirs_, pending_, Toward::after, counted_, entries, planned_.aside_stamps);
    lines.insert(lines.end(), settled.kept.begin(), settled.kept.end());
    lines.insert(lines.end(), settled.folders_left.begin(), settled.folders_left.end());
    if (settled.refused) lines.push_back(format(TIDYING_LEFT, *settled.refused));
    return !settled.refused;
  }

  const ContentDirs& dirs_;
  RootedFolders& folders_;
  InstallPlanned& planned_;
  Pending& pending_;
  std::string record_text_;
  const std::vector<std::string>& digests_;
  const BeforeChange& before_change_;
  std::optional<files::AppendedFile> tally_;
  Counted counted_;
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
    const std::string& digest = digests[planned->writes[i].content];
    planned->pending.file[i].digest = digest;
    planned->entry.files.insert_or_assign(files::path_text(planned->writes[i].path), digest);
  }
  // The record it writes, known before anything changes: its digest is how
  // settling knows whether it was written.
  entries->push_back(std::move(planned->entry));
  std::string record_text = Record{*entries}.to_toml();
  if (auto fits = record_fits(record_text, dirs.record); !fits) return fits;
  planned->pending.after = file_digest(record_text);
  return InstallRun(dirs, folders, *planned, std::move(record_text), digests, before_change).run(*entries, lines);
}

}  // namespace korvex_content::content
