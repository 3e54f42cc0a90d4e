// Router proposals made and accepted. A contributor's work folder is compared
// with the installed router file by file, byte for byte, and the difference
// is signed into a `ProposalBundle`; the router's author applies a bundle to
// the installed router: its files written whole, its removed paths deleted
// (both joined part by part inside the router's folder), a new version and
// the signer among the contributors in router.toml (edited as a document that
// keeps its comments and layout), and one new line in MODLOG.md.
//
// The signature covers the proposal, not the name written beside its key, so
// a signer passes for who they say only where a trusted source gives that name
// for the key (the maker, the feed's verified authors); any other signer keeps
// the name they claim, marked unverified beside their key.
//
//   auto bundle = proposal::make_proposal(installed, work, message, check, key);
//   auto lines = proposal::apply_proposal(*bundle, installed, std::nullopt, publish::today_date_text(), feed);
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/content/proposal/proposal_file.hpp"
#include "korvex/content/publish/feed.hpp"
#include "korvex/content/publish/key_file.hpp"
#include "korvex/content/publish/official.hpp"
#include "korvex/result.hpp"

namespace korvex_content::proposal {

inline constexpr std::string_view NO_MESSAGE = "say what changed and why (--message)";
inline constexpr std::string_view NOTHING_TO_PROPOSE = "the work folder is the same as the router: nothing to propose";
inline constexpr std::string_view OTHER_ROUTER = "this proposal is for the router `{}`, not `{}`";
inline constexpr std::string_view UNSIGNED_SIGNER = "someone (unsigned)";
inline constexpr std::string_view UNVERIFIED_SIGNER = "{} (unverified, key {})";
inline constexpr std::string_view UNSIGNED_PROPOSER = "unsigned";
inline constexpr std::string_view OLDER_BASE =
    "note: it was made against {} {}, and the router is {} now; review the changes";
inline constexpr std::string_view NO_ROUTER_TABLE = "router.toml has no [router]";
inline constexpr std::string_view MODLOG_HEADER = "# MODLOG: {} router\n\n";
inline constexpr std::string_view MODLOG_LINE = "- {}: {}: {} (proposed by {}; {})\n";
inline constexpr std::string_view APPLIED =
    "applied {} changed, {} added, {} removed; version {}; {} added to contributors; MODLOG.md updated";

// Compares the work folder with the installed router's folder and signs the
// difference with `key`. `check` is carried as given; the message is trimmed
// of Unicode white space at both ends.
korvex::Result<ProposalBundle, std::string> make_proposal(const std::filesystem::path& installed_folder,
                                                          const std::filesystem::path& work_folder,
                                                          std::string_view message, std::string_view check,
                                                          const publish::SigningKey& key);

// The name the proposal's signer is recorded by in `contributors` and
// MODLOG.md: the name a trusted source gives for the key (the maker's name
// for `maker_key`, the feed's name for a verified author); else the name the
// signature claims, its control characters replaced, marked unverified beside
// the key's first 16 digits ("Dev (unverified, key 0123456789abcdef)"), or
// the key alone ("key 0123456789abcdef") when it claims none;
// UNSIGNED_SIGNER without a signature. A claimed name never stands alone, so
// it can't pass for a vouched-for one.
std::string contributor_name(const std::optional<publish::PackageSignature>& signature,
                             const std::optional<publish::Feed>& feed, std::string_view maker_key = publish::MAKER_KEY);

// Who proposed, as `router accept` shows it: a vouched-for name with its key
// ("Ann (key 0123456789abcdef)"), else the contributor_name of the signer;
// UNSIGNED_PROPOSER without a signature.
std::string proposer_text(const std::optional<publish::PackageSignature>& signature,
                          const std::optional<publish::Feed>& feed, std::string_view maker_key = publish::MAKER_KEY);

// Applies the bundle to the router in `router_folder`: the new version is
// `version` when given, else the installed version bumped; the signer joins
// the contributors as contributor_name gives it with `feed` and `maker_key`.
// Gives the lines to print (a note when the router moved on since the
// proposal, then the summary). Before anything is written, a MODLOG.md that
// would be appended to but isn't text stops it with the system's text: the
// log is never replaced.
korvex::Result<std::vector<std::string>, std::string> apply_proposal(
    const ProposalBundle& bundle, const std::filesystem::path& router_folder, const std::optional<std::string>& version,
    std::string_view today, const std::optional<publish::Feed>& feed = std::nullopt,
    std::string_view maker_key = publish::MAKER_KEY);

// The next version: the last "."-separated part plus one when it is a number
// (digits after an optional "+", within 64 bits) and there are two parts or
// more, else ".1" appended. The sum is exact: "1.18446744073709551615" gives
// "1.18446744073709551616".
std::string bump_version(std::string_view version);

}  // namespace korvex_content::proposal
