// Settling a cut-off install: how far its tally counts, and each name it
// gives made to hold what the version settled to needs, judged by what
// stands there.
#include "content/settle_install.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "content/beside_names.hpp"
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

// What stands at a name: what kind of entry, and for a file whether it is
// empty and its digest.
struct Found {
  files::EntryKind kind = files::EntryKind::none;
  bool empty = false;
  std::string digest;

  bool file() const { return kind == files::EntryKind::file; }
  bool none() const { return kind == files::EntryKind::none; }
  bool holds(const std::string& wanted) const { return file() && !wanted.empty() && digest == wanted; }
  // Nothing, or a file holding nothing.
  bool nothing() const { return none() || (file() && empty); }
};

// What stands at the names settling judges, each looked at from its folder
// without following links (walk_first looked at every one before), and the
// changes it makes there.
class Standing {
 public:
  explicit Standing(const ContentDirs& dirs) : folders_(content_folders(dirs)) {}

  files::Confined<Found> look(const fs::path& path) {
    auto kind = folders_.kind_of(path);
    if (!kind) return korvex::Err{std::move(kind).error()};
    Found found{*kind, false, {}};
    if (!found.file()) return found;
    auto holder = folders_.holder_of(path);
    if (!holder) return korvex::Err{std::move(holder).error()};
    auto stamp = holder->first->stamp(holder->second);
    if (!stamp) return gone_or(std::move(stamp).error());
    found.empty = stamp->size == 0;
    auto digest = confined_digest(*holder->first, holder->second, buffer_);
    if (!digest) return gone_or(std::move(digest).error());
    found.digest = std::move(*digest);
    return found;
  }

  files::Confined<files::FileStamp> stamp(const fs::path& path) {
    auto holder = folders_.holder_of(path);
    if (!holder) return korvex::Err{std::move(holder).error()};
    return holder->first->stamp(holder->second);
  }

  files::Confined<void> remove_file(const fs::path& path) {
    auto holder = folders_.holder_of(path);
    if (!holder) return korvex::Err{std::move(holder).error()};
    return holder->first->remove_file(holder->second);
  }

  // Moves `from` to `to` (in the same folder), over the file there.
  files::Confined<void> move_over(const fs::path& from, const fs::path& to) {
    auto holder = folders_.holder_of(to);
    if (!holder) return korvex::Err{std::move(holder).error()};
    return holder->first->move_over(from.filename(), holder->second, files::Flush::no);
  }

  // Moves `from` to `to`, where nothing stands.
  files::Confined<void> move_new(const fs::path& from, const fs::path& to) { return folders_.move_new(from, to); }

  RootedFolders& folders() { return folders_; }

 private:
  // A file gone while it was looked at is no file; any other failure is one.
  files::Confined<Found> gone_or(files::ConfinedError error) {
    if (error.kind == files::ConfinedError::Kind::missing) return Found{};
    return korvex::Err{std::move(error)};
  }

  RootedFolders folders_;
  std::vector<char> buffer_ = std::vector<char>(std::size_t{1} << 16);
};

// Settling an install toward one version, step by step: its temporary files
// and the files at its names (toward the version before: the files it set
// aside there put back), the folders it made and unmade, the other files it
// set aside; or (toward the version it recorded) its files in place, its
// temporary files, the old copies, the folders emptied.
class Settling {
 public:
  Settling(const ContentDirs& dirs, const Pending& pending, const Counted& counted,
           const std::vector<Installed>& entries, Toward toward, const ChangedCopies& changed)
      : standing_(dirs), pending_(pending), counted_(counted), changed_(changed) {
    // The files another installed package records (all but the version an
    // update replaces, which the install may have written over).
    const Installed* own = find_installed(entries, pending.package);
    for (const Installed& entry : entries) {
      if (&entry == own && (toward == Toward::after || !pending.replaces.empty())) continue;
      for (const auto& [path, digest] : entry.files) others_.insert(korvex_base::text::path_key(path));
    }
    for (std::size_t j = 0; j < pending.aside.size(); ++j) aside_at_.emplace(pending.aside[j].path, j);
  }

