// Settling a cut-off install: how far its tally says it went, what stands at
// the names of the changes it doesn't count, and taking it back or dropping
// the old copies it set aside.
#include "content/settle_install.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "content/rooted_folders.hpp"
#include "content/stamps.hpp"
#include "korvex/base/text.hpp"
#include "korvex/content/content/install.hpp"
#include "korvex/platform/files/regular_file.hpp"
#include "korvex/platform/files/text_file.hpp"
#include "korvex/records/text_format.hpp"

namespace korvex_content::content {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
using korvex_platform::files::path_error;
using korvex_records::format;

namespace {

constexpr std::string_view TALLY_REFUSED = "its tally `{}` won't do: {}";
constexpr std::string_view TALLY_TOO_FAR = "it counts more changes than the install could have made by then";

// What stands at the names settling judges, each looked at from its folder
// without following links (walk_first looked at every one before).
class Standing {
 public:
  explicit Standing(const ContentDirs& dirs) : folders_(content_folders(dirs)) {}

  // What stands at `path`: nothing when its folder is gone too, or is a file.
  korvex::Result<files::EntryKind, std::string> kind(const fs::path& path) {
    auto kind = folders_.kind_of(path);
    if (!kind) return confined_failure(kind.error());
    return *kind;
  }

  // Whether a file holding `digest` stands at `path`.
  korvex::Result<bool, std::string> holds(const fs::path& path, const std::string& digest) {
    if (digest.empty()) return false;
    auto file = file_at(path);
    if (!file) return korvex::Err{std::move(file).error()};
    if (!*file) return false;
    auto now = confined_digest(*(*file)->first, (*file)->second, buffer_);
    if (!now) {
      if (now.error().kind == files::ConfinedError::Kind::missing) return false;
      return confined_failure(now.error());
    }
    return *now == digest;
  }

  // Whether an empty file stands at `path`.
  korvex::Result<bool, std::string> empty_file(const fs::path& path) {
    auto file = file_at(path);
    if (!file) return korvex::Err{std::move(file).error()};
    if (!*file) return false;
    auto stamp = (*file)->first->stamp((*file)->second);
    if (!stamp) {
      if (stamp.error().kind == files::ConfinedError::Kind::missing) return false;
      return confined_failure(stamp.error());
    }
    return stamp->size == 0;
  }

  korvex::Result<void, std::string> remove_file(const fs::path& path) {
    auto holder = folders_.holder_of(path);
    if (!holder) return confined_failure(holder.error());
    if (auto removed = holder->first->remove_file(holder->second); !removed) return confined_failure(removed.error());
    return korvex::ok();
  }

  // Moves `from` to `to`, where nothing stands.
  korvex::Result<void, std::string> move_new(const fs::path& from, const fs::path& to) {
    if (auto moved = folders_.move_new(from, to); !moved) return confined_failure(moved.error());
    return korvex::ok();
  }

  RootedFolders& folders() { return folders_; }

 private:
  using Holder = std::pair<const files::ConfinedFolder*, fs::path>;

  // The folder holding the file at `path` and its name there; none when
  // anything but a file stands there.
  korvex::Result<std::optional<Holder>, std::string> file_at(const fs::path& path) {
    auto there = kind(path);
    if (!there) return korvex::Err{std::move(there).error()};
    if (*there != files::EntryKind::file) return std::optional<Holder>();
    auto holder = folders_.holder_of(path);
    if (!holder) return confined_failure(holder.error());
    return std::optional<Holder>(std::move(*holder));
  }

