// A scenario shared as a package: packaged with what it uses, checked for
// files that may not be shared (a game's own files, secrets), signed with the
// player's key and written whole.
#pragma once

#include <filesystem>
#include <string>

#include "korvex/host/content/packages.hpp"
#include "korvex/result.hpp"

namespace korvex_host::content {

// Packages the scenario file `scenario` as the package file `out`. `author`
// is the package's author and the name of a key made for it; `thumbnail`
// (empty: none) is the cover picture, none when it can't be read. The game
// folders are the places' when given, else the folders of the installed
// routers' games (files setup put there may be shared). Nothing is written to
// `out` unless every check passed; a device, a pipe or a socket standing at
// `out` is refused before anything else is done ("{out}: " and
// files::NOT_WRITTEN_OVER), and stays as it was.
korvex::Result<void, std::string> save_scenario(const std::filesystem::path& scenario, const std::filesystem::path& out,
                                                const ContentPlaces& places, const std::string& author,
                                                const std::filesystem::path& thumbnail);

}  // namespace korvex_host::content