  std::vector<std::string> back() {
    for (std::size_t i = 0; i < pending_.file.size(); ++i) {
      temporary_back(i);
      file_back(i);
    }
    folders_back();
    asides_back();
    standing_.folders().forget();
    return std::move(left_);
  }

  std::vector<std::string> on() {
    for (std::size_t i = 0; i < pending_.file.size(); ++i) file_on(i);
    for (std::size_t i = 0; i < pending_.file.size(); ++i) temporary_back(i);
    copies_on();
    folders_on();
    standing_.folders().forget();
    return std::move(left_);
  }

 private:
  // Tells what the system wouldn't let it do at a name.
  void failed(const files::ConfinedError& error) { left_.push_back(files::confined_error_text(error)); }

  std::optional<Found> look(const fs::path& path) {
    auto found = standing_.look(path);
    if (!found) {
      failed(found.error());
      return std::nullopt;
    }
    return std::move(*found);
  }

  void remove(const fs::path& path) {
    if (auto removed = standing_.remove_file(path); !removed) failed(removed.error());
  }

  bool others(const fs::path& path) const { return others_.contains(files::path_key(path)); }

  // The `index`-th file's temporary file, when it is the install's: holding
  // what it writes there, or nothing, or (made and not yet moved into place,
  // as its tally counts, while its own name doesn't hold what it wrote) part
  // of it, cut off mid-write.
  void temporary_back(std::size_t index) {
    const PendingFile& file = pending_.file[index];
    if (file.temporary.empty()) return;
    const auto temporary = look(file.temporary);
    if (!temporary || !temporary->file()) return;
    bool ours = temporary->holds(file.digest) || temporary->empty;
    if (!ours && index < counted_.made && index >= counted_.placed) {
      const auto placed = look(file.path);
      if (!placed) return;
      ours = !placed->holds(file.digest);
    }
    if (ours) remove(file.temporary);
  }

  // The `index`-th file's name, back as it was: the file set aside there put
  // back over what the install moved there (or where nothing stands), or
  // what the install moved there deleted where nothing stood before.
  void file_back(std::size_t index) {
    const PendingFile& file = pending_.file[index];
    const auto there = look(file.path);
    if (!there) return;
    const bool its = there->holds(file.digest) || (there->file() && there->empty);
    const auto aside_at = aside_at_.find(file.path);
    if (aside_at == aside_at_.end()) {
      if (its && !others(file.path)) remove(file.path);
      return;
    }
    const PendingAside& aside = pending_.aside[aside_at->second];
    const auto kept = look(aside.aside);
    if (!kept) return;
    if (there->holds(aside.digest)) {
      // As it was (put back, never set aside, or written again as it was):
      // a copy still set aside is a second one.
      if (kept->holds(aside.digest)) remove(aside.aside);
      return;
    }
    if (!its && !there->none()) {
      // Something else stands where the file set aside belongs.
      if (kept->file()) left_.push_back(format(ASIDE_LEFT, files::path_text(aside.aside), files::path_text(file.path)));
      return;
    }
    if (!kept->file()) {
      if (its && !others(file.path)) remove(file.path);  // what stood there is gone
      return;
    }
    // What stands at the aside's name is what stood at the file's: the
    // install moved it there before it wrote the file's name.
    auto back =
        there->none() ? standing_.move_new(aside.aside, file.path) : standing_.move_over(aside.aside, file.path);
    if (!back) failed(back.error());
  }