  RootedFolders folders_;
  std::vector<char> buffer_ = std::vector<char>(std::size_t{1} << 16);
};

}  // namespace

Step Progress::made_step(std::size_t index) const {
  if (!asides_first) return digests || index < made ? Step::yes : Step::no;
  if (!counted) return Step::maybe;
  return index < made ? Step::yes : Step::maybe;
}

Step Progress::set_aside_step(std::size_t index) const {
  if (!counted) return Step::maybe;
  if (index < set_aside) return Step::yes;
  if (asides_first) return Step::maybe;
  return index == set_aside && made == files && digests ? Step::maybe : Step::no;
}

Step Progress::placed_step(std::size_t index) const {
  if (!counted) return Step::maybe;
  if (index < placed) return Step::yes;
  if (asides_first) return Step::maybe;
  return index == placed && set_aside == asides && made == files && digests ? Step::maybe : Step::no;
}

korvex::Result<std::variant<Progress, std::string>, std::string> progress_of(const files::ConfinedFolder& folder,
                                                                             const fs::path& record,
                                                                             const Pending& pending, bool recorded) {
  Progress progress;
  progress.asides_first = pending.asides_first;
  progress.files = pending.file.size();
  progress.asides = pending.aside.size();
  progress.digests = std::all_of(pending.file.begin(), pending.file.end(),
                                 [](const PendingFile& file) { return !file.digest.empty(); });
  const std::size_t old_copies = static_cast<std::size_t>(
      std::count_if(pending.aside.begin(), pending.aside.end(), [](const PendingAside& aside) { return !aside.keep; }));
  const std::size_t placing = 2 * progress.files + progress.asides;  // every change before the record
  const fs::path tally = tally_path(record);
  const auto refused = [&](std::string_view why) {
    return std::variant<Progress, std::string>(format(TALLY_REFUSED, files::path_text(tally), why));
  };
  auto bytes = files::read_regular_file(folder, tally.filename(), placing + old_copies);
  if (!bytes) {
    switch (bytes.error().refusal) {
      case files::Refusal::link: return refused(files::LINK_NOT_FOLLOWED);
      case files::Refusal::not_plain: return refused(files::NOT_PLAIN_FILE);
      case files::Refusal::too_big: return refused(TALLY_TOO_FAR);
      case files::Refusal::failed: break;
    }
    auto there = folder.kind(tally.filename());
    if (there && *there == files::EntryKind::none) return std::variant<Progress, std::string>(progress);
    return korvex::Err{path_error(tally, bytes.error().text)};
  }
  const std::size_t count = bytes->size();
  // No old copy is deleted before the record is written; in the earlier
  // form nothing was set aside before every digest was journaled.
  if ((!progress.asides_first && count > progress.files && !progress.digests) || (!recorded && count > placing)) {
    return refused(TALLY_TOO_FAR);
  }
  progress.counted = true;
  std::size_t left = count;
  const auto take = [&](std::size_t most) {
    const std::size_t taken = std::min(left, most);
    left -= taken;
    return taken;
  };
  if (progress.asides_first) {
    progress.set_aside = take(progress.asides);
    progress.made = take(progress.files);
  } else {
    progress.made = take(progress.files);
    progress.set_aside = take(progress.asides);
  }
  progress.placed = take(progress.files);
  progress.dropped = left;
  return std::variant<Progress, std::string>(progress);
}

std::vector<ActedOn> install_acted_on(const Pending& pending, bool recorded, const Progress& progress) {
  std::vector<ActedOn> acted_on;
  if (recorded) {
    std::size_t old_copy = 0;
    for (const PendingAside& aside : pending.aside) {
      if (aside.keep) continue;  // the player's, left as it is
      if (!progress.surely_dropped(old_copy++)) acted_on.push_back({&aside.aside});
    }
    return acted_on;
  }
  // Where a file of one version is a folder of the other, a folder the
  // install made or unmade may stand at a file's name.
  std::set<fs::path> folders(pending.folders.begin(), pending.folders.end());
  folders.insert(pending.unmade.begin(), pending.unmade.end());
  const auto at = [&](const fs::path& path) { return ActedOn{&path, folders.contains(path)}; };
  for (std::size_t i = 0; i < pending.file.size(); ++i) {
    const PendingFile& file = pending.file[i];
    acted_on.push_back(at(file.path));
    if (!file.temporary.empty()) acted_on.push_back({&file.temporary});
  }
  for (std::size_t i = 0; i < pending.aside.size(); ++i) {
    if (progress.set_aside_step(i) == Step::no) continue;  // what stands there isn't its own
    acted_on.push_back({&pending.aside[i].aside});
    acted_on.push_back(at(pending.aside[i].path));
  }
  for (const fs::path& folder : pending.unmade) acted_on.push_back({&folder, true});
  return acted_on;
}

namespace {

// Taking an install back, step by step: which files it set aside, its
// temporary files and the files it moved into place, the folders it made
// and unmade, what it set aside put back.
class TakingBack {
 public:
  TakingBack(const ContentDirs& dirs, const Pending& pending, const Progress& progress,
             const std::vector<Installed>& entries)
      : standing_(dirs), pending_(pending), progress_(progress) {
    // The files another installed package records (all but the version an
    // update replaces, which the install may have written over).
    const Installed* replaced = pending.replaces.empty() ? nullptr : find_installed(entries, pending.package);
    for (const Installed& entry : entries) {
      if (&entry == replaced) continue;
      for (const auto& [path, digest] : entry.files) others_.insert(korvex_base::text::path_key(path));
    }
    for (std::size_t i = 0; i < pending.file.size(); ++i) written_.emplace(pending.file[i].path, i);
    for (std::size_t j = 0; j < pending.aside.size(); ++j) aside_at_.emplace(pending.aside[j].path, j);
  }

