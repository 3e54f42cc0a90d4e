// Walking below a setup's folders: the parts of a path's text below the
// folder, and the folders on the way opened once each and held.
#include "setup/walk.hpp"

#include "korvex/platform/files/files.hpp"

namespace korvex_core::setup {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;

namespace {

constexpr std::string_view NOT_INSIDE = "not inside the folder the setup works in";

}  // namespace

korvex::Result<RootWalk, RootWalk::Error> RootWalk::open(const fs::path& root, PathRules rules) {
  auto folder = files::ConfinedFolder::open_root(root);
  if (!folder) return korvex::Err{std::move(folder).error()};
  return RootWalk(std::move(*folder), root, rules);
}

// Gives none for a path outside the root but an empty list for the root itself; holder(), folder()
// and kind() rely on that difference.
std::optional<std::vector<fs::path>> RootWalk::parts(const fs::path& path) const {
  auto texts = parts_below(files::path_text(path), files::path_text(root_), rules_);
  if (!texts) return std::nullopt;
  std::vector<fs::path> parts;
  parts.reserve(texts->size());
  for (const std::string& text : *texts) parts.push_back(files::path_from_utf8(text));
  return parts;
}

// The folder pointer given back is borrowed from top_ or an entry of held_, so it must not outlive
// this walk; put_back asks for a new holder after forget().
korvex::Result<RootWalk::Holder, RootWalk::Error> RootWalk::holder(const fs::path& path) {
  const auto below = parts(path);
  // The root has no name below itself, so it is refused here like an outside path.
  if (!below || below->empty()) {
    return korvex::Err{Error{Error::Kind::other, path, std::string(NOT_INSIDE)}};
  }
  const files::ConfinedFolder* folder = &top_;
  fs::path walked;
  // Stops before the last part, which is never looked up: for a/b/c.txt it opens a, then b from a,
  // under the keys a and a/b, and gives b with c.txt.
  for (std::size_t i = 0; i + 1 < below->size(); ++i) {
    walked /= (*below)[i];
    auto held = held_.find(walked);
    if (held == held_.end()) {
      // A failed open is not kept, so a later call tries that folder again.
      auto opened = folder->open((*below)[i]);
      if (!opened) return korvex::Err{std::move(opened).error()};
      held = held_.emplace(walked, std::move(*opened)).first;
    }
    folder = &held->second;
  }
  return Holder(folder, below->back());
}

korvex::Result<files::ConfinedFolder, RootWalk::Error> RootWalk::folder(const fs::path& path) {
  const auto below = parts(path);
  if (below && below->empty()) return top_.open(fs::path());
  auto found = holder(path);
  if (!found) return korvex::Err{std::move(found).error()};
  return found->first->open(found->second);
}

korvex::Result<files::EntryKind, RootWalk::Error> RootWalk::kind(const fs::path& path) {
  const auto below = parts(path);
  if (below && below->empty()) return files::EntryKind::folder;  // the root itself
  auto found = holder(path);
  if (!found) {
    // With a folder above it missing, nothing can stand at the path, so that counts as none; other
    // errors are passed on.
    if (found.error().kind == Error::Kind::missing) return files::EntryKind::none;
    return korvex::Err{std::move(found).error()};
  }
  return found->first->kind(found->second);
}

}  // namespace korvex_core::setup
