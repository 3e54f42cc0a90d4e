// Installing a package's items and removing an installed package: the
// placement of each item, the files written and their digests, and what a
// removal keeps.
#include "korvex/content/content/install.hpp"

#include <algorithm>
#include <system_error>

#include "content/local_files.hpp"
#include "korvex/base/parallel.hpp"
#include "korvex/content/content/review.hpp"
#include "korvex/core/files/text_file.hpp"
#include "korvex/core/games/detect.hpp"
#include "korvex/records/digest.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/win/file_pieces.hpp"
#include "korvex/win/files.hpp"

namespace korvex_content::content {

namespace fs = std::filesystem;
namespace files = korvex_win::files;
using korvex_core::files::path_error;
using korvex_records::format;

namespace {

// Hashing is spread over the cores only for batches worth a thread each.
constexpr std::size_t DIGEST_BYTES_PER_WORKER = std::size_t{8} << 20;
constexpr std::size_t DIGEST_FILES_PER_WORKER = 64;

// The recorded path read back from its text in installed.toml.
fs::path recorded_path(const std::string& text) { return files::path_from_utf8(text); }

bool starts_with_parts(const fs::path& path, const fs::path& prefix) {
  auto part = path.begin();
  for (const fs::path& wanted : prefix) {
    if (part == path.end() || *part != wanted) return false;
    ++part;
  }
  return true;
}

// The digest text of a recorded file, read through the caller's buffer so
// that a removal of thousands of files reads them all through one.
korvex::Result<std::string, std::string> recorded_digest(const fs::path& path, std::vector<char>& buffer) {
  korvex_records::Sha256 digest;
  auto read = files::read_pieces(path, buffer, [&](std::string_view piece) { digest.add(piece); });
  if (!read) return korvex::Err{std::move(read).error()};
  return std::string(korvex_core::games::FILE_DIGEST_PREFIX) + korvex_records::hex_text(std::move(digest).finish());
}

// Deletes the files one call wrote, taking back what it did; failures are
// left as they are.
void take_back(const std::vector<fs::path>& written) {
  for (const fs::path& path : written) (void)files::remove(path);
}

// Every destination of every item under its own name, before anything changes.
korvex::Result<void, std::string> check_destinations(const Package& package, const ContentDirs& dirs) {
  for (const PackageItem& item : package.items) {
    const ItemRef ref{item.id, item.kind};
    auto destination = item_path(dirs, ref);
    if (!destination) return korvex::Err{std::move(destination).error()};
    for (const auto& [name, bytes] : item.files) {
      auto path = member_path(dirs, ref, name);
      if (!path) return korvex::Err{std::move(path).error()};
    }
  }
  return korvex::ok();
}

}  // namespace

namespace {

// Keeps a copy of the package file for rollback where none of its version is
// kept yet. The copy is written whole and never replaces one; every failure
// is passed over, the copy being a convenience.
void keep_archived_copy(const fs::path& package_file, const Package& package, const ContentDirs& dirs) {
  auto path = archived_copy_path(dirs, package.toml.package.id, package.toml.package.version);
  if (!path || something_at(*path)) return;
  // A package file holds at most the cap unpacked; one much bigger holds
  // something else besides and isn't worth keeping.
  auto bytes = files::read_at_most(package_file, 2 * PACKAGE_SIZE_CAP);
  if (!bytes || !*bytes) return;
  std::error_code error;
  fs::create_directories(path->parent_path(), error);
  if (error) return;
  (void)files::write_new_private(*path, **bytes);
}

}  // namespace

namespace {

// What an item owns, its destinations worked out once for all the recorded
// files asked about.
class ItemFiles {
 public:
  ItemFiles(const ContentDirs& dirs, const ItemRef& item) : scenario_(item.kind == ItemKind::scenario) {
    if (auto destination = item_path(dirs, item)) destination_ = std::move(*destination);
    if (!scenario_) return;
    if (auto picture = files::join_name(dirs.scenarios, format("{}.png", scenario_stem(item.id)))) {
      picture_ = std::move(*picture);
    }
  }

  bool owns(const fs::path& path) const {
    if (destination_.empty()) return false;
    for (const fs::path& part : path) {
      if (part == "." || part == "..") return false;
    }
    if (scenario_) return path == destination_ || (!picture_.empty() && path == picture_);
    return starts_with_parts(path, destination_);
  }

 private:
  bool scenario_;
  fs::path destination_;  // empty when the checked join refuses the item
  fs::path picture_;
};

}  // namespace

bool item_owns_file(const ContentDirs& dirs, const ItemRef& item, const fs::path& path) {
  return ItemFiles(dirs, item).owns(path);
}

void remove_empty_folders(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(folder, error))) return;
  std::vector<fs::path> inner;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    if (fs::is_directory(fs::symlink_status(entry->path(), error))) inner.push_back(entry->path());
    error.clear();
  }
  for (const fs::path& path : inner) remove_empty_folders(path);
  fs::remove(folder, error);
}

