// Rolling back to a kept version, pinning, and listing the kept copies.
#include "korvex/content/content/rollback.hpp"

#include <algorithm>

#include "content/install_internal.hpp"
#include "content/own_folders.hpp"
#include "content/settle.hpp"
#include "korvex/content/archive/zip.hpp"
#include "korvex/content/content/review.hpp"
#include "korvex/content/version.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/platform/files/file_pieces.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_content::content {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
using korvex_records::format;

namespace {
constexpr std::string_view KEPT_EXTENSION = ".korvex";

// A kept copy's file read as a package reads it, noting the first read of
// bytes the file holds that the system failed, so that a file that couldn't
// be read is told apart from one that isn't a package.
class NotingSource final : public archive::Source {
 public:
  explicit NotingSource(archive::Source& source) : source_(source) {}
  std::uint64_t size() const override { return source_.size(); }
  korvex::Result<void, std::string> read_at(std::uint64_t offset, std::span<char> into) override {
    auto read = source_.read_at(offset, into);
    const bool within = offset <= size() && into.size() <= size() - offset;
    if (!read && within && !failed) failed = read.error();
    return read;
  }
  std::optional<std::string> failed;

 private:
  archive::Source& source_;
};

// The kept copy at `path` as a package; none when it isn't one, or when its
// file couldn't be read (then `unread` gets why, the system's reason where
// it gives one; a file gone since it was listed, or anything but a file,
// is no copy at all).
std::optional<Package> read_kept_copy(const fs::path& path, std::vector<UnreadKeptCopy>* unread) {
  const auto unreadable = [&](std::string why) -> std::optional<Package> {
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    if (unread != nullptr && (error || status.type() == fs::file_type::regular)) {
      unread->push_back({path, std::move(why)});
    }
    return std::nullopt;
  };
  auto file = archive::FileSource::open(path);
  if (!file) return unreadable(std::move(file).error());
  NotingSource source(*file);
  auto package = read_package_from(source, files::path_text(path));
  if (package) return std::move(*package);
  if (!source.failed || unread == nullptr) return std::nullopt;  // (it reads, and isn't a package)
  // The system's reason, where reading it through again fails too.
  std::vector<char> buffer(std::size_t{1} << 16);
  auto again = files::read_pieces(path, buffer, [](std::string_view) {});
  return unreadable(again ? std::move(*source.failed) : std::move(again).error());
}

// The folder of a package's kept copies, reached from installed.toml's folder
// without following a link; none when there is none.
OwnFolder kept_folder(std::string_view package_id, const ContentDirs& dirs) {
  auto name = files::join_name(fs::path(), package_id);
  if (!name) return std::optional<files::ConfinedFolder>();
  auto packages = own_record_folder(dirs.record, false);
  if (!packages || !*packages) return packages;
  return own_folder(**packages, archive_dir(dirs).filename() / *name, false);
}

}  // namespace

std::optional<ArchivedVersion> next_package_in_dir(fs::directory_iterator& listing,
                                                   std::vector<UnreadKeptCopy>* unread) {
  std::error_code error;
  for (const fs::directory_iterator end; listing != end; listing.increment(error)) {
    if (error) return std::nullopt;
    const fs::path path = listing->path();
    if (path.extension() != KEPT_EXTENSION) continue;
    if (listing->is_symlink(error) || error) continue;  // a kept copy is never a link
    auto package = read_kept_copy(path, unread);
    if (!package) continue;
    listing.increment(error);
    if (error) listing = {};
    return ArchivedVersion{package->toml.package.version, path};
  }
  return std::nullopt;
}

