// Settling a cut-off install: how far its tally counts, and each name it
// gives made to hold what the version settled to needs, judged by what
// stands there.
#include "content/settle_install.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <span>

#include "content/beside_names.hpp"
#include "content/moved_aside.hpp"
#include "content/rooted_folders.hpp"
#include "content/stamps.hpp"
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

// What stands at a name: what kind of entry, and for a file its digest.
struct Found {
  files::EntryKind kind = files::EntryKind::none;
  std::string digest;

  bool file() const { return kind == files::EntryKind::file; }
  bool none() const { return kind == files::EntryKind::none; }
  bool holds(const std::string& wanted) const { return file() && !wanted.empty() && digest == wanted; }
  // A file holding nothing.
  bool empty() const {
    static const std::string nothing = file_digest("");
    return holds(nothing);
  }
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
    if (*kind != files::EntryKind::file) return Found{*kind, {}};
    auto holder = folders_.holder_of(path);
    if (!holder) return korvex::Err{std::move(holder).error()};
    return look_in(*holder->first, holder->second);
  }

  // What stands at `name` in `folder`, as look tells it of a file or nothing.
  files::Confined<Found> look_in(const files::ConfinedFolder& folder, const fs::path& name) {
    auto digest = digest_if_file(folder, name, buffer_);
    if (!digest) return korvex::Err{std::move(digest).error()};
    if (!*digest) return Found{};
    return Found{files::EntryKind::file, std::move(**digest)};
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

  // Moves `from` to `to`, where nothing stands.
  files::Confined<void> move_new(const fs::path& from, const fs::path& to) { return folders_.move_new(from, to); }

  RootedFolders& folders() { return folders_; }

 private:
  RootedFolders folders_;
  std::vector<char> buffer_ = std::vector<char>(std::size_t{1} << 16);
};

// Settling an install toward one version, step by step: toward the version
// before, each file's name as it was (the file set aside there put back) and
// its temporary file gone, the folders it made and unmade, the other files it
// set aside; toward the version it recorded, its files in place, its
// temporary files gone, the old copies, the folders emptied. Each file's
// spare name (where a file is moved to be judged) is seen to first, where a
// settling cut off left something there.
class Settling {
 public:
  Settling(const ContentDirs& dirs, const Pending& pending, const Counted& counted,
           const std::vector<Installed>& entries, Toward toward, const AsideStamps& stamps)
      : standing_(dirs), pending_(pending), counted_(counted), stamps_(stamps), undone_(dirs.record, counted.undone) {
    // The files another installed package records (all but the version an
    // update replaces, which the install may have written over).
    const Installed* own = find_installed(entries, pending.package);
    for (const Installed& entry : entries) {
      if (&entry == own && (toward == Toward::after || !pending.replaces.empty())) continue;
      for (const auto& [path, digest] : entry.files) others_.insert(files::file_text_key(path));
    }
    for (std::size_t j = 0; j < pending.aside.size(); ++j) aside_at_.emplace(pending.aside[j].path, j);
  }

  Settlement back() {
    const std::size_t count = pending_.file.size();
    spares_first();
    // Whether each temporary file stood before settling looked at it (a file
    // the install made and hadn't moved to its name yet); those that are the
    // install's go, once noted as taken back.
    std::vector<std::optional<Temporary>> temporaries(count);
    std::vector<std::size_t> going;
    for (std::size_t i = 0; i < count; ++i) {
      temporaries[i] = look_temporary(i);
      if (temporaries[i] && temporaries[i]->ours) going.push_back(i);
    }
    // Until every temporary file that is the install's is gone, nothing comes
    // back at the names (what comes back may hold the very bytes one of them
    // was to hold, which would then look moved there): the rest waits for
    // the next settling.
    bool gone = note(going);
    for (std::size_t i : going) gone = gone && remove(pending_.file[i].temporary);
    if (!gone) {
      standing_.folders().forget();
      return std::move(out_);
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (temporaries[i]) file_back(i, temporaries[i]->stood && temporaries[i]->ours);
    }
    delete_taken_away();
    // What comes back in place of the folders it made waits for their files
    // to be gone: a refusal leaves the rest to the next settling.
    if (!out_.refused) folders_back();
    if (!out_.refused) asides_back();
    standing_.folders().forget();
    return std::move(out_);
  }

