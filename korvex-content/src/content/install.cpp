// Installing a package file and removing an installed package, as the
// callers ask: the review first, the packages it needs installed before it,
// each install and removal a transaction of its own (install_items.hpp,
// removal.hpp) taken under the record's lock once what a cut-off operation
// left is settled, and a copy of the package kept for rollback.
#include "korvex/content/content/install.hpp"

#include "content/install_internal.hpp"
#include "content/install_items.hpp"
#include "content/own_folders.hpp"
#include "content/removal.hpp"
#include "content/settle.hpp"
#include "korvex/content/content/review.hpp"
#include "korvex/platform/files/confined_folder.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/records/text_format.hpp"

namespace korvex_content::content {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
using korvex_records::format;

namespace {

// Keeps a copy of the package file for rollback where none of its version is
// kept yet. The copy is written whole and never replaces one; every failure
// is passed over, the copy being a convenience, but a link where the archive
// folder, the package's folder in it or the copy belongs is never followed,
// and is told.
std::optional<std::string> keep_archived_copy(const fs::path& package_file, const Package& package,
                                              const ContentDirs& dirs) {
  const auto told = [](const files::ConfinedError& error) -> std::optional<std::string> {
    if (error.kind != files::ConfinedError::Kind::link) return std::nullopt;
    return own_place_error(error);
  };
  auto path = archived_copy_path(dirs, package.toml.package.id, package.toml.package.version);
  if (!path) return std::nullopt;
  auto packages = own_record_folder(dirs.record, true);
  if (!packages) return told(packages.error());
  auto folder = own_folder(**packages, archive_dir(dirs).filename() / path->parent_path().filename(), true);
  if (!folder) return told(folder.error());
  const files::ConfinedFolder& kept = **folder;
  const fs::path name = path->filename();
  auto there = kept.kind(name);
  if (!there) return told(there.error());
  if (*there == files::EntryKind::link) return told(files::ConfinedError{files::ConfinedError::Kind::link, *path, {}});
  if (*there != files::EntryKind::none) return std::nullopt;
  // A package file holds at most the cap unpacked; one much bigger holds
  // something else besides and isn't worth keeping.
  auto bytes = files::read_at_most(package_file, 2 * PACKAGE_SIZE_CAP);
  if (!bytes || !*bytes) return std::nullopt;
  kept.remove_stale_temporaries(name);
  const fs::path temporary = files::temporary_name(name);
  if (!kept.write_new(temporary, **bytes, files::Flush::yes)) return std::nullopt;
  auto moved = kept.move_new(temporary, name);
  if (moved) return std::nullopt;
  (void)kept.remove_file(temporary);
  return told(moved.error());
}

}  // namespace

files::Confined<void> remove_stale_kept_copies(const ContentDirs& dirs) {
  // (A link where Korvex's own folder belongs is no failed look: it is left
  // alone, and told where a copy is kept or read.)
  const auto failed = [](files::ConfinedError error) -> files::Confined<void> {
    if (error.kind == files::ConfinedError::Kind::link || error.kind == files::ConfinedError::Kind::missing) {
      return korvex::ok();
    }
    return korvex::Err{std::move(error)};
  };
  auto packages = own_record_folder(dirs.record, false);
  if (!packages) return failed(std::move(packages).error());
  if (!*packages) return korvex::ok();
  auto archive = own_folder(**packages, archive_dir(dirs).filename(), false);
  if (!archive) return failed(std::move(archive).error());
  if (!*archive) return korvex::ok();
  auto entries = (*archive)->list();
  if (!entries) return korvex::Err{std::move(entries).error()};
  files::Confined<void> first = korvex::ok();  // (each package's folder swept all the same)
  for (const files::FolderEntry& entry : *entries) {
    if (entry.kind != files::EntryKind::folder) continue;
    auto kept = (*archive)->open(entry.name);
    auto swept = kept ? kept->remove_all_stale_temporaries() : failed(std::move(kept).error());
    if (!swept && first) first = std::move(swept);
  }
  return first;
}

korvex::Result<MessageLines, std::string> uninstall(std::string_view package_id, const ContentDirs& dirs,
                                                    const BeforeChange& before_change) {
  if (auto acting = something_to_act_on(dirs, package_id); !acting) return korvex::Err{std::move(acting).error()};
  auto settled = lock_and_settle(dirs);
  if (!settled) return korvex::Err{std::move(settled).error()};
  return told_first(std::move(settled->told), uninstall_locked(package_id, dirs, before_change));
}

korvex::Result<void, std::string> install_items(const Package& package, std::string_view from, const ContentDirs& dirs,
                                                MessageLines& lines, const BeforeChange& before_change) {
  auto settled = lock_and_settle(dirs);
  if (!settled) return korvex::Err{std::move(settled).error()};
  const std::optional<std::string>& told = settled->told;
  if (told) lines.push_back(*told);
  auto installed = install_items_locked(package, from, dirs, lines, false, before_change);
  if (!installed && told) return korvex::Err{told_before(*told, installed.error())};
  return installed;
}

korvex::Result<void, std::string> reinstall_pinned(const Package& package, std::string_view from,
                                                   const ContentDirs& dirs, MessageLines& lines,
                                                   const BeforeChange& before_change) {
  return install_items_locked(package, from, dirs, lines, true, before_change);
}

std::string told_before(std::string_view told, std::string_view error) { return format(TOLD_THEN_FAILED, told, error); }

korvex::Result<MessageLines, std::string> told_first(std::optional<std::string> told,
                                                     korvex::Result<MessageLines, std::string> outcome) {
  if (!told) return outcome;
  if (!outcome) return korvex::Err{told_before(*told, outcome.error())};
  outcome->insert(outcome->begin(), std::move(*told));
  return outcome;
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
                                                  const std::vector<korvex_core::setup::MyGame>& games,
                                                  const BeforeChange& before_change) {
  auto package = read_package_files(package_file);
  if (!package) return korvex::Err{std::move(package).error()};
  return install_package(*package, package_file, dirs, candidates, games, before_change);
}

korvex::Result<MessageLines, std::string> install_package(const Package& package, const fs::path& package_file,
                                                          const ContentDirs& dirs,
                                                          std::span<const CandidatePackage> candidates,
                                                          const std::vector<korvex_core::setup::MyGame>& games,
                                                          const BeforeChange& before_change) {
  // The review reads installed.toml as a cut-off operation's journal leaves
  // it once settled (nothing is made for that when none stands: a package
  // the review refuses leaves everything as it was).
  std::optional<std::string> told;
  if (journal_stands(dirs)) {
    auto settled = lock_and_settle(dirs);
    if (!settled) return korvex::Err{std::move(settled).error()};
    told = std::move(settled->told);
  }
  const auto fail = [&](std::string error) { return korvex::Err{told ? told_before(*told, error) : std::move(error)}; };
  const PackageReview review = review_package(package, dirs, candidates, games);
  if (!review.problems.empty()) return fail(problems_text(review.problems));
  MessageLines lines;
  if (told) lines.push_back(*told);
  for (const std::string& path : review.first) {
    auto first = read_package_files(files::path_from_utf8(path));
    if (!first) return fail(std::move(first).error());
    auto installed = install_items(*first, path, dirs, lines, before_change);
    if (!installed) return fail(std::move(installed).error());
  }
  auto installed = install_items(package, files::path_text(package_file), dirs, lines, before_change);
  if (!installed) return fail(std::move(installed).error());
  if (auto linked = keep_archived_copy(package_file, package, dirs)) lines.push_back(std::move(*linked));
  return lines;
}

}  // namespace korvex_content::content