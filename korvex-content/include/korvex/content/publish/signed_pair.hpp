// A signed text kept in a folder: `<name>` byte for byte and `<name>.sig`
// beside it, both guarded by the lock file `<folder>.lock` beside the folder.
// The feed folder and each hub's cache folder keep their pairs this way.
// The folder holding `<folder>` is opened once and the rest is reached from it
// by name, following no link: a link another program left at the pair's
// folder, at `<folder>.prev`, at the lock file or at a file of a pair is
// never read, written or locked through (a read finds no pair there, a write
// fails with the sentence that names it).
// Readers share the lock, a writer holds it alone from reading the pair it may
// replace to writing the new one, so a reader sees the old pair or the new,
// never half of each, and two writers never undo each other's newer pair.
// Only a writer makes the lock file, before it changes anything: a reader
// that finds none reads without it, and reads again under the lock when a
// writer came meanwhile, so reading leaves nothing beside the folder.
//
// A writer that dies half-way leaves no lock behind but may leave a pair that
// fails its check, so the pair it replaces is first copied whole into the
// folder `<folder>.prev` beside it (same names), and the held pair is the
// first of the current and the previous one that passes the caller's check.
// A crash while copying leaves the current pair standing, a crash while
// writing the new one leaves the previous pair, so a reader always finds the
// old pair or the new, and the newest sequence held is never lost. A write
// that fails half-way puts the old text back.
//
//   auto held = publish::read_signed_pair(folder, "feed.toml", cap, passes);
//   auto written = publish::replace_signed_pair(folder, "feed.toml", next, cap, passes,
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

// Whether a pair passes the caller's check (a feed's signature, an index's).
// It is asked about the current pair and, when that fails, about the previous
// one: the last pair it passed is the held one.
using PairCheck = std::function<bool(const SignedPair& pair)>;

// What a held pair of the same sequence as the new one does: the feed keeps
// its held edition (a second fetch writes nothing), a hub's cache takes the
// fetched index.
enum class SameSequence { held_stays, new_replaces };

// The rule of every sequenced pair: a pair of an older sequence never replaces
// a newer one; `same` settles a tie.
bool held_sequence_stays(std::uint64_t held, std::uint64_t next, SameSequence same);

// The folder beside `folder` that keeps the pair a write replaced.
std::filesystem::path previous_pair_folder(const std::filesystem::path& folder);

// The pair held in `folder`: the current pair when it passes `passes`, else
// the previous one when it does; none when neither is there, readable (at
// most `cap` bytes, UTF-8) and passing. Makes nothing, the lock file neither.
std::optional<SignedPair> read_signed_pair(const std::filesystem::path& folder, std::string_view name,
                                           std::uint64_t cap, const PairCheck& passes);

// Why a replace failed: the folder couldn't be made or locked ("{}: {}" with
// the path and the system's text), or a file couldn't be written (the
// system's text alone); a link in the way is the sentence naming it.
struct PairWriteError {
  bool writing = false;
  std::string text;
};

// Creates `folder` when missing and, under the exclusive lock, reads the pair
// held there (as read_signed_pair does) and writes `next` over it unless
// `held_stands` says the held pair (none when no pair passes) stays; gives
// whether it wrote. A passing current pair is kept as the previous pair
// before the current one is touched; when that copy can't be written nothing
// else is.
korvex::Result<bool, PairWriteError> replace_signed_pair(
    const std::filesystem::path& folder, std::string_view name, const SignedPair& next, std::uint64_t cap,
    const PairCheck& passes, const std::function<bool(const std::optional<SignedPair>& held)>& held_stands);

}  // namespace korvex_content::publish