  Settlement on() {
    spares_first();
    for (std::size_t i = 0; i < pending_.file.size(); ++i) file_on(i);
    // (Those left where the player's file stands are noted as taken back
    // too, should settling ever go the other way.)
    std::vector<std::size_t> going;
    for (std::size_t i = 0; i < pending_.file.size(); ++i) {
      const auto temporary = look_temporary(i);
      if (temporary && temporary->ours) going.push_back(i);
    }
    if (note(going)) {
      for (std::size_t i : going) remove(pending_.file[i].temporary);
    }
    copies_on();
    folders_on();
    standing_.folders().forget();
    return std::move(out_);
  }

 private:
  // What the system wouldn't let it do at a name: the first is told.
  void failed(const files::ConfinedError& error) {
    if (!out_.refused) out_.refused = files::confined_error_text(error);
  }

  std::optional<Found> look(const fs::path& path) {
    auto found = standing_.look(path);
    if (!found) {
      failed(found.error());
      return std::nullopt;
    }
    return std::move(*found);
  }

  bool remove(const fs::path& path) {
    auto removed = standing_.remove_file(path);
    if (!removed) failed(removed.error());
    return removed.has_value();
  }

  bool others(const fs::path& path) const { return others_.contains(files::file_key(path)); }

  // Notes the files at `indices` as taken back (on disk before what follows):
  // whether it could.
  bool note(std::span<const std::size_t> indices) {
    auto noted = undone_.note(indices);
    if (!noted && !out_.refused) out_.refused = std::move(noted).error();
    return noted.has_value();
  }

  // Whether the install had moved its own `index`-th file to its name, and
  // nothing since says otherwise: the tally counts it placed, or made with
  // its own temporary file no longer standing (cut off between its move and
  // its count, or a power cut that took the count; someone else's file at
  // the temporary name isn't the install's), and settling took back nothing
  // there. (A journal of the earliest form names no temporary file: its
  // install wrote at the name itself, which is then judged by what it holds.)
  bool moved_there(std::size_t index, bool own_temporary_stood) const {
    if (undone_.noted(index)) return false;
    if (pending_.file[index].temporary.empty()) return true;
    return index < counted_.placed || (index < counted_.made && !own_temporary_stood);
  }

  // Tells where a file of the player's is kept now: at `path` itself, or
  // beside it; `changed`: one of the install's or the version's that the
  // player changed, else one of their own.
  void tell_kept(const fs::path& path, const fs::path& kept, bool changed) {
    out_.kept.push_back(kept_phrase(path, kept, changed));
  }

  // What stands at `path` (not the install's) moved out of the way, beside
  // it as the player's: whether the name is free now.
  bool keep_beside(const fs::path& path, bool changed) {
    auto kept = beside(path, [&](const fs::path& to) { return standing_.move_new(path, to); });
    if (!kept) {
      failed(kept.error());
      return false;
    }
    tell_kept(path, *kept, changed);
    return true;
  }

  // Moves `from` to `path`, where nothing stood when it was looked at: what
  // stands there by now (made meanwhile: the game saving its settings, say)
  // is the player's, kept beside it first.
  void put_in_place(const fs::path& from, const fs::path& path) {
    auto moved = standing_.move_new(from, path);
    if (!moved && moved.error().kind == files::ConfinedError::Kind::exists && keep_beside(path, false)) {
      moved = standing_.move_new(from, path);
    }
    if (!moved) failed(moved.error());
  }

  // A copy that isn't what the install set aside (the player wrote to it
  // since) back at `path` where nothing stands, else beside it.
  void copy_back(const fs::path& copy, const fs::path& path) {
    auto kept = back_or_beside(path, [&](const fs::path& to) { return standing_.move_new(copy, to); });
    if (!kept) {
      failed(kept.error());
      return;
    }
    tell_kept(path, *kept, true);
  }

