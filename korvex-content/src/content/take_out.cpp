// Taking an installed package's entry apart before anything changes: its
// items going or passing on, and what each recorded file of those that go is
// now.
#include "content/take_out.hpp"

#include <algorithm>
#include <unordered_map>

#include "content/stamps.hpp"
#include "korvex/base/parallel.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/records/text_format.hpp"

namespace korvex_content::content {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
using korvex_records::format;

namespace {

// The recorded path read back from its text in installed.toml.
fs::path recorded_path(const std::string& text) { return files::path_from_utf8(text); }

bool is_separator(char c) { return c == '/' || c == static_cast<char>(fs::path::preferred_separator); }

// Whether a recorded path's text has a "." or ".." part.
bool has_dot_part(std::string_view text) {
  std::size_t start = 0;
  for (std::size_t end = 0; end <= text.size(); ++end) {
    if (end < text.size() && !is_separator(text[end])) continue;
    const std::string_view part = text.substr(start, end - start);
    if (part == "." || part == "..") return true;
    start = end + 1;
  }
  return false;
}

bool starts_with_parts(const fs::path& path, const fs::path& prefix) {
  auto part = path.begin();
  for (const fs::path& wanted : prefix) {
    if (part == path.end() || *part != wanted) return false;
    ++part;
  }
  return true;
}

// What an item owns, its destinations worked out once for all the recorded
// files asked about.
class ItemFiles {
 public:
  ItemFiles(const ContentDirs& dirs, const ItemRef& item) : scenario_(item.kind == ItemKind::scenario) {
    if (auto destination = item_path(dirs, item)) destination_ = std::move(*destination);
    if (!scenario_) return;
    if (auto picture = files::join_name(dirs.scenarios, scenario_picture_name(item.id))) {
      pictures_.push_back(std::move(*picture));
    }
    // Where installs before the picture took its name from the whole id put
    // it ("{stem}.png" for a.toml.toml): what such an install recorded is its own too.
    if (auto earlier = files::join_name(dirs.scenarios, format("{}.png", scenario_stem(item.id)))) {
      if (pictures_.empty() || *earlier != pictures_.front()) pictures_.push_back(std::move(*earlier));
    }
  }

  bool owns(const fs::path& path) const {
    if (destination_.empty()) return false;
    for (const fs::path& part : path) {
      if (part == "." || part == "..") return false;
    }
    if (scenario_)
      return path == destination_ || std::find(pictures_.begin(), pictures_.end(), path) != pictures_.end();
    return starts_with_parts(path, destination_);
  }

  const fs::path& destination() const { return destination_; }
  const std::vector<fs::path>& pictures() const { return pictures_; }

