// The package files a hub offers, as the content lists show them: the newest
// entry of each package of the hub's index, each fetched into the hub's cache
// folder once and read from there after.
//
//   for (CandidatePackage& entry : hub::hub_packages(location, hub::cache_dir(location))) ...
//
// A download is capped at the size the index lists, and never taken past
// content::PACKAGE_FILE_CAP. It is checked before anything is kept: its size
// and SHA-256 against the index's entry, then that it reads as a package
// signed by the key the index lists. Only then is it written whole (a
// temporary file beside it, then a rename) as "packages/<sha256>.korvex" in
// the cache folder, so a cut, changed or foreign download never becomes a
// cached package. A hub on the web names its files on the web or relative to
// itself; a file on this PC is taken only from a hub that lies on this PC
// itself.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/content/content/local_packages.hpp"
#include "korvex/content/hub/fetch.hpp"
#include "korvex/content/hub/index.hpp"
#include "korvex/content/publish/official.hpp"

namespace korvex_content::hub {

inline constexpr std::string_view HUB_SOURCE = "Content hub";
inline constexpr std::string_view PACKAGES_FOLDER = "packages";

std::string download_differs_text(std::string_view name, std::string_view version);
// "{} {}: the download isn't the file the hub lists (size or sha256 differ)"
std::string other_signer_text(std::string_view name, std::string_view version);
// "{} {}: it isn't signed by the author the hub lists"
std::string local_file_refused_text(std::string_view name, std::string_view version, std::string_view address);
// "{} {}: a hub on the web can't name a file on this PC ({})"
std::string too_large_package_text(std::string_view name, std::string_view version, std::uint64_t size);
// "{} {}: the hub lists it at {} bytes, more than a package file can be"

// Where a hub package is kept: "packages/<sha256>.korvex" in the cache folder;
// none when `sha256` isn't 64 lower-case hex digits (a listed text that could
// make any other name is never used as one).
std::optional<std::filesystem::path> cached_package_path(const std::filesystem::path& cache_folder,
                                                         std::string_view sha256);

// One hub package: read from the cache when it is there (its signer checked
// again), else fetched, checked and kept. Source HUB_SOURCE; the path is the
// cached file's on success, the package's address on a failure.
content::CandidatePackage fetch_hub_package(std::string_view hub_location, const std::filesystem::path& cache_folder,
                                            const HubPackage& entry, const GetFunction& get = web_get());

// The hub's packages, newest per id, in index order; one entry with the hub's
// location and the error when its index can't be had (the kept copy of the
// index stands in for an unreachable hub, silently).
std::vector<content::CandidatePackage> hub_packages(
    std::string_view hub_location, const std::filesystem::path& cache_folder,
    std::span<const publish::OfficialSigner> signers = publish::OFFICIAL_SIGNERS, const GetFunction& get = web_get());

}  // namespace korvex_content::hub