  // The `index`-th file's spare name, where it is moved to be judged before
  // it is deleted or replaced; empty for a journal that names no temporary.
  fs::path spare(std::size_t index) const {
    const PendingFile& file = pending_.file[index];
    return file.temporary.empty() ? fs::path() : spare_beside(file.path, file.temporary);
  }

  // What a settling cut off after moving files aside left at their spare
  // names: what the install wrote there (or nothing, as it was judged) goes;
  // anything else is the player's, back at the file's name or beside it.
  // Settling moved what stood at those names there: each is noted as taken
  // back (all at once, on disk) before anything of them changes.
  void spares_first() {
    std::vector<std::size_t> standing;
    std::vector<bool> ours;
    for (std::size_t index = 0; index < pending_.file.size(); ++index) {
      const fs::path moved = spare(index);
      if (moved.empty()) continue;
      const auto there = look(moved);
      if (!there || !there->file()) continue;
      standing.push_back(index);
      ours.push_back(there->holds(pending_.file[index].digest) || there->empty());
    }
    if (standing.empty() || !note(standing)) return;
    for (std::size_t n = 0; n < standing.size(); ++n) {
      const std::size_t index = standing[n];
      if (ours[n]) {
        remove(spare(index));
      } else {
        copy_back(spare(index), pending_.file[index].path);
      }
    }
  }

  // What take_away_installs judged the install's, left at the spare names:
  // noted as taken back (all at once, on disk), then deleted. (Until then,
  // what stands at a spare name says so: the next settling notes it.)
  void delete_taken_away() {
    if (taken_away_.empty() || !note(taken_away_)) return;
    for (std::size_t index : taken_away_) remove(spare(index));
    taken_away_.clear();
  }

  // What the install moved into place at the `index`-th file's name taken
  // away: moved aside to its spare name and judged there (what the install
  // wrote, or nothing where `empty_ours`), then left there to be deleted
  // once noted (delete_taken_away); anything else comes back and is the
  // player's, kept beside the name. Whether the name is free now.
  bool take_away_installs(std::size_t index, bool empty_ours) {
    const PendingFile& file = pending_.file[index];
    const fs::path moved = spare(index);
    auto holder = standing_.folders().holder_of(file.path);
    if (!holder) {
      failed(holder.error());
      return false;
    }
    const files::ConfinedFolder& folder = *holder->first;
    if (moved.empty()) return remove(file.path);  // (a journal without temporary names)
    auto taken = take_away(
        folder, holder->second, moved.filename(),
        [&](const fs::path& away) -> files::Confined<bool> {
          auto found = standing_.look_in(folder, away);
          if (!found) return korvex::Err{std::move(found).error()};
          return found->holds(file.digest) || (empty_ours && found->empty());
        },
        {}, Undeleted::left_aside, Ours::left_aside);
    if (!taken) {
      failed(taken.error());
      return false;
    }
    if (taken->left_aside) {
      taken_away_.push_back(index);
      return true;
    }
    if (!taken->kept) return true;
    if (*taken->kept != file.path) {
      tell_kept(file.path, *taken->kept, true);
      return true;
    }
    return keep_beside(file.path, true);
  }

  // The `index`-th file's temporary file as it stands, and whether it is the
  // install's: holding what it writes there, or nothing, or (made and not yet
  // moved into place, as its tally counts, while its own name doesn't hold
  // what it wrote) part of it, cut off mid-write.
  struct Temporary {
    bool stood = false;
    bool ours = false;
  };
  std::optional<Temporary> look_temporary(std::size_t index) {
    const PendingFile& file = pending_.file[index];
    if (file.temporary.empty()) return Temporary{};
    const auto temporary = look(file.temporary);
    if (!temporary) return std::nullopt;
    if (!temporary->file()) return Temporary{};
    bool ours = temporary->holds(file.digest) || temporary->empty();
    if (!ours && index < counted_.made && index >= counted_.placed) {
      const auto placed = look(file.path);
      if (!placed) return std::nullopt;
      ours = !placed->holds(file.digest);
    }
    return Temporary{true, ours};
  }