 private:
  bool scenario_;
  fs::path destination_;  // empty when the checked join refuses the item
  std::vector<fs::path> pictures_;
};

// Whether what stands at a recorded name is no longer the package's file:
// nothing, or a folder, a device, a pipe or a socket the player put there
// (a link is refused, never passed over).
bool no_longer_its(const files::ConfinedError& error) {
  return error.kind == files::ConfinedError::Kind::missing || error.kind == files::ConfinedError::Kind::not_file;
}

}  // namespace

std::vector<fs::path> content_roots(const ContentDirs& dirs) {
  return {dirs.routers, dirs.scenarios, dirs.addons, dirs.devices};
}

void before(const BeforeChange& before_change) {
  if (before_change) before_change();
}

bool item_owns_file(const ContentDirs& dirs, const ItemRef& item, const fs::path& path) {
  return ItemFiles(dirs, item).owns(path);
}

korvex::Result<TakingOut, std::string> take_out(const ContentDirs& dirs, const Installed& removed,
                                                std::vector<Installed>& others,
                                                const std::set<std::string, std::less<>>& renewed,
                                                RootedFolders& folders) {
  // Which item goes and which passes to a package that needs it, and the
  // recorded files of each: every recorded path is read back once and its
  // items found by its own folders, not by asking every item about it.
  TakingOut out;
  std::vector<TakingOut::Owned>& owned = out.owned;
  std::vector<Recorded>& recorded = out.recorded;
  // A destination (as installed.toml writes paths) and its items, each with
  // whether only the destination itself belongs to it (a scenario's files).
  std::unordered_map<std::string, std::vector<std::pair<std::size_t, bool>>> owners;
  for (const std::string& text : removed.items) {
    const auto item = parse_item_ref(text);
    if (!item) continue;
    const bool again = renewed.contains(text);
    const auto needer = again ? others.end() : std::find_if(others.begin(), others.end(), [&](const Installed& entry) {
      return std::find(entry.needs.begin(), entry.needs.end(), text) != entry.needs.end();
    });
    const ItemFiles item_files(dirs, *item);
    const std::size_t index = owned.size();
    owned.push_back(TakingOut::Owned{text, *item, needer == others.end() ? nullptr : &*needer, {}});
    if (item_files.destination().empty()) continue;
    const bool scenario = item->kind == ItemKind::scenario;
    owners[files::path_text(item_files.destination())].emplace_back(index, scenario);
    for (const fs::path& picture : item_files.pictures()) owners[files::path_text(picture)].emplace_back(index, true);
  }
  recorded.reserve(removed.files.size());
  const auto belongs = [&](const std::string& shown, std::size_t index) {
    if (recorded.empty() || recorded.back().text != &shown)
      recorded.push_back(Recorded{&shown, recorded_path(shown), nullptr, {}, Recorded::State::unknown, {}, {}});
    owned[index].files.push_back(recorded.size() - 1);
  };
  for (const auto& [shown, digest] : removed.files) {
    // Found by the text of each folder above the file and its own, as the
    // paths were written; a path written otherwise is judged part by part.
    if (has_dot_part(shown)) continue;  // belongs to nothing
    bool found_by_text = false;
    for (std::size_t end = 0; end <= shown.size(); ++end) {
      if (end < shown.size() && !is_separator(shown[end])) continue;
      const auto found = owners.find(shown.substr(0, end));
      if (found == owners.end()) continue;
      for (const auto& [index, exact] : found->second) {
        if (exact && end != shown.size()) continue;
        belongs(shown, index);
        found_by_text = true;
      }
    }
    if (found_by_text) continue;
    const fs::path path = recorded_path(shown);
    for (std::size_t index = 0; index < owned.size(); ++index) {
      if (ItemFiles(dirs, owned[index].item).owns(path)) belongs(shown, index);
    }
  }

  for (const TakingOut::Owned& item : owned) {
    if (item.needer == nullptr) continue;
    item.needer->items.push_back(item.text);
    for (std::size_t index : item.files) {
      item.needer->files.insert_or_assign(*recorded[index].text, removed.files.at(*recorded[index].text));
    }
  }

  // What each of those files is now, before anything changes.
  const Stamps stamps = read_stamps(dirs.record, removed.id);
  std::vector<bool>& goes = out.looked_at;
  goes.assign(recorded.size(), false);
  for (const TakingOut::Owned& item : owned) {
    if (item.needer != nullptr) continue;
    for (std::size_t index : item.files) goes[index] = true;
  }
  std::vector<std::size_t> looked_at;
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    Recorded& file = recorded[i];
    if (!goes[i]) continue;
    auto holder = folders.holder_of(file.path);
    if (!holder) {
      // Gone with its folder, or below a file the player put in place of a
      // folder on its way: no longer the package's file. A link on the way
      // is refused, and a folder that couldn't be opened wasn't looked into.
      auto kind = folders.kind_after(file.path, std::move(holder).error());
      if (!kind) return confined_failure(kind.error());
      file.state = Recorded::State::gone;
      continue;
    }
    file.folder = holder->first;
    file.name = std::move(holder->second);
    looked_at.push_back(i);
  }
  std::vector<std::optional<files::ConfinedError>> stamp_errors(looked_at.size());
  korvex_base::parallel_for(looked_at.size(), korvex_base::worker_count(looked_at.size(), FILES_PER_WORKER),
                            [&](std::size_t index, std::size_t) {
                              Recorded& file = recorded[looked_at[index]];
                              auto stamp = file.folder->stamp(file.name);
                              if (!stamp) {
                                if (!no_longer_its(stamp.error())) stamp_errors[index] = stamp.error();
                                file.state = Recorded::State::gone;
                              } else {
                                file.stamp = *stamp;
                                if (stamps.unchanged(*file.text, removed.files.at(*file.text), *stamp)) {
                                  file.state = Recorded::State::unchanged;
                                }
                              }
                            });
  std::vector<std::size_t> to_read;
  for (std::size_t index = 0; index < looked_at.size(); ++index) {
    if (stamp_errors[index]) return confined_failure(*stamp_errors[index]);
    if (recorded[looked_at[index]].state == Recorded::State::unknown) to_read.push_back(looked_at[index]);
  }
  std::vector<files::Confined<std::string>> digests(to_read.size(), korvex::Err{files::ConfinedError{}});
  const std::size_t workers = korvex_base::worker_count(to_read.size(), DIGEST_FILES_PER_WORKER);
  std::vector<std::vector<char>> buffers(workers, std::vector<char>(std::size_t{1} << 16));
  korvex_base::parallel_for(to_read.size(), workers, [&](std::size_t index, std::size_t worker) {
    const Recorded& file = recorded[to_read[index]];
    digests[index] = confined_digest(*file.folder, file.name, buffers[worker]);
  });
  for (std::size_t index = 0; index < to_read.size(); ++index) {
    Recorded& file = recorded[to_read[index]];
    if (!digests[index]) {
      // Only a file that is gone (or is no file now) is passed over: one held
      // open or locked would otherwise stay on disk, no longer recorded
      // anywhere.
      if (!no_longer_its(digests[index].error())) return confined_failure(digests[index].error());
      file.state = Recorded::State::gone;
      continue;
    }
    file.digest = std::move(*digests[index]);
    file.state = file.digest == removed.files.at(*file.text) ? Recorded::State::unchanged : Recorded::State::changed;
  }
  return out;
}

}  // namespace korvex_content::content