korvex::Result<MessageLines, std::string> uninstall(std::string_view package_id, const ContentDirs& dirs) {
  auto entries = read_installed_to_change(dirs.record);
  if (!entries) return korvex::Err{std::move(entries).error()};
  const auto found =
      std::find_if(entries->begin(), entries->end(), [&](const Installed& entry) { return entry.id == package_id; });
  if (found == entries->end()) return korvex::Err{format(NO_INSTALLED_PACKAGE, package_id)};
  const Installed removed = std::move(*found);
  entries->erase(found);

  // The recorded paths read back once, in order of their text.
  std::vector<std::pair<const std::string*, fs::path>> recorded;
  recorded.reserve(removed.files.size());
  for (const auto& [text, digest] : removed.files) recorded.emplace_back(&text, recorded_path(text));

  // The digests of the recorded files, read all at once over the cores before
  // anything is deleted; each is looked at below only where a removal needs
  // it, in the same order as before. One that couldn't be read then is read
  // again there, so a file that appeared meanwhile is judged as it is.
  std::vector<korvex::Result<std::string, std::string>> digests_read(recorded.size(), korvex::Err{std::string()});
  const std::size_t workers = korvex_base::worker_count(recorded.size(), DIGEST_FILES_PER_WORKER);
  std::vector<std::vector<char>> buffers(workers, std::vector<char>(std::size_t{1} << 16));
  korvex_base::parallel_for(recorded.size(), workers, [&](std::size_t index, std::size_t worker) {
    digests_read[index] = recorded_digest(recorded[index].second, buffers[worker]);
  });

  MessageLines lines;
  for (const std::string& text : removed.items) {
    const auto item = parse_item_ref(text);
    if (!item) continue;
    const ItemFiles item_files(dirs, *item);

    const auto needer = std::find_if(entries->begin(), entries->end(), [&](const Installed& entry) {
      return std::find(entry.needs.begin(), entry.needs.end(), text) != entry.needs.end();
    });
    if (needer != entries->end()) {
      lines.push_back(format(KEPT_NEEDED, text, needer->name));
      needer->items.push_back(text);
      for (const auto& [shown, path] : recorded) {
        if (item_files.owns(path)) needer->files.insert_or_assign(*shown, removed.files.at(*shown));
      }
      continue;
    }

    std::vector<std::string> changed;
    for (std::size_t i = 0; i < recorded.size(); ++i) {
      const auto& [text_path, path] = recorded[i];
      if (!item_files.owns(path)) continue;
      const std::string& digest = removed.files.at(*text_path);
      // Only a file that is gone is passed over: one held open or locked
      // would otherwise stay on disk, no longer recorded anywhere.
      if (!something_at(path)) continue;
      const auto now = digests_read[i] ? digests_read[i] : recorded_digest(path, buffers[0]);
      if (!now) return korvex::Err{path_error(path, now.error())};
      if (*now != digest) {
        changed.push_back(*text_path);
        continue;
      }
      auto deleted = files::remove(path);
      if (!deleted) return korvex::Err{path_error(path, deleted.error())};
    }
    if (item->kind == ItemKind::router || item->kind == ItemKind::addon) {
      if (auto destination = item_path(dirs, *item)) remove_empty_folders(*destination);
    }
    if (changed.empty()) {
      lines.push_back(format(REMOVED, text));
    } else {
      std::string kept;
      for (const std::string& path : changed) kept += (kept.empty() ? "" : ", ") + path;
      lines.push_back(format(REMOVED_KEPT_CHANGED, text, kept));
    }
  }

  auto written = write_installed(*entries, dirs.record);
  if (!written) return korvex::Err{std::move(written).error()};
  return lines;
}

