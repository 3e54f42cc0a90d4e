// The packages of a hub: the cache of fetched package files and the entries
// the content lists show for them (see hub/packages.hpp).
#include "korvex/content/hub/packages.hpp"

#include <system_error>
#include <utility>

#include "korvex/content/content/package.hpp"
#include "korvex/content/digest.hpp"
#include "korvex/content/hub/listing.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/platform/files/confined_folder.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/network/http.hpp"

namespace korvex_content::hub {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
using korvex_records::format;

namespace {

constexpr std::string_view DOWNLOAD_DIFFERS =
    "{} {}: the download isn't the file the hub lists (size or sha256 differ)";
constexpr std::string_view OTHER_SIGNER = "{} {}: it isn't signed by the author the hub lists";
constexpr std::string_view LOCAL_FILE_REFUSED = "{} {}: a hub on the web can't name a file on this PC ({})";
constexpr std::string_view TOO_LARGE_PACKAGE = "{} {}: the hub lists it at {} bytes, more than a package file can be";
constexpr std::string_view PATH_ERROR = "{}: {}";
constexpr std::string_view CACHED_NAME = "{}.korvex";
constexpr std::size_t SHA256_DIGITS = 64;

// The digest becomes a file name in the cache, so this also keeps separators and dots out of that
// name. Capitals are refused, which leaves one spelling per digest.
bool is_lower_hex_digest(std::string_view text) {
  if (text.size() != SHA256_DIGITS) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A failure is carried as an entry of its own, so the list can show the problem beside the address
// it came from.
content::CandidatePackage failed(std::string address, std::string problem) {
  return {std::string(HUB_SOURCE), std::move(address), korvex::Err{std::move(problem)}};
}

// The package read, or the problem when it isn't signed by the listed key.
korvex::Result<content::Package, std::string> signed_by_listed(korvex::Result<content::Package, std::string> package,
                                                               const HubPackage& entry) {
  if (!package) return package;
  // A package without a signature gets the same answer as one signed with another key, and the
  // order of the tests keeps the missing signature from being read.
  if (!package->signature || package->signature->key != entry.key) {
    return korvex::Err{other_signer_text(entry.name, entry.version)};
  }
  return package;
}

// The cache's packages/ folder, reached from the folder holding the cache
// folder without following a link (made when missing): a link another program
// left at either name is refused, never read or written through.
files::Confined<files::ConfinedFolder> cached_packages(const fs::path& cache_folder) {
  auto holder = files::ConfinedFolder::open_root(cache_folder.parent_path());
  if (!holder) return holder;
  fs::path folder = cache_folder.filename();
  // Each name is made and opened inside the folder opened before it. For a cache folder
  // x/hubs/ab12 the root is x/hubs, then ab12 is opened in it, then the packages folder in ab12.
  for (const fs::path& name : {folder, fs::path(PACKAGES_FOLDER)}) {
    // A name that already exists is the usual case; the open below decides whether what stands
    // there can be used.
    if (auto made = holder->make_folder(name); !made && made.error().kind != files::ConfinedError::Kind::exists) {
      return korvex::Err{std::move(made).error()};
    }
    auto opened = holder->open(name);
    if (!opened) return opened;
    holder = std::move(opened);
  }
  return holder;
}

std::string refusal_text(const files::ConfinedError& error) {
  if (error.kind == files::ConfinedError::Kind::link) return files::confined_error_text(error);
  return format(PATH_ERROR, files::path_text(error.path), error.text);
}

}  // namespace

std::string download_differs_text(std::string_view name, std::string_view version) {
  return format(DOWNLOAD_DIFFERS, name, version);
}
std::string other_signer_text(std::string_view name, std::string_view version) {
  return format(OTHER_SIGNER, name, version);
}
std::string local_file_refused_text(std::string_view name, std::string_view version, std::string_view address) {
  return format(LOCAL_FILE_REFUSED, name, version, address);
}

std::string too_large_package_text(std::string_view name, std::string_view version, std::uint64_t size) {
  return format(TOO_LARGE_PACKAGE, name, version, size);
}

// This only builds the path and doesn't look for the file. The digest is checked before it is
// joined, so text such as "../x" from an index gives no path.
std::optional<fs::path> cached_package_path(const fs::path& cache_folder, std::string_view sha256) {
  if (cache_folder.empty() || !is_lower_hex_digest(sha256)) return std::nullopt;
  return cache_folder / PACKAGES_FOLDER / format(CACHED_NAME, sha256);
}

// The cached copy is tried first, and one that passes costs no GET. Otherwise the listing is
// checked, then the file is downloaded, compared, read, checked for its signer and kept, in that
// order. A success carries the cached file's path as its address, a failure in general the hub's
// address for the package.
content::CandidatePackage fetch_hub_package(std::string_view hub_location, const fs::path& cache_folder,
                                            const HubPackage& entry, const GetFunction& get) {
  std::string address = resolve_location(hub_location, entry.file);
  const std::optional<fs::path> cached = cached_package_path(cache_folder, entry.sha256);
  if (cached) {
    // Only a plain file the cache holds itself, read through its folder.
    auto folder = cached_packages(cache_folder);
    if (!folder) return failed(std::move(address), refusal_text(folder.error()));
    auto bytes = folder->read(cached->filename(), content::PACKAGE_FILE_CAP);
    // The outer test is for a failed read, the inner for a read that gave no bytes; after either
    // the fetch goes on to the download.
    if (bytes && *bytes) {
      auto package = signed_by_listed(content::read_package_bytes(**bytes, files::path_text(*cached)), entry);
      if (!package) return failed(std::move(address), std::move(package).error());
      return {std::string(HUB_SOURCE), files::path_text(*cached), std::move(package)};
    }
  }
  // The resolved address is tested, not `entry.file`, because resolve_location passes on a name
  // with a scheme or a full path as it stands. A hub that is itself a local file may name local
  // files.
  if (!korvex_platform::http::local_file_of(hub_location).has_value() &&
      korvex_platform::http::local_file_of(address).has_value()) {
    // The address is copied here, not moved, because the other argument reads it too and the order
    // in which arguments are evaluated isn't fixed.
    return failed(address, local_file_refused_text(entry.name, entry.version, address));
  }
  if (!cached) return failed(std::move(address), download_differs_text(entry.name, entry.version));
  // The listed size is the cap of the GET below, so it has to be bounded first: otherwise the
  // index alone would decide how much is downloaded.
  if (entry.size > content::PACKAGE_FILE_CAP) {
    return failed(std::move(address), too_large_package_text(entry.name, entry.version, entry.size));
  }

  auto body = get(address, entry.size);
  if (!body) return failed(std::move(address), std::move(body).error());
  // The cap stops only a body that is too long; a short one is caught here. The size is compared
  // first, so a body of the wrong length is never hashed.
  if (body->size() != entry.size || sha256_hex(*body) != entry.sha256) {
    return failed(std::move(address), download_differs_text(entry.name, entry.version));
  }
  const std::string shown = files::path_text(*cached);
  // Reading and the signer check come before the write, so a package that fails either is never
  // put in the cache. The path shown is already that of the file still to be written.
  auto package = signed_by_listed(content::read_package_bytes(*body, shown), entry);
  if (!package) return failed(std::move(address), std::move(package).error());

  std::error_code error;
  fs::create_directories(cache_folder.parent_path(), error);
  if (error) return failed(std::move(address), error.message());
  auto folder = cached_packages(cache_folder);
  if (!folder) return failed(std::move(address), refusal_text(folder.error()));
  // A package that can't be kept counts as failed, even though it was read and its signer matched,
  // because the entry returned names the cached file.
  if (auto written = folder->write_whole(cached->filename(), *body, files::Flush::yes); !written) {
    return failed(std::move(address), refusal_text(written.error()));
  }
  return {std::string(HUB_SOURCE), shown, std::move(package)};
}

// There is no failure of the whole: an index that can't be had becomes the single entry of the
// list, and a package that fails takes its own place among the others without stopping them.
std::vector<content::CandidatePackage> hub_packages(std::string_view hub_location, const fs::path& cache_folder,
                                                    std::span<const publish::OfficialSigner> signers,
                                                    const GetFunction& get) {
  std::vector<content::CandidatePackage> entries;
  auto fetched = fetch_index({std::string(hub_location), cache_folder}, signers, get);
  if (!fetched) {
    entries.push_back(failed(std::string(hub_location), std::move(fetched).error()));
    return entries;
  }
  // The pointers are into `fetched->index`, so `fetched` has to stay alive and unmoved until the
  // loop ends.
  for (const HubPackage* entry : newest_per_id(fetched->index)) {
    entries.push_back(fetch_hub_package(hub_location, cache_folder, *entry, get));
  }
  return entries;
}

}  // namespace korvex_content::hub
