// Settling a cut-off install by its tally: how far it went, and taking it
// back or dropping the old copies it set aside.
#include "content/settle_install.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "content/rooted_folders.hpp"
#include "content/stamps.hpp"
#include "korvex/base/text.hpp"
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

}  // namespace

korvex::Result<std::variant<Progress, std::string>, std::string> progress_of(const files::ConfinedFolder& folder,
                                                                             const fs::path& record,
                                                                             const Pending& pending, bool recorded) {
  Progress progress;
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
  // Nothing is set aside before every digest is journaled, and no old copy
  // deleted before the record is written.
  if ((count > progress.files && !progress.digests) || (!recorded && count > placing)) return refused(TALLY_TOO_FAR);
  progress.counted = true;
  std::size_t left = count;
  const auto take = [&](std::size_t most) {
    const std::size_t taken = std::min(left, most);
    left -= taken;
    return taken;
  };
  progress.made = take(progress.files);
  progress.set_aside = take(progress.asides);
  progress.placed = take(progress.files);
  progress.dropped = left;
  return std::variant<Progress, std::string>(progress);
}

std::vector<const fs::path*> install_acted_on(const Pending& pending, bool recorded, const Progress& progress) {
  std::vector<const fs::path*> acted_on;
  if (!recorded) {
    for (std::size_t i = 0; i < pending.file.size(); ++i) {
      const PendingFile& file = pending.file[i];
      acted_on.push_back(&file.path);
      if (progress.made_temporary(file, i) && progress.placed_step(i) != Step::yes) {
        acted_on.push_back(&file.temporary);
      }
    }
    for (std::size_t i = 0; i < pending.aside.size(); ++i) {
      if (progress.set_aside_step(i) == Step::no) continue;  // what stands there isn't its own
      acted_on.push_back(&pending.aside[i].aside);
      acted_on.push_back(&pending.aside[i].path);
    }
  } else {
    std::size_t old_copy = 0;
    for (const PendingAside& aside : pending.aside) {
      if (aside.keep) continue;  // the player's, left as it is
      if (!progress.surely_dropped(old_copy++)) acted_on.push_back(&aside.aside);
    }
  }
  return acted_on;
}

korvex::Result<void, std::string> take_back(const ContentDirs& dirs, const Pending& pending, const Progress& progress,
                                            const std::vector<Installed>& entries) {
  RootedFolders folders(content_folders(dirs));
  std::map<fs::path, std::size_t> asides;  // by the path set aside, its place among the asides
  for (std::size_t i = 0; i < pending.aside.size(); ++i) asides.emplace(pending.aside[i].path, i);
  std::set<std::string, std::less<>> listed;
  for (const Installed& entry : entries) {
    for (const auto& [path, digest] : entry.files) listed.insert(korvex_base::text::path_key(path));
  }
  std::set<fs::path> written;
  for (const PendingFile& file : pending.file) written.insert(file.path);
  std::vector<char> buffer(std::size_t{1} << 16);
  for (std::size_t index = 0; index < pending.file.size(); ++index) {
    const PendingFile& file = pending.file[index];
    auto holder = folders.holder_of(file.path);
    if (!holder) {
      if (holder.error().kind == files::ConfinedError::Kind::missing) continue;
      return confined_failure(holder.error());
    }
    const files::ConfinedFolder& folder = *holder->first;
    const fs::path& name = holder->second;
    Step placed = progress.placed_step(index);
    if (progress.made_temporary(file, index) && placed != Step::yes) {
      auto there = folder.kind(file.temporary.filename());
      if (!there) return confined_failure(there.error());
      if (*there != files::EntryKind::none) {
        if (auto removed = folder.remove_file(file.temporary.filename()); !removed) {
          return confined_failure(removed.error());
        }
        if (progress.counted) placed = Step::no;  // still under its temporary name: never moved
      }
    }
    const auto written_there = [&]() -> korvex::Result<bool, std::string> {
      if (file.digest.empty() && file.temporary.empty()) return true;  // a journal from before digests
      if (file.digest.empty() || placed == Step::no) {
        // Nothing of it was moved to its own name.
        auto kind = folder.kind(name);
        if (!kind) return confined_failure(kind.error());
        return *kind == files::EntryKind::none;
      }
      auto now = confined_digest(folder, name, buffer);
      if (!now) {
        if (now.error().kind == files::ConfinedError::Kind::missing) return true;
        return confined_failure(now.error());
      }
      return *now == file.digest;
    };
    const auto aside = asides.find(file.path);
    if (aside != asides.end()) {
      if (progress.set_aside_step(aside->second) == Step::no) continue;
      const fs::path& aside_name = pending.aside[aside->second].aside;
      auto kept = folder.kind(aside_name.filename());
      if (!kept) return confined_failure(kept.error());
      if (*kept == files::EntryKind::none) continue;
      auto ours = written_there();
      if (!ours) return korvex::Err{std::move(ours).error()};
      if (!*ours) continue;
      auto back = folder.move_over(aside_name.filename(), name, files::Flush::no);
      if (!back) return confined_failure(back.error());
      continue;
    }
    if (listed.contains(files::path_key(file.path))) continue;
    auto ours = written_there();
    if (!ours) return korvex::Err{std::move(ours).error()};
    if (!*ours) continue;
    if (auto removed = folder.remove_file(name); !removed) return confined_failure(removed.error());
  }
  for (std::size_t index = 0; index < pending.aside.size(); ++index) {
    const PendingAside& aside = pending.aside[index];
    if (written.contains(aside.path) || progress.set_aside_step(index) == Step::no) continue;
    auto holder = folders.holder_of(aside.path);
    if (!holder) {
      if (holder.error().kind == files::ConfinedError::Kind::missing) continue;
      return confined_failure(holder.error());
    }
    const files::ConfinedFolder& folder = *holder->first;
    auto kept = folder.kind(aside.aside.filename());
    if (!kept) return confined_failure(kept.error());
    if (*kept == files::EntryKind::none) continue;
    auto there = folder.kind(holder->second);
    if (!there) return confined_failure(there.error());
    if (*there != files::EntryKind::none) continue;  // something else stands there since: both stay
    if (auto back = folder.move_new(aside.aside.filename(), holder->second); !back) {
      return confined_failure(back.error());
    }
  }
  folders.forget();
  for (auto folder = pending.folders.rbegin(); folder != pending.folders.rend(); ++folder) {
    auto holder = folders.holder_of(*folder);
    if (holder) (void)holder->first->remove_folder(holder->second);
    folders.forget();
  }
  return korvex::ok();
}

korvex::Result<void, std::string> drop_asides(const ContentDirs& dirs, const Pending& pending,
                                              const Progress& progress) {
  RootedFolders folders(content_folders(dirs));
  std::size_t old_copy = 0;
  for (const PendingAside& aside : pending.aside) {
    if (aside.keep) continue;  // the player's
    if (progress.surely_dropped(old_copy++)) continue;
    auto holder = folders.holder_of(aside.aside);
    if (!holder) {
      if (holder.error().kind == files::ConfinedError::Kind::missing) continue;
      return confined_failure(holder.error());
    }
    if (auto removed = holder->first->remove_file(holder->second); !removed) return confined_failure(removed.error());
  }
  return korvex::ok();
}

}  // namespace korvex_content::content
