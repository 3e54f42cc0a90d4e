// Taking a file away by moving it aside first, judging what was moved, and
// deleting it or putting it back.
#include "content/moved_aside.hpp"

#include "content/beside_names.hpp"

namespace korvex_content::content {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;

// Moves a file aside in its folder, has a judge look at what was moved, then deletes it, leaves it
// aside or puts it back. take_away sets that order; back_or_beside tries the old name first and
// falls to beside, which counts up to a free name. Errors are told through at_own_name, which
// leaves the path of exists and link errors as it is.
files::ConfinedError at_own_name(files::ConfinedError error, const fs::path& path) {
  if (error.kind == files::ConfinedError::Kind::exists || error.kind == files::ConfinedError::Kind::link) return error;
  error.path = path;
  return error;
}

files::Confined<fs::path> beside(const fs::path& name,
                                 const std::function<files::Confined<void>(const fs::path& to)>& move) {
  for (unsigned number = 1;; ++number) {
    fs::path kept = yours_beside(name, number);
    auto moved = move(kept);
    if (moved) return kept;
    // Only a taken name leads to the next number: with the first two taken, the third is tried.
    // Any other failure ends the search at once.
    if (moved.error().kind != files::ConfinedError::Kind::exists || number == MOST_YOURS) {
      return korvex::Err{std::move(moved).error()};
    }
  }
}

files::Confined<fs::path> back_or_beside(const fs::path& name,
                                         const std::function<files::Confined<void>(const fs::path& to)>& move) {
  auto back = move(name);
  if (back) return name;
  if (back.error().kind != files::ConfinedError::Kind::exists) return korvex::Err{std::move(back).error()};
  return beside(name, move);
}

files::Confined<TakenAway> take_away(const files::ConfinedFolder& folder, const fs::path& name, const fs::path& away,
                                     const Judge& ours, const std::function<void()>& moved, Undeleted undeleted,
                                     Ours judged_ours) {
  const fs::path path = folder.path() / name;
  if (auto taken = folder.move_new(name, away); !taken) {
    // Nothing to move is a success: the file was gone already.
    if (taken.error().kind == files::ConfinedError::Kind::missing) return TakenAway{true, std::nullopt};
    return korvex::Err{at_own_name(std::move(taken).error(), path)};
  }
  if (moved) moved();
  const auto put_back = [&]() -> files::Confined<fs::path> {
    return back_or_beside(name, [&](const fs::path& to) { return folder.move_new(away, to); });
  };
  auto judged = ours(away);
  if (judged && *judged) {
    if (judged_ours == Ours::left_aside) return TakenAway{false, std::nullopt, true};
    auto removed = folder.remove_file(away);
    if (removed) return TakenAway{};
    // The caller is told of the failed delete, so how the putting back went is dropped.
    if (undeleted == Undeleted::put_back) (void)put_back();
    return korvex::Err{at_own_name(std::move(removed).error(), path)};
  }
  // Reached when the judge says no and when it fails: the file goes back before either is told,
  // and the judge's error comes ahead of one from putting back.
  auto kept = put_back();
  if (!judged) return korvex::Err{at_own_name(std::move(judged).error(), path)};
  if (!kept) return korvex::Err{at_own_name(std::move(kept).error(), path)};
  return TakenAway{false, folder.path() / *kept};
}

}  // namespace korvex_content::content
