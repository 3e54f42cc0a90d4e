// The `feed` command: `sign` signs the maker's feed file with an official key
// into FEED.toml.sig (written whole), `fetch` fetches a hub's feed and keeps it
// on this PC when the official key signed it and it is newer than the one kept.
#pragma once

#include <ostream>
#include <string_view>

#include "korvex/cli/frame.hpp"

namespace korvex_cli {

inline constexpr std::string_view EXPECTED_FEED_COMMAND = "expected `feed sign`";
inline constexpr std::string_view EXPECTED_FEED_FILE = "expected FEED.toml";
inline constexpr std::string_view FEED_SIGN_NEEDS_KEY = "feed sign needs --key OFFICIAL.key";
inline constexpr std::string_view FEED_DIR_NEEDS_FOLDER = "--feed-dir needs a folder";
inline constexpr std::string_view FEED_KEY_NOT_OFFICIAL =
    "note: this key isn't one of Korvex's official keys, so players' Korvex won't take this feed";

// The words after `feed`.
CommandResult run_feed_command(Words args, std::ostream& out);

}  // namespace korvex_cli