  // The folders it made, where they stand empty (innermost first), and those
  // it unmade, made again where nothing stands (outermost first).
  void folders_back() {
    RootedFolders& folders = standing_.folders();
    folders.forget();
    for (auto folder = pending_.folders.rbegin(); folder != pending_.folders.rend(); ++folder) {
      auto holder = folders.holder_of(*folder);
      if (holder) (void)holder->first->remove_folder(holder->second);  // one holding anything stays
      folders.forget();
    }
    for (const fs::path& folder : pending_.unmade) {
      const auto there = look(folder);
      if (!there || there->kind == files::EntryKind::folder) continue;
      if (!there->none()) {
        left_.push_back(format(FOLDER_NOT_MADE_AGAIN, files::path_text(folder)));
        continue;
      }
      auto holder = folders.holder_of(folder);
      if (!holder) {
        left_.push_back(format(FOLDER_NOT_MADE_AGAIN, files::path_text(folder)));
        continue;
      }
      if (auto made = holder->first->make_folder(holder->second); !made) failed(made.error());
    }
  }

  // The other files it set aside (of the version it replaces, taken out or
  // in the way of a folder), back where nothing stands.
  void asides_back() {
    std::set<fs::path> written;
    for (const PendingFile& file : pending_.file) written.insert(file.path);
    for (const PendingAside& aside : pending_.aside) {
      if (written.contains(aside.path)) continue;  // put back with its file
      const auto kept = look(aside.aside);
      if (!kept || !kept->file()) continue;
      const auto there = look(aside.path);
      if (!there) continue;
      if (there->holds(aside.digest)) {
        // Never set aside, or put back already: a second copy.
        if (kept->holds(aside.digest)) remove(aside.aside);
        continue;
      }
      if (!there->none()) {
        left_.push_back(format(ASIDE_LEFT, files::path_text(aside.aside), files::path_text(aside.path)));
        continue;
      }
      if (auto back = standing_.move_new(aside.aside, aside.path); !back) {
        left_.push_back(format(ASIDE_LEFT, files::path_text(aside.aside), files::path_text(aside.path)));
      }
    }
  }

  // The `index`-th file in place: moved from its temporary name where it
  // wasn't yet (looked at only where a temporary file stands).
  void file_on(std::size_t index) {
    const PendingFile& file = pending_.file[index];
    if (file.temporary.empty()) return;
    auto kind = standing_.folders().kind_of(file.temporary);
    if (!kind || *kind != files::EntryKind::file) return;
    const auto temporary = look(file.temporary);
    if (!temporary || !temporary->holds(file.digest)) return;
    const auto there = look(file.path);
    if (!there || there->holds(file.digest) || !there->nothing()) return;
    auto moved =
        there->none() ? standing_.move_new(file.temporary, file.path) : standing_.move_over(file.temporary, file.path);
    if (!moved) failed(moved.error());
  }

  // The old copies it set aside, deleted where they hold what was set aside;
  // one that holds anything else stays, or is kept for the player.
  void copies_on() {
    for (const PendingAside& aside : pending_.aside) {
      if (aside.keep) continue;  // the player's
      // Known unchanged without reading it: its stamp the one it had when
      // the install looked at it, but for the time of its move.
      if (const auto then = changed_.stamps.find(aside.aside); then != changed_.stamps.end()) {
        auto now = standing_.stamp(aside.aside);
        if (now && same_but_moved(*now, then->second)) {
          remove(aside.aside);
          continue;
        }
      }
      const auto kept = look(aside.aside);
      if (!kept || !kept->file()) continue;
      if (kept->holds(aside.digest)) {
        remove(aside.aside);
      } else if (changed_.keep) {
        keep_changed(aside);
      }
    }
  }

  // An old copy the player wrote to since it was planned: back where it
  // stood when the version recorded writes nothing there, else beside it as
  // theirs ("{name}.yours…"), or, where its folder is gone, beside the old
  // copy.
  void keep_changed(const PendingAside& aside) {
    const auto there = look(aside.path);
    if (!there) return;
    if (there->none()) {
      if (standing_.move_new(aside.aside, aside.path)) {
        if (changed_.kept) changed_.kept(aside.path, aside.path);
        return;
      }
    }
    const auto folder = look(aside.path.parent_path());
    const fs::path beside = folder && folder->kind == files::EntryKind::folder
                                ? aside.path
                                : aside.aside.parent_path() / aside.path.filename();
    for (unsigned number = 1; number < 1000; ++number) {
      const fs::path kept = yours_beside(beside, number);
      auto moved = standing_.move_new(aside.aside, kept);
      if (moved) {
        if (changed_.kept) changed_.kept(aside.path, kept);
        return;
      }
      if (moved.error().kind != files::ConfinedError::Kind::exists) {
        failed(moved.error());
        return;
      }
    }
  }