korvex::Result<void, std::string> install_items(const Package& package, std::string_view from, const ContentDirs& dirs,
                                                MessageLines& lines) {
  const PackageInfo& info = package.toml.package;
  auto entries = read_installed_to_change(dirs.record);
  if (!entries) return korvex::Err{std::move(entries).error()};
  if (auto checked = check_destinations(package, dirs); !checked) return checked;
  if (find_installed(*entries, info.id)) {
    auto removed = uninstall(info.id, dirs);
    if (!removed) return korvex::Err{std::move(removed).error()};
    entries = read_installed_to_change(dirs.record);
    if (!entries) return korvex::Err{std::move(entries).error()};
  }
  const auto routers = installed_routers_or_empty(dirs);

  Installed entry;
  entry.id = info.id;
  entry.name = info.name;
  entry.version = info.version;
  entry.author = info.author;
  entry.from = std::string(from);
  for (const auto& [kind, id] : package_needs(package)) entry.needs.push_back(item_ref_text({id, kind}));

  // Hashing is most of an install's work: the digests of every file of the
  // package are worked out over the cores while this thread writes them.
  std::vector<std::string_view> contents;
  std::size_t total = 0;
  for (const PackageItem& item : package.items) {
    for (const auto& [file, bytes] : item.files) {
      contents.emplace_back(bytes);
      total += bytes.size();
    }
  }
  std::vector<std::string> digests(contents.size());
  // (With no thread to spare, they are worked out after the writes.)
  korvex_base::Aside hashing([&] {
    korvex_base::parallel_for(contents.size(), korvex_base::worker_count(total, DIGEST_BYTES_PER_WORKER),
                              [&](std::size_t index, std::size_t) { digests[index] = file_digest(contents[index]); });
  });

  std::vector<fs::path> written;
  std::vector<std::pair<std::string, std::size_t>> to_digest;  // a written file and its content's place
  std::size_t next_content = 0;
  fs::path made_folder;
  const auto fail = [&](const fs::path& path, std::string_view why) {
    take_back(written);
    return korvex::Err{path_error(path, why)};
  };
  for (const PackageItem& item : package.items) {
    const std::string label = item_label(item);
    const std::size_t first_content = next_content;
    next_content += item.files.size();
    const Placement placement = place_item(item, info.id, dirs, routers, *entries);
    std::string name = item.id;
    if (std::holds_alternative<AlreadyInstalled>(placement)) {
      lines.push_back(format(ALREADY_INSTALLED, label));
      continue;
    }
    if (const auto* refused = std::get_if<Refuse>(&placement)) {
      lines.push_back(format(NOT_PLACED, label, refused->reason));
      continue;
    }
    if (const auto* renamed = std::get_if<InstallAs>(&placement)) {
      lines.push_back(format(INSTALLED_AS, label, renamed->name));
      name = renamed->name;
    } else {
      lines.push_back(format(INSTALLED, label));
    }

    const ItemRef ref{name, item.kind};
    std::size_t content = first_content;
    for (const auto& [file, bytes] : item.files) {
      auto destination = member_path(dirs, ref, file);
      if (!destination) {
        take_back(written);
        return korvex::Err{std::move(destination).error()};
      }
      // Files of one folder come one after another: each folder is made once.
      if (destination->parent_path() != made_folder) {
        std::error_code error;
        fs::create_directories(destination->parent_path(), error);
        if (error) return fail(destination->parent_path(), error.message());
        made_folder = destination->parent_path();
      }
      // Each file is written whole without waiting for the disk: installed.toml,
      // written durably after them all, is what makes them count.
      auto stored = files::write_whole_unflushed(*destination, bytes);
      if (!stored) return fail(*destination, stored.error());
      written.push_back(*destination);
      to_digest.emplace_back(files::path_text(*destination), content++);
    }
    entry.items.push_back(item_ref_text(ref));
  }
  hashing.finish();
  for (auto& [path, content] : to_digest) entry.files.insert_or_assign(std::move(path), digests[content]);

  entries->push_back(std::move(entry));
  return write_installed(*entries, dirs.record);
}

korvex::Result<fs::path, std::string> archived_copy_path(const ContentDirs& dirs, std::string_view package_id,
                                                         std::string_view version) {
  std::string safe;
  for (char c : version) {
    // One "_" per character: the bytes after the first of a UTF-8 sequence add none.
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '-' || c == '_' || c == '+';
    safe += kept ? c : '_';
  }
  auto folder = files::join_name(archive_dir(dirs), package_id);
  if (!folder) return folder;
  return files::join_name(*folder, format("{}.korvex", safe));
}

korvex::Result<MessageLines, std::string> install(const fs::path& package_file, const ContentDirs& dirs,
                                                  std::span<const CandidatePackage> candidates,
                                                  const std::vector<korvex_core::games::MyGame>& games) {
  auto package = read_package_files(package_file);
  if (!package) return korvex::Err{std::move(package).error()};
  return install_package(*package, package_file, dirs, candidates, games);
}

korvex::Result<MessageLines, std::string> install_package(const Package& package, const fs::path& package_file,
                                                          const ContentDirs& dirs,
                                                          std::span<const CandidatePackage> candidates,
                                                          const std::vector<korvex_core::games::MyGame>& games) {
  const PackageReview review = review_package(package, dirs, candidates, games);
  if (!review.problems.empty()) return korvex::Err{problems_text(review.problems)};
  MessageLines lines;
  for (const std::string& path : review.first) {
    auto first = read_package_files(files::path_from_utf8(path));
    if (!first) return korvex::Err{std::move(first).error()};
    auto installed = install_items(*first, path, dirs, lines);
    if (!installed) return korvex::Err{std::move(installed).error()};
  }
  auto installed = install_items(package, files::path_text(package_file), dirs, lines);
  if (!installed) return korvex::Err{std::move(installed).error()};
  keep_archived_copy(package_file, package, dirs);
  return lines;
}

}  // namespace korvex_content::content
