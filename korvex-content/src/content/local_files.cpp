// Looking at destinations: whether anything stands there, and whether a
// folder there holds anything but folders.
#include "content/local_files.hpp"

#include <utility>
#include <vector>

#include "korvex/platform/files/confined_folder.hpp"
#include "korvex/platform/files/text_file.hpp"

namespace korvex_content::content {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;

namespace {

// Keeps the first reason a look failed.
void failed_look(std::optional<std::string>* failed, std::string why) {
  if (failed != nullptr && !*failed) *failed = std::move(why);
}

}  // namespace

bool something_at(const fs::path& path, std::optional<std::string>* failed) {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  if (status.type() == fs::file_type::not_found) return false;
  if (error) failed_look(failed, files::path_error(path, error.message()));
  return true;
}

bool something_in(const fs::path& path, std::optional<std::string>* failed) {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  if (status.type() == fs::file_type::not_found) return false;
  if (error) {
    failed_look(failed, files::path_error(path, error.message()));
    return true;
  }
  if (status.type() != fs::file_type::directory) return true;
  // A folder stands at `path`. Where the folder holding it can't be opened
  // (searchable but not readable: the look at `path` went through it), the
  // folder at `path` can't be walked from it without following links: it
  // holds what Korvex can't see, as a folder below it that can't be opened
  // does (but one gone meanwhile holds nothing).
  auto holder = files::ConfinedFolder::open_root(path.parent_path());
  if (!holder) return holder.error().kind != files::ConfinedError::Kind::missing;
  // At `path` and below it, a folder that can't be opened or listed holds
  // what Korvex can't see: something there, whatever else the tree holds
  // and in whatever order the system lists it (a link put in its place is
  // something too). Only a folder gone meanwhile holds nothing.
  const auto unseen = [](const files::ConfinedError& why) { return why.kind != files::ConfinedError::Kind::missing; };
  auto top = holder->open(path.filename());
  if (!top) return unseen(top.error());
  // Each folder opened from the top one when its turn comes, so that only
  // the one being listed is held: below the top, and its depth.
  std::vector<std::pair<fs::path, std::size_t>> waiting{{fs::path(), 1}};
  while (!waiting.empty()) {
    const auto [below, depth] = std::move(waiting.back());
    waiting.pop_back();
    auto folder = top->open(below);
    if (!folder) {
      if (unseen(folder.error())) return true;
      continue;
    }
    auto entries = folder->list();
    if (!entries) {
      if (unseen(entries.error())) return true;
      continue;
    }
    for (const files::FolderEntry& entry : *entries) {
      if (entry.kind != files::EntryKind::folder || depth == files::MOST_TREE_DEPTH) return true;
      waiting.emplace_back(below / entry.name, depth + 1);
    }
  }
  return false;
}

}  // namespace korvex_content::content