  korvex::Result<std::vector<std::string>, std::string> run() {
    if (auto judged = judge_asides(); !judged) return korvex::Err{std::move(judged).error()};
    for (std::size_t i = 0; i < pending_.file.size(); ++i) {
      if (auto taken = take_back_file(i); !taken) return korvex::Err{std::move(taken).error()};
    }
    if (auto folders = folders_back(); !folders) return korvex::Err{std::move(folders).error()};
    if (auto asides = asides_back(); !asides) return korvex::Err{std::move(asides).error()};
    standing_.folders().forget();
    return std::move(left_);
  }

 private:
  // Which files it set aside: those its tally counts that stand at their
  // names; beyond the count, a name holding what the file held (or, in the
  // earlier form, a name standing beside a place nothing but the install's
  // file holds).
  korvex::Result<void, std::string> judge_asides() {
    set_aside_.assign(pending_.aside.size(), false);
    for (std::size_t j = 0; j < pending_.aside.size(); ++j) {
      const PendingAside& aside = pending_.aside[j];
      const Step step = progress_.set_aside_step(j);
      if (step == Step::no) continue;
      auto kept = standing_.kind(aside.aside);
      if (!kept) return korvex::Err{std::move(kept).error()};
      if (*kept == files::EntryKind::none) continue;
      if (step == Step::yes) {
        set_aside_[j] = true;
      } else if (!aside.digest.empty()) {
        auto held = standing_.holds(aside.aside, aside.digest);
        if (!held) return korvex::Err{std::move(held).error()};
        set_aside_[j] = *held;
      } else {
        auto there = standing_.kind(aside.path);
        if (!there) return korvex::Err{std::move(there).error()};
        bool empty_or_install = *there == files::EntryKind::none;
        if (const auto file = written_.find(aside.path); !empty_or_install && file != written_.end()) {
          // The install's file, moved there: (a journal from before installs
          // recorded digests) whatever stands.
          const PendingFile& its = pending_.file[file->second];
          auto held = its.digest.empty() && its.temporary.empty()       ? korvex::Result<bool, std::string>(true)
                      : progress_.placed_step(file->second) == Step::no ? korvex::Result<bool, std::string>(false)
                                                                        : standing_.holds(aside.path, its.digest);
          if (!held) return korvex::Err{std::move(held).error()};
          empty_or_install = *held;
        }
        set_aside_[j] = empty_or_install;
      }
    }
    return korvex::ok();
  }

  // Whether the file at `path` was set aside before the install wrote there.
  bool made_way(const fs::path& path) const {
    const auto aside = aside_at_.find(path);
    return aside == aside_at_.end() || set_aside_[aside->second];
  }

  // Whether what stands at the `index`-th file's temporary name is the
  // install's: made by it and not moved into place since (whatever it holds),
  // or, beyond its count, holding what it writes there, or the empty file of
  // the first temporary file not counted.
  korvex::Result<bool, std::string> temporary_ours(std::size_t index, Step placed) {
    const PendingFile& file = pending_.file[index];
    const Step made = progress_.made_step(index);
    if (made == Step::yes && (placed == Step::no || !progress_.asides_first)) return true;
    if (made == Step::yes) {
      // Moved into place when its own name holds what it wrote and its
      // temporary name doesn't: what stands there is someone else's.
      auto in_place = standing_.holds(file.path, file.digest);
      if (!in_place) return korvex::Err{std::move(in_place).error()};
      auto still = standing_.holds(file.temporary, file.digest);
      if (!still) return korvex::Err{std::move(still).error()};
      return !(*in_place && !*still && made_way(file.path));
    }
    auto held = standing_.holds(file.temporary, file.digest);
    if (!held) return korvex::Err{std::move(held).error()};
    if (made == Step::maybe && *held) return true;
    if (index != progress_.made) return false;
    return standing_.empty_file(file.temporary);
  }