  // The `index`-th file's name, back as it was: the file set aside there put
  // back over what the install moved there (or where nothing stands), or what
  // the install moved there taken away where nothing stood before. A name
  // holds the install's file only where the install had moved it there
  // (moved_there): then what stands is what it wrote, or nothing (a power cut
  // empties what wasn't on disk). Anything else there, empty or holding
  // what a version holds, is the player's (or the game's): it stays where no
  // file of the version set aside goes back, and is kept beside it where
  // one does. Where a file stood that wasn't set aside yet, what stands is
  // that file, and stays.
  void file_back(std::size_t index, bool own_temporary_stood) {
    const PendingFile& file = pending_.file[index];
    if (others(file.path)) return;  // another package's name is left as it stands
    const auto there = look(file.path);
    if (!there) return;
    const bool moved = moved_there(index, own_temporary_stood);
    const bool its = moved && (there->holds(file.digest) || there->empty());
    const auto aside_at = aside_at_.find(file.path);
    if (aside_at == aside_at_.end()) {
      if (its) (void)take_away_installs(index, true);
      return;
    }
    const PendingAside& aside = pending_.aside[aside_at->second];
    const auto kept = look(aside.aside);
    if (!kept) return;
    if (!kept->file()) {
      // Not set aside (yet, or put back already): what stands is what stood,
      // but for what the install moved there.
      if (moved && there->holds(file.digest) && !there->holds(aside.digest)) {
        (void)take_away_installs(index, false);
      }
      return;
    }
    if (there->holds(aside.digest)) {
      second_copy(aside, *kept);
      return;
    }
    if (!there->none()) {
      const bool free = its ? take_away_installs(index, true) : keep_beside(file.path, false);
      if (!free) return;
    }
    // What stands at the aside's name is what stood at the file's: the
    // install moved it there before it wrote the file's name.
    put_in_place(aside.aside, file.path);
  }

  // A copy set aside while its file holds what it held: a second copy, which
  // goes; an old copy holding anything else was written to since, and is the
  // player's, kept beside their file; a copy of their own kept beside it
  // stays as it is.
  void second_copy(const PendingAside& aside, const Found& kept) {
    if (kept.holds(aside.digest)) {
      remove(aside.aside);
    } else if (!aside.keep) {
      copy_back(aside.aside, aside.path);
    }
  }

  // Whether a file set aside goes back at `folder` or at a folder holding it.
  bool goes_back_at_or_above(const fs::path& folder) const {
    for (fs::path at = folder; at.has_relative_path(); at = at.parent_path()) {
      if (aside_at_.contains(at)) return true;
    }
    return false;
  }

  // The folders it made, where they stand empty (innermost first), and those
  // it unmade, made again where nothing stands (outermost first): what
  // stands there instead is the player's, and is kept beside it.
  void folders_back() {
    RootedFolders& folders = standing_.folders();
    folders.forget();
    for (auto folder = pending_.folders.rbegin(); folder != pending_.folders.rend(); ++folder) {
      // (Every file the install wrote in them is seen to by now: removing
      // the folders is tidying up, and one it can't look into, or an empty
      // one the system keeps, stays and is told; but where a file set aside
      // goes back in its place or in that of a folder holding it, which it
      // keeps out: that waits for the next settling, so that no folder of
      // the install's is kept beside as the player's.)
      const bool in_the_way = goes_back_at_or_above(*folder);
      const auto unseen = [&](files::ConfinedError error) {
        if (in_the_way) {
          failed(error);
        } else {
          out_.folders_left.push_back(folder_unseen(UnseenFolder{*folder, std::move(error)}));
        }
      };
      auto holder = folders.holder_of(*folder);
      if (!holder) {
        // Gone with a folder above, or a file in place of one; anything
        // else wasn't looked at.
        if (auto kind = folders.kind_after(*folder, std::move(holder).error()); !kind) unseen(kind.error());
      } else if (auto removed = holder->first->remove_folder(holder->second); !removed) {
        // One holding anything stays.
        auto empty = stands_empty(*holder->first, holder->second);
        if (!empty) {
          unseen(empty.error());
        } else if (*empty && in_the_way) {
          failed(removed.error());
        } else if (*empty) {
          out_.folders_left.push_back(folder_left(removed.error()));
        }
      }
      folders.forget();
    }
    if (out_.refused) return;
    for (const fs::path& folder : pending_.unmade) {
      const auto there = look(folder);
      if (!there || there->kind == files::EntryKind::folder) continue;
      // Where the folder holding it isn't one, nothing of the version goes
      // there (what it set aside there went with it).
      const auto above = look(folder.parent_path());
      if (!above || above->kind != files::EntryKind::folder) continue;
      if (!there->none() && !keep_beside(folder, false)) continue;
      auto holder = folders.holder_of(folder);
      if (!holder) {
        failed(holder.error());
        continue;
      }
      auto made = holder->first->make_folder(holder->second);
      if (!made && made.error().kind == files::ConfinedError::Kind::exists && keep_beside(folder, false)) {
        made = holder->first->make_folder(holder->second);
      }
      if (!made) failed(made.error());
    }
  }

