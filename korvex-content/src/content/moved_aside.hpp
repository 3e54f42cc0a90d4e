// Deleting or replacing a file the player may be writing to at that moment,
// so that what is judged is what goes: the file is moved to a name of its own
// beside it (one its operation's journal gives, so that a kill leaves it
// where the next settling looks), judged there, then deleted, or put back
// where it stood, or, where something stands there again, kept beside it as
// the player's ("{name}.yours…", which no loader picks up). A line the player
// writes meanwhile either went into what was moved, which then comes back,
// or makes a file anew at its name, which stays. Nothing is lost by a move.
//
//   auto taken = take_away(folder, "init.lua", "init.lua.old.tmp-12-3", [&](const fs::path& away) {
//     return holds_digest(folder, away, recorded);   // judged once moved
//   });
//   if (taken && taken->kept) lines.push_back(...);  // the player's, kept at *taken->kept
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "korvex/platform/files/confined_folder.hpp"

namespace korvex_content::content {

// The most "{name}.yours-{n}" names tried beside a file.
inline constexpr unsigned MOST_YOURS = 1000;

// Moves what stands at `from` to `name` where nothing stands there, else to
// the first free yours_beside(name, n): where it is now. `move` moves it to
// the name it is given where nothing stands (an `exists` error otherwise).
korvex_platform::files::Confined<std::filesystem::path> back_or_beside(
    const std::filesystem::path& name,
    const std::function<korvex_platform::files::Confined<void>(const std::filesystem::path& to)>& move);

// The same, but never at `name` itself: the first free yours_beside(name, n).
korvex_platform::files::Confined<std::filesystem::path> beside(
    const std::filesystem::path& name,
    const std::function<korvex_platform::files::Confined<void>(const std::filesystem::path& to)>& move);

// What became of a file taken away.
struct TakenAway {
  bool gone = false;                          // nothing stood at its name
  std::optional<std::filesystem::path> kept;  // not the operation's: where it is now (its name, or beside it)
  bool left_aside = false;                    // the operation's, left where it was moved to (Ours::left_aside)
};

// Whether the bytes moved to `away` are the operation's to delete.
using Judge = std::function<korvex_platform::files::Confined<bool>(const std::filesystem::path& away)>;

// Where what was judged the operation's stays when the system refuses to
// delete it: put back where it stood, or left at the name it was moved to
// (where its journal has the next settling find it, and delete it).
enum class Undeleted : std::uint8_t { put_back, left_aside };

// What becomes of what was judged the operation's: deleted at once, or left
// where it was moved to for the caller to delete (once it has noted what it
// takes back, say, for many files at once).
enum class Ours : std::uint8_t { deleted, left_aside };

// Moves `name` to `away` (free, in the same folder), judges what was moved,
// and deletes it, or puts it back (back_or_beside) when it isn't the
// operation's (or, `judged` left_aside, leaves it at `away`). `moved`, when
// given, runs just after the move (a test's hook). A failure of the system
// is told at `name`, never at the name it was moved to; what was moved is put
// back first, where it can be (but for what was judged the operation's and
// wouldn't go, as `undeleted` says).
korvex_platform::files::Confined<TakenAway> take_away(const korvex_platform::files::ConfinedFolder& folder,
                                                      const std::filesystem::path& name,
                                                      const std::filesystem::path& away, const Judge& ours,
                                                      const std::function<void()>& moved = {},
                                                      Undeleted undeleted = Undeleted::put_back,
                                                      Ours judged = Ours::deleted);

// A failure at a name made beside the file `path` told as one at `path`
// itself (the name the player knows), but for something found standing at
// the name made, or a link, which is told where it stands.
korvex_platform::files::ConfinedError at_own_name(korvex_platform::files::ConfinedError error,
                                                  const std::filesystem::path& path);

}  // namespace korvex_content::content