std::vector<ArchivedVersion> archived_versions(std::string_view package_id, const ContentDirs& dirs,
                                               std::vector<UnreadKeptCopy>* unread) {
  std::vector<ArchivedVersion> kept;
  auto folder = files::join_name(archive_dir(dirs), package_id);
  if (!folder) return kept;
  if (auto opened = kept_folder(package_id, dirs); !opened || !*opened) return kept;
  std::error_code error;
  fs::directory_iterator listing(*folder, error);
  if (error) return kept;
  while (auto version = next_package_in_dir(listing, unread)) kept.push_back(std::move(*version));
  std::stable_sort(kept.begin(), kept.end(), [](const ArchivedVersion& a, const ArchivedVersion& b) {
    return version_is_newer(b.version, a.version);
  });
  return kept;
}

std::optional<ArchivedVersion> rollback_choice(const std::vector<ArchivedVersion>& kept, std::string_view version) {
  for (auto copy = kept.rbegin(); copy != kept.rend(); ++copy) {
    if (version_is_newer(version, copy->version)) return *copy;
  }
  return std::nullopt;
}

namespace {

korvex::Result<MessageLines, std::string> rollback_locked(std::string_view package_id, const ContentDirs& dirs,
                                                          const BeforeChange& before_change) {
  auto entries = read_installed_to_change(dirs.record);
  if (!entries) return korvex::Err{std::move(entries).error()};
  const Installed* installed = find_installed(*entries, package_id);
  if (!installed) return korvex::Err{format(NO_INSTALLED_PACKAGE, package_id)};
  const std::string version = installed->version;
  // A link where the kept copies belong is never followed.
  if (auto kept = kept_folder(package_id, dirs); !kept) return korvex::Err{own_place_error(kept.error())};

  std::vector<UnreadKeptCopy> unread;
  const auto chosen = rollback_choice(archived_versions(package_id, dirs, &unread), version);
  if (!chosen && !unread.empty()) {
    return korvex::Err{
        format(KEPT_COPY_UNREAD, files::path_text(unread.front().path), unread.front().why, package_id, version)};
  }
  if (!chosen) return korvex::Err{format(NO_OLDER_VERSION, package_id, version)};
  auto package = read_package_files(chosen->path);
  if (!package) return korvex::Err{std::move(package).error()};
  // A kept copy is put back as it stands, so what the maker has turned off
  // since it was kept must stop it here.
  if (auto blocked = feed_block_problems(*package, dirs.feed); !blocked.empty()) {
    return korvex::Err{problems_text(blocked)};
  }

  // Put back and pinned in one transaction.
  MessageLines lines;
  auto installed_again = reinstall_pinned(*package, files::path_text(chosen->path), dirs, lines, before_change);
  if (!installed_again) return korvex::Err{std::move(installed_again).error()};
  lines.push_back(format(ROLLED_BACK, version, chosen->version, chosen->version));
  return lines;
}

}  // namespace

korvex::Result<MessageLines, std::string> rollback(std::string_view package_id, const ContentDirs& dirs,
                                                   const BeforeChange& before_change) {
  if (auto acting = something_to_act_on(dirs, package_id); !acting) return korvex::Err{std::move(acting).error()};
  // The whole rollback holds the lock: what it reads first is what it changes.
  auto settled = lock_and_settle(dirs);
  if (!settled) return korvex::Err{std::move(settled).error()};
  return told_first(std::move(settled->told), rollback_locked(package_id, dirs, before_change));
}

korvex::Result<void, std::string> set_pinned(std::string_view package_id, bool pinned, const ContentDirs& dirs,
                                             MessageLines* told) {
  if (auto acting = something_to_act_on(dirs, package_id); !acting) return korvex::Err{std::move(acting).error()};
  auto settled = lock_and_settle(dirs);
  if (!settled) return korvex::Err{std::move(settled).error()};
  if (settled->told && told != nullptr) told->push_back(*settled->told);
  auto entries = read_installed_to_change(dirs.record);
  if (!entries) return korvex::Err{std::move(entries).error()};
  Installed* entry = find_installed(*entries, package_id);
  if (!entry) return korvex::Err{format(NO_INSTALLED_PACKAGE, package_id)};
  entry->pinned = pinned;
  return write_installed(*entries, dirs.record);
}

}  // namespace korvex_content::content