  // The other files it set aside (of the version it replaces, taken out or
  // in the way of a folder), back where they stood: what stands there
  // instead is the player's, and is kept beside it.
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
        second_copy(aside, *kept);
        continue;
      }
      if (!there->none() && !keep_beside(aside.path, false)) continue;
      put_in_place(aside.aside, aside.path);
    }
  }

  // The `index`-th file in place: moved from its temporary name where
  // nothing stands at its own (read only where a temporary file stands). A
  // file standing there is the player's, and stays.
  void file_on(std::size_t index) {
    const PendingFile& file = pending_.file[index];
    if (file.temporary.empty()) return;
    const auto temporary = look(file.temporary);
    if (!temporary || !temporary->holds(file.digest)) return;
    const auto there = look(file.path);
    if (!there || !there->none()) return;
    put_in_place(file.temporary, file.path);
  }

  // The old copies it set aside, deleted where they hold what was set aside
  // (whatever stands at their files' names); one that holds anything else
  // was written to since, and is the player's: back where it stood when the
  // version recorded writes nothing there, else beside it as theirs
  // ("{name}.yours…"), or, where its folder is gone, beside the old copy.
  void copies_on() {
    for (const PendingAside& aside : pending_.aside) {
      if (aside.keep) continue;  // the player's
      // Known unchanged without reading it: its stamp the one it had when
      // the install looked at it, but for the time of its move.
      if (const auto then = stamps_.find(aside.aside); then != stamps_.end()) {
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
        continue;
      }
      const auto folder = look(aside.path.parent_path());
      if (!folder) continue;
      const auto move = [&](const fs::path& to) { return standing_.move_new(aside.aside, to); };
      auto where = folder->kind == files::EntryKind::folder
                       ? back_or_beside(aside.path, move)
                       : beside(aside.aside.parent_path() / aside.path.filename(), move);
      if (!where) {
        failed(where.error());
        continue;
      }
      tell_kept(aside.path, *where, true);
    }
  }

  // What pruning did: a folder it couldn't look into, or an empty one the
  // system keeps, stays, and is told.
  void pruned(const Pruned& done) {
    const std::vector<std::string> staying = folders_staying(done);
    out_.folders_left.insert(out_.folders_left.end(), staying.begin(), staying.end());
  }

  // The folders of the version it replaced, pruned of those left empty.
  void folders_on() {
    RootedFolders& folders = standing_.folders();
    folders.forget();
    for (const fs::path& folder : pending_.emptied) pruned(prune_below_root(folders, folder));
  }

  Standing standing_;
  const Pending& pending_;
  const Counted& counted_;
  const AsideStamps& stamps_;
  UndoneNote undone_;
  std::vector<std::size_t> taken_away_;        // the files at their spare names, to delete once noted
  std::set<std::string, std::less<>> others_;  // by file key
  std::map<fs::path, std::size_t> aside_at_;   // by the path set aside, its place among the asides
  Settlement out_;
};

}  // namespace