  // The `index`-th file's temporary file, and the file at its name when the
  // install moved it there.
  korvex::Result<void, std::string> take_back_file(std::size_t index) {
    const PendingFile& file = pending_.file[index];
    Step placed = progress_.placed_step(index);
    if (!file.temporary.empty() && placed != Step::yes) {
      auto there = standing_.kind(file.temporary);
      if (!there) return korvex::Err{std::move(there).error()};
      if (*there == files::EntryKind::file) {
        auto ours = temporary_ours(index, placed);
        if (!ours) return korvex::Err{std::move(ours).error()};
        if (*ours) {
          if (auto removed = standing_.remove_file(file.temporary); !removed) return removed;
          // Still under its temporary name: never moved.
          if (progress_.counted || progress_.asides_first) placed = Step::no;
        }
      }
    }
    bool install_wrote = false;
    if (file.digest.empty() && file.temporary.empty()) {
      // A journal from before installs recorded digests: whatever stands is its.
      auto there = standing_.kind(file.path);
      if (!there) return korvex::Err{std::move(there).error()};
      install_wrote = *there == files::EntryKind::file && made_way(file.path);
    } else if (!file.digest.empty() && placed != Step::no) {
      auto held = standing_.holds(file.path, file.digest);
      if (!held) return korvex::Err{std::move(held).error()};
      install_wrote = *held && (placed == Step::yes || made_way(file.path));
    }
    if (!install_wrote || others_.contains(files::path_key(file.path))) return korvex::ok();
    return standing_.remove_file(file.path);
  }

  // The folders it made (when empty), and those it unmade.
  korvex::Result<void, std::string> folders_back() {
    RootedFolders& folders = standing_.folders();
    folders.forget();
    for (auto folder = pending_.folders.rbegin(); folder != pending_.folders.rend(); ++folder) {
      auto holder = folders.holder_of(*folder);
      if (holder) (void)holder->first->remove_folder(holder->second);
      folders.forget();
    }
    for (const fs::path& folder : pending_.unmade) {
      auto there = standing_.kind(folder);
      if (!there) return korvex::Err{std::move(there).error()};
      if (*there == files::EntryKind::folder) continue;
      if (*there != files::EntryKind::none) {
        left_.push_back(format(FOLDER_NOT_MADE_AGAIN, files::path_text(folder)));
        continue;
      }
      auto holder = folders.holder_of(folder);
      if (!holder) {
        left_.push_back(format(FOLDER_NOT_MADE_AGAIN, files::path_text(folder)));
        continue;
      }
      if (auto made = holder->first->make_folder(holder->second); !made) return confined_failure(made.error());
    }
    return korvex::ok();
  }

  // What it set aside, back where nothing stands.
  korvex::Result<void, std::string> asides_back() {
    for (std::size_t j = 0; j < pending_.aside.size(); ++j) {
      if (!set_aside_[j]) continue;
      const PendingAside& aside = pending_.aside[j];
      auto there = standing_.kind(aside.path);
      if (!there) return korvex::Err{std::move(there).error()};
      if (*there != files::EntryKind::none) {
        left_.push_back(format(ASIDE_LEFT, files::path_text(aside.aside), files::path_text(aside.path)));
        continue;
      }
      if (auto back = standing_.move_new(aside.aside, aside.path); !back) return back;
    }
    return korvex::ok();
  }

  Standing standing_;
  const Pending& pending_;
  const Progress& progress_;
  std::set<std::string, std::less<>> others_;  // by path key
  std::map<fs::path, std::size_t> written_;    // by path, its place among the files
  std::map<fs::path, std::size_t> aside_at_;   // by the path set aside, its place among the asides
  std::vector<bool> set_aside_;                // by aside
  std::vector<std::string> left_;
};

}  // namespace

korvex::Result<std::vector<std::string>, std::string> take_back(const ContentDirs& dirs, const Pending& pending,
                                                                const Progress& progress,
                                                                const std::vector<Installed>& entries) {
  return TakingBack(dirs, pending, progress, entries).run();
}

korvex::Result<void, std::string> drop_asides(const ContentDirs& dirs, const Pending& pending,
                                              const Progress& progress) {
  Standing standing(dirs);
  std::size_t old_copy = 0;
  for (const PendingAside& aside : pending.aside) {
    if (aside.keep) continue;  // the player's
    if (progress.surely_dropped(old_copy++)) continue;
    auto there = standing.kind(aside.aside);
    if (!there) return korvex::Err{std::move(there).error()};
    if (*there == files::EntryKind::none) continue;
    if (!aside.digest.empty()) {
      // Deleted already when it holds something else: someone else's since.
      auto held = standing.holds(aside.aside, aside.digest);
      if (!held) return korvex::Err{std::move(held).error()};
      if (!*held) continue;
    }
    if (auto removed = standing.remove_file(aside.aside); !removed) return removed;
  }
  return korvex::ok();
}

}  // namespace korvex_content::content
