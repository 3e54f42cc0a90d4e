// A signed text kept in a folder: `<name>` byte for byte and `<name>.sig`
// beside it, both guarded by the lock file `<folder>.lock` beside the folder. The feed folder and
// each hub's cache folder keep their pairs this way. Readers share the lock,
// a writer holds it alone from reading the pair it may replace to writing the
// new one, so a reader sees the old pair or the new, never half of each, and
// two writers never undo each other's newer pair. A write that fails half-way
// puts the old text back, so the old pair stays in use.
//
//   auto held = publish::read_signed_pair(folder, "feed.toml", cap);
//   auto written = publish::replace_signed_pair(folder, "feed.toml", next,
//                                               [&](const auto& held) { return is_newer(held); });
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "korvex/result.hpp"

namespace korvex_content::publish {

struct SignedPair {
  std::string text;
  std::string signature;
};

// The pair held in `folder`: none when the folder or either file is missing,
// unreadable, larger than `cap` bytes or not UTF-8.
std::optional<SignedPair> read_signed_pair(const std::filesystem::path& folder, std::string_view name,
                                           std::uint64_t cap);

// Why a replace failed: the folder couldn't be made or locked ("{}: {}" with
// the path and the system's text), or a file couldn't be written (the
// system's text alone).
struct PairWriteError {
  bool writing = false;
  std::string text;
};

// Creates `folder` when missing and, under the exclusive lock, reads the pair
// held there and writes `next` over it unless `held_stands` says the held pair
// (none when there is no readable one) stays; gives whether it wrote.
korvex::Result<bool, PairWriteError> replace_signed_pair(
    const std::filesystem::path& folder, std::string_view name, const SignedPair& next, std::uint64_t cap,
    const std::function<bool(const std::optional<SignedPair>& held)>& held_stands);

}  // namespace korvex_content::publish