std::optional<std::string> settled_sentence(std::optional<std::string> done, const std::vector<std::string>& left) {
  if (left.empty()) return done;
  std::string told = done ? std::move(*done) : std::string();
  for (const std::string& sentence : left) told += (told.empty() ? "" : "; ") + sentence;
  return told;
}

std::string kept_phrase(const fs::path& path, const fs::path& kept, bool changed) {
  const std::string shown = files::path_text(path);
  if (path == kept) return format(YOUR_CHANGED_KEPT, shown);
  return changed ? format(YOUR_CHANGED_KEPT_AS, shown, files::path_text(kept))
                 : format(YOUR_OWN_KEPT_AS, shown, files::path_text(kept));
}

korvex::Result<std::variant<Counted, std::string>, std::string> tally_counts(const files::ConfinedFolder& folder,
                                                                             const fs::path& record,
                                                                             const Pending& pending) {
  const std::size_t files = pending.file.size();
  const std::size_t asides = pending.aside.size();
  const std::size_t placing = 2 * files + asides;  // every change it counts
  const fs::path tally = tally_path(record);
  auto read = read_side_file(folder, tally, placing, TALLY_TOO_FAR);
  if (!read) return korvex::Err{std::move(read).error()};
  if (const auto* refused = std::get_if<Untrusted>(&*read)) {
    return std::variant<Counted, std::string>(format(TALLY_REFUSED, files::path_text(tally), refused->why));
  }
  const std::string bytes = std::get<std::optional<std::string>>(*read).value_or(std::string());
  std::size_t left = bytes.size();
  const auto take = [&](std::size_t most) {
    const std::size_t taken = std::min(left, most);
    left -= taken;
    return taken;
  };
  Counted counted;
  counted.set_aside = take(asides);
  counted.made = take(files);
  counted.placed = take(files);
  auto undone = read_undone(folder, record, files);
  if (!undone) return korvex::Err{std::move(undone).error()};
  if (auto* why = std::get_if<std::string>(&*undone)) return std::variant<Counted, std::string>(std::move(*why));
  counted.undone = std::move(std::get<std::vector<bool>>(*undone));
  return std::variant<Counted, std::string>(std::move(counted));
}

std::vector<ActedOn> install_acted_on(const Pending& pending, Toward toward) {
  // Where a file of one version is a folder of the other, a folder the
  // install made or unmade may stand at a file's name.
  std::set<fs::path> folders(pending.folders.begin(), pending.folders.end());
  folders.insert(pending.unmade.begin(), pending.unmade.end());
  const auto at = [&](const fs::path& path) {
    return ActedOn{path, folders.contains(path) ? ActedOn::Also::folder : ActedOn::Also::nothing_else};
  };
  std::vector<ActedOn> acted_on;
  for (const PendingFile& file : pending.file) {
    acted_on.push_back(at(file.path));
    if (file.temporary.empty()) continue;
    acted_on.push_back({file.temporary});
    if (fs::path moved = spare_beside(file.path, file.temporary); !moved.empty()) acted_on.push_back({moved});
  }
  for (const PendingAside& aside : pending.aside) {
    if (toward == Toward::after && aside.keep) continue;  // the player's, left as it is
    acted_on.push_back({aside.aside});
    if (toward == Toward::before) acted_on.push_back(at(aside.path));
  }
  if (toward == Toward::before) {
    for (const fs::path& folder : pending.unmade) acted_on.push_back({folder, ActedOn::Also::folder});
  }
  return acted_on;
}

Settlement settle_install(const ContentDirs& dirs, const Pending& pending, Toward toward, const Counted& counted,
                          const std::vector<Installed>& entries, const AsideStamps& stamps) {
  Settling settling(dirs, pending, counted, entries, toward, stamps);
  return toward == Toward::before ? settling.back() : settling.on();
}

}  // namespace korvex_content::content
