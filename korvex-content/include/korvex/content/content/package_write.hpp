// Writing and signing packages: the one list of a package's files that its
// signature and its reviews see, signing that list, and writing the package
// file whole (a temporary file beside it, then a rename), so a failed write
// never leaves a half-written package where the old one stood.
//
//   content::sign_package(package, key);
//   auto written = content::write_package(package, path);   // "{path}: {why}"
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvex/content/content/package.hpp"
#include "korvex/content/publish/key_file.hpp"
#include "korvex/content/publish/signature.hpp"
#include "korvex/content/publish/trust.hpp"
#include "korvex/result.hpp"

namespace korvex_content::content {

// A member a signature covers: its name and its bytes, borrowed from the package.
struct DigestEntry {
  std::string name;
  std::string_view bytes;
};

// "package.toml" (its text as read), "thumbnail.png" when there is one, then
// every item's files in item order and file name order under their member
// names; never "signature.toml".
std::vector<DigestEntry> digest_entries(const Package& package);

// Signs the digest entries with `key`; the new signature replaces the old.
void sign_package(Package& package, const publish::SigningKey& key);

// The trust of the package's signer (unsigned when it has no signature);
// `maker_key` is the official key it is judged against.
publish::Trust package_trust(const Package& package, const std::optional<publish::Feed>& feed,
                             std::string_view maker_key = publish::MAKER_KEY);

// The members in file order: "package.toml", "signature.toml" when signed,
// "thumbnail.png" when there is one, then the items' files.
std::vector<std::pair<std::string, std::string>> package_members(const Package& package);

// What a package not signed yet keeps free for the signature to come.
inline constexpr std::uint64_t SIGNATURE_ROOM = 4096;

// Whether the package, once signed, is one the package reader takes back:
// its members (a signature of SIGNATURE_ROOM bytes counted for one that isn't
// signed yet) hold at most PACKAGE_SIZE_CAP bytes and number at most
// PACKAGE_MEMBER_CAP. Errors: TOO_BIG, TOO_MANY_MEMBERS. Packers ask before
// they sign; writing asks again before anything is written.
korvex::Result<void, std::string> check_package_limits(const Package& package);

// Writes the package file whole, creating missing folders above it, once
// check_package_limits passes. Every error is "{path}: {why}".
korvex::Result<void, std::string> write_package(const Package& package, const std::filesystem::path& path);

}  // namespace korvex_content::content
