// The `hub` command: `add` puts a signed package into a hub folder (the
// package file under packages/, a new entry in index.toml with the sequence
// raised by one, the addresses it is published at when given, the index signed
// into index.toml.sig), `list` shows what a
// hub offers, checked the way players' Korvex checks it.
//
//   auto added = add_package_to_hub("hub", "out/mygame.korvex", key, publish::today_date_text());
//
// `add` signs only what it checked: an index.toml already in the folder must
// carry a signature by the key given (an index edited since, unsigned or
// signed with another key is refused, and nothing is written), and neither it
// nor the index written may be larger than players' Korvex fetches. The way
// on from such an index is the maintainer's word --resign-index: the index is
// signed as it stands, once the entries that the last index verified with the
// key didn't hold are listed, and its sequence goes on from that index's, so
// every player takes the new one. The last verified index is the newest of
// the one `add` last signed, which it keeps in the folder's
// LAST_SIGNED_FOLDER, a copy this PC fetched from an address the index names
// or --url gives, and the one served at each --url now. An unverified
// sequence above it is refused, never signed; with no verified index at all
// the sequence stands as the index has it. No index is given a sequence past
// the largest integer TOML holds.
//
// Packages come from other people, so a package's id and version make the
// stored file's name only through the checked join, and a name another entry
// already uses is refused. Each of the three files is written whole through
// the hub folder opened once, a link in it (at packages/, at a file) refused
// and nothing read or written through one, and a write that fails takes the
// earlier ones back, so a failed `add` leaves the hub folder as it was.
#pragma once

#include <filesystem>
#include <span>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/cli/frame.hpp"
#include "korvex/content/hub/index.hpp"
#include "korvex/content/publish/key_file.hpp"

namespace korvex_cli {

inline constexpr std::string_view EXPECTED_HUB_COMMAND = "expected `hub add` or `hub list`";
inline constexpr std::string_view EXPECTED_HUB_FOLDER = "expected HUB_FOLDER";
inline constexpr std::string_view EXPECTED_PACKAGE = "expected a PACKAGE file";
inline constexpr std::string_view HUB_ADD_NEEDS_KEY = "hub add needs --key OFFICIAL.key";
inline constexpr std::string_view URL_NEEDS_ADDRESS = "--url needs an address";
inline constexpr std::string_view NEW_HUB_NAME = "Korvex Hub";
inline constexpr std::string_view PACKAGE_NOT_SIGNED =
    "the package isn't signed; sign it first (korvex-cli package sign)";
inline constexpr std::string_view HUB_KEY_NOT_OFFICIAL =
    "note: this key isn't one of Korvex's official keys, so players' Korvex won't trust this index";

inline constexpr std::string_view INDEX_UNSIGNED =
    "{} isn't signed ({}): `hub add` signs only an index it can check, so nothing was written. To sign it as it "
    "stands, add --resign-index: it lists the entries the last index verified with this key didn't hold, then signs";
inline constexpr std::string_view INDEX_NOT_BY_KEY =
    "{} isn't signed by this key (key {}): it was changed since, or another key signed it; `hub add` signs only an "
    "index it can check, so nothing was written. To sign it as it stands, add --resign-index: it lists the entries "
    "the last index verified with this key didn't hold, then signs";
inline constexpr std::string_view RESIGN_INDEX = "--resign-index";
// The folder of a hub folder where `hub add` keeps the index it last signed.
inline constexpr std::string_view LAST_SIGNED_FOLDER = ".korvex-signed";
inline constexpr std::string_view RESIGNING =
    "note: signing {} as it stands (--resign-index), its sequence going on from {}";
inline constexpr std::string_view NOT_IN_LAST_VERIFIED =
    "note: these entries weren't in the last index verified with this key ({}, sequence {}):";
inline constexpr std::string_view ALL_IN_LAST_VERIFIED =
    "note: each of its entries was in the last index verified with this key ({}, sequence {})";
inline constexpr std::string_view NO_LAST_VERIFIED =
    "note: no index verified with this key was found (neither in {} nor fetched from the addresses it names or --url "
    "gives), so its sequence and these entries are signed unchecked:";
inline constexpr std::string_view SEQUENCE_NOT_VERIFIED =
    "{} is at sequence {}, above the last index verified with this key ({}, sequence {}): --resign-index signs no "
    "sequence it can't check, so nothing was written. Set its sequence to {} or lower and run it again";
inline constexpr std::string_view SERVED_INDEX_NOT_TAKEN =
    "note: couldn't take the index served at {} ({}), so its sequence isn't counted";
inline constexpr std::string_view FETCHED_FROM = "fetched from {}";
inline constexpr std::string_view UNCHECKED_ENTRY = "  {} {} ({}) by {}, key {}";
inline constexpr std::string_view INDEX_OVER_CAP = "{}; players' Korvex won't fetch an index that large";
inline constexpr std::string_view INDEX_NAMES_NO_ADDRESS =
    "note: the index names no address it is published at (--url), so it can be replayed onto another hub";

// The words after `hub`.
CommandResult run_hub_command(Words args, std::ostream& out);

// What `hub add` did: the index's entry for the package (the new one, or the
// identical one already there), and whether the index names the addresses it
// is published at.
struct HubAddition {
  korvex_content::hub::HubPackage entry;
  bool located = false;
  // What --resign-index signed unchecked, line by line; empty otherwise.
  std::vector<std::string> notes;
};

// The work of `hub add` once its words are read. The `locations` given (the
// addresses players fetch the index from, each --url) become the index's own
// when the index is written; with none the index keeps the ones it has.
// With `resign_index`, an index that doesn't verify with the key is signed
// as it stands (see above) instead of refused.
korvex::Result<HubAddition, std::string> add_package_to_hub(const std::filesystem::path& hub_folder,
                                                            const std::filesystem::path& package_file,
                                                            const korvex_content::publish::SigningKey& key,
                                                            std::string_view today,
                                                            std::span<const std::string> locations = {},
                                                            bool resign_index = false);

// The text of a hub's index.toml.
std::string hub_index_text(const korvex_content::hub::HubIndex& index);

}  // namespace korvex_cli