  // The folders of the version it replaced, pruned of those left empty.
  void folders_on() {
    RootedFolders& folders = standing_.folders();
    folders.forget();
    for (const fs::path& folder : pending_.emptied) (void)prune_below_root(folders, folder);
  }

  Standing standing_;
  const Pending& pending_;
  const Counted& counted_;
  const ChangedCopies& changed_;
  std::set<std::string, std::less<>> others_;  // by path key
  std::map<fs::path, std::size_t> aside_at_;   // by the path set aside, its place among the asides
  std::vector<std::string> left_;
};

}  // namespace

korvex::Result<std::variant<Counted, std::string>, std::string> tally_counts(const files::ConfinedFolder& folder,
                                                                             const fs::path& record,
                                                                             const Pending& pending) {
  const std::size_t files = pending.file.size();
  const std::size_t asides = pending.aside.size();
  const std::size_t placing = 2 * files + asides;  // every change it counts
  const fs::path tally = tally_path(record);
  const auto refused = [&](std::string_view why) {
    return std::variant<Counted, std::string>(format(TALLY_REFUSED, files::path_text(tally), why));
  };
  auto bytes = files::read_regular_file(folder, tally.filename(), placing);
  if (!bytes) {
    switch (bytes.error().refusal) {
      case files::Refusal::link: return refused(files::LINK_NOT_FOLLOWED);
      case files::Refusal::not_plain: return refused(files::NOT_PLAIN_FILE);
      case files::Refusal::too_big: return refused(TALLY_TOO_FAR);
      case files::Refusal::failed: break;
    }
    auto there = folder.kind(tally.filename());
    if (there && *there == files::EntryKind::none) return std::variant<Counted, std::string>(Counted{});
    return korvex::Err{path_error(tally, bytes.error().text)};
  }
  std::size_t left = bytes->size();
  const auto take = [&](std::size_t most) {
    const std::size_t taken = std::min(left, most);
    left -= taken;
    return taken;
  };
  Counted counted;
  counted.set_aside = take(asides);
  counted.made = take(files);
  counted.placed = take(files);
  return std::variant<Counted, std::string>(counted);
}

std::vector<ActedOn> install_acted_on(const Pending& pending, Toward toward) {
  // Where a file of one version is a folder of the other, a folder the
  // install made or unmade may stand at a file's name.
  std::set<fs::path> folders(pending.folders.begin(), pending.folders.end());
  folders.insert(pending.unmade.begin(), pending.unmade.end());
  const auto at = [&](const fs::path& path) { return ActedOn{&path, folders.contains(path)}; };
  std::vector<ActedOn> acted_on;
  for (const PendingFile& file : pending.file) {
    acted_on.push_back(at(file.path));
    if (!file.temporary.empty()) acted_on.push_back({&file.temporary});
  }
  for (const PendingAside& aside : pending.aside) {
    if (toward == Toward::after && aside.keep) continue;  // the player's, left as it is
    acted_on.push_back({&aside.aside});
    if (toward == Toward::before) acted_on.push_back(at(aside.path));
  }
  if (toward == Toward::before) {
    for (const fs::path& folder : pending.unmade) acted_on.push_back({&folder, true});
  }
  return acted_on;
}

std::vector<std::string> settle_install(const ContentDirs& dirs, const Pending& pending, Toward toward,
                                        const Counted& counted, const std::vector<Installed>& entries,
                                        const ChangedCopies& changed) {
  Settling settling(dirs, pending, counted, entries, toward, changed);
  return toward == Toward::before ? settling.back() : settling.on();
}

}  // namespace korvex_content::content
